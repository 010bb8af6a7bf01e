// Recordings made by keys and played back by the play key, compared with
// what the board's sound device played; damaged files on the same board.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const double kToneHz = 1000;

struct PlayMode {
    int iMode;
    const char* pcExt;
};

// The played file's samples by channel.
std::vector<std::vector<double>> played(const Board& board, int* piChannels, unsigned* puiRate) {
    std::string s = slurp(board.path("dsp_playback.wav"));
    std::vector<std::vector<double>> pcm(2);
    if (s.size() < 44) return pcm;
    *piChannels = le16(s, 22);
    *puiRate = le32(s, 24);
    int iCh = *piChannels == 1 ? 1 : 2;
    for (size_t o = 44; o + 2 * size_t(iCh) <= s.size(); o += 2 * size_t(iCh))
        for (int c = 0; c < iCh; c++) {
            short v;
            memcpy(&v, s.data() + o + 2 * size_t(c), 2);
            pcm[size_t(c)].push_back(v);
        }
    return pcm;
}

// Samples per channel of the recording, as it should sound.
size_t recorded_frames(const std::string& sFile, const char* pcExt, int* piChannels) {
    if (strcmp(pcExt, ".wav") == 0) {
        *piChannels = le16(sFile, 22);
        return (sFile.size() - 44) / (2 * size_t(*piChannels));
    }
    int iFrames = 0;
    std::vector<std::vector<double>> pcm = decode(sFile.substr(id3_size(sFile)), &iFrames);
    *piChannels = pcm[1].empty() ? 1 : 2;
    return size_t(iFrames) * 1152;
}

class PlayEndToEnd : public ::testing::TestWithParam<PlayMode> {};

TEST_P(PlayEndToEnd, RecordingPlaysBackWithItsLengthAndTone) {
    const PlayMode m = GetParam();
    Board board({"--mic", "tone:1000:-12", "--clock-rate", "4"});
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // 10 s on the board
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    std::string sDir = board_dir(board, "/recordings/");
    std::string sFile = slurp(sDir + names[0]);

    board.keys("P");
    ASSERT_TRUE(wait_shown(board, "PLAYING")) << shown(board);
    // The position goes on and the slider moves with it.
    std::vector<std::string> first = lcd_text(board);
    ASSERT_TRUE(wait_lcd(board, [&](const std::vector<std::string>& now) {
        return now.size() == 4 && now[0].find("PLAYING") != std::string::npos && now[2] != first[2] &&
               now[2].find("00:00:0") != std::string::npos && now[1] != first[1];
    })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    EXPECT_NE(board.read("syslog").find("info Create Player task "), std::string::npos);

    int iRecChannels = 0, iPlayChannels = 0;
    unsigned uiRate = 0;
    size_t uiRecorded = recorded_frames(sFile, m.pcExt, &iRecChannels);
    std::vector<std::vector<double>> pcm = played(board, &iPlayChannels, &uiRate);
    EXPECT_EQ(uiRate, 44100u);
    EXPECT_EQ(iPlayChannels, iRecChannels);
    // The end drops what is still queued: at most 8000 bytes, or for a
    // compressed file the drain's reserve.
    size_t uiDrain = (strcmp(m.pcExt, ".wav") == 0 ? 8000 : 18432 + 8192) / (2 * size_t(iPlayChannels));
    EXPECT_LE(pcm[0].size(), uiRecorded);
    EXPECT_GE(pcm[0].size() + uiDrain, uiRecorded);
    for (int c = 0; c < iPlayChannels; c++) {
        double dFreq = 0, dDb = 0;
        tone_of(pcm[size_t(c)], &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kToneHz, 5) << "channel " << c;
        EXPECT_NEAR(dDb, 20 * std::log10(32767 * std::pow(10, -12 / 20.0) / std::sqrt(2.0)), 1.5) << "channel " << c;
    }

    // The same recording damaged: no crash, no hang, the home screen again.
    std::string sDamaged = sFile.substr(0, std::min<size_t>(sFile.size(), 30000));
    for (size_t i = 0; i < std::min<size_t>(sDamaged.size(), 64); i++) sDamaged[i] = (i % 3) ? '\0' : '\xff';
    std::ofstream(sDir + names[0], std::ios::binary | std::ios::trunc) << sDamaged;
    board.keys("P");
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "init_codec_for_file") >= 2; }))
        << board.read("syslog");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& now) {
        return now.size() == 4 && now[0].find("CONFERENCE MODE") != std::string::npos;
    })) << shown(board);
    EXPECT_GT(board.recorder_pid(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayEndToEnd, ::testing::Values(PlayMode{10, ".wav"}),
                         [](const ::testing::TestParamInfo<PlayMode>& info) {
                             return "Mode" + std::to_string(info.param.iMode);
                         });

}  // namespace
