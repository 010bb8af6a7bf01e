// The recording's disk watchdog and overload protection on a board, driven
// by key bytes only and read back from the LCD, the logs, the devices and
// the files the recording left.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

using namespace std::chrono_literals;

const char* const kWarning = "Disk almost full 0x";
const char* const kStop = "Stop recording, no more space";

unsigned long free_kib(Board& board)
{
    struct statvfs fs;
    if (statvfs(board_dir(board, "/recordings").c_str(), &fs) != 0)
        return 0;
    return (unsigned long)(fs.f_bavail * fs.f_frsize / 1024);
}

// The estimates of the warnings logged so far.
std::vector<long> warnings(const Board& board)
{
    std::vector<long> kib;
    for (auto& line : lines_of(board.read("syslog"))) {
        size_t at = line.find(kWarning);
        if (at != std::string::npos)
            kib.push_back(std::stol(line.substr(at + strlen(kWarning)), nullptr, 16));
    }
    return kib;
}

// Every beep lands in the sound device's playback file: the first 1024 bytes
// of the board's watch.wav, four times over.
void expect_beeps(const Board& board, size_t beeps)
{
    std::string watch = board.read("board/fs/root/main_program/watch.wav").substr(0, 1024);
    ASSERT_EQ(watch.size(), 1024u);
    // The stop's beep comes last, after its file information step.
    ASSERT_TRUE(wait_until([&] { return board.read("dsp_playback.wav").size() >= 44 + 4096 * beeps; }, 30s))
        << "awaited " << beeps << " beeps in the playback file";
    // A beep too many would come from the watchdog's next check, 0.75 s of
    // the board's time later: the loop has run on past it.
    ASSERT_TRUE(wait_clock(board, 3));
    std::string played = board.read("dsp_playback.wav");
    ASSERT_GE(played.size(), 44u) << "nothing played";
    std::string want;
    for (size_t i = 0; i < 4 * beeps; i++)
        want += watch;
    EXPECT_EQ(played.size() - 44, want.size()) << "beeps of 4 x 1024 bytes: " << (played.size() - 44) / 4096.0;
    EXPECT_TRUE(played.compare(44, std::string::npos, want) == 0);
}

// The frames after the ID3v2 tag chain up to the end of the file; the number
// of frames, or -1 where the chain breaks.
long layer2_frames(const std::string& b, size_t from)
{
    static const int kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    long frames = 0;
    size_t o = from;
    while (o < b.size()) {
        if (o + 4 > b.size())
            return -1;
        unsigned h1 = (unsigned char)b[o + 1], h2 = (unsigned char)b[o + 2];
        if ((unsigned char)b[o] != 0xFF || (h1 & 0xFE) != 0xFC)
            return -1;  // MPEG-1 Layer II
        unsigned index = (h2 >> 4) & 15;
        if (index == 0 || index == 15 || ((h2 >> 2) & 3) != 0)
            return -1;  // 44.1 kHz
        int kbps = kKbps[index];
        o += size_t(144000 * kbps / 44100 + ((h2 >> 1) & 1));
        frames++;
    }
    return o == b.size() ? frames : -1;
}

bool recording_shown(const Board& board)
{
    return wait_lcd(board, [](const std::vector<std::string>& rows) {
        for (auto& row : rows)
            if (row.find("RECORDING. . .") != std::string::npos && row.find("PAUSED") == std::string::npos)
                return true;
        return false;
    });
}

struct FullDiskCase {
    const char* name;
    const char* mode;
    unsigned long disk_kib;
    const char* clock_rate;
    bool scrambled = false;  // crypto-card option with a card in the reader
};

void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullDiskEndToEnd : public ::testing::TestWithParam<FullDiskCase> {};

// A recording on a disk below the warning level: a warning with its beep at
// once, then, paused and resumed on the way, the stop just under 8 MiB with
// everything written kept in a consistent file and its row.
TEST_P(FullDiskEndToEnd, FullDiskStopsTheRecordingAndKeepsWhatWasRecorded)
{
    const FullDiskCase& c = GetParam();
    std::vector<std::string> options = {"--disk", std::to_string(c.disk_kib), "--clock-rate", c.clock_rate};
    if (c.scrambled)
        options.insert(options.end(), {"--card", "A"});
    Board board(options);
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", c.mode));
    if (c.scrambled) {
        ASSERT_TRUE(change_setting(board, "security", "cryptocard", "1"));
    }

    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
    ASSERT_TRUE(wait_until([&] { return !warnings(board).empty(); }, 30s)) << board.read("syslog");
    board.keys("P");
    ASSERT_TRUE(wait_shown(board, "PAUSED RECORDING")) << shown(board);
    board.keys("P");
    ASSERT_TRUE(recording_shown(board)) << shown(board);

    ASSERT_TRUE(board.wait_for("syslog", kStop, 120s)) << board.read("syslog");
    // The stop's file information page covers the info line; back home it shows.
    ASSERT_TRUE(wait_shown(board, "BITRATE:")) << shown(board);
    board.keys("S");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "RECORDING STOPPED, DISK FULL"); }))
        << shown(board) << board.read("syslog");
    std::string log = board.read("syslog");
    EXPECT_EQ(log.find("ERR: "), std::string::npos) << log;
    EXPECT_EQ(warnings(board).size(), 1u) << log;
    EXPECT_LE(warnings(board).front(), 131071);

    // The stop came at the threshold, not at a full disk: the drain and the
    // final header or tag fit in what was left. The row completed, the stop is done.
    ASSERT_TRUE(wait_until([&] {
        return board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings where rec_duration > 0") == "1";
    })) << board_sql(board, "tarnwell.db", "select * from zq80_recordings");
    unsigned long left = free_kib(board);
    EXPECT_LE(left, 8191u);
    EXPECT_GE(left, 7168u);

    std::vector<std::string> files = recordings(board);
    ASSERT_EQ(files.size(), 1u);
    std::string path = "/recordings/" + files[0];
    std::string data = slurp(board_dir(board, path));
    // All the space the recording took is in its file.
    EXPECT_NEAR(double(data.size()) / 1024, double(c.disk_kib - left), 64.0);

    double seconds = -1;
    if (std::string(c.mode) == "10") {
        ASSERT_EQ(data.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(le32(data, 4), data.size() - 8);
        EXPECT_EQ(data.compare(36, 4, "data"), 0);
        EXPECT_EQ(le32(data, 40), data.size() - 44);
        seconds = double(data.size() - 44) / 176400;
    } else {
        ASSERT_EQ(data.compare(0, 3, "ID3"), 0);
        size_t tag = 10 + (size_t((unsigned char)data[6]) << 21 | size_t((unsigned char)data[7]) << 14 |
                           size_t((unsigned char)data[8]) << 7 | size_t((unsigned char)data[9]));
        long frames = layer2_frames(data, tag);
        // Scrambled frames hide their headers: they show only in their fixed size.
        if (c.scrambled) {
            const size_t frame_size = 128000 * 144 / 44100 + 1;
            EXPECT_EQ((data.size() - tag) % frame_size, 0u) << "a frame is cut short";
            frames = long((data.size() - tag) / frame_size);
        }
        EXPECT_GT(frames, 0) << "the frames after the tag do not reach the end";
        seconds = double(frames) * 1152 / 44100;
    }
    std::string duration =
        board_sql(board, "tarnwell.db", "select rec_duration from zq80_recordings where rec_filename='" + path + "'");
    ASSERT_FALSE(duration.empty()) << "no row for " << path;
    EXPECT_NEAR(std::stod(duration), seconds, 1.0);
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "1");

    expect_beeps(board, 2);  // the warning and the stop
}

// Five times real time: a minute of audio each takes 12 s. The stop's info
// text lives 100 board seconds (20 s), which must outlast the way home on a
// loaded PC.
INSTANTIATE_TEST_SUITE_P(Modes, FullDiskEndToEnd,
                         ::testing::Values(FullDiskCase{"Wav", "10", 18432, "5"},
                                           FullDiskCase{"Compressed", "7", 9216, "5"},
                                           FullDiskCase{"Scrambled", "7", 9216, "5", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& i) { return std::string(i.param.name); });

// Below the warning level the first check warns; the next ones follow after
// about 150 s of audio each, and the warning turns the VU bars off while the
// recording goes on.
TEST(DiskEndToEnd, WarningsComeAtOnceThenAtLongIntervals)
{
    Board board({"--disk", "14336", "--clock-rate", "20"});
    ASSERT_TRUE(boot_home(board));

    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
    ASSERT_TRUE(wait_until([&] { return !warnings(board).empty(); }, 30s)) << board.read("syslog");
    EXPECT_TRUE(wait_until([&] {
        for (auto& line : lines_of(board.read("panel")))
            if (line == "vu 0")
                return true;
        return false;
    })) << board.read("panel");
    EXPECT_TRUE(recording_shown(board)) << shown(board);

    ASSERT_TRUE(board.wait_for("syslog", kStop, 180s)) << board.read("syslog");
    std::vector<long> kib = warnings(board);
    ASSERT_GE(kib.size(), 3u) << board.read("syslog");
    // The first estimate is the disk's free space at the start.
    EXPECT_GE(kib[0], 14336 - 64);
    // 128 kbit/s: 15.625 KiB a second of audio; about 199 checks of 0.75 s
    // lie between two warnings. Audio the board lost to overruns on a busy
    // PC was never encoded and shortens a gap.
    double lost = 0;
    const std::string kOverrun = "/dev/sound/dsp overrun ";
    for (auto& line : lines_of(board.read("devices")))
        if (line.compare(0, kOverrun.size(), kOverrun) == 0)
            lost += std::stod(line.substr(kOverrun.size())) / 176400;
    for (size_t i = 1; i < kib.size(); i++) {
        double gap = (kib[i - 1] - kib[i]) / 15.625;
        EXPECT_GT(gap, 140 - lost) << "warning " << i;
        EXPECT_LT(gap, 240) << "warning " << i;
    }
    // Checks count in time, the estimate in audio encoded: only audio lost to
    // a slow PC leaves room for more warnings than three.
    if (lost == 0) {
        EXPECT_EQ(kib.size(), 3u) << board.read("syslog");
    }
    expect_beeps(board, kib.size() + 1);
}

// 8188 KiB: a disk below the 8 MiB a start needs.
TEST(DiskEndToEnd, StartOnAFullDiskIsRefused)
{
    Board board({"--disk", "8188"});
    ASSERT_TRUE(boot_home(board));

    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "NOT POSSIBLE, DISK FULL")) << shown(board);
    // The turns after the refusal, by the home screen's clock.
    ASSERT_TRUE(wait_clock(board, 2));
    EXPECT_TRUE(recordings(board).empty());
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "0");
    std::string log = board.read("syslog");
    EXPECT_EQ(log.find(" recording"), std::string::npos) << log;
    EXPECT_EQ(log.find("check_diskspace"), std::string::npos) << log;
    EXPECT_NE(shown(board).find("CONFERENCE MODE"), std::string::npos) << shown(board);
}

// The sized disk is the board's own: what was written on it is there after a
// kill of the whole board, and the disk keeps its size.
TEST(DiskEndToEnd, SizedDiskKeepsItsFilesAcrossAPowerCut)
{
    Board board({"--disk", "14336"});
    ASSERT_TRUE(boot_home(board));
    unsigned long before = free_kib(board);
    EXPECT_GE(before, 14336u - 64);
    EXPECT_LE(before, 14336u);
    {
        std::ofstream out(board_dir(board, "/recordings/kept.txt"));
        out << std::string(1 << 20, 'k');
    }
    board.power_cut();

    ASSERT_TRUE(boot_home(board));
    EXPECT_TRUE(slurp(board_dir(board, "/recordings/kept.txt")) == std::string(1 << 20, 'k'));
    EXPECT_NEAR(double(free_kib(board)), double(before) - 1024, 16);
}

// The preamplifier words sent so far, from the line in `devices` at `from`.
struct Word {
    uint32_t word;
    std::chrono::steady_clock::time_point seen;
};

unsigned gain_a(uint32_t w)
{
    return (w >> 16) & 0x3F;
}
unsigned gain_b(uint32_t w)
{
    return w & 0x3F;
}

// Two seconds of a near full-scale tone, then silence.
void write_loud_then_silent(const std::string& path)
{
    const int rate = 44100;
    std::vector<short> pcm;
    for (int k = 0; k < 2 * rate; k++) {
        short s = short(std::lround(0.9 * 32767 * std::sin(2 * M_PI * 1000.0 * k / rate)));
        pcm.push_back(s);
        pcm.push_back(s);
    }
    write_wav(path, 2, rate, pcm);
}

// A loud source cuts the gain of both preamplifiers by 6 at the meter's
// visits down to 0; once it is quiet the gain climbs back by 3 a second to
// the preset's, and nothing but the gains changes in the word.
TEST(OverloadEndToEnd, LoudSourceCutsTheGainWhichRampsBackWhenQuiet)
{
    Board board;
    write_loud_then_silent(board.path("loud.wav"));
    board.set_config("mic=/.hostboard/loud.wav");
    board.set_config("mic_loop=0");
    ASSERT_TRUE(boot_home(board));
    // The microphone preamplifiers are in use, at the preset's gain of 30.
    ASSERT_TRUE(change_setting(board, "preset1", "preamp_A", "1"));
    ASSERT_TRUE(change_setting(board, "preset1", "preamp_B", "1"));

    const std::string kPga = "/dev/gpio_func GPIO_PGA2500_WRITE ";
    size_t from = board.read("devices").size();
    std::vector<Word> words;
    auto poll = [&] {
        std::string text = board.read("devices").substr(from);
        size_t n = 0;
        for (auto& line : lines_of(text))
            if (line.compare(0, kPga.size(), kPga) == 0 && n++ >= words.size())
                words.push_back(
                    {uint32_t(std::stoul(line.substr(kPga.size()), nullptr, 16)), std::chrono::steady_clock::now()});
    };
    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
    // Back at the preset's gain after the cuts.
    auto cut_at = [&] {
        for (size_t k = 0; k < words.size(); k++)
            if (gain_a(words[k].word) < 30 || gain_b(words[k].word) < 30)
                return k;
        return words.size();
    };
    ASSERT_TRUE(wait_until(
        [&] {
            poll();
            return cut_at() < words.size() && words.back().word == words.front().word;
        },
        60s))
        << board.read("devices").substr(from);

    // The start sends the preset's word (it may send it more than once).
    uint32_t start = words.front().word;
    ASSERT_EQ(gain_a(start), 30u);
    ASSERT_EQ(gain_b(start), 30u);
    size_t i = cut_at();
    for (size_t k = 0; k < i; k++)
        EXPECT_EQ(words[k].word, start);
    // In every later word each gain stays, is cut by 6 (not below 0) or
    // raised by 3 (not above the preset's). The meter takes the channels in
    // turns of one block, so one channel's cut may come a visit before the
    // other's; the ramp's timer may fall between two visits while still loud.
    size_t last_cut = i;
    unsigned lowest_a = 30, lowest_b = 30;
    for (size_t k = i; k < words.size(); k++) {
        uint32_t w = words[k].word;
        EXPECT_EQ(w & ~0x003F003Fu, start & ~0x003F003Fu) << std::hex << w;
        bool cut = false;
        for (auto gain : {gain_a, gain_b}) {
            unsigned before = gain(words[k - 1].word), now = gain(w);
            bool down = now == (before > 6 ? before - 6 : 0u);
            EXPECT_TRUE(now == before || down || now == std::min(before + 3, 30u))
                << "word " << k << ": " << before << " to " << now << " in " << std::hex << w;
            cut = cut || down;
        }
        if (cut)
            last_cut = k;
        lowest_a = std::min(lowest_a, gain_a(w));
        lowest_b = std::min(lowest_b, gain_b(w));
    }
    EXPECT_EQ(lowest_a, 0u) << "two seconds of overload cut the gain to 0";
    EXPECT_EQ(lowest_b, 0u) << "two seconds of overload cut the gain to 0";
    // Quiet, the gains climb from the last cut back to the preset's, a second a step.
    size_t steps = words.size() - 1 - last_cut;
    unsigned low = std::min(gain_a(words[last_cut].word), gain_b(words[last_cut].word));
    EXPECT_EQ(steps, (30 - low + 2) / 3);
    ASSERT_GE(steps, 3u);
    double ramp = std::chrono::duration<double>(words.back().seen - words[last_cut + 1].seen).count();
    EXPECT_GT(ramp, double(steps - 1) * 0.8);
    EXPECT_LT(ramp, double(steps - 1) * 3.0);

    std::this_thread::sleep_for(2s);
    poll();
    EXPECT_EQ(words.back().word, start) << "the gain stays at the preset's";
}

}  // namespace
