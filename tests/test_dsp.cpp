// The board's sound device: OSS set-up requests, capture paced by the board's
// clock from the microphone's source, overruns, and paced playback to a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/soundcard.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "board_fixture.h"

namespace {

double mono_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int open_capture(int iChannels)
{
    int fd = open("/dev/sound/dsp", O_RDWR);
    if (fd < 0)
        return fd;
    int v = AFMT_S16_LE;
    ioctl(fd, SNDCTL_DSP_SETFMT, &v);
    v = iChannels;
    ioctl(fd, SNDCTL_DSP_CHANNELS, &v);
    v = 44100;
    ioctl(fd, SNDCTL_DSP_SPEED, &v);
    return fd;
}

std::vector<short> read_all(int fd, size_t uiBytes)
{
    std::vector<short> v(uiBytes / 2);
    size_t done = 0;
    while (done < uiBytes) {
        ssize_t n = read(fd, reinterpret_cast<char*>(v.data()) + done, std::min<size_t>(8192, uiBytes - done));
        if (n <= 0)
            break;
        done += size_t(n);
    }
    v.resize(done / 2);
    return v;
}

TEST(Dsp, SetUpRequestsAnswerAsOss)
{
    int fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, SNDCTL_DSP_RESET, 0), 0);
    int v = AFMT_S16_LE;
    EXPECT_EQ(ioctl(fd, SNDCTL_DSP_SETFMT, &v), 0);
    EXPECT_EQ(v, 16);
    v = 16;  // SOUND_PCM_WRITE_BITS is the same request
    EXPECT_EQ(ioctl(fd, SOUND_PCM_WRITE_BITS, &v), 0);
    EXPECT_EQ(v, 16);
    v = 2;
    EXPECT_EQ(ioctl(fd, SOUND_PCM_WRITE_CHANNELS, &v), 0);
    EXPECT_EQ(v, 2);
    v = 6;  // more than the codec has: it answers what it took
    EXPECT_EQ(ioctl(fd, SOUND_PCM_WRITE_CHANNELS, &v), 0);
    EXPECT_EQ(v, 2);
    v = 44100;
    EXPECT_EQ(ioctl(fd, SOUND_PCM_WRITE_RATE, &v), 0);
    v = 0;
    EXPECT_EQ(ioctl(fd, SOUND_PCM_READ_RATE, &v), 0);
    EXPECT_EQ(v, 44100);
    v = 0;
    EXPECT_EQ(ioctl(fd, SNDCTL_DSP_GETODELAY, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ioctl(fd, SNDCTL_DSP_SETFMT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(ioctl(fd, 0x12345678, &v), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    std::string sLog = board_state("devices");
    EXPECT_NE(sLog.find("/dev/sound/dsp SNDCTL_DSP_RESET -"), std::string::npos);
    EXPECT_NE(sLog.find("/dev/sound/dsp SNDCTL_DSP_SPEED 44100"), std::string::npos);

    board_set_config("dsp_fail=1");
    fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, SNDCTL_DSP_RESET, 0), -1);
    char acBuf[64];
    EXPECT_EQ(read(fd, acBuf, sizeof acBuf), -1);
    close(fd);
    board_set_config("dsp=0");
    EXPECT_EQ(open("/dev/sound/dsp", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Dsp, CaptureIsPacedByTheBoardClock)
{
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    double t0 = mono_s();
    std::vector<short> v = read_all(fd, 176400 / 2);  // half a second
    double dt = mono_s() - t0;
    EXPECT_EQ(v.size(), 176400u / 4);
    EXPECT_GE(dt, 0.45);
    close(fd);
}

TEST(Dsp, ToneSourceArrivesAtItsFrequencyAndLevel)
{
    board_set_config("mic=tone:1000:-6");
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    std::vector<short> v = read_all(fd, 44100 * 4 / 10);  // 0.1 s
    ASSERT_EQ(v.size(), 4410u * 2);
    int iPeak = 0, iCrossings = 0;
    for (size_t i = 0; i < v.size(); i += 2) {
        EXPECT_EQ(v[i], v[i + 1]);
        iPeak = std::max(iPeak, abs(v[i]));
        if (i >= 2 && (v[i - 2] < 0) != (v[i] < 0))
            iCrossings++;
    }
    EXPECT_NEAR(iPeak, 32767 * 0.501, 40);
    EXPECT_NEAR(iCrossings, 200, 2);  // two a period, 100 periods
    close(fd);
}

TEST(Dsp, DefaultVoiceRepeatsEveryTenSecondsOnBothChannels)
{
    board_set_config("dsp_realtime=0");
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    int v = 8000;
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_SPEED, &v), 0);
    std::vector<short> s = read_all(fd, 8000 * 4 * 21 / 2);  // 10.5 s
    ASSERT_EQ(s.size(), 8000u * 21);
    int iPeak = 0;
    for (size_t f = 0; f < s.size() / 2; f++) {
        ASSERT_EQ(s[2 * f], s[2 * f + 1]) << f;
        iPeak = std::max(iPeak, abs(s[2 * f]));
        if (f >= 80000) {
            ASSERT_EQ(s[2 * f], s[2 * (f - 80000)]) << f;
        }
    }
    // about -18 dBFS at its loudest
    EXPECT_GT(iPeak, 32767 * 0.06);
    EXPECT_LT(iPeak, 32767 * 0.25);
    close(fd);
}

TEST(Dsp, WavSourceLoopsOrEndsInSilence)
{
    std::vector<short> ramp(100);
    for (int i = 0; i < 100; i++)
        ramp[size_t(i)] = short(i * 100);
    write_wav("/tmp/mic.wav", 1, 44100, ramp);
    board_set_config("mic=/tmp/mic.wav");
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    std::vector<short> v = read_all(fd, 250 * 4);
    ASSERT_EQ(v.size(), 500u);
    for (size_t f = 0; f < 250; f++) {
        EXPECT_EQ(v[2 * f], short((f % 100) * 100)) << f;
        EXPECT_EQ(v[2 * f + 1], v[2 * f]);
    }
    close(fd);

    board_set_config("mic_loop=0");
    fd = open_capture(1);
    ASSERT_GE(fd, 0);
    v = read_all(fd, 150 * 2);
    ASSERT_EQ(v.size(), 150u);
    EXPECT_EQ(v[99], 9900);
    EXPECT_EQ(v[100], 0);
    EXPECT_EQ(v[149], 0);
    close(fd);
}

// A file of another rate: capture frame k holds the file's frame
// k * file rate / 44100, rounded down, across reads and the file's loop.
TEST(Dsp, WavSourceOfAnotherRateIsTakenAtTheCaptureRate)
{
    for (int iRate : {22050, 48000, 8000}) {
        SCOPED_TRACE(iRate);
        std::vector<short> ramp(300);
        for (int i = 0; i < 300; i++)
            ramp[size_t(i)] = short(i * 10);
        write_wav("/tmp/mic.wav", 1, iRate, ramp);
        board_set_config("mic=/tmp/mic.wav");
        board_set_config("mic_loop=1");
        int fd = open_capture(1);
        ASSERT_GE(fd, 0);
        // Uneven reads, so that a block starts at any frame.
        std::vector<short> v;
        for (size_t uiBytes : {14u, 1000u, 302u, 2000u}) {
            std::vector<short> part = read_all(fd, uiBytes);
            v.insert(v.end(), part.begin(), part.end());
        }
        close(fd);
        ASSERT_EQ(v.size(), 1658u);
        for (size_t k = 0; k < v.size(); k++)
            ASSERT_EQ(v[k], short(k * unsigned(iRate) / 44100 % 300 * 10)) << k;
    }
}

TEST(Dsp, LateReadsCountOverrunsAndResetStartsAfresh)
{
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    char acBlock[8192];
    ASSERT_EQ(read(fd, acBlock, sizeof acBlock), 8192);
    EXPECT_EQ(board_panel("dsp_overruns"), "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the ring holds about 0.37 s
    ASSERT_EQ(read(fd, acBlock, sizeof acBlock), 8192);
    EXPECT_EQ(board_panel("dsp_overruns"), "1");
    EXPECT_NE(board_state("devices").find("/dev/sound/dsp overrun "), std::string::npos);

    // A reset stops the capture; the next read begins a new one.
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_RESET, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(read(fd, acBlock, sizeof acBlock), 8192);
    EXPECT_EQ(board_panel("dsp_overruns"), "1");
    close(fd);
}

TEST(Dsp, PlaybackIsPacedAndLandsInAWavFile)
{
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    std::vector<short> pcm(44100 / 2 * 2);  // half a second
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = short(i);
    double t0 = mono_s();
    size_t uiDone = 0;
    const char* p = reinterpret_cast<const char*>(pcm.data());
    while (uiDone < pcm.size() * 2) {
        ssize_t n = write(fd, p + uiDone, std::min<size_t>(4096, pcm.size() * 2 - uiDone));
        ASSERT_GT(n, 0);
        uiDone += size_t(n);
    }
    int iDelay = 0;
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETODELAY, &iDelay), 0);
    EXPECT_GT(iDelay, 0);
    EXPECT_LE(iDelay, 65536);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_SYNC, 0), 0);
    EXPECT_GE(mono_s() - t0, 0.45);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETODELAY, &iDelay), 0);
    EXPECT_EQ(iDelay, 0);
    count_info rPtr{};
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETOPTR, &rPtr), 0);
    EXPECT_EQ(rPtr.bytes, int(uiDone));
    close(fd);

    std::string sFile = board_state("dsp_playback.wav");
    ASSERT_EQ(sFile.size(), 44 + uiDone);
    uint32_t uiData;
    memcpy(&uiData, sFile.data() + 40, 4);
    EXPECT_EQ(uiData, uiDone);
    EXPECT_EQ(memcmp(sFile.data() + 44, pcm.data(), uiDone), 0);
}

// While a player keeps the ring full its bytes are held for the file, never
// a second of playback or more; once nothing is queued, the program's other
// calls (here the reads of the file) bring the rest in without a device call.
TEST(Dsp, PlaybackFileLagsWhatWasHeardByLessThanASecond)
{
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    const size_t kSecond = 44100 * 4;
    std::vector<short> pcm(kSecond * 5 / 4);  // 2.5 s
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = short(i * 7);
    const char* p = reinterpret_cast<const char*>(pcm.data());
    const size_t uiTotal = pcm.size() * 2;
    for (size_t uiDone = 0; uiDone < uiTotal;) {
        ssize_t n = write(fd, p + uiDone, std::min<size_t>(4096, uiTotal - uiDone));
        ASSERT_GT(n, 0);
        uiDone += size_t(n);
        count_info rPtr{};
        ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETOPTR, &rPtr), 0);
        std::string sFile = board_state("dsp_playback.wav");
        ASSERT_GE(sFile.size(), 44u);
        ASSERT_EQ(le32(sFile, 40), sFile.size() - 44);
        ASSERT_GT(sFile.size() - 44 + kSecond, size_t(rPtr.bytes)) << "after " << uiDone << " bytes";
    }
    std::string sFile;
    for (double t0 = mono_s(); mono_s() - t0 < 10; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        sFile = board_state("dsp_playback.wav");
        if (sFile.size() >= 44 + uiTotal)
            break;
    }
    ASSERT_EQ(sFile.size(), 44 + uiTotal) << "the held bytes stayed out";
    EXPECT_EQ(le32(sFile, 40), uiTotal);
    EXPECT_EQ(memcmp(sFile.data() + 44, p, uiTotal), 0);
    close(fd);
}

}  // namespace

namespace {

// The played file holds what was heard: a reset cuts the queued tail, the
// writes after it go on in the same file, a set-up request begins a new one.
TEST(Dsp, PlaybackFileKeepsWhatWasHeard)
{
    int fd = open_capture(2);
    ASSERT_GE(fd, 0);
    std::vector<short> pcm(16384);  // 32 KiB: about 0.19 s, queued at once
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = short(i);
    ASSERT_EQ(write(fd, pcm.data(), 32768), 32768);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // space and delay add up to the ring; the delay only shrinks meanwhile
    audio_buf_info rSpace{};
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETOSPACE, &rSpace), 0);
    int iDelay = 0;
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETODELAY, &iDelay), 0);
    ASSERT_GT(iDelay, 0);
    EXPECT_LE(rSpace.bytes, 65536 - iDelay);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_RESET, 0), 0);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETODELAY, &iDelay), 0);
    EXPECT_EQ(iDelay, 0);
    count_info rPtr{};
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETOPTR, &rPtr), 0);
    EXPECT_EQ(rPtr.bytes, 0);  // the pointer counts from the reset

    std::string sFile = board_state("dsp_playback.wav");
    ASSERT_GE(sFile.size(), 44u);
    size_t uiHeard = sFile.size() - 44;
    EXPECT_GT(uiHeard, 0u);
    EXPECT_LT(uiHeard, 32768u);
    EXPECT_EQ(uiHeard % 4, 0u);
    EXPECT_EQ(le32(sFile, 40), uiHeard);
    EXPECT_EQ(memcmp(sFile.data() + 44, pcm.data(), uiHeard), 0);

    // After the reset the same playback goes on in the same file.
    ASSERT_EQ(write(fd, pcm.data(), 4096), 4096);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_SYNC, 0), 0);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_GETOPTR, &rPtr), 0);
    EXPECT_EQ(rPtr.bytes, 4096);
    sFile = board_state("dsp_playback.wav");
    ASSERT_EQ(sFile.size(), 44 + uiHeard + 4096);
    EXPECT_EQ(memcmp(sFile.data() + 44 + uiHeard, pcm.data(), 4096), 0);

    // A player's start sets the device up again: a new file, in its format.
    int v = 22050;
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_SPEED, &v), 0);
    v = 1;
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_CHANNELS, &v), 0);
    ASSERT_EQ(write(fd, pcm.data() + 100, 2048), 2048);
    ASSERT_EQ(ioctl(fd, SNDCTL_DSP_SYNC, 0), 0);
    close(fd);
    sFile = board_state("dsp_playback.wav");
    ASSERT_EQ(sFile.size(), 44u + 2048);
    EXPECT_EQ(le16(sFile, 22), 1);
    EXPECT_EQ(le32(sFile, 24), 22050u);
    EXPECT_EQ(memcmp(sFile.data() + 44, pcm.data() + 100, 2048), 0);
}

}  // namespace
