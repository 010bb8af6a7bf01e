// The WAV player against the board's sound device: whole files, skips,
// pause and resume, positions of long files, damaged headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "audio_check.h"
#include "board_fixture.h"
#include "codec.h"
#include "dsp_write.h"
#include "keymap.h"
#include "main.h"
#include "playmode.h"
#include "wav_play.h"

namespace {

// A stereo ramp that tells every frame from its neighbours.
std::vector<short> ramp(size_t uiFrames)
{
    std::vector<short> v(uiFrames * 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = short(i * 7);
    return v;
}

std::string data_of(const std::string& sWav)
{
    return sWav.size() > 44 ? sWav.substr(44) : "";
}

class WavPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_set_config("dsp_realtime=0");  // nothing queues: the file shows each write
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(dsp_fd, 0);
        playmode = PLAYMODE_IDLE;
        rPlayInfo = {PT_DIRECT, 0};
        codec_play_info = {};
    }
    void TearDown() override
    {
        if (codec_play_info.codec_stop)
            codec_play_info.codec_stop(nullptr);
        close(dsp_fd);
        dsp_fd = -1;
    }
    // Starts a file; false when no task came back.
    static bool start(const std::string& sPath)
    {
        std::string s = sPath;
        return codec_task_of(wav_init_codec(&s[0], nullptr)) == wav_run_codec;
    }
    // Runs the task until it ends; the number of visits.
    static int run_to_end(int iLimit = 100000)
    {
        int i = 0;
        while (i < iLimit && wav_run_codec(nullptr) >= 0)
            i++;
        return i;
    }
};

TEST_F(WavPlay, PlaysTheSamplesAfterTheHeaderAndEnds)
{
    std::vector<short> pcm = ramp(30000);
    write_wav("/tmp/a.wav", 2, 44100, pcm);
    ASSERT_TRUE(start("/tmp/a.wav"));
    EXPECT_EQ(playmode, PLAYMODE_PLAYING);
    EXPECT_EQ(transport_key.pse_handler, wav_play_pause);
    EXPECT_EQ(transport_key.stp_handler, wav_close_codec);
    EXPECT_EQ(codec_play_info.codec_stop, wav_close_codec);
    for (int i = 0; i < 10; i++)
        wav_run_codec(nullptr);
    int iPercent = -1, iSeconds = -1;
    wav_play_pos(&iPercent, &iSeconds);
    EXPECT_EQ(iPercent, int(40960 * 100 / (pcm.size() * 2)));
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

TEST_F(WavPlay, SkipsMoveByTheirStepsAndNeverIntoTheHeader)
{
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

    // forward far past the end: the position shown stays at the end, and the
    // playback ends as at the end of the file
    for (int i = 0; i < 20; i++)
        wav_fwd_key_handler(nullptr);
    int iPercent = -1, iSeconds = -1;
    wav_play_pos(&iPercent, &iSeconds);
    EXPECT_EQ(iPercent, 100);
    EXPECT_EQ(iSeconds, 2000000 / 176400);
    EXPECT_LT(run_to_end(), 5);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
}

TEST_F(WavPlay, PauseResumesItsOwnFileOnly)
{
    std::vector<short> pcm = ramp(20000);
    write_wav("/tmp/a.wav", 2, 44100, pcm);
    write_wav("/tmp/b.wav", 2, 44100, ramp(3000));
    std::string sData = data_of(slurp("/tmp/a.wav"));
    ASSERT_TRUE(start("/tmp/a.wav"));
    for (int i = 0; i < 3; i++)
        wav_run_codec(nullptr);
    wav_play_pause(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_PLAY_PAUSED);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    EXPECT_EQ(wav_run_codec(nullptr), -1);  // the task ends
    // the paused screen shows the position held
    int iPercent = -1, iSeconds = -1;
    wav_play_pos(&iPercent, &iSeconds);
    EXPECT_EQ(iPercent, int((wav_play_data.current_pos - 44) * 100 / (pcm.size() * 2)));
    EXPECT_GT(iPercent, 0);
    EXPECT_EQ(iSeconds, 0);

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

TEST_F(WavPlay, PositionOfLongFilesGrowsToTheEnd)
{
    // Sparse files: only the header is written. Past 4 GiB the data size
    // cannot be told: the largest one means the rest of the file.
    struct Case {
        unsigned long long ullSize;
    } aCases[] = {{100000000ULL}, {6000000000ULL}};
    for (const Case& c : aCases) {
        write_wav("/tmp/long.wav", 2, 44100, ramp(10));
        ASSERT_EQ(truncate("/tmp/long.wav", off_t(c.ullSize)), 0);
        uint32_t uiData = c.ullSize - 44 > 0xFFFFFFFFULL ? 0xFFFFFFFFu : uint32_t(c.ullSize - 44);
        int fd = open("/tmp/long.wav", O_WRONLY);
        ASSERT_EQ(pwrite(fd, &uiData, 4, 40), 4);
        close(fd);
        ASSERT_TRUE(start("/tmp/long.wav"));
        int iLast = -1;
        for (int i = 0; i <= 20; i++) {
            unsigned long long ullPos = c.ullSize / 20 * (unsigned long long)i;
            wav_play_data.current_pos = ullPos < 44 ? 44 : ullPos;
            int iPercent = -1, iSeconds = -1;
            wav_play_pos(&iPercent, &iSeconds);
            EXPECT_GE(iPercent, iLast) << c.ullSize << " " << i;
            EXPECT_EQ(iPercent, int((wav_play_data.current_pos - 44) * 100 / (c.ullSize - 44)));
            EXPECT_EQ(iSeconds, int((wav_play_data.current_pos - 44) / 176400)) << c.ullSize << " " << i;
            iLast = iPercent;
        }
        EXPECT_EQ(iLast, 100);
        wav_close_codec(nullptr);
    }
}

// A WAV file as other programs write it, chunk by chunk.
struct WavFile {
    unsigned uiTag = 1, uiChannels = 2, uiRate = 44100, uiBits = 16;
    bool bExtensible = false;
    const char* pcGuid = "\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    std::string sBefore, sAfter;  // chunks around `data`
    long long llDataSize = -1;    // the size the header gives; -1 the real one
    bool bDataFirst = false;
};

std::string le(unsigned v, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string chunk(const std::string& sId, const std::string& sBody)
{
    return sId + le(unsigned(sBody.size()), 4) + sBody + (sBody.size() % 2 ? std::string(1, '\0') : "");
}

std::string wav_bytes(const WavFile& w, const std::string& sData)
{
    unsigned uiAlign = w.uiChannels * w.uiBits / 8;
    std::string sFmt = le(w.bExtensible ? 0xFFFE : w.uiTag, 2) + le(w.uiChannels, 2) + le(w.uiRate, 4) +
                       le(w.uiRate * uiAlign, 4) + le(uiAlign, 2) + le(w.uiBits, 2);
    if (w.bExtensible)
        sFmt += le(22, 2) + le(w.uiBits, 2) + le(3, 4) + std::string(w.pcGuid, 16);
    std::string sDataChunk = "data" + le(w.llDataSize < 0 ? unsigned(sData.size()) : unsigned(w.llDataSize), 4) + sData;
    std::string sBody = w.bDataFirst ? sDataChunk + chunk("fmt ", sFmt) : chunk("fmt ", sFmt) + w.sBefore + sDataChunk;
    sBody += w.sAfter;
    return "RIFF" + le(unsigned(sBody.size() + 4), 4) + "WAVE" + sBody;
}

// Sample bytes that tell every sample from its neighbours.
std::string pattern(size_t uiBytes)
{
    std::string s(uiBytes, 0);
    for (size_t i = 0; i < uiBytes; i++)
        s[i] = char(i * 37 + i / 251);
    return s;
}

// What the device gets of the file's samples: 8 and 16 bits as they are,
// the upper 16 bits of larger ones.
std::string device_bytes(const std::string& sData, unsigned uiBits)
{
    if (uiBits <= 16)
        return sData;
    std::string s;
    size_t n = uiBits / 8;
    for (size_t i = 0; i + n <= sData.size(); i += n)
        s += sData.substr(i + n - 2, 2);
    return s;
}

void put_file(const std::string& sPath, const std::string& sBytes)
{
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, sBytes.data(), sBytes.size()), ssize_t(sBytes.size()));
    close(fd);
}

// Each file either plays its audio, and only its audio, on a device set to
// its format, or is refused before the device is touched.
TEST_F(WavPlay, ForeignFilesPlayTheirAudioOrAreRefused)
{
    const std::string sList = chunk("LIST", "INFOISFT" + le(14, 4) + "Lavf58.76.100" + std::string(1, '\0'));
    WavFile rPlain;
    auto with = [&](const std::function<void(WavFile&)>& f) {
        WavFile w = rPlain;
        f(w);
        return w;
    };
    struct Case {
        const char* pcName;
        WavFile rWav;
        size_t uiData;  // bytes of audio
        bool bPlays;
        size_t uiExtra;  // bytes behind the audio that are no chunk (a cut file)
    } aCases[] = {
        {"own layout", rPlain, 40000, true, 0},
        {"LIST before data", with([&](WavFile& w) { w.sBefore = sList; }), 40000, true, 0},
        {"chunk after data", with([&](WavFile& w) { w.sAfter = chunk("junk", std::string(40000, '\x7f')); }), 40000,
         true, 0},
        {"odd chunk before data", with([&](WavFile& w) { w.sBefore = chunk("odd ", "abc"); }), 40000, true, 0},
        {"mono 8 bit 8 kHz", with([](WavFile& w) { w.uiChannels = 1, w.uiBits = 8, w.uiRate = 8000; }), 9001, true, 0},
        {"extensible 48 kHz", with([](WavFile& w) { w.bExtensible = true, w.uiRate = 48000; }), 40000, true, 0},
        {"24 bit stereo", with([](WavFile& w) { w.uiBits = 24; }), 60000, true, 0},
        {"32 bit mono", with([](WavFile& w) { w.uiBits = 32, w.uiChannels = 1; }), 40000, true, 0},
        {"streamed: size 0", with([](WavFile& w) { w.llDataSize = 0; }), 40000, true, 0},
        {"streamed: largest size", with([](WavFile& w) { w.llDataSize = 0xFFFFFFFF; }), 40000, true, 0},
        {"cut: size past the end", with([](WavFile& w) { w.llDataSize = 90000; }), 40000, true, 0},
        {"cut inside a frame", with([](WavFile& w) { w.llDataSize = 0; }), 40000, true, 3},
        {"rate 0", with([](WavFile& w) { w.uiRate = 0; }), 4000, false, 0},
        {"rate 96 kHz", with([](WavFile& w) { w.uiRate = 96000; }), 4000, false, 0},
        {"0 channels", with([](WavFile& w) { w.uiChannels = 0; }), 4000, false, 0},
        {"7 channels", with([](WavFile& w) { w.uiChannels = 7; }), 4000, false, 0},
        {"0 bits", with([](WavFile& w) { w.uiBits = 0; }), 4000, false, 0},
        {"12 bits", with([](WavFile& w) { w.uiBits = 12; }), 4000, false, 0},
        {"float", with([](WavFile& w) { w.uiTag = 3, w.uiBits = 32; }), 4000, false, 0},
        {"extensible, not PCM", with([](WavFile& w) {
             w.bExtensible = true, w.pcGuid = "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
         }),
         4000, false, 0},
        {"data before fmt", with([](WavFile& w) { w.bDataFirst = true; }), 4000, false, 0},
        {"header and no audio", rPlain, 0, false, 0},
        {"less than a frame", rPlain, 3, false, 0},
    };
    for (const Case& c : aCases) {
        std::string sData = pattern(c.uiData);
        put_file("/tmp/f.wav", wav_bytes(c.rWav, sData) + std::string(c.uiExtra, '\x55'));
        playmode = PLAYMODE_IDLE;
        size_t uiSetups = board_lines("devices").size();
        std::string s = "/tmp/f.wav";
        long lResult = wav_init_codec(&s[0], nullptr);
        if (!c.bPlays) {
            EXPECT_EQ(lResult, CODEC_ERR_BAD_FILE) << c.pcName;
            EXPECT_EQ(board_lines("devices").size(), uiSetups) << c.pcName << ": the device was touched";
            EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.pcName;
            continue;
        }
        ASSERT_EQ(codec_task_of(lResult), wav_run_codec) << c.pcName;
        EXPECT_LT(run_to_end(), 1000) << c.pcName;
        EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.pcName;
        std::string sHeard = board_state("dsp_playback.wav");
        unsigned uiFrame = c.rWav.uiChannels * c.rWav.uiBits / 8;
        EXPECT_EQ(data_of(sHeard), device_bytes(sData.substr(0, sData.size() / uiFrame * uiFrame), c.rWav.uiBits))
            << c.pcName;
        EXPECT_EQ(le16(sHeard, 22), c.rWav.uiChannels) << c.pcName;
        EXPECT_EQ(le32(sHeard, 24), c.rWav.uiRate) << c.pcName;
        EXPECT_EQ(le16(sHeard, 34), c.rWav.uiBits == 8 ? 8u : 16u) << c.pcName;
    }
    // no header at all
    for (size_t uiBytes : {size_t(0), size_t(20)}) {
        put_file("/tmp/f.wav", std::string(uiBytes, 'R'));
        std::string s = "/tmp/f.wav";
        EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_BAD_FILE) << uiBytes;
    }
}

// The shown time counts the file's own frames: 24-bit stereo at 48 kHz
// takes 288,000 bytes a second.
TEST_F(WavPlay, TimeOfLargerSamplesCountsTheirBytes)
{
    WavFile w;
    w.uiBits = 24, w.uiRate = 48000;
    put_file("/tmp/f.wav", wav_bytes(w, pattern(288000 * 3)));
    ASSERT_TRUE(start("/tmp/f.wav"));
    wav_play_data.current_pos = wav_play_data.data_start + 288000 * 2;
    int iPercent = -1, iSeconds = -1;
    wav_play_pos(&iPercent, &iSeconds);
    EXPECT_EQ(iSeconds, 2);
    EXPECT_EQ(iPercent, 66);
}

// Skips of a file with 6-byte frames stay on frames and out of the header.
TEST_F(WavPlay, SkipsOfOddFramesStayOnFrames)
{
    WavFile w;
    w.uiBits = 24;
    w.sBefore = chunk("LIST", std::string(100, 'x'));
    put_file("/tmp/f.wav", wav_bytes(w, pattern(6 * 400000)));
    ASSERT_TRUE(start("/tmp/f.wav"));
    unsigned long long ullStart = wav_play_data.data_start;
    EXPECT_EQ(ullStart, 12u + 24 + 108 + 8);
    wav_run_codec(nullptr);
    wav_fwd_key_handler(nullptr);
    EXPECT_EQ((wav_play_data.current_pos - ullStart) % 6, 0u);
    wav_rev_key_handler(nullptr);
    EXPECT_EQ(wav_play_data.current_pos, ullStart);
}

// On a device that plays in real time: the end lets it play out what it
// holds, and a device that stops taking data holds nothing up.
class WavPlayRealtime : public WavPlay {
protected:
    void SetUp() override
    {
        WavPlay::SetUp();
        close(dsp_fd);
        board_set_config("dsp_realtime=1");
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(dsp_fd, 0);
    }
};

TEST_F(WavPlayRealtime, EndPlaysOutWhatIsQueued)
{
    write_wav("/tmp/a.wav", 2, 44100, ramp(8820));  // 0.2 s
    ASSERT_TRUE(start("/tmp/a.wav"));
    for (int i = 0; i < 5000 && wav_run_codec(nullptr) >= 0; i++)
        usleep(1000);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(data_of(board_state("dsp_playback.wav")), data_of(slurp("/tmp/a.wav")));
}

TEST_F(WavPlayRealtime, FullDeviceHoldsNothingUpAndStopDropsItsQueue)
{
    board_set_config("dsp_stall=1");
    write_wav("/tmp/a.wav", 2, 44100, ramp(441000));  // 10 s
    ASSERT_TRUE(start("/tmp/a.wav"));
    // a blocking write would wait here for good
    for (int i = 0; i < 200; i++)
        EXPECT_GE(wav_run_codec(nullptr), 0);
    EXPECT_EQ(playmode, PLAYMODE_PLAYING);
    EXPECT_GT(wav_play_data.current_pos, 44u);
    wav_close_codec(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(data_of(board_state("dsp_playback.wav")), "") << "the queue was dropped unheard";
}

// The player does not ask the device at every turn of the loop: once it is
// full, it asks for its next visit when half of it is free, and that visit
// fills it again; a skip empties the device and wants a visit at once, as
// does the end of the playback.
TEST_F(WavPlayRealtime, SleepsUntilHalfTheDeviceIsFreeAndFillsItAgain)
{
    write_wav("/tmp/a.wav", 2, 44100, ramp(441000));  // 10 s
    ASSERT_TRUE(start("/tmp/a.wav"));
    EXPECT_EQ(playback_wake_ms(), -1);
    int iVisits = 0;
    while (iVisits < 1000 && wav_run_codec(nullptr) > 0)
        iVisits++;
    EXPECT_GE(wav_play_data.current_pos, 44u + 65536 - 4096) << "the device's ring holds 16 blocks";
    int iWake = playback_wake_ms();
    EXPECT_GE(iWake, 0);
    EXPECT_LE(iWake, 186) << "half the ring plays in 185.8 ms";
    while (playback_wake_ms() > 0)
        usleep(1000);
    EXPECT_GE(wav_run_codec(nullptr), 8 * 4096);
    wav_fwd_key_handler(nullptr);
    EXPECT_EQ(playback_wake_ms(), -1);
    EXPECT_GE(wav_run_codec(nullptr), 4096);
    wav_close_codec(nullptr);
    EXPECT_EQ(playback_wake_ms(), -1);
}

TEST_F(WavPlay, QueueEntryAtItsEndCallsFastForward)
{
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

TEST_F(WavPlay, MissingFileOrDeviceIsNoDeviceAndAFifoNoFile)
{
    std::string s = "/tmp/none.wav";
    EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_NO_DEVICE);
    ASSERT_EQ(mkfifo("/tmp/fifo.wav", 0644), 0);
    s = "/tmp/fifo.wav";
    EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_BAD_FILE);
    write_wav("/tmp/a.wav", 2, 44100, ramp(10));
    int iDsp = dsp_fd;
    dsp_fd = -1;
    s = "/tmp/a.wav";
    EXPECT_EQ(wav_init_codec(&s[0], nullptr), CODEC_ERR_NO_DEVICE);
    dsp_fd = iDsp;
    EXPECT_EQ(wav_run_codec(nullptr), -1);
}

}  // namespace
