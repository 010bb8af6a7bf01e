// Recordings made on a board by keys only, read back from the recordings
// disk, the catalogue, the journal and the panel.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const double kToneHz = 1000;
const double kToneDbfs = -12;

// The file name a start at this moment may take: day, month, year, time.
std::string name_at(time_t t)
{
    char acName[32];
    strftime(acName, sizeof acName, "%d%m%y%H%M%S", localtime(&t));
    return acName;
}

int panel_value(const Board& board, const std::string& name)
{
    for (auto& line : lines_of(board.read("panel")))
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            return std::stoi(line.substr(name.size() + 1));
    return -1;
}

struct Mode {
    int iMode;
    const char* pcExt;
    int iKbps;  // 0: WAV
    int iChannels;
};

class RecordEndToEnd : public ::testing::TestWithParam<Mode> {};

TEST_P(RecordEndToEnd, PausedRecordingWithMarksIsFiledNamedAndCatalogued)
{
    const Mode m = GetParam();
    Board board({"--mic", "tone:1000:-12"});
    ASSERT_TRUE(boot_home(board));
    // A TCP control address makes the recording scripts run.
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_ip", "10.0.0.9"));
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_port", "5000"));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)));

    time_t pressed = time(nullptr);
    auto record_key = std::chrono::steady_clock::now();
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    time_t started = time(nullptr);
    int vu_seen = 0;
    // The panel is read while the recording grows by that much audio.
    auto watch_vu = [&](double dSeconds) {
        auto grown = std::async(std::launch::async, [&] { return record_for(board, dSeconds); });
        do {
            vu_seen = std::max(vu_seen, std::max(panel_value(board, "vu_left"), panel_value(board, "vu_right")));
        } while (grown.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        return grown.get();
    };
    ASSERT_TRUE(watch_vu(2.5));
    board.keys("3");
    ASSERT_TRUE(watch_vu(1));
    board.keys("P");
    ASSERT_TRUE(wait_shown(board, "PAUSED RECORDING")) << shown(board);
    auto paused = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto resume_key = std::chrono::steady_clock::now();
    board.keys("P");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return !rows.empty() && rows[0].find("PAUSED") == std::string::npos &&
               rows[0].find("RECORDING. . .") != std::string::npos;
    })) << shown(board);
    board.keys("5");
    ASSERT_TRUE(watch_vu(3));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    auto stopped = std::chrono::steady_clock::now();
    std::vector<std::string> page = lcd_text(board);
    EXPECT_GT(vu_seen, 0) << "the VU bars moved while recording";

    // One file, named by the start time.
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    std::string name = names[0];
    ASSERT_EQ(name.size(), 12u + strlen(m.pcExt)) << name;
    EXPECT_EQ(name.substr(12), m.pcExt);
    // The board's clock was set from its clock chip in whole seconds, so it
    // may run up to a second behind the PC's.
    bool named = false;
    for (time_t t = pressed - 1; t <= started; t++)
        named = named || name.substr(0, 12) == name_at(t);
    EXPECT_TRUE(named) << name << " for a start between " << name_at(pressed - 1) << " and " << name_at(started);

    std::string file = recording_file(board, name);
    double audio = 0;
    if (m.iKbps == 0) {
        ASSERT_GE(file.size(), 44u);
        EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(file.compare(8, 4, "WAVE"), 0);
        EXPECT_EQ(le16(file, 22), 2);
        EXPECT_EQ(le32(file, 24), 44100u);
        EXPECT_EQ(le16(file, 34), 16);
        EXPECT_EQ(file.compare(36, 4, "data"), 0);
        EXPECT_EQ(le32(file, 40), file.size() - 44);
        audio = double(file.size() - 44) / 176400;
    } else {
        int frames = 0;
        auto pcm = decode(file.substr(id3_size(file)), &frames);
        ASSERT_GT(frames, 100);
        audio = double(frames) * 1152 / 44100;
        for (int c = 0; c < m.iChannels; c++) {
            double freq = 0, db = 0;
            tone_of(pcm[c], &freq, &db);
            EXPECT_NEAR(freq, kToneHz, 5) << "channel " << c;
            double expected = 20 * std::log10(32767 * std::pow(10, kToneDbfs / 20) / std::sqrt(2.0));
            EXPECT_NEAR(db, expected, 1.0) << "channel " << c;
        }
    }
    int seconds = int(audio);
    // The 6.5 s awaited (less a frame the decoder may leave), and no more
    // than the time from the record key to the stop less the pause: the
    // pause is left out. Half a second for blocks the sound device's ring
    // held; the capture's own start and stop lags only lower the audio.
    using Seconds = std::chrono::duration<double>;
    double unpaused = Seconds(stopped - record_key).count() - Seconds(resume_key - paused).count();
    EXPECT_GE(audio, 6.45);
    EXPECT_LE(audio, unpaused + 0.5) << "the recording ran " << unpaused << " s, paused for "
                                     << Seconds(resume_key - paused).count() << " s";

    // The catalogue row: this file, completed with duration and marks.
    std::string row = board_sql(board, "tarnwell.db",
                                "select rec_filename, rec_duration, rec_marks, rec_bitrate from zq80_recordings");
    std::vector<std::string> rows = lines_of(row);
    ASSERT_EQ(rows.size(), 1u) << row;
    EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), "/recordings/" + name);
    int duration = 0, marks = 0, bitrate = 0;
    ASSERT_EQ(sscanf(rows[0].c_str() + rows[0].find('|') + 1, "%d|%d|%d", &duration, &marks, &bitrate), 3) << row;
    EXPECT_NEAR(duration, seconds, 1);
    if (m.iKbps == 0) {
        EXPECT_EQ(marks, 0);
    } else {
        EXPECT_EQ(bitrate, m.iKbps * 1000);
        // The two digits and the pause and resume.
        EXPECT_EQ(marks, 4);
    }

    // The file information page of the stop: date and time of the start,
    // the duration catalogued, the bit rate and the channels.
    ASSERT_EQ(page.size(), 4u);
    struct tm rStart = {};
    ASSERT_NE(strptime(name.substr(0, 12).c_str(), "%d%m%y%H%M%S", &rStart), nullptr);
    rStart.tm_isdst = -1;
    time_t t = mktime(&rStart);
    char acTitle[64], acDuration[32], acRate[48];
    strftime(acTitle, sizeof acTitle, "%a %d %b %Y %H:%M:%S", localtime(&t));
    snprintf(acDuration, sizeof acDuration, "DURATION: 00:%02d:%02d", duration / 60, duration % 60);
    snprintf(acRate, sizeof acRate, "BITRATE: %dKBPS%s", m.iKbps ? m.iKbps : 1411, m.iChannels == 2 ? " STEREO" : "");
    auto upper = [](std::string s) {
        for (char& c : s)
            c = char(toupper((unsigned char)c));
        return s;
    };
    // Each row after the cursor's column; the title, wider than the LCD, may
    // show a part of it.
    auto text = [](const std::string& line) { return line.substr(std::min(line.find_first_not_of(' '), line.size())); };
    std::string title = text(page[0]);
    EXPECT_GE(title.size(), 16u);
    EXPECT_NE(upper(std::string(acTitle) + m.pcExt).find(title), std::string::npos) << shown(board);
    EXPECT_EQ(text(page[1]), acDuration);
    EXPECT_EQ(text(page[2]), acRate);

    // The scripts and the owner run as jobs after the stop, the last of them
    // awaited.
    EXPECT_TRUE(board.wait_for("journal", "do_chown.sh '/recordings/" + name + "'"));
    std::string journal = board.read("journal");
    EXPECT_NE(journal.find("tc qdisc add dev eth0 root tbf rate 900kbps"), std::string::npos);
    EXPECT_NE(journal.find("scripts/start_recording.sh"), std::string::npos);
    EXPECT_NE(journal.find("scripts/stop_recording.sh"), std::string::npos);
    EXPECT_EQ(panel_value(board, "dsp_overruns"), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordEndToEnd,
                         ::testing::Values(Mode{10, ".wav", 0, 2}, Mode{1, ".mp3", 192, 1}, Mode{2, ".mp3", 128, 1},
                                           Mode{3, ".mp3", 96, 1}, Mode{4, ".mp3", 64, 1}, Mode{5, ".mp3", 320, 2},
                                           Mode{6, ".mp3", 192, 2}, Mode{7, ".mp3", 128, 2}, Mode{8, ".mp3", 96, 2},
                                           Mode{9, ".mp3", 64, 2}),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return "Mode" + std::to_string(i.param.iMode);
                         });

struct CutCase {
    const char* name;
    int iMode;
    size_t uiBytesPerSecond;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class PowerCutEndToEnd : public ::testing::TestWithParam<CutCase> {};

// A power cut (a kill of the whole board) during a recording: the next boot
// of the same board completes the file and its row, and the audio plays.
TEST_P(PowerCutEndToEnd, RecordingCutByAPowerCutIsCompletedAtTheNextBoot)
{
    const CutCase& c = GetParam();
    Board board({"--disk", "32768", "--mic", "tone:1000:-12"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(c.iMode)));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    const std::string path = "/recordings/" + names[0];
    // Six seconds of audio past the start tag, whose size the header gives.
    auto audio_bytes = [&] {
        std::string sFile = slurp(board_dir(board, path));
        size_t uiTag = c.iMode == 10 ? 44 : id3_size(sFile);
        return sFile.size() > uiTag ? sFile.size() - uiTag : 0;
    };
    ASSERT_TRUE(wait_until([&] { return audio_bytes() > 6 * c.uiBytesPerSecond; })) << audio_bytes();
    board.power_cut();

    board.start();
    auto duration = [&] {
        return board_sql(board, "tarnwell.db",
                         "select rec_duration from zq80_recordings where rec_filename='" + path + "'");
    };
    ASSERT_TRUE(wait_until([&] { return board.recorder_pid() > 0 && duration() != "0"; })) << duration();
    std::string file = recording_file(board, names[0]);
    std::vector<std::vector<double>> pcm;
    double seconds = 0;
    if (c.iMode == 10) {
        ASSERT_GE(file.size(), 44u);
        uint32_t data = le32(file, 40);
        EXPECT_EQ(data, (file.size() - 44) / 4 * 4);
        EXPECT_EQ(le32(file, 4), data + 36);
        pcm.resize(2);
        for (size_t at = 44; at + 4 <= 44 + size_t(data); at += 4)
            for (size_t ch = 0; ch < 2; ch++)
                pcm[ch].push_back(int16_t(le16(file, at + 2 * ch)));
        seconds = double(file.size()) / 176400;
    } else {
        int frames = 0;
        pcm = decode(file.substr(id3_size(file)), &frames);
        seconds = double(frames) * 1152 / 44100;
    }
    EXPECT_GE(seconds, 6.0);
    EXPECT_NEAR(std::stod(duration()), seconds, 1.0);
    ASSERT_EQ(pcm.size(), 2u);
    for (size_t ch = 0; ch < 2; ch++) {
        double freq = 0, db = 0;
        tone_of(pcm[ch], &freq, &db);
        EXPECT_NEAR(freq, kToneHz, 5) << "channel " << ch;
        EXPECT_NEAR(db, 20 * std::log10(32767 * std::pow(10, kToneDbfs / 20) / std::sqrt(2.0)), 1.0)
            << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PowerCutEndToEnd,
                         ::testing::Values(CutCase{"Wav", 10, 176400}, CutCase{"CompressedStereo", 7, 16000}),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// Another program (the web interface) holding the catalogue's write lock, as
// the sqlite3 shell does inside a transaction it has begun.
class CatalogueLock {
public:
    explicit CatalogueLock(const Board& board) : db_(board.path("board/fs/var/sqlite_db/tarnwell.db"))
    {
        shell_ = popen(("sqlite3 " + db_ + " > /dev/null 2>&1").c_str(), "w");
        // The recorder may be writing just then: wait for the lock, not fail.
        fputs(".timeout 10000\nBEGIN IMMEDIATE;\n", shell_);
        fflush(shell_);
    }
    ~CatalogueLock() { release(); }
    // Whether a writer that does not wait meets the lock.
    bool held() const
    {
        return command_output("sqlite3 " + db_ + " 'BEGIN IMMEDIATE; ROLLBACK;' 2>&1").find("locked") !=
               std::string::npos;
    }
    void release()
    {
        if (!shell_)
            return;
        fputs("ROLLBACK;\n.quit\n", shell_);
        pclose(shell_);
        shell_ = nullptr;
    }

private:
    std::string db_;
    FILE* shell_ = nullptr;
};

struct BusyCase {
    const char* name;
    bool bFreeAtTheStart;
    bool bFreeAtTheStop;
};

void PrintTo(const BusyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CatalogueBusyEndToEnd : public ::testing::TestWithParam<BusyCase> {};

// A catalogue held by another program when the recording starts or stops:
// the recording gets its row with its own values, at the stop or once the
// catalogue is free, completed with its length.
TEST_P(CatalogueBusyEndToEnd, RecordingStartedOnABusyCatalogueGetsItsOwnRow)
{
    const BusyCase& c = GetParam();
    Board board({"--mic", "tone:1000:-12"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", "10"));

    std::unique_ptr<CatalogueLock> lock;
    if (!c.bFreeAtTheStart) {
        lock = std::make_unique<CatalogueLock>(board);
        ASSERT_TRUE(wait_until([&] { return lock->held(); }, std::chrono::seconds(10)));
    }
    time_t pressed = time(nullptr);
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    time_t started = time(nullptr);
    if (lock) {
        ASSERT_TRUE(board.wait_for("syslog", "database is locked")) << board.read("syslog");
        if (c.bFreeAtTheStop)
            lock->release();
    }
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    const std::string path = "/recordings/" + names[0];
    ASSERT_TRUE(wait_until([&] { return recording_file(board, names[0]).size() > 3 * 176400; }));
    const std::string query =
        "select rec_filename, rec_bitrate, rec_type, rec_timestamp, rec_stereo, "
        "rec_duration from zq80_recordings";
    if (c.bFreeAtTheStart) {
        // The start's own row, then the catalogue held across the stop.
        ASSERT_FALSE(board_sql(board, "tarnwell.db", query).empty());
        lock = std::make_unique<CatalogueLock>(board);
        ASSERT_TRUE(wait_until([&] { return lock->held(); }, std::chrono::seconds(10)));
    }
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    if (!c.bFreeAtTheStop) {
        const char* follows = c.bFreeAtTheStart ? "the length of " : "the row of ";
        ASSERT_TRUE(board.wait_for("syslog", follows + path + " follows")) << board.read("syslog");
        lock->release();
    }

    ASSERT_TRUE(wait_until([&] {
        return !board_sql(board, "tarnwell.db", "select rec_id from zq80_recordings where rec_duration > 0").empty();
    })) << board.read("syslog");
    std::vector<std::string> rows = lines_of(board_sql(board, "tarnwell.db", query));
    ASSERT_EQ(rows.size(), 1u);
    char file[64] = "";
    int bitrate = 0, type = 0, stereo = 0, duration = -1;
    long start = 0;
    ASSERT_EQ(sscanf(rows[0].c_str(), "%63[^|]|%d|%d|%ld|%d|%d", file, &bitrate, &type, &start, &stereo, &duration), 6)
        << rows[0];
    EXPECT_EQ(file, path);
    EXPECT_EQ(bitrate, 44100);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(stereo, 1);
    // The board's clock may run up to a second behind the PC's.
    EXPECT_GE(start, long(pressed) - 1);
    EXPECT_LE(start, long(started));
    EXPECT_EQ(duration, int(recording_file(board, names[0]).size() / 176400));
}

INSTANTIATE_TEST_SUITE_P(Lock, CatalogueBusyEndToEnd,
                         ::testing::Values(BusyCase{"FreeAtTheStop", false, true},
                                           BusyCase{"BusyPastTheStop", false, false},
                                           BusyCase{"BusyOnlyAtTheStop", true, false}),
                         [](const ::testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.name); });
// What the board did while a recording ran, and how long it ran.
struct Span {
    std::string journal, devices;
    double seconds;
    std::string name;
    size_t stopped;  // the devices log's length at the stop
};

// Every whole settings pass sets the LCD's video mode; a recording's start
// applies only the preset's audio.
const char* const kPass = "LCD_CTRL_NORMAL";

// A recording of a few seconds with `during` done meanwhile, stopped and
// shown by the file information page.
Span record_with(Board& board, const std::function<void()>& during)
{
    Span span{};
    std::vector<std::string> before = recordings(board);
    size_t files = before.size();
    board.keys("R");
    // The home screen may show the last recording's rows before the start
    // has run; its file comes last.
    if (!wait_until([&] { return recordings(board).size() == files + 1; }))
        return span;
    if (!wait_shown(board, "RECORDING. . ."))
        return span;
    auto from = std::chrono::steady_clock::now();
    size_t journal = board.read("journal").size(), devices = board.read("devices").size();
    auto grown = [&] {
        testing::AssertionResult r = record_for(board, 1);
        if (!r)
            ADD_FAILURE() << r.message();
        return bool(r);
    };
    if (!grown())
        return span;
    during();
    if (!grown())
        return span;
    span.journal = board.read("journal").substr(journal);
    span.devices = board.read("devices").substr(devices);
    span.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    span.stopped = board.read("devices").size();
    board.keys("S");
    if (!wait_shown(board, "BITRATE"))
        return span;
    for (auto& name : recordings(board))
        if (std::find(before.begin(), before.end(), name) == before.end())
            span.name = name;
    return span;
}

// Seconds of audio in a recording file, header and tag not counted.
double audio_seconds(const std::string& file)
{
    if (file.compare(0, 4, "RIFF") == 0) {
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(le32(file, 40), file.size() - 44);
        return double(file.size() - 44) / 176400;
    }
    return count_frames(file.substr(id3_size(file))) * 1152.0 / 44100;
}

// Nothing of a settings pass while it recorded; the pass once the stop's
// file information page is left with the stop key.
void expect_pass_after_the_stop(Board& board, const Span& span)
{
    EXPECT_EQ(count_lines(span.devices, kPass), 0u) << span.devices;
    for (const char* request : {"MIXER_SPDIF_ON", "GPIO_PGA2500_WRITE", "SNDCTL_DSP_RESET", "overrun"})
        EXPECT_EQ(count_lines(span.devices, request), 0u) << request << "\n" << span.devices;
    board.keys("S");
    EXPECT_TRUE(wait_until([&] { return count_lines(board.read("devices").substr(span.stopped), kPass) > 0; }))
        << "no settings pass after the stop";
}

struct PassCase {
    const char* name;
    int iStarted, iStored;
    bool bSoftKeyOnly;  // the second recording: soft key 3, else only the changed setting (0xDE)
};

void PrintTo(const PassCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsPassEndToEnd : public ::testing::TestWithParam<PassCase> {};

// Soft key 3 and a mode changed on the web pages (0xDE) during a recording:
// the settings pass waits for the stop, so the recording keeps its format,
// its audio, the S/PDIF output off and its gain; the next one takes the
// stored mode.
TEST_P(SettingsPassEndToEnd, PassAskedForWhileRecordingRunsAfterTheStop)
{
    const PassCase& c = GetParam();
    Board board({"--mic", "tone:1000:-20"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(c.iStarted)));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));

    Span first = record_with(board, [&] {
        board.keys("$");
        EXPECT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(c.iStored)));
        board.keys("$");
    });
    ASSERT_FALSE(first.name.empty()) << shown(board);
    expect_pass_after_the_stop(board, first);
    EXPECT_EQ(first.name.substr(12), c.iStarted == 10 ? ".wav" : ".mp3");
    std::string file = slurp(board_dir(board, "/recordings/" + first.name));
    EXPECT_GE(audio_seconds(file), first.seconds) << "audio lost";

    Span second = record_with(board, [&] {
        if (c.bSoftKeyOnly)
            board.keys("$");
        else
            EXPECT_TRUE(change_setting(board, "preset1", "master_input_volume", "70"));
    });
    ASSERT_FALSE(second.name.empty()) << shown(board);
    expect_pass_after_the_stop(board, second);
    EXPECT_EQ(second.name.substr(12), c.iStored == 10 ? ".wav" : ".mp3");
}

INSTANTIATE_TEST_SUITE_P(Modes, SettingsPassEndToEnd,
                         ::testing::Values(PassCase{"WavToCompressed", 10, 7, true},
                                           PassCase{"CompressedToWav", 7, 10, false}),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

struct KeyCase {
    const char* name;
    bool bFromPage;  // the file information page of the recording just stopped, else the home screen
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordKeyEndToEnd : public ::testing::TestWithParam<KeyCase> {};

// A key of no meaning, read: what the keys before it began has ended, and
// the idle recorder has had its turn.
bool settled(Board& board)
{
    size_t seen = count_lines(board.read("syslog"), "(0x7a)");
    board.keys("z");
    return wait_until([&] { return count_lines(board.read("syslog"), "(0x7a)") > seen; });
}

// The record key starts the recording first: no settings pass with its
// service checks and network commands comes between the key and the start
// (the start script marks it in the journal), the start already runs at the
// recording's priority, and the preset's audio stored meanwhile is in force.
// The rest of the pass runs after the recording, once.
TEST_P(RecordKeyEndToEnd, StartsTheRecordingBeforeAnyOutsideCommand)
{
    const KeyCase& c = GetParam();
    Board board({"--mic", "tone:1000:-20"});
    ASSERT_TRUE(boot_home(board));
    // With a TCP control address the start runs its script.
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_ip", "10.0.0.9"));
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_port", "5000"));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));
    const char* const kStarted = "scripts/start_recording.sh";
    // The script tells the priority it inherits from the recorder.
    std::ofstream(board.path("board/fs/root/main_program/scripts/start_recording.sh"))
        << "#!/bin/sh\nnice > /.hostboard/start_nice\n";
    auto store_audio = [&] {
        // 96 kbit/s stereo at the input level 70, against the factory 128 kbit/s.
        if (c.bFromPage) {
            // Asked for during the first recording: the pass is due at the key.
            EXPECT_TRUE(change_setting(board, "preset1", "master_compression_mode", "8"));
            EXPECT_TRUE(change_setting(board, "preset1", "master_input_volume", "70"));
        } else {
            // Behind the recorder's back: the key's preset activation reads it.
            board_sql(board, "zq_settings.db",
                      "update zq_settings set value='8' where section='preset1' and key='master_compression_mode'");
            board_sql(board, "zq_settings.db",
                      "update zq_settings set value='70' where section='preset1' and key='master_input_volume'");
        }
    };
    if (c.bFromPage) {
        board.keys("R");
        ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
        store_audio();
        board.keys("S");
        ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    } else {
        store_audio();
    }
    ASSERT_TRUE(settled(board));

    size_t from = board.read("journal").size();
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("journal").substr(from), kStarted) > 0; }));
    std::vector<std::string> before;
    for (const std::string& line : lines_of(board.read("journal").substr(from))) {
        if (line.find(kStarted) != std::string::npos)
            break;
        // The idle recorder's limiter may have been on its way off, and the
        // last recording's owner on its way.
        if (line != "tc qdisc del dev eth0 root" && line.rfind("sh do_chown.sh ", 0) != 0)
            before.push_back(line);
    }
    EXPECT_TRUE(before.empty()) << board.read("journal").substr(from);
    ASSERT_TRUE(wait_until([&] { return !board.read("start_nice").empty(); }));
    EXPECT_EQ(board.read("start_nice"), "0\n");
    EXPECT_TRUE(board.wait_for("syslog", "Initialize MP3 recording (44100,96,2,")) << board.read("syslog");

    size_t stopped = board.read("devices").size();
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("devices").substr(stopped), kPass) > 0; }));
    ASSERT_TRUE(settled(board));
    EXPECT_EQ(count_lines(board.read("devices").substr(stopped), kPass), 1u) << board.read("devices").substr(stopped);
    std::string row = board_sql(board, "tarnwell.db",
                                "select rec_bitrate, rec_gain from zq80_recordings order by rec_id desc limit 1");
    EXPECT_EQ(row, "96000|70");
}

INSTANTIATE_TEST_SUITE_P(Screens, RecordKeyEndToEnd,
                         ::testing::Values(KeyCase{"FromHome", false}, KeyCase{"FromTheInformationPage", true}),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

struct FifoCase {
    const char* name;
    const char* pcPath;    // where another program leaves a FIFO
    const char* pcKeys;    // what makes the recorder read there
    bool bWhileRecording;  // else before the recording
    bool bStaticAddress;   // the settings pass tests the cable through the path
    bool bDhcp;            // the path is read only with DHCP on
    const char* pcLogged;
    bool bStays;  // the FIFO is left where it is
};

void PrintTo(const FifoCase& c, std::ostream* os)
{
    *os << c.name;
}

class SharedFifoEndToEnd : public ::testing::TestWithParam<FifoCase> {};

// A FIFO where the recorder reads a file that other programs write: nothing
// waits for it, a recording goes on whole, and the log says what was refused.
TEST_P(SharedFifoEndToEnd, FifoWhereAFileIsReadHoldsNothingUp)
{
    const FifoCase& c = GetParam();
    Board board({"--mic", "tone:1000:-20"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));
    if (c.bStaticAddress) {
        ASSERT_TRUE(change_setting(board, "network", "ip_address", "192.168.1.10"));
    }
    if (c.bDhcp) {
        ASSERT_TRUE(dhcp_on(board));
    }
    std::string fifo = board_dir(board, c.pcPath);
    auto plant = [&] {
        // In place of the file a pass before left there.
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << fifo;
        board.keys(c.pcKeys);
    };
    if (!c.bWhileRecording) {
        plant();
        EXPECT_TRUE(board.wait_for("syslog", c.pcLogged));
    }
    Span span = record_with(board, [&] {
        if (c.bWhileRecording)
            plant();
    });
    ASSERT_FALSE(span.name.empty()) << shown(board) << board.read("syslog");
    EXPECT_EQ(count_lines(span.devices, "overrun"), 0u) << span.devices;
    EXPECT_GE(audio_seconds(slurp(board_dir(board, "/recordings/" + span.name))), span.seconds) << "audio lost";
    // What the keys asked for during the recording waits until its file
    // information page is left.
    board.keys("S");
    EXPECT_TRUE(board.wait_for("syslog", c.pcLogged)) << board.read("syslog");

    // Whatever read it afterwards (a settings pass waits for the stop), the
    // recorder goes on.
    Span again = record_with(board, [] {});
    EXPECT_FALSE(again.name.empty()) << shown(board) << board.read("syslog");
    struct stat rSt;
    EXPECT_EQ(stat(fifo.c_str(), &rSt) == 0 && S_ISFIFO(rSt.st_mode), c.bStays);
}

INSTANTIATE_TEST_SUITE_P(Paths, SharedFifoEndToEnd,
                         ::testing::Values(FifoCase{"DhcpResult", "/tmp/dhcp.set", "\xF0", true, false, true,
                                                    "err ERR: /tmp/dhcp.set is not a regular file", false},
                                           FifoCase{"CableTestOutput", "/tmp/.tmp", "$", true, true, false,
                                                    "err ERR: /tmp/.tmp was not a regular file, removed", false},
                                           FifoCase{"UpdateArchive", "/recordings/zq80.tar.gz", "\x88\x88", false,
                                                    false, false,
                                                    "err ERR: /recordings/zq80.tar.gz is not a regular file", true}),
                         [](const ::testing::TestParamInfo<FifoCase>& i) { return std::string(i.param.name); });

TEST(RecordEndToEnd, RecordingShorterThanTheMinimumIsDiscardedWithItsRow)
{
    Board board({"--mic", "tone:1000:-12"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_EQ(recordings(board).size(), 1u);
    ASSERT_TRUE(record_for(board, 1));
    board.keys("S");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "RECORDING NOT ADDED TO DB"); }));
    EXPECT_TRUE(wait_until([&] { return recordings(board).empty(); }));
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "0");
}

// A minimum length no setup page can set (-1 from the web side, read as
// 65535 s) discards nothing; the value is logged.
TEST(RecordEndToEnd, MinimumLengthNoPageCanSetDiscardsNothing)
{
    Board board({"--mic", "tone:1000:-12"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "-1"));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(record_for(board, 2));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    EXPECT_EQ(recordings(board).size(), 1u);
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "1");
    EXPECT_NE(board.read("syslog").find("err ERR: preset1/min_length -1 is out of 0 to 9999"), std::string::npos)
        << board.read("syslog");
}

// Sixty marks outgrew the first tag's room, and the stop rewrote the whole
// file through a copy, which a disk with less free space than the recording
// cut short before it replaced the recording. The final tag now takes the
// first one's place: the recording is kept whole.
TEST(RecordEndToEnd, ManyMarksOnANearlyFullDiskKeepTheWholeRecording)
{
    const unsigned long kDiskKib = 18432;
    Board board({"--mic", "tone:1000:-12", "--disk", std::to_string(kDiskKib), "--clock-rate", "10"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", "5"));  // 320 kbit/s stereo
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    const int kMarks = 60;
    for (int i = 0; i < kMarks; i++) {
        board.keys(std::string(1, char('0' + i % 10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The watchdog stops the recording with 8 MiB left, less than the file holds.
    ASSERT_TRUE(board.wait_for("syslog", "Stop recording, no more space", std::chrono::seconds(180)))
        << board.read("syslog");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    std::string data = recording_file(board, names[0]);
    EXPECT_GE(data.size() / 1024, kDiskKib - 8191 - 256) << "the recording was cut";
    size_t tag = id3_size(data);
    ASSERT_GT(tag, 0u);
    EXPECT_EQ((data.size() - tag) % 1045, 0u);
    int frames = count_frames(data.substr(tag));
    EXPECT_EQ(size_t(frames), (data.size() - tag) / 1045);

    size_t etco = 0;
    for (size_t at = data.find("ETCO"); at < tag; at = data.find("ETCO", at + 4))
        etco++;
    EXPECT_EQ(etco, size_t(kMarks));
    std::string row = board_sql(board, "tarnwell.db", "select rec_duration, rec_marks from zq80_recordings");
    EXPECT_EQ(row, std::to_string(int(double(frames) * 1152 / 44100)) + "|" + std::to_string(kMarks));
}

// A peer (the FTP or web side) puts something else at the recording's name
// while it records: a link to another recording, or a file with a crafted
// tag. The stop writes the final tag into the file the recording opened, and
// no tag the library cannot take reaches it.
TEST(RecordEndToEnd, WhatAPeerPutsAtTheRecordingsNameIsNeitherWrittenNorParsed)
{
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // A v2.3 comment frame flagged compressed, its size to decompress bogus.
    const std::string kFrame =
        "COMM" + be32(19) + std::string("\0\x80", 2) + be32(1000000000) + std::string("\0XXXZQZQ\0", 9) + "128000";
    const size_t kTagBody = kFrame.size() + 100;
    const std::string kCrafted = std::string("ID3\x03\0\0\0\0", 8) + char(kTagBody >> 7) + char(kTagBody & 0x7F) +
                                 kFrame + std::string(100, '\0') + std::string(20000, '\x55');
    for (bool bLink : {true, false}) {
        SCOPED_TRACE(bLink ? "link" : "crafted file");
        Board board({"--mic", "tone:1000:-12"});
        ASSERT_TRUE(boot_home(board));
        ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", "7"));
        board.keys("R");
        ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
        ASSERT_TRUE(record_for(board, 2));
        std::vector<std::string> names = recordings(board);
        ASSERT_EQ(names.size(), 1u);
        std::string dir = board_dir(board, "/recordings/");
        std::ofstream(dir + "other.mp3") << "another recording";
        ASSERT_EQ(rename((dir + names[0]).c_str(), (dir + "moved.mp3").c_str()), 0);
        if (bLink)
            ASSERT_EQ(symlink("/recordings/other.mp3", (dir + names[0]).c_str()), 0);
        else
            std::ofstream(dir + names[0], std::ios::binary) << kCrafted;
        board.keys("S");
        ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board) << board.read("syslog");
        EXPECT_GT(board.recorder_pid(), 0);

        EXPECT_EQ(slurp(dir + "other.mp3"), "another recording");
        std::string moved = slurp(dir + "moved.mp3");
        EXPECT_NE(moved.find("FRAMESIZE"), std::string::npos) << "the recording has its final tag";
        EXPECT_EQ((moved.size() - id3_size(moved)) % 418, 0u);
    }
}

// A microphone's file from anywhere on the PC is what the board records.
TEST(Microphone, FileFromAnywhereOnThePcIsWhatTheBoardRecords)
{
    char tmpl[] = "/tmp/e2e-mic.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string mic = std::string(tmpl) + "/a 440 Hz tone.wav";
    std::vector<short> pcm;
    for (int k = 0; k < 2 * 44100; k++) {
        short s = short(std::lround(32767 * std::pow(10, kToneDbfs / 20) * std::sin(2 * M_PI * 440.0 * k / 44100)));
        pcm.push_back(s);
        pcm.push_back(s);
    }
    write_wav(mic, 2, 44100, pcm);
    Board board({"--mic", mic});
    ASSERT_TRUE(boot_home(board));
    ASSERT_EQ(std::system(("rm -r '" + std::string(tmpl) + "'").c_str()), 0);

    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_EQ(recordings(board).size(), 1u);
    // Past the preset's shortest recording of 5 s, at 128 kbit/s.
    std::string name = recordings(board)[0];
    ASSERT_TRUE(wait_until([&] { return recording_file(board, name).size() > 7 * 16000; }));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    std::string file = recording_file(board, name);
    int frames = 0;
    auto decoded = decode(file.substr(id3_size(file)), &frames);
    ASSERT_GT(frames, 100);
    for (int c = 0; c < 2; c++) {
        double freq = 0, db = 0;
        tone_of(decoded[c], &freq, &db);
        EXPECT_NEAR(freq, 440, 5) << "channel " << c;
        EXPECT_NEAR(db, 20 * std::log10(32767 * std::pow(10, kToneDbfs / 20) / std::sqrt(2.0)), 1.0) << "channel " << c;
    }
}

// One it cannot read stops sim/run with a message, before any board starts.
TEST(Microphone, FileThatCannotBeReadStopsTheRun)
{
    char tmpl[] = "/tmp/e2e-mic.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/notes.wav") << "not a sound\n";
    for (const std::string& mic : {dir + "/missing.wav", dir, dir + "/notes.wav"}) {
        const std::string state = dir + "/board";
        std::string out = command_output("timeout 60 " + std::string(SOURCE_DIR) + "/sim/run --no-panel --state " +
                                         state + " --build " + BUILD_DIR + " --mic " + mic + " 2>&1; echo rc=$?");
        EXPECT_NE(out.find("run: "), std::string::npos) << mic << ": " << out;
        EXPECT_NE(out.find(mic), std::string::npos) << out;
        EXPECT_NE(out.find("rc=2"), std::string::npos) << mic << ": " << out;
        EXPECT_NE(access((state + "/journal").c_str(), F_OK), 0) << mic << ": a board started";
    }
    ASSERT_EQ(std::system(("rm -r " + dir).c_str()), 0);
}

}  // namespace
