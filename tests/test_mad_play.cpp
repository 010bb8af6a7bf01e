#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "audio_check.h"
#include "board_fixture.h"
#include "codec.h"
#include "cryptocard.h"
#include "keymap.h"
#include "mad_play.h"
#include "main.h"
#include "mp3m_encode.h"
#include "playmode.h"
#include "scheduler.h"

namespace {

const double kFreq[2] = {1000.0, 1500.0};  // left, right: a swap would show

// One step of what the program does between two decoder callbacks.
std::function<void()> g_step;
int step_task(void*) {
    if (g_step) g_step();
    return 0;
}

class MadPlayer : public ::testing::Test {
protected:
    int iTid = -1;

    void SetUp() override {
        board_set_config("dsp_realtime=0");
        open_device();
        iTid = def_task.create(step_task, 0);
        playmode = PLAYMODE_IDLE;
        rPlayInfo.ePlayType = PT_DIRECT;
    }
    void TearDown() override {
        g_step = nullptr;
        playmode = PLAYMODE_IDLE;
        def_task.stop(iTid);
        codec_play_info.codec_stop = nullptr;
        if (dsp_fd >= 0) close(dsp_fd);
        dsp_fd = -1;
        cc_close();
    }
    // A fresh device, and no played audio yet.
    void open_device() {
        if (dsp_fd >= 0) close(dsp_fd);
        unlink("/.hostboard/dsp_playback.wav");
        dsp_fd = open("/dev/sound/dsp", O_WRONLY);
        ASSERT_GE(dsp_fd, 0);
    }

    // A recording of n frames of the tone made by the recorder's encoder;
    // marks maps a 1-based frame to the mark key pressed before it.
    static std::string record(const std::string& sName, int iKbps, int iChannels, int n, int bEncrypt = 0,
                              std::vector<std::pair<int, int>> marks = {}) {
        std::string sPath = "/recordings/" + sName + ".mp3";
        std::vector<char> acPath(sPath.begin(), sPath.end());
        acPath.push_back(0);
        unlink(sPath.c_str());
        EXPECT_EQ(mp3m_init(acPath.data(), 44100, iKbps, iChannels, bEncrypt, 2), 0);
        std::vector<short> v(1152 * size_t(iChannels));
        for (long k = 0, s = 0; k < n; k++) {
            for (auto& m : marks)
                if (m.first == k + 1) mp3m_keypressed(m.second);
            for (int i = 0; i < 1152; i++, s++)
                for (int c = 0; c < iChannels; c++)
                    v[size_t(i * iChannels + c)] = short(lrint(8000 * sin(2 * M_PI * kFreq[c] * double(s) / 44100.0)));
            mp3m_encode_frame(v.data(), int(v.size() * 2));
        }
        mp3m_stop();
        cc_close();
        return sPath;
    }

    // Plays the file to its end; the result of the start.
    static long play(const std::string& sPath, const char* pcPin = "") {
        return mad_init_codec(const_cast<char*>(sPath.c_str()), const_cast<char*>(pcPin));
    }

    static unsigned long long frames_decoded() { return mad_play_data.current_pos / 1152; }
    static size_t frames_played() {
        std::string s = board_state("dsp_playback.wav");
        return s.size() < 44 ? 0 : (s.size() - 44) / 4 / 1152;
    }
};

// Every decoded frame reaches the device as 16-bit stereo with the source's
// tones, a mono file on both channels, and the playback ends by itself.
TEST_F(MadPlayer, EveryFrameOfEveryBitRateReachesTheDevice) {
    struct Case {
        int iKbps, iChannels, n;
    };
    for (const Case& c : {Case{320, 2, 40}, Case{192, 1, 33}, Case{128, 2, 95}, Case{96, 2, 1}, Case{64, 1, 64}}) {
        SCOPED_TRACE(std::to_string(c.iKbps) + " kbit/s, " + std::to_string(c.iChannels) + " channels, " +
                     std::to_string(c.n) + " frames");
        std::string sPath = record("every", c.iKbps, c.iChannels, c.n);
        open_device();  // a fresh file of played audio
        long lTask = play(sPath);
        ASSERT_GT(lTask, 0);
        EXPECT_EQ(reinterpret_cast<int (*)(void*)>(lTask)(nullptr), -1) << "nothing left to drain";
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(mad_play_data.fd, -1);
        EXPECT_EQ(transport_key.pse_handler, play_latest_recording);

        std::string sWav = board_state("dsp_playback.wav");
        ASSERT_GE(sWav.size(), 44u);
        EXPECT_EQ(le16(sWav, 22), 2);
        EXPECT_EQ(le32(sWav, 24), 44100u);
        ASSERT_EQ(sWav.size() - 44, size_t(c.n) * 1152 * 4);
        if (c.n < 8) continue;
        std::vector<double> ch[2];
        for (size_t i = 44; i + 4 <= sWav.size(); i += 4) {
            ch[0].push_back(double(int16_t(le16(sWav, i))));
            ch[1].push_back(double(int16_t(le16(sWav, i + 2))));
        }
        for (int k = 0; k < 2; k++) {
            double dFreq, dDb;
            tone_of(ch[k], &dFreq, &dDb);
            EXPECT_NEAR(dFreq, kFreq[c.iChannels == 1 ? 0 : k], 10.0) << "channel " << k;
        }
        if (c.iChannels == 1) {
            EXPECT_EQ(ch[0], ch[1]);
        }
    }
}

TEST_F(MadPlayer, ScrambledRecordingNeedsItsCardAndPin) {
    board_set_config("card=A");
    std::string sPath = record("scrambled", 128, 2, 70, 1);
    struct Case {
        const char *pcCard, *pcPin;
        long lResult;
    };
    const Case kCases[] = {
        {"no-reader", "1234", -1}, {"none", "1234", -2}, {"B", "", -4},    {"B", "5678", -4},
        {"A", "", -3},             {"A", "9999", -5},    {"A", "1234", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("card ") + c.pcCard + ", PIN '" + c.pcPin + "'");
        board_set_config(std::string("card=") + c.pcCard);
        open_device();
        long lResult = play(sPath, c.pcPin);
        if (c.lResult < 0) {
            EXPECT_EQ(lResult, c.lResult);
            EXPECT_EQ(rCryptoCardInfo.cc_fd, -1) << "card device left open";
            EXPECT_EQ(codec_play_info.codec_stop, nullptr);
            continue;
        }
        ASSERT_GT(lResult, 0);
        EXPECT_EQ(frames_played(), 70u);
        std::string sWav = board_state("dsp_playback.wav");
        std::vector<double> left;
        for (size_t i = 44; i + 4 <= sWav.size(); i += 4) left.push_back(double(int16_t(le16(sWav, i))));
        double dFreq, dDb;
        tone_of(left, &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kFreq[0], 10.0);
    }

    // A card that gave no number when recording: the card and its PIN decide.
    {
        ID3_Tag rTag;
        rTag.Link(sPath.c_str(), ID3TT_ID3V2);
        ID3_AddComment(&rTag, "Unknown", "Encrypted", true);
        rTag.Update(ID3TT_ID3V2);
    }
    board_set_config("card=A");
    EXPECT_EQ(play(sPath, ""), -3);
    open_device();
    EXPECT_GT(play(sPath, "1234"), 0);
    EXPECT_EQ(frames_played(), 70u);
}

// Outside files: whatever their tag or audio, the start ends and nothing overruns.
TEST_F(MadPlayer, DamagedAndForeignFilesEndCleanly) {
    std::string sGood = record("good", 64, 1, 50, 0, {{10, '1'}});
    std::string sFile = slurp(sGood);
    size_t uiTag = id3_size(sFile);
    auto write_file = [](const std::string& sPath, const std::string& sBytes) {
        FILE* f = fopen(sPath.c_str(), "wb");
        fwrite(sBytes.data(), 1, sBytes.size(), f);
        fclose(f);
    };
    auto with_comment = [&](const char* pcDesc, const char* pcText) {
        write_file("/recordings/t.mp3", sFile);
        ID3_Tag rTag;
        rTag.Link("/recordings/t.mp3", ID3TT_ID3V2);
        ID3_AddComment(&rTag, pcText, pcDesc, true);
        rTag.Update(ID3TT_ID3V2);
        return slurp("/recordings/t.mp3");
    };
    auto with_marks_data = [&](size_t uiLen) {
        write_file("/recordings/t.mp3", sFile);
        ID3_Tag rTag;
        rTag.Link("/recordings/t.mp3", ID3TT_ID3V2);
        ID3_Frame* prFrame = new ID3_Frame(ID3FID_EVENTTIMING);
        std::vector<unsigned char> data(uiLen, 0x7F);
        prFrame->GetField(ID3FN_DATA)->Set(data.data(), data.size());
        rTag.AttachFrame(prFrame);
        ID3_AddComment(&rTag, "2", "BPOS1", true);
        rTag.Update(ID3TT_ID3V2);
        return slurp("/recordings/t.mp3");
    };
    struct Case {
        const char* pcWhat;
        std::string sBytes;
        long lFramesAtLeast, lFramesAtMost;
    };
    const Case kCases[] = {
        {"no tag", sFile.substr(uiTag), 50, 50},
        {"no sync word", std::string(5000, '\x12'), 0, 0},
        {"empty", "", 0, 0},
        {"tag only", sFile.substr(0, uiTag), 0, 0},
        {"cut inside a frame", sFile.substr(0, uiTag + 20 * 209 + 100), 20, 20},
        {"garbage between frames", sFile.substr(0, uiTag + 10 * 209) + std::string(333, '\xFF') + sFile.substr(uiTag + 10 * 209), 45, 50},
        {"frame size 0", with_comment("FRAMESIZE", "0"), 50, 50},
        {"frame size huge", with_comment("FRAMESIZE", "99999999999"), 50, 50},
        {"frame size text", with_comment("FRAMESIZE", "many"), 50, 50},
        {"marks data of 1 byte", with_marks_data(1), 50, 50},
        {"marks data of 300 bytes", with_marks_data(300), 50, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcWhat);
        write_file("/recordings/t.mp3", c.sBytes);
        open_device();
        long lResult = play("/recordings/t.mp3");
        ASSERT_GT(lResult, 0);
        EXPECT_EQ(reinterpret_cast<int (*)(void*)>(lResult)(nullptr), -1);
        EXPECT_GE((long)frames_played(), c.lFramesAtLeast);
        EXPECT_LE((long)frames_played(), c.lFramesAtMost);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(mad_play_data.fd, -1);
    }
    // A FIFO in place of a recording does not block the device.
    unlink("/recordings/fifo.mp3");
    ASSERT_EQ(mkfifo("/recordings/fifo.mp3", 0644), 0);
    EXPECT_EQ(play("/recordings/fifo.mp3"), -1);
    unlink("/recordings/fifo.mp3");
}

}  // namespace
