// Playback writes that never wait: what the board's device has room for,
// and a device that has stopped playing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "dsp_write.h"

namespace {

int open_playback(int iChannels, int iRate) {
    int fd = open("/dev/sound/dsp", O_RDWR);
    int v = AFMT_S16_LE;
    ioctl(fd, SNDCTL_DSP_SETFMT, &v);
    v = iChannels;
    ioctl(fd, SNDCTL_DSP_CHANNELS, &v);
    v = iRate;
    ioctl(fd, SNDCTL_DSP_SPEED, &v);
    return fd;
}

TEST(DspWrite, TakesWhatFitsInWholeFramesAndNothingWhileFull) {
    int fd = open_playback(2, 8000);
    ASSERT_GE(fd, 0);
    std::vector<char> data(200000, 1);
    int iRoom = dsp_room(fd);
    ASSERT_GT(iRoom, 6000);
    // a frame of 6 bytes: whole frames only, never more than the room
    ssize_t n = dsp_write_ready(fd, data.data(), data.size(), 6);
    EXPECT_LE(n, iRoom);
    EXPECT_GT(n, iRoom - 6);
    EXPECT_EQ(n % 6, 0);
    EXPECT_LT(dsp_write_ready(fd, data.data(), data.size(), 6), 600);
    close(fd);
}

TEST(DspWrite, WatchEndsOnlyADeviceThatStoppedPlaying) {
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
TEST(DspWrite, SinkThatIsNoSoundDeviceTakesWholeWritesOrNone) {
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
TEST(DspWrite, PlayTimeRoundsUpAndThePlayersWakeCountsDown) {
    struct Case {
        unsigned long long ullBytes;
        unsigned long ulRate;
        int iMs;
    } aCases[] = {{0, 176400, 0}, {1, 176400, 1}, {4096, 176400, 24}, {176400, 176400, 1000}, {4096, 0, 1}};
    for (const Case& c : aCases) EXPECT_EQ(dsp_play_ms(c.ullBytes, c.ulRate), c.iMs) << c.ullBytes << " at " << c.ulRate;

    playback_wake_in(-1);
    EXPECT_EQ(playback_wake_ms(), -1);
    auto t0 = std::chrono::steady_clock::now();
    playback_wake_in(300);
    int iLeft = playback_wake_ms();
    long long llPassed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(iLeft, 300);
    EXPECT_GE(iLeft, 300 - llPassed - 1);
    while (playback_wake_ms() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(playback_wake_ms(), 0);
    playback_wake_in(-1);
}

}  // namespace
