// The sound device's set-up, and playback writes that never wait: what the
// board's device has room for, and a device that has stopped playing.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "db_fixture.h"
#include "dsp_write.h"

namespace {

int open_playback(int iChannels, int iRate)
{
    int fd = open("/dev/sound/dsp", O_RDWR);
    int v = AFMT_S16_LE;
    ioctl(fd, SNDCTL_DSP_SETFMT, &v);
    v = iChannels;
    ioctl(fd, SNDCTL_DSP_CHANNELS, &v);
    v = iRate;
    ioctl(fd, SNDCTL_DSP_SPEED, &v);
    return fd;
}

TEST(DspWrite, TakesWhatFitsInWholeFramesAndNothingWhileFull)
{
    int fd = open_playback(2, 8000);
    ASSERT_GE(fd, 0);
    std::vector<char> data(200000, 1);
    int iRoom = dsp_room(fd);
    ASSERT_GT(iRoom, 6000);
    // a frame of 6 bytes: whole frames only, never more than the room
    auto tFull = std::chrono::steady_clock::now();
    ssize_t n = dsp_write_ready(fd, data.data(), data.size(), 6);
    EXPECT_LE(n, iRoom);
    EXPECT_GT(n, iRoom - 6);
    EXPECT_EQ(n % 6, 0);
    // once full, only what the device has played since (32000 bytes a second)
    ssize_t nAgain = dsp_write_ready(fd, data.data(), data.size(), 6);
    double dSince = std::chrono::duration<double>(std::chrono::steady_clock::now() - tFull).count();
    EXPECT_LE(nAgain, ssize_t(dSince * 32000) + 6);
    close(fd);
}

TEST(DspWrite, WatchEndsOnlyADeviceThatStoppedPlaying)
{
    struct Case {
        const char* pcConfig;
        int iStalled;
    } aCases[] = {{"dsp_stall=0", 0}, {"dsp_stall=1", 1}};
    for (const Case& c : aCases) {
        board_set_config(c.pcConfig);
        int fd = open_playback(2, 44100);
        ASSERT_GE(fd, 0);
        std::vector<char> data(100000, 1);
        while (dsp_write_ready(fd, data.data(), data.size(), 4) > 0) {
        }
        tDspWatch rWatch;
        dsp_watch_start(&rWatch, fd);
        EXPECT_EQ(dsp_watch_stalled(&rWatch, fd, 0), 0) << c.pcConfig;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // as if the last progress lay a whole stall time back
        rWatch.llProgressMs -= DSP_STALL_MS;
        EXPECT_EQ(dsp_watch_stalled(&rWatch, fd, 0), c.iStalled) << c.pcConfig;
        // bytes taken are progress too
        rWatch.llProgressMs -= DSP_STALL_MS;
        EXPECT_EQ(dsp_watch_stalled(&rWatch, fd, 4), 0) << c.pcConfig;
        close(fd);
    }
}

// A sink that is no sound device: /dev/null takes each write whole, a full
// pipe takes nothing and holds nothing up.
TEST(DspWrite, SinkThatIsNoSoundDeviceTakesWholeWritesOrNone)
{
    std::vector<char> data(200000, 1);
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dsp_write_ready(fd, data.data(), data.size(), 4), ssize_t(data.size()));
    close(fd);

    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    fcntl(aiPipe[1], F_SETFL, O_NONBLOCK);
    while (write(aiPipe[1], data.data(), data.size()) > 0) {
    }
    fcntl(aiPipe[1], F_SETFL, 0);
    EXPECT_EQ(dsp_room(aiPipe[1]), 0);
    EXPECT_EQ(dsp_write_ready(aiPipe[1], data.data(), data.size(), 4), 0);
    close(aiPipe[0]);
    close(aiPipe[1]);
}

// The time a device takes to play some bytes, rounded up so that a wake
// at its end finds them played; the wake a player asks for counts down.
TEST(DspWrite, PlayTimeRoundsUpAndThePlayersWakeCountsDown)
{
    struct Case {
        unsigned long long ullBytes;
        unsigned long ulRate;
        int iMs;
    } aCases[] = {{0, 176400, 0}, {1, 176400, 1}, {4096, 176400, 24}, {176400, 176400, 1000}, {4096, 0, 1}};
    for (const Case& c : aCases)
        EXPECT_EQ(dsp_play_ms(c.ullBytes, c.ulRate), c.iMs) << c.ullBytes << " at " << c.ulRate;

    playback_wake_in(-1);
    EXPECT_EQ(playback_wake_ms(), -1);
    auto t0 = std::chrono::steady_clock::now();
    playback_wake_in(300);
    int iLeft = playback_wake_ms();
    long long llPassed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(iLeft, 300);
    EXPECT_GE(iLeft, 300 - llPassed - 1);
    while (playback_wake_ms() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(playback_wake_ms(), 0);
    playback_wake_in(-1);
}

// The device's requests after its open, without the node's name.
std::vector<std::string> requests_since(size_t uiFrom)
{
    std::vector<std::string> v = board_lines("devices"), vOut;
    for (size_t i = uiFrom; i < v.size(); i++)
        vOut.push_back(v[i].substr(v[i].find(' ') + 1));
    return vOut;
}

// Each form of the set-up asks in its order; a refused answer ends it
// before the rest, another one is taken where the caller takes it.
TEST(DspSetup, AsksInItsOrderAndEndsOnlyOnARefusedAnswer)
{
    const tDspTexts rQuiet = {};
    struct Case {
        const char* pcName;
        tDspFormat rFormat;
        int iResult;
        std::vector<std::string> vWant;
    } aCases[] = {
        {"8-bit mono",
         {false, AFMT_S16_LE, AFMT_U8, 1, 22050, DSP_RATE_SET, true, 2},
         0,
         {"SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 8", "SNDCTL_DSP_CHANNELS 1", "SNDCTL_DSP_SPEED 22050"}},
        {"channels refused",
         {false, AFMT_S16_LE, AFMT_S16_LE, 6, 44100, DSP_RATE_SET, true, 2},
         -1,
         {"SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_CHANNELS 6"}},
        {"rate refused",
         {false, AFMT_S16_LE, AFMT_S16_LE, 2, 96000, DSP_RATE_SET, true, 2},
         -1,
         {"SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_CHANNELS 2", "SNDCTL_DSP_SPEED 96000"}},
        {"reset, others taken, rate read back",
         {true, AFMT_S16_LE, AFMT_S16_LE, 6, 96000, DSP_RATE_SET_READ, false, 0},
         0,
         {"SNDCTL_DSP_RESET -", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_CHANNELS 6",
          "SNDCTL_DSP_SPEED 96000", "SOUND_PCM_READ_RATE -"}},
        // a device opens at 8000
        {"rate kept",
         {false, AFMT_S16_LE, AFMT_S16_LE, 2, 8000, DSP_RATE_IF_OTHER, false, 0},
         0,
         {"SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_CHANNELS 2", "SOUND_PCM_READ_RATE -"}},
        {"rate changed",
         {false, AFMT_S16_LE, AFMT_S16_LE, 2, 44100, DSP_RATE_IF_OTHER, false, 0},
         0,
         {"SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_SETFMT 16", "SNDCTL_DSP_CHANNELS 2", "SOUND_PCM_READ_RATE -",
          "SNDCTL_DSP_SPEED 44100"}},
    };
    for (const Case& c : aCases) {
        int fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(fd, 0) << c.pcName;
        size_t uiFrom = board_lines("devices").size();
        EXPECT_EQ(dsp_setup(fd, &c.rFormat, &rQuiet), c.iResult) << c.pcName;
        EXPECT_EQ(requests_since(uiFrom), c.vWant) << c.pcName;
        close(fd);
    }
}

// A device that fails every request still gets them all; each failure says
// its own line, and a request without a name says none.
TEST(DspSetup, EachFailedRequestSaysItsOwnLine)
{
    board_set_config("dsp_fail=1");
    int fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(fd, 0);
    const tDspTexts rTexts = {
        {"RESET", "reset"},
        {"FORMAT", "format"},
        {"FORMAT_OTHER", "format other"},
        {"BITS", "bits"},
        {nullptr, "other"},
        {nullptr, "channels"},
        {nullptr, "other"},
        {"RATE", "rate"},
        {"READ_RATE", "read rate"},
        EINVAL,
    };
    tDspFormat rFormat = {true, AFMT_S16_LE, AFMT_S16_LE, 2, 44100, DSP_RATE_SET_READ, true, 2};
    size_t uiFrom = board_lines("devices").size();
    std::vector<std::string> vLines = logged_by([&] { EXPECT_EQ(dsp_setup(fd, &rFormat, &rTexts), 0); });
    EXPECT_EQ(requests_since(uiFrom).size(), 6u);
    std::string sErr = strerror(EIO);
    std::vector<std::string> vWant = {"err ERR: RESET " + sErr, "err ERR: FORMAT " + sErr, "err ERR: BITS " + sErr,
                                      "err ERR: RATE " + sErr, "err ERR: READ_RATE " + sErr};
    EXPECT_EQ(vLines, vWant);
    close(fd);
    board_set_config("dsp_fail=0");
}

}  // namespace
