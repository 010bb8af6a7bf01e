#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <math.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "db_fixture.h"
#include "fileinfo.h"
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
int step_task(void*)
{
    if (g_step)
        g_step();
    return 0;
}

class MadPlayer : public ::testing::Test {
protected:
    int iTid = -1;

    void SetUp() override
    {
        board_set_config("dsp_realtime=0");
        open_device();
        iTid = def_task.create(step_task, 0);
        playmode = PLAYMODE_IDLE;
        rPlayInfo.ePlayType = PT_DIRECT;
    }
    void TearDown() override
    {
        g_step = nullptr;
        playmode = PLAYMODE_IDLE;
        def_task.stop(iTid);
        codec_play_info.codec_stop = nullptr;
        if (dsp_fd >= 0)
            close(dsp_fd);
        dsp_fd = -1;
        cc_close();
    }
    // A fresh device, and no played audio yet.
    void open_device()
    {
        if (dsp_fd >= 0)
            close(dsp_fd);
        unlink("/.hostboard/dsp_playback.wav");
        dsp_fd = open("/dev/sound/dsp", O_WRONLY);
        ASSERT_GE(dsp_fd, 0);
    }

    // A recording of n frames of the tone made by the recorder's encoder;
    // marks maps a 1-based frame to the mark key pressed before it.
    static std::string record(const std::string& sName, int iKbps, int iChannels, int n, int bEncrypt = 0,
                              std::vector<std::pair<int, int>> marks = {})
    {
        std::string sPath = "/recordings/" + sName + ".mp3";
        std::vector<char> acPath(sPath.begin(), sPath.end());
        acPath.push_back(0);
        unlink(sPath.c_str());
        EXPECT_EQ(mp3m_init(acPath.data(), 44100, iKbps, iChannels, bEncrypt, 2), 0);
        std::vector<short> v(1152 * size_t(iChannels));
        for (long k = 0, s = 0; k < n; k++) {
            for (auto& m : marks)
                if (m.first == k + 1)
                    mp3m_keypressed(m.second);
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
    static long play(const std::string& sPath, const char* pcPin = "")
    {
        return mad_init_codec(const_cast<char*>(sPath.c_str()), const_cast<char*>(pcPin));
    }

    static unsigned long long frames_decoded() { return mad_play_data.current_pos / 1152; }
    static size_t frames_played()
    {
        std::string s = board_state("dsp_playback.wav");
        return s.size() < 44 ? 0 : (s.size() - 44) / 4 / 1152;
    }
};

// Every decoded frame reaches the device as 16-bit stereo with the source's
// tones, a mono file on both channels, and the playback ends by itself.
TEST_F(MadPlayer, EveryFrameOfEveryBitRateReachesTheDevice)
{
    struct Case {
        int iKbps, iChannels, n;
    };
    for (const Case& c : {Case{320, 2, 40}, Case{192, 1, 33}, Case{128, 2, 95}, Case{96, 2, 1}, Case{64, 1, 64}}) {
        SCOPED_TRACE(std::to_string(c.iKbps) + " kbit/s, " + std::to_string(c.iChannels) + " channels, " +
                     std::to_string(c.n) + " frames");
        std::string sPath = record("every", c.iKbps, c.iChannels, c.n);
        open_device();  // a fresh file of played audio
        long lTask = play(sPath);
        ASSERT_NE(codec_task_of(lTask), nullptr);
        EXPECT_EQ(codec_task_of(lTask)(nullptr), -1) << "nothing left to drain";
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(mad_play_data.fd, -1);
        EXPECT_EQ(transport_key.pse_handler, play_latest_recording);

        std::string sWav = board_state("dsp_playback.wav");
        ASSERT_GE(sWav.size(), 44u);
        EXPECT_EQ(le16(sWav, 22), 2);
        EXPECT_EQ(le32(sWav, 24), 44100u);
        ASSERT_EQ(sWav.size() - 44, size_t(c.n) * 1152 * 4);
        if (c.n < 8)
            continue;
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

// Played in real time with the home screen polling the position: the file's
// time estimate (here a second less than its 1.6 s) does not end the decoding.
TEST_F(MadPlayer, LastSecondIsNotCutByThePositionEstimate)
{
    std::string sFile = slurp(record("short", 320, 2, 60));
    FILE* f = fopen("/recordings/short-raw.mp3", "wb");
    fwrite(sFile.data() + id3_size(sFile), 1, sFile.size() - id3_size(sFile), f);
    fclose(f);
    board_set_config("dsp_realtime=1");
    open_device();
    g_step = [] {
        int iPercent, iSeconds;
        mad_play_pos(&iPercent, &iSeconds);
    };
    long lTask = play("/recordings/short-raw.mp3");
    g_step = nullptr;
    ASSERT_NE(codec_task_of(lTask), nullptr);
    while (codec_task_of(lTask)(nullptr) == 0)
        usleep(10000);
    // what the device holds reaches its file as it plays
    EXPECT_EQ(frames_played(), 60u);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
}

// The end of the data: the home screen's poll puts a frame of silence
// behind the last one and sets the reserve; the position shows 100 % once
// less than the reserve is queued; the device plays out everything queued,
// which is all heard. A stop drops what is queued at once. The device is
// held still (no sound plays) wherever what it holds decides the check.
TEST_F(MadPlayer, EndPlaysOutWhatIsQueuedAndAStopDropsIt)
{
    board_set_config("dsp_realtime=1");
    const size_t kFrame = 4 * 1152;
    // Files that fit the device's ring with their silence; the first is
    // queued below the reserve, the second above it.
    for (unsigned int n : {2u, 12u}) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        std::string sPath = record("drain", 128, 2, int(n));
        open_device();
        board_set_config("dsp_stall=1");
        int iPercent = 0, iSeconds = 0;
        g_step = [&] { mad_play_pos(&iPercent, &iSeconds); };
        long lTask = play(sPath);
        g_step = nullptr;
        ASSERT_NE(codec_task_of(lTask), nullptr);
        int iQueued = 0;
        ASSERT_EQ(ioctl(dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued), 0);
        EXPECT_GT(size_t(iQueued), (n - 1) * kFrame) << "the end of the file is still to be heard";
        bool bFull = false;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(codec_task_of(lTask)(nullptr), 0) << "the queue is still to be heard";
            mad_play_pos(&iPercent, &iSeconds);
            EXPECT_EQ(uiStopAdd, 16u * 1152);
            bFull = bFull || iPercent == 100;
        }
        EXPECT_EQ(bFull, (n + 1) * kFrame < uiStopAdd);
        board_set_config("dsp_stall=0");
        while (codec_task_of(lTask)(nullptr) == 0) {
            mad_play_pos(&iPercent, &iSeconds);
            usleep(2000);
        }
        ASSERT_EQ(ioctl(dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued), 0);
        EXPECT_EQ(iQueued, 0);
        std::string sWav = board_state("dsp_playback.wav");
        // Every frame heard, then the silence.
        ASSERT_EQ(sWav.size(), 44 + (n + 1) * kFrame);
        for (size_t i = 44 + n * kFrame; i < sWav.size(); i++)
            ASSERT_EQ(sWav[i], 0);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
    }

    // The stop key ends it at once, what the device held unheard: the device
    // is held still from the 20th frame on, and the stop comes once it
    // holds 5 frames.
    std::string sPath = record("drain", 128, 2, 40);
    open_device();
    unsigned long long ullDecoded = 0;
    bool bHeld = false;
    g_step = [&] {
        if (mad_play_data.fd < 0 || ullDecoded != 0)
            return;
        if (!bHeld && mad_play_data.current_pos >= 20 * 1152) {
            board_set_config("dsp_stall=1");
            bHeld = true;
        }
        int iQueued = 0;
        if (bHeld && ioctl(dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued) == 0 && size_t(iQueued) >= 5 * kFrame) {
            ullDecoded = mad_play_data.current_pos / 1152;
            mad_close_codec(nullptr);
        }
    };
    long lTask = play(sPath);
    g_step = nullptr;
    board_set_config("dsp_stall=0");
    ASSERT_NE(codec_task_of(lTask), nullptr);
    EXPECT_EQ(codec_task_of(lTask)(nullptr), -1);
    ASSERT_NE(ullDecoded, 0u);
    EXPECT_LE(frames_played() + 5, ullDecoded);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
}

// A device that stops taking data while a frame is written: the program
// goes on meanwhile (keys are read), the stop key ends the playback, and
// without it the playback ends after a few seconds with an ERR line.
TEST_F(MadPlayer, StalledDeviceNeitherBlocksNorHoldsThePlayback)
{
    std::string sPath = record("stall", 128, 2, 200);
    // Every line logged so far is in the file once the mark is.
    auto errors = [] {
        syslog_mark();
        return count_prefix(board_lines("syslog"), "err ERR: sound device took nothing");
    };
    for (bool bStopKey : {true, false}) {
        SCOPED_TRACE(bStopKey ? "stop key" : "no key");
        board_set_config("dsp_realtime=1");
        board_set_config("dsp_stall=0");
        open_device();
        size_t uiErrors = errors();
        int iSteps = 0;
        int64_t llStalledMs = 0;
        g_step = [&] {
            if (mad_play_data.fd < 0)
                return;
            if (llStalledMs == 0 && mad_play_data.current_pos >= 20 * 1152) {
                board_set_config("dsp_stall=1");
                llStalledMs = wall_ms();
            }
            if (llStalledMs != 0 && ++iSteps == 10 && bStopKey)
                mad_close_codec(nullptr);
        };
        long lTask = play(sPath);
        g_step = nullptr;
        board_set_config("dsp_stall=0");
        ASSERT_NE(codec_task_of(lTask), nullptr);
        EXPECT_EQ(codec_task_of(lTask)(nullptr), -1);
        // it sleeps until the device would have room, a wake-up per try
        EXPECT_GE(iSteps, 10) << "the program went on while the device was full";
        EXPECT_LT(mad_play_data.current_pos / 1152, 40u);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(errors(), uiErrors + (bStopKey ? 0 : 1));
        if (!bStopKey) {
            EXPECT_GE(wall_ms() - llStalledMs, 4500);
        }
    }
}

// The device's output counter has 31 bits (past about 3 h 23 min at
// 44.1 kHz): the position goes on across its wrap.
TEST_F(MadPlayer, PositionGoesOnAcrossTheDeviceCounterWrap)
{
    std::string sPath = record("wrap", 128, 2, 100);
    board_set_config("dsp_optr_base=" + std::to_string(0x7FFFFFFF - 50 * 4608));
    open_device();
    std::vector<int> seconds;
    g_step = [&] {
        int iPercent = 0, iSeconds = 0;
        mad_play_pos(&iPercent, &iSeconds);
        if (iFwdKey == 0)
            seconds.push_back(iSeconds);
        usleep(1000);  // a step at every callback
    };
    ASSERT_NE(codec_task_of(play(sPath)), nullptr);
    g_step = nullptr;
    ASSERT_GT(seconds.size(), 50u);
    EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
    EXPECT_GE(seconds.back(), int(0x80000000ULL / 176400));
}

// Files other programs write, and the recorder's own audio behind crafted
// tags: each plays at its own rate with the samples it decodes to, or ends
// at once; the stop key ends every one of them.
TEST_F(MadPlayer, ForeignFilesPlayAtTheirRateAsTheyDecode)
{
    std::string sOwn = slurp(record("own", 128, 2, 60));
    const std::string kAudio = sOwn.substr(id3_size(sOwn));
    auto sox = [](const std::string& sArgs) {
        unlink("/tmp/sox.mp2");
        EXPECT_EQ(system(("sox -n " + sArgs + " /tmp/sox.mp2 synth 2 sine 1000 sine 1500 2>/dev/null").c_str()), 0);
        return slurp("/tmp/sox.mp2");
    };
    const std::string k48 = sox("-r 48000 -c 2");
    const std::string kV24 =
        std::string("ID3\x04\0\0\0\0\0\x0f", 10) + "TIT2" + std::string("\0\0\0\x05\0\0\0", 7) + "Talk";
    struct Case {
        const char* pcWhat;
        std::string sFile;
        unsigned int uiRate;  // 0: nothing to play
    };
    const Case kCases[] = {
        {"48 kHz", k48, 48000},
        {"32 kHz", sox("-r 32000 -c 2"), 32000},
        {"22.05 kHz mono", sox("-r 22050 -c 1"), 22050},
        {"44.1 kHz of another encoder", sox("-r 44100 -c 2"), 44100},
        {"v2.4 tag", kV24 + k48, 48000},
        {"v2.3 people list", hex_bytes("4944330300000000000e49504c530000000400000168656c") + kAudio, 44100},
        {"v2.2 compressed data", hex_bytes("4944330200000000000a43444d000004026865aa") + kAudio, 44100},
        {"v2.2 people list", hex_bytes("4944330200000000000a49504c0000040168656c") + kAudio, 44100},
        {"no frame", std::string(6000, '\x12'), 0},
    };
    auto tag_errors = [] {
        syslog_mark();
        return count_prefix(board_lines("syslog"), "err ERR: ID3 tag of /recordings/f.mp2");
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcWhat);
        FILE* f = fopen("/recordings/f.mp2", "wb");
        fwrite(c.sFile.data(), 1, c.sFile.size(), f);
        fclose(f);
        open_device();
        size_t uiErrors = tag_errors();
        long lTask = play("/recordings/f.mp2");
        ASSERT_NE(codec_task_of(lTask), nullptr);
        EXPECT_EQ(codec_task_of(lTask)(nullptr), -1);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
        if (c.sFile.compare(0, 4, std::string("ID3\x04", 4)) == 0) {
            EXPECT_EQ(tag_errors(), uiErrors + 1) << "once a play";
        }
        std::string sWav = board_state("dsp_playback.wav");
        if (c.uiRate == 0) {
            EXPECT_LT(sWav.size(), 45u);
            continue;
        }
        ASSERT_GE(sWav.size(), 44u);
        EXPECT_EQ(le32(sWav, 24), c.uiRate);
        int iFrames = 0;
        std::vector<std::vector<double>> pcm = decode(c.sFile.substr(id3_size(c.sFile)), &iFrames);
        if (pcm[1].empty())
            pcm[1] = pcm[0];
        ASSERT_EQ((sWav.size() - 44) / 4, pcm[0].size());
        double dWorst = 0;
        size_t uiWorst = 0;
        for (size_t i = 0; i < pcm[0].size(); i++)
            for (size_t ch = 0; ch < 2; ch++) {
                // full-scale tones: what lies past 16 bits is clipped
                double d = std::fabs(double(int16_t(le16(sWav, 44 + 4 * i + 2 * ch))) -
                                     std::clamp(pcm[ch][i], -32768.0, 32767.0));
                if (d > dWorst)
                    dWorst = d, uiWorst = i;
            }
        EXPECT_LE(dWorst, 1.5) << "at sample " << uiWorst << " of " << pcm[0].size();

        // The stop key ends it at once. Played in real time, so that the
        // program's steps come while the file still plays.
        board_set_config("dsp_realtime=1");
        open_device();
        unsigned long long ullAtStop = 0;
        g_step = [&] {
            if (mad_play_data.fd >= 0 && mad_play_data.framelength &&
                mad_play_data.current_pos >= 10 * mad_play_data.framelength) {
                ullAtStop = mad_play_data.current_pos;
                mad_close_codec(nullptr);
            }
        };
        lTask = play("/recordings/f.mp2");
        g_step = nullptr;
        board_set_config("dsp_realtime=0");
        ASSERT_NE(codec_task_of(lTask), nullptr);
        EXPECT_EQ(codec_task_of(lTask)(nullptr), -1);
        // Nothing after the stop reached the device.
        EXPECT_GE(ullAtStop, 10u * 1152);
        EXPECT_LE(frames_played(), ullAtStop / 1152);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
    }
}

TEST_F(MadPlayer, ScrambledRecordingNeedsItsCardAndPin)
{
    board_set_config("card=A");
    std::string sPath = record("scrambled", 128, 2, 70, 1);
    struct Case {
        const char *pcCard, *pcPin;
        long lResult;
    };
    const Case kCases[] = {
        {"no-reader", "1234", -1}, {"none", "1234", -2}, {"B", "", -4}, {"B", "5678", -4}, {"A", "", -3},
        {"A", "9999", -5},         {"A", "1234", 1},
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
        ASSERT_NE(codec_task_of(lResult), nullptr);
        EXPECT_EQ(frames_played(), 70u);
        std::string sWav = board_state("dsp_playback.wav");
        std::vector<double> left;
        for (size_t i = 44; i + 4 <= sWav.size(); i += 4)
            left.push_back(double(int16_t(le16(sWav, i))));
        double dFreq, dDb;
        tone_of(left, &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kFreq[0], 10.0);
    }

    // Cut by a power cut: the start tag alone tells the frame size, so the
    // file is measured from its size and plays with its card.
    board_set_config("card=A");
    {
        std::vector<char> acCut(sPath.begin(), sPath.end());
        acCut.insert(acCut.end() - 4, {'-', 'c'});
        acCut.push_back(0);
        std::string sCut = acCut.data();
        unlink(sCut.c_str());
        ASSERT_EQ(mp3m_init(acCut.data(), 44100, 128, 2, 1, 2), 0);
        std::vector<short> v(1152 * 2);
        for (long k = 0, t = 0; k < 70; k++) {
            for (int i = 0; i < 1152; i++, t++)
                v[size_t(2 * i)] = v[size_t(2 * i + 1)] =
                    short(lrint(8000 * sin(2 * M_PI * kFreq[0] * double(t) / 44100.0)));
            mp3m_encode_frame(v.data(), int(v.size() * 2));
        }
        fflush(rMP3rec_info.prFileOut);
        std::string sBytes = slurp(sCut);
        mp3m_stop();
        cc_close();
        FILE* f = fopen(sCut.c_str(), "wb");
        fwrite(sBytes.data(), 1, sBytes.size(), f);
        fclose(f);
        EXPECT_EQ(recording_seconds(sCut), int((sBytes.size() - id3_size(sBytes)) / 16000));
        open_device();
        EXPECT_NE(codec_task_of(play(sCut, "1234")), nullptr);
        EXPECT_EQ(frames_played(), 70u);
        EXPECT_TRUE(mad_play_data.bEncrypted);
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
    EXPECT_NE(codec_task_of(play(sPath, "1234")), nullptr);
    EXPECT_EQ(frames_played(), 70u);
}

// Outside files: whatever their tag or audio, the start ends and nothing overruns.
TEST_F(MadPlayer, DamagedAndForeignFilesEndCleanly)
{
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
        {"garbage between frames",
         sFile.substr(0, uiTag + 10 * 209) + std::string(333, '\xFF') + sFile.substr(uiTag + 10 * 209), 45, 50},
        {"frame size 0", with_comment("FRAMESIZE", "0"), 50, 50},
        {"frame size huge", with_comment("FRAMESIZE", "99999999999"), 50, 50},
        {"frame size text", with_comment("FRAMESIZE", "many"), 50, 50},
        {"marks data of 1 byte", with_marks_data(1), 50, 50},
        {"marks data of 300 bytes", with_marks_data(300), 50, 50},
        // tags of frames the tag library never finishes reading
        {"v2.3 people list", hex_bytes("4944330300000000000e49504c530000000400000168656c") + sFile.substr(uiTag), 50,
         50},
        {"v2.2 compressed data", hex_bytes("4944330200000000000a43444d000004026865aa") + sFile.substr(uiTag), 50, 50},
        {"v2.2 people list", hex_bytes("4944330200000000000a49504c0000040168656c") + sFile.substr(uiTag), 50, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcWhat);
        write_file("/recordings/t.mp3", c.sBytes);
        open_device();
        long lResult = play("/recordings/t.mp3");
        ASSERT_NE(codec_task_of(lResult), nullptr);
        EXPECT_EQ(codec_task_of(lResult)(nullptr), -1);
        EXPECT_GE((long)frames_played(), c.lFramesAtLeast);
        EXPECT_LE((long)frames_played(), c.lFramesAtMost);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(mad_play_data.fd, -1);
        // Measured as the information page and the start-up repair do: by the bytes after the tag.
        if (c.sBytes.size() > 4 && c.sBytes.compare(0, 3, "ID3") == 0 && c.lFramesAtLeast == 50) {
            EXPECT_EQ(recording_seconds("/recordings/t.mp3"), int((c.sBytes.size() - id3_size(c.sBytes)) / 8000));
        }
    }
    // A FIFO in place of a recording does not block the device.
    unlink("/recordings/fifo.mp3");
    ASSERT_EQ(mkfifo("/recordings/fifo.mp3", 0644), 0);
    EXPECT_EQ(play("/recordings/fifo.mp3"), -1);
    unlink("/recordings/fifo.mp3");
}

// Hours-long recordings keep their time and percentage on the 32-bit board,
// and a file whose bit rate is not known yet shows 0 %.
TEST_F(MadPlayer, PositionOfHoursLongFilesAndOfUnknownBitRates)
{
    struct Case {
        unsigned long long ullSize;
        unsigned int uiKbps;
        unsigned long long ullAdd;
        int iSeconds, iPercent;
    };
    const Case kCases[] = {
        {6000000000ULL, 128000, 36000, 36000, 9},  // 10 h into a 6 GB file at 128 kbit/s
        {1000000, 0, 5, 5, 0},                     // no frame decoded yet
        {1000000, 7, 5, 5, 0},                     // less than a byte a second
        {1000, 128000, 0, 0, 0},                   // shorter than a second
    };
    for (const Case& c : kCases) {
        mad_play_data.file_size = c.ullSize;
        mad_play_data.kbps = c.uiKbps;
        mad_play_data.bits = 16;
        mad_play_data.ulAdd = c.ullAdd;
        mad_play_data.dsp_fd = -1;
        iFwdKey = 0;
        playmode = PLAYMODE_PLAYING;
        int iPercent = -1, iSeconds = -1;
        mad_play_pos(&iPercent, &iSeconds);
        EXPECT_EQ(iSeconds, c.iSeconds) << c.ullSize << " bytes at " << c.uiKbps;
        EXPECT_EQ(iPercent, c.iPercent) << c.ullSize << " bytes at " << c.uiKbps;
    }
}

// A playback whose steps run a script: each entry acts once, at the first
// step that sees the read position at or past its frame.
struct Press {
    unsigned int uiAtFrame;
    std::function<void()> act;
};

class MadKeys : public MadPlayer {
protected:
    // Frames decoded when the last press was made: the rest of its refill
    // is still played after it.
    unsigned long long ullDecodedAtPress = 0;
    long play_with(const std::string& sPath, std::vector<Press> script, const char* pcPin = "")
    {
        size_t uiNext = 0;
        g_step = [&, script] {
            if (mad_play_data.fd < 0 || uiNext >= script.size())
                return;
            // The scheduler calls a task at most once a millisecond: near a
            // press the step makes sure it sees every callback.
            if (mad_play_data.uiFrameIndex + 64 >= script[uiNext].uiAtFrame)
                usleep(1000);
            while (uiNext < script.size() && mad_play_data.uiFrameIndex >= script[uiNext].uiAtFrame) {
                ullDecodedAtPress = mad_play_data.current_pos / 1152;
                script[uiNext++].act();
            }
        };
        long lResult = play(sPath, pcPin);
        g_step = nullptr;
        EXPECT_EQ(uiNext, script.size()) << "not every press was made";
        return lResult;
    }
    static std::string frames_file()
    {
        static std::string s = record("long", 64, 1, 4000, 0, {{100, '1'}, {900, '2'}});
        return s;
    }
    static unsigned int tag_frames() { return unsigned(id3_size(slurp(frames_file())) / 209); }
};

// Where forward, rewind and fast forward land, and what is played: every
// frame up to the end of the refill read before a press (but its last one,
// which belongs to the old position), then the file from the target on.
TEST_F(MadKeys, SkipsLandOnTheirFrames)
{
    const unsigned int N = 4000;
    struct Step {
        unsigned int uiAt;
        int (*pfKey)(void*);
        unsigned int uiLands;
    };
    struct Case {
        const char* pcWhat;
        std::vector<Step> steps;
        unsigned int uiPlayed;
    };
    const Case kCases[] = {
        // each press within the key time doubles the step: 256, 512, then 1024 frames
        {"forward three times",
         {{128, mad_fwd_key_handler, 384}, {384, mad_fwd_key_handler, 896}, {896, mad_fwd_key_handler, 1920}},
         127 + (N - 1920)},
        {"rewind from 1024", {{1024, mad_rev_key_handler, 765}}, 1023 + (N - 765)},
        {"rewind within the first step", {{128, mad_rev_key_handler, 0}}, 127 + N},
        // marks at 100 and 900: the next one ahead, then none ahead: one long skip
        {"fast forward",
         {{512, mad_ffd_key_handler, 900}, {1028, mad_ffd_key_handler, 1028 + 2560}},
         511 + (1027 - 900) + (N - 3588)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcWhat);
        std::vector<Press> script;
        for (const Step& s : c.steps)
            script.push_back({s.uiAt, [s] {
                                  EXPECT_EQ(mad_play_data.uiFrameIndex, s.uiAt);
                                  s.pfKey(nullptr);
                                  EXPECT_EQ(mad_play_data.uiFrameIndex, s.uiLands);
                                  EXPECT_EQ(mad_play_data.ulCurrentFilepos, 209ull * s.uiLands);
                              }});
        open_device();
        ASSERT_NE(codec_task_of(play_with(frames_file(), script)), nullptr);
        EXPECT_EQ(frames_played(), c.uiPlayed);
        mad_keytimeout(nullptr);
    }
    // The long skip is made once: the slot stays empty for the rest of the playback.
    EXPECT_EQ(transport_key.ffd_handler, nullptr);

    // Forward with less than a step left in the file ends the playback.
    unsigned int uiLast = ((N + tag_frames() - 256) / 32 + 1) * 32;
    ASSERT_LT(uiLast, N);
    open_device();
    ASSERT_NE(codec_task_of(play_with(frames_file(), {{uiLast, [] { mad_fwd_key_handler(nullptr); }}})), nullptr);
    EXPECT_EQ(frames_played(), uiLast - 1);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    mad_keytimeout(nullptr);

    // The marks belong to their file: one without a tag has none.
    std::string sRaw = slurp(frames_file()).substr(id3_size(slurp(frames_file())), 209 * 40);
    FILE* f = fopen("/recordings/raw.mp3", "wb");
    fwrite(sRaw.data(), 1, sRaw.size(), f);
    fclose(f);
    ASSERT_NE(codec_task_of(play("/recordings/raw.mp3")), nullptr);
    EXPECT_EQ(prListMark, nullptr);
}

// In a scrambled file a jump to a mark and a rewind start at the first
// frame of their scrambling group, which the card deciphers from its start:
// every frame after the jump decodes to the tone.
TEST_F(MadKeys, ScrambledSkipsStartAtTheirGroup)
{
    board_set_config("card=A");
    const unsigned int N = 400;
    std::string sPath = record("groups", 64, 1, N, 1, {{70, '3'}});
    struct Case {
        const char* pcWhat;
        unsigned int uiAt;
        int (*pfKey)(void*);
        unsigned int uiLands;
    };
    const Case kCases[] = {{"mark at 70", 32, mad_ffd_key_handler, 64},
                           {"rewind from 320", 320, mad_rev_key_handler, 64}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcWhat);
        open_device();
        ASSERT_NE(codec_task_of(play_with(sPath,
                                          {{c.uiAt,
                                            [&] {
                                                c.pfKey(nullptr);
                                                EXPECT_EQ(mad_play_data.uiFrameIndex, c.uiLands);
                                            }}},
                                          "1234")),
                  nullptr);
        EXPECT_EQ(frames_played(), (c.uiAt - 1) + (N - c.uiLands));
        std::string sWav = board_state("dsp_playback.wav");
        std::vector<double> left;
        for (size_t i = 44 + 4 * 1152 * size_t(c.uiAt); i + 4 <= sWav.size(); i += 4)
            left.push_back(double(int16_t(le16(sWav, i))));
        double dFreq, dDb;
        tone_of(left, &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kFreq[0], 10.0);
        mad_keytimeout(nullptr);
    }
}

TEST_F(MadKeys, SeekStepFallsBackWhenTheKeyTimeHasPassed)
{
    std::vector<unsigned int> steps;
    auto fwd = [&] {
        unsigned int uiBefore = mad_play_data.uiFrameIndex;
        mad_fwd_key_handler(nullptr);
        steps.push_back(mad_play_data.uiFrameIndex - uiBefore);
    };
    ASSERT_NE(codec_task_of(play_with(frames_file(), {{32, fwd},
                                                      {32, fwd},
                                                      {32,
                                                       [&] {
                                                           int iPercent, iSeconds;
                                                           usleep(2100 * 1000);  // the key's 2 s
                                                           mad_play_pos(&iPercent, &iSeconds);
                                                           fwd();
                                                       }}})),
              nullptr);
    EXPECT_EQ(steps, (std::vector<unsigned int>{256, 512, 256}));
}

TEST_F(MadKeys, SpeedKeysAskForTheNextRate)
{
    struct Case {
        unsigned int uiRate;
        char cKey;
        unsigned int uiAsked;
    };
    const Case kCases[] = {{44100, '4', 43100}, {9001, '4', 8001},   {9000, '4', 8000},   {8000, '4', 8000},
                           {44100, '6', 45100}, {46999, '6', 47999}, {47000, '6', 48000}, {48000, '6', 48000},
                           {12345, '5', 44100}, {44100, '7', 0},     {0, '6', 45100}};
    for (const Case& c : kCases) {
        mad_play_data.samplerate = c.uiRate;
        mad_handle_key(c.cKey);
        EXPECT_EQ(uiSampleRateSet, c.uiAsked) << c.uiRate << " '" << c.cKey << "'";
    }
    uiSampleRateSet = 0;

    // Two presses before the next frame ask for one step; the device gets it at that frame.
    ASSERT_NE(codec_task_of(play_with(frames_file(), {{64,
                                                       [] {
                                                           mad_handle_key('6');
                                                           mad_handle_key('6');
                                                       }}})),
              nullptr);
    EXPECT_EQ(mad_play_data.samplerate, 45100u);
    EXPECT_EQ(uiSampleRateSet, 0u);
    EXPECT_EQ(le32(board_state("dsp_playback.wav"), 24), 45100u);
}

TEST_F(MadKeys, PositionStaysAtTheOffsetWhileTheDeviceRestarts)
{
    std::vector<std::pair<int, int>> polls;
    ASSERT_NE(codec_task_of(play_with(frames_file(), {{640,
                                                       [&] {
                                                           for (int i = 0; i < 6; i++) {
                                                               int iPercent = -1, iSeconds = -1;
                                                               mad_play_pos(&iPercent, &iSeconds);
                                                               polls.push_back({iPercent, iSeconds});
                                                           }
                                                       }}})),
              nullptr);
    ASSERT_EQ(polls.size(), 6u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(polls[size_t(i)], std::make_pair(0, 0)) << i;
    // The device has played what was written; the file's time counts its tag too.
    int iSeconds = int(ullDecodedAtPress * 4608 / 176400);
    int iTotal = int(slurp(frames_file()).size() / 8000);
    EXPECT_EQ(polls[5], std::make_pair(iSeconds * 100 / iTotal, iSeconds));
}

// A pause resumes at the frame heard (the device drops what it still held,
// also of a frame being written), rounded down to its scrambling group for a scrambled file; the position
// is that file's only.
TEST_F(MadKeys, PauseResumesWhereItWasHeard)
{
    board_set_config("card=A");
    for (int bEncrypt : {0, 1}) {
        SCOPED_TRACE(bEncrypt ? "scrambled" : "plain");
        std::string sPath = record(bEncrypt ? "pause-s" : "pause-p", 64, 1, 300, bEncrypt);
        board_set_config("dsp_realtime=1");
        open_device();
        // The device held still at the press: what it played is what the pause saw.
        ASSERT_NE(codec_task_of(play_with(sPath,
                                          {{102,
                                            [] {
                                                board_set_config("dsp_stall=1");
                                                mad_pause_key_handler(nullptr);
                                            }}},
                                          "1234")),
                  nullptr);
        board_set_config("dsp_stall=0");
        EXPECT_EQ(playmode, PLAYMODE_PLAY_PAUSED);
        unsigned long long ullHeard = frames_played();
        EXPECT_LT(ullHeard, 102u) << "the read position is ahead of what was heard";
        const unsigned long long ullResumesAt = bEncrypt ? ullHeard - ullHeard % 32 : ullHeard;
        EXPECT_EQ(ulPausePos, ullResumesAt);
        EXPECT_EQ(codec_play_info.codec_stop, nullptr);
        EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
        board_set_config("dsp_realtime=0");
        open_device();
        unsigned int uiFirstRead = 0;
        ASSERT_NE(codec_task_of(play_with(sPath, {{0, [&] { uiFirstRead = mad_play_data.uiFrameIndex; }}}, "1234")),
                  nullptr);
        EXPECT_EQ(uiFirstRead, ullResumesAt);
        EXPECT_EQ(frames_played(), 300 - ullResumesAt);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
    }

    // A press before any sound reached the device (the first frames still
    // decoding) pauses too, at the start.
    board_set_config("dsp_realtime=1");
    open_device();
    std::string sFirst = record("pause-0", 64, 1, 300);
    ASSERT_NE(codec_task_of(play_with(sFirst, {{0, [] { mad_pause_key_handler(nullptr); }}})), nullptr);
    EXPECT_EQ(playmode, PLAYMODE_PLAY_PAUSED);
    EXPECT_EQ(ulPausePos, 0u);
    board_set_config("dsp_realtime=0");
    open_device();
    ASSERT_NE(codec_task_of(play(sFirst)), nullptr);
    EXPECT_EQ(frames_played(), 300u);

    // Another file started while paused plays from its start.
    board_set_config("dsp_realtime=1");
    open_device();
    ASSERT_NE(codec_task_of(play_with(frames_file(), {{64, [] { mad_pause_key_handler(nullptr); }}})), nullptr);
    ASSERT_EQ(playmode, PLAYMODE_PLAY_PAUSED);
    board_set_config("dsp_realtime=0");
    open_device();
    std::string sOther = record("other", 64, 1, 50);
    ASSERT_NE(codec_task_of(play(sOther)), nullptr);
    EXPECT_EQ(frames_played(), 50u);
}

// A start from a list while a file plays: the old one stops, the new one plays
// to its end, and the old start hands back nothing more to run.
TEST_F(MadKeys, NestedStartPlaysTheNewFile)
{
    std::string sInner = record("inner", 128, 2, 60);
    long lInner = 0;
    long lOuter = play_with(frames_file(), {{96, [&] { lInner = play(sInner); }}});
    ASSERT_NE(codec_task_of(lInner), nullptr);
    ASSERT_NE(codec_task_of(lOuter), nullptr);
    EXPECT_EQ(frames_played(), 60u) << "the outer file played on";
    EXPECT_EQ(codec_task_of(lOuter)(nullptr), -1);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(codec_play_info.codec_stop, nullptr);
}

}  // namespace
