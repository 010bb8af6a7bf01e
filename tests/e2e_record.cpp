// Recordings made on a board by keys only, read back from the recordings
// disk, the catalogue, the journal and the panel.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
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
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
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
