// Recordings made on a board by keys only, read back from the recordings
// disk, the catalogue, the journal and the panel.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const double kToneHz = 1000;
const double kToneDbfs = -12;

std::string recording_file(Board& board, const std::string& name)
{
    return slurp(board_dir(board, "/recordings/") + name);
}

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
        if (line.compare(0, name.size() + 1, name + " ") == 0) return std::stoi(line.substr(name.size() + 1));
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
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    // A TCP control address makes the recording scripts run.
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_ip", "10.0.0.9"));
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_port", "5000"));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)));

    time_t pressed = time(nullptr);
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    time_t started = time(nullptr);
    int vu_seen = 0;
    auto watch_vu = [&](int ms) {
        for (int i = 0; i < ms / 100; i++) {
            vu_seen = std::max(vu_seen, std::max(panel_value(board, "vu_left"), panel_value(board, "vu_right")));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    watch_vu(2500);
    board.keys("3");
    watch_vu(1000);
    board.keys("P");
    ASSERT_TRUE(wait_shown(board, "PAUSED RECORDING")) << shown(board);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    board.keys("P");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return !rows.empty() && rows[0].find("PAUSED") == std::string::npos &&
               rows[0].find("RECORDING. . .") != std::string::npos;
    })) << shown(board);
    board.keys("5");
    watch_vu(3000);
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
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
    for (time_t t = pressed - 1; t <= started; t++) named = named || name.substr(0, 12) == name_at(t);
    EXPECT_TRUE(named) << name << " for a start between " << name_at(pressed - 1) << " and " << name_at(started);

    std::string file = recording_file(board, name);
    int seconds = 0;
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
        seconds = int((file.size() - 44) / 176400);
    } else {
        int frames = 0;
        auto pcm = decode(file.substr(id3_size(file)), &frames);
        ASSERT_GT(frames, 100);
        seconds = int(frames * 1152 / 44100);
        for (int c = 0; c < m.iChannels; c++) {
            double freq = 0, db = 0;
            tone_of(pcm[c], &freq, &db);
            EXPECT_NEAR(freq, kToneHz, 5) << "channel " << c;
            double expected = 20 * std::log10(32767 * std::pow(10, kToneDbfs / 20) / std::sqrt(2.0));
            EXPECT_NEAR(db, expected, 1.0) << "channel " << c;
        }
    }
    // About 6.5 s recorded, pauses left out.
    EXPECT_GE(seconds, 5);
    EXPECT_LE(seconds, 12);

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

    std::string journal = board.read("journal");
    EXPECT_NE(journal.find("tc qdisc add dev eth0 root tbf rate 900kbps"), std::string::npos);
    EXPECT_NE(journal.find("scripts/start_recording.sh"), std::string::npos);
    EXPECT_NE(journal.find("scripts/stop_recording.sh"), std::string::npos);
    EXPECT_NE(journal.find("do_chown.sh '/recordings/" + name + "'"), std::string::npos);
    EXPECT_EQ(panel_value(board, "dsp_overruns"), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordEndToEnd,
                         ::testing::Values(Mode{10, ".wav", 0, 2}, Mode{1, ".mp3", 192, 1}, Mode{2, ".mp3", 128, 1},
                                           Mode{3, ".mp3", 96, 1}, Mode{4, ".mp3", 64, 1}, Mode{5, ".mp3", 320, 2},
                                           Mode{6, ".mp3", 192, 2}, Mode{7, ".mp3", 128, 2}, Mode{8, ".mp3", 96, 2},
                                           Mode{9, ".mp3", 64, 2}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return "Mode" + std::to_string(info.param.iMode);
                         });

// What the board did while a recording ran, and how long it ran.
struct Span {
    std::string journal, devices;
    double seconds;
    std::string name;
    size_t stopped;  // the journal's length at the stop
};

const char* const kPass = "checkproc httpd";  // every settings pass asks for the web server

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
    if (!wait_until([&] { return recordings(board).size() == files + 1; })) return span;
    if (!wait_shown(board, "RECORDING. . .")) return span;
    auto from = std::chrono::steady_clock::now();
    size_t journal = board.read("journal").size(), devices = board.read("devices").size();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    during();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    span.journal = board.read("journal").substr(journal);
    span.devices = board.read("devices").substr(devices);
    span.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    span.stopped = board.read("journal").size();
    board.keys("S");
    if (!wait_shown(board, "BITRATE")) return span;
    for (auto& name : recordings(board))
        if (std::find(before.begin(), before.end(), name) == before.end()) span.name = name;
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
    int frames = 0;
    decode(file.substr(id3_size(file)), &frames);
    return frames * 1152.0 / 44100;
}

// Nothing of a settings pass while it recorded; the pass once it stopped.
void expect_pass_after_the_stop(const Board& board, const Span& span)
{
    EXPECT_EQ(count_lines(span.journal, kPass), 0u) << span.journal;
    for (const char* request : {"MIXER_SPDIF_ON", "GPIO_PGA2500_WRITE", "SNDCTL_DSP_RESET", "overrun"})
        EXPECT_EQ(count_lines(span.devices, request), 0u) << request << "\n" << span.devices;
    EXPECT_TRUE(wait_until([&] { return count_lines(board.read("journal").substr(span.stopped), kPass) > 0; }))
        << "no settings pass after the stop";
}

struct PassCase {
    const char* name;
    int iStarted, iStored;
    bool bSoftKeyOnly;  // the second recording: soft key 3, else only the changed setting (0xDE)
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class SettingsPassEndToEnd : public ::testing::TestWithParam<PassCase> {};

// Soft key 3 and a mode changed on the web pages (0xDE) during a recording:
// the settings pass waits for the stop, so the recording keeps its format,
// its audio, the S/PDIF output off and its gain; the next one takes the
// stored mode.
TEST_P(SettingsPassEndToEnd, PassAskedForWhileRecordingRunsAfterTheStop)
{
    const PassCase& c = GetParam();
    Board board({"--mic", "tone:1000:-20"});
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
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

TEST(RecordEndToEnd, RecordingShorterThanTheMinimumIsDiscardedWithItsRow)
{
    Board board({"--mic", "tone:1000:-12"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_EQ(recordings(board).size(), 1u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    board.keys("S");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "RECORDING NOT ADDED TO DB"); }));
    EXPECT_TRUE(wait_until([&] { return recordings(board).empty(); }));
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "0");
}

}  // namespace
