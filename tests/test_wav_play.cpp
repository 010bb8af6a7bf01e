// The WAV player against the board's sound device: whole files, skips,
// pause and resume, positions of long files, damaged headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio_check.h"
#include "board_fixture.h"
#include "codec.h"
#include "keymap.h"
#include "main.h"
#include "playmode.h"
#include "wav_play.h"

namespace {

// A stereo ramp that tells every frame from its neighbours.
std::vector<short> ramp(size_t uiFrames) {
    std::vector<short> v(uiFrames * 2);
    for (size_t i = 0; i < v.size(); i++) v[i] = short(i * 7);
    return v;
}

std::string data_of(const std::string& sWav) { return sWav.size() > 44 ? sWav.substr(44) : ""; }

class WavPlay : public ::testing::Test {
protected:
    void SetUp() override {
        board_set_config("dsp_realtime=0");  // nothing queues: the file shows each write
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(dsp_fd, 0);
        playmode = PLAYMODE_IDLE;
        rPlayInfo = {PT_DIRECT, 0};
        codec_play_info = {};
    }
    void TearDown() override {
        if (codec_play_info.codec_stop) codec_play_info.codec_stop(nullptr);
        close(dsp_fd);
        dsp_fd = -1;
    }
    // Starts a file; false when no task came back.
    static bool start(const std::string& sPath) {
        std::string s = sPath;
        return codec_task_of(wav_init_codec(&s[0], nullptr)) == wav_run_codec;
    }
    // Runs the task until it ends; the number of visits.
    static int run_to_end(int iLimit = 100000) {
        int i = 0;
        while (i < iLimit && wav_run_codec(nullptr) >= 0) i++;
        return i;
    }
};

TEST_F(WavPlay, PlaysTheSamplesAfterTheHeaderAndEnds) {
    std::vector<short> pcm = ramp(30000);
    write_wav("/tmp/a.wav", 2, 44100, pcm);
    ASSERT_TRUE(start("/tmp/a.wav"));
    EXPECT_EQ(playmode, PLAYMODE_PLAYING);
    EXPECT_EQ(transport_key.pse_handler, wav_play_pause);
    EXPECT_EQ(transport_key.stp_handler, wav_close_codec);
    EXPECT_EQ(codec_play_info.codec_stop, wav_close_codec);
    for (int i = 0; i < 10; i++) wav_run_codec(nullptr);
    int iPercent = -1, iSeconds = -1;
    wav_play_pos(&iPercent, &iSeconds);
    EXPECT_EQ(iPercent, int((44 + 40960) * 100 / (44 + pcm.size() * 2)));
    EXPECT_EQ(iSeconds, 0);
    EXPECT_LT(run_to_end(), 100);

    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(codec_play_info.codec_stop, nullptr);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    EXPECT_EQ(transport_key.stp_handler, nullptr);
    EXPECT_EQ(transport_key.fwd_handler, nullptr);
    std::string sPlayed = data_of(slurp("/tmp/a.wav"));
    EXPECT_EQ(data_of(board_state("dsp_playback.wav")), sPlayed);
    EXPECT_EQ(le32(board_state("dsp_playback.wav"), 24), 44100u);
}

TEST_F(WavPlay, SkipsMoveByTheirStepsAndNeverIntoTheHeader) {
    std::vector<short> pcm = ramp(500000);  // 2,000,000 bytes
    write_wav("/tmp/a.wav", 2, 44100, pcm);
    std::string sData = data_of(slurp("/tmp/a.wav"));
    ASSERT_TRUE(start("/tmp/a.wav"));
    wav_run_codec(nullptr);
    EXPECT_EQ(wav_play_data.current_pos, 44u + 4096);
    wav_fwd_key_handler(nullptr);
    EXPECT_EQ(wav_play_data.current_pos, 44u + 4096 + 204800);
    wav_run_codec(nullptr);
    // the reset began nothing new: the file goes on with the bytes after the skip
    std::string sPlayed = data_of(board_state("dsp_playback.wav"));
    ASSERT_EQ(sPlayed.size(), 8192u);
    EXPECT_EQ(sPlayed.substr(4096), sData.substr(4096 + 204800, 4096));

    wav_rev_key_handler(nullptr);
    EXPECT_EQ(wav_play_data.current_pos, 44u);
    wav_run_codec(nullptr);
    sPlayed = data_of(board_state("dsp_playback.wav"));
    EXPECT_EQ(sPlayed.substr(8192), sData.substr(0, 4096));

    // forward past the end: the playback ends as at the end of the file
    for (int i = 0; i < 10; i++) wav_fwd_key_handler(nullptr);
    EXPECT_LT(run_to_end(), 5);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
}

TEST_F(WavPlay, PauseResumesItsOwnFileOnly) {
    std::vector<short> pcm = ramp(20000);
    write_wav("/tmp/a.wav", 2, 44100, pcm);
    write_wav("/tmp/b.wav", 2, 44100, ramp(3000));
    std::string sData = data_of(slurp("/tmp/a.wav"));
    ASSERT_TRUE(start("/tmp/a.wav"));
    for (int i = 0; i < 3; i++) wav_run_codec(nullptr);
    wav_play_pause(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_PLAY_PAUSED);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    EXPECT_EQ(wav_run_codec(nullptr), -1);  // the task ends

    ASSERT_TRUE(start("/tmp/a.wav"));
    EXPECT_EQ(wav_play_data.current_pos, 44u + 3 * 4096);
    wav_run_codec(nullptr);
    EXPECT_EQ(data_of(board_state("dsp_playback.wav")), sData.substr(3 * 4096, 4096));
    wav_play_pause(nullptr);

    // another file started while paused plays from its own start
    ASSERT_TRUE(start("/tmp/b.wav"));
    EXPECT_EQ(wav_play_data.current_pos, 44u);
    run_to_end();
    EXPECT_EQ(data_of(board_state("dsp_playback.wav")), data_of(slurp("/tmp/b.wav")));
}

TEST_F(WavPlay, PositionOfLongFilesGrowsToTheEnd) {
    // Sparse files: only the header is written.
    struct Case {
        unsigned long long ullSize;
    } aCases[] = {{100000000ULL}, {6000000000ULL}};
    for (const Case& c : aCases) {
        write_wav("/tmp/long.wav", 2, 44100, ramp(10));
        ASSERT_EQ(truncate("/tmp/long.wav", off_t(c.ullSize)), 0);
        ASSERT_TRUE(start("/tmp/long.wav"));
        int iLast = -1;
        for (int i = 0; i <= 20; i++) {
            unsigned long long ullPos = c.ullSize / 20 * (unsigned long long)i;
            wav_play_data.current_pos = ullPos < 44 ? 44 : ullPos;
            int iPercent = -1, iSeconds = -1;
            wav_play_pos(&iPercent, &iSeconds);
            EXPECT_GE(iPercent, iLast) << c.ullSize << " " << i;
            EXPECT_EQ(iPercent, int(wav_play_data.current_pos * 100 / c.ullSize));
            EXPECT_EQ(iSeconds, int(wav_play_data.current_pos / 176400)) << c.ullSize << " " << i;
            iLast = iPercent;
        }
        EXPECT_EQ(iLast, 100);
        wav_close_codec(nullptr);
    }
}

TEST_F(WavPlay, DamagedHeadersPlayAsFarAsTheyCan) {
    struct Case {
        const char* pcName;
        size_t uiBytes;       // file length; a header of 44 and zeros or the pattern after it
        unsigned char ucCh;   // byte 22
        unsigned uiRate;      // bytes 24..27
        unsigned char ucBits;  // byte 34
    } aCases[] = {
        {"empty", 0, 0, 0, 0},
        {"short header", 20, 2, 44100, 16},
        {"zero fields", 44 + 9000, 0, 0, 0},
        {"absurd fields", 44 + 9000, 255, 0xFFFFFFFFu, 255},
        {"odd length", 44 + 4097, 2, 44100, 16},
    };
    for (const Case& c : aCases) {
        std::string s(c.uiBytes, '\x11');
        unsigned char h[44] = {'R', 'I', 'F', 'F'};
        h[22] = c.ucCh;
        memcpy(h + 24, &c.uiRate, 4);
        h[34] = c.ucBits;
        s.replace(0, std::min<size_t>(44, s.size()), reinterpret_cast<char*>(h), std::min<size_t>(44, s.size()));
        int fd = open("/tmp/bad.wav", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
        close(fd);
        playmode = PLAYMODE_IDLE;
        ASSERT_TRUE(start("/tmp/bad.wav")) << c.pcName;
        int iPercent = -1, iSeconds = -1;
        wav_play_pos(&iPercent, &iSeconds);
        EXPECT_GE(iPercent, 0) << c.pcName;
        EXPECT_LE(iPercent, 100) << c.pcName;
        EXPECT_GE(iSeconds, 0) << c.pcName;
        EXPECT_LT(run_to_end(), 10) << c.pcName;
        EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.pcName;
    }
}

TEST_F(WavPlay, QueueEntryAtItsEndCallsFastForward) {
    static int s_iCalls;
    s_iCalls = 0;
    write_wav("/tmp/a.wav", 2, 44100, ramp(3000));
    rPlayInfo = {PT_LIST, 1};
    transport_key.ffd_handler = [](void*) { return s_iCalls++, 0; };
    ASSERT_TRUE(start("/tmp/a.wav"));
    run_to_end();
    EXPECT_EQ(s_iCalls, 1);
    // stopped before its end: no next entry
    ASSERT_TRUE(start("/tmp/a.wav"));
    wav_run_codec(nullptr);
    wav_close_codec(nullptr);
    EXPECT_EQ(s_iCalls, 1);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    transport_key.ffd_handler = nullptr;
}

TEST_F(WavPlay, MissingFileOrDeviceIsNoDevice) {
    std::string s = "/tmp/none.wav";
    EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_NO_DEVICE);
    write_wav("/tmp/a.wav", 2, 44100, ramp(10));
    int iDsp = dsp_fd;
    dsp_fd = -1;
    s = "/tmp/a.wav";
    EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_NO_DEVICE);
    dsp_fd = iDsp;
    EXPECT_EQ(wav_run_codec(nullptr), -1);
}

}  // namespace
