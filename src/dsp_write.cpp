// The sound device link: its set-up, and playback writes that never wait on it.
#include "dsp_write.h"

#include "log_report.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

// Monotonic, so a change of the system clock while playing neither fakes nor hides a stall.
static long long now_ms()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (long long)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000;
}

// Does nothing when both texts are null. A non-zero iErrno replaces errno, so the log shows that
// cause rather than whatever the last call left.
static void say(const tDspReport* prReport, int iErrno)
{
    if (prReport->pcName == nullptr && prReport->pcPerror == nullptr)
        return;
    if (iErrno != 0)
        errno = iErrno;
    if (prReport->pcName != nullptr)
        logCallFailed(prReport->pcName, prReport->pcPerror);
    else
        perror(prReport->pcPerror);
}

// An answer other than the one asked for: said, and 1 when it ends the set-up.
static int other(const tDspReport* prReport, const tDspFormat* prFormat, const tDspTexts* prTexts)
{
    say(prReport, prTexts->iOtherErrno);
    return prFormat->bRefuseOther ? 1 : 0;
}

// Gives 1 when the granted rate is further from the asked rate than uiRateSlackPercent allows.
// With want 44100, slack 1 and got 44544: 444*100 = 44400 > 44100, so it is off. A negative answer
// counts as 0.
static int rate_off(int iGot, const tDspFormat* prFormat)
{
    unsigned long ulGot = iGot > 0 ? (unsigned long)iGot : 0;
    unsigned long ulWant = (unsigned long)prFormat->iRate;
    unsigned long ulOff = ulGot > ulWant ? ulGot - ulWant : ulWant - ulGot;
    return ulOff * 100 > ulWant * prFormat->uiRateSlackPercent;
}

// DSP_RATE_IF_OTHER reads the rate first and skips setting it when it already matches.
// DSP_RATE_SET_READ reads it back after setting it. A failed ioctl is only reported. Only an
// out-of-slack rate under bRefuseOther gives -1.
static int setup_rate(int iFd, const tDspFormat* prFormat, const tDspTexts* prTexts)
{
    int iArg = 0;
    if (prFormat->iRateOrder == DSP_RATE_IF_OTHER) {
        if (ioctl(iFd, SOUND_PCM_READ_RATE, &iArg) < 0)
            say(&prTexts->rReadRate, 0);
        if (iArg == prFormat->iRate)
            return 0;
    }
    iArg = prFormat->iRate;
    if (ioctl(iFd, SNDCTL_DSP_SPEED, &iArg) < 0)
        say(&prTexts->rRate, 0);
    else if (prFormat->bRefuseOther && rate_off(iArg, prFormat))
        return -1;
    if (prFormat->iRateOrder == DSP_RATE_SET_READ && ioctl(iFd, SOUND_PCM_READ_RATE, &iArg) < 0)
        say(&prTexts->rReadRate, 0);
    return 0;
}

// Steps run in order: optional reset, format, bits, channels, rate. Failed ioctls are reported and
// set-up goes on. A different format is only reported, while different bits or channels end with
// -1 only under bRefuseOther.
int dsp_setup(int iFd, const tDspFormat* prFormat, const tDspTexts* prTexts)
{
    if (prFormat->bReset && ioctl(iFd, SNDCTL_DSP_RESET, 0) < 0)
        say(&prTexts->rReset, 0);
    int iArg = prFormat->iFormat;
    if (ioctl(iFd, SNDCTL_DSP_SETFMT, &iArg) < 0)
        say(&prTexts->rFormat, 0);
    else if (iArg != prFormat->iFormat)
        say(&prTexts->rFormatOther, prTexts->iOtherErrno);
    iArg = prFormat->iBits;
    if (ioctl(iFd, SOUND_PCM_WRITE_BITS, &iArg) < 0)
        say(&prTexts->rBits, 0);
    else if (iArg != prFormat->iBits && other(&prTexts->rBitsOther, prFormat, prTexts))
        return -1;
    iArg = prFormat->iChannels;
    if (ioctl(iFd, SNDCTL_DSP_CHANNELS, &iArg) < 0)
        say(&prTexts->rChannels, 0);
    else if (iArg != prFormat->iChannels && other(&prTexts->rChannelsOther, prFormat, prTexts))
        return -1;
    return setup_rate(iFd, prFormat, prTexts);
}

// Returns free output bytes, and through piRing the whole ring (fragstotal*fragsize). The ring is
// left 0 when it is unknown or would overflow int.
int dsp_room(int iFd, int* piRing)
{
    audio_buf_info rSpace;
    if (piRing != nullptr)
        *piRing = 0;
    if (ioctl(iFd, SNDCTL_DSP_GETOSPACE, &rSpace) == 0) {
        if (piRing != nullptr && rSpace.fragstotal > 0 && rSpace.fragsize > 0 &&
            rSpace.fragstotal <= INT_MAX / rSpace.fragsize)
            *piRing = rSpace.fragstotal * rSpace.fragsize;
        return rSpace.bytes > 0 ? rSpace.bytes : 0;
    }
    // Any error other than ENOTTY (a descriptor that takes no sound ioctls) is a real failure.
    if (errno != ENOTTY)
        return -1;
    // No sound device (a file, /dev/null): it takes a whole write when it
    // takes any at all.
    struct pollfd rPoll = {iFd, POLLOUT, 0};
    int iReady = poll(&rPoll, 1, 0);
    if (iReady < 0)
        return -1;
    return iReady > 0 && (rPoll.revents & POLLOUT) ? INT_MAX : 0;
}

ssize_t dsp_write_ready(int iFd, const void* pvData, size_t uiLen, size_t uiFrameBytes)
{
    int iRoom = dsp_room(iFd);
    if (iRoom < 0)
        return -1;
    return dsp_write_within(iFd, pvData, uiLen, uiFrameBytes, iRoom);
}

// Cuts the length to the room and then to whole frames: 1000 bytes, room 999 and 4-byte frames
// give 996. EINTR is retried, and EAGAIN counts as 0 bytes taken. A short write returns its own
// count.
ssize_t dsp_write_within(int iFd, const void* pvData, size_t uiLen, size_t uiFrameBytes, int iRoom)
{
    if (uiLen > (size_t)iRoom)
        uiLen = (size_t)iRoom;
    if (uiFrameBytes > 1)
        uiLen -= uiLen % uiFrameBytes;
    if (uiLen == 0)
        return 0;
    ssize_t iDone;
    do
        iDone = write(iFd, pvData, uiLen);
    while (iDone < 0 && errno == EINTR);
    if (iDone < 0 && errno == EAGAIN)
        return 0;
    return iDone;
}

// Returns 0 both on a failed ioctl and on a negative answer.
int dsp_queued(int iFd)
{
    int iQueued = 0;
    if (ioctl(iFd, SNDCTL_DSP_GETODELAY, &iQueued) < 0)
        return 0;
    return iQueued < 0 ? 0 : iQueued;
}

void dsp_watch_start(tDspWatch* prWatch, int iFd)
{
    prWatch->llProgressMs = now_ms();
    prWatch->iQueued = dsp_queued(iFd);
}

// A write that took bytes counts as progress. Otherwise only a queue shorter than at the last look
// counts. Returns 1, logged, once DSP_STALL_MS pass without either.
int dsp_watch_stalled(tDspWatch* prWatch, int iFd, size_t uiTaken)
{
    long long llNow = now_ms();
    if (uiTaken > 0) {
        // Progress without asking the device; the next look counts any
        // queue as fewer.
        prWatch->llProgressMs = llNow;
        prWatch->iQueued = INT_MAX;
        return 0;
    }
    int iQueued = dsp_queued(iFd);
    if (iQueued < prWatch->iQueued)
        prWatch->llProgressMs = llNow;
    prWatch->iQueued = iQueued;
    if (llNow - prWatch->llProgressMs < DSP_STALL_MS)
        return 0;
    syslog(LOG_ERR, "ERR: sound device took nothing for %d s, playback ended", DSP_STALL_MS / 1000);
    return 1;
}

// Rounds up, so any non-zero byte count is at least 1 ms: 100 bytes at 44100 B/s give
// (100000+44099)/44100 = 3. A rate of 0 gives 1, and the result is capped at INT_MAX.
int dsp_play_ms(unsigned long long ullBytes, unsigned long ulBytesPerSecond)
{
    if (ullBytes == 0)
        return 0;
    if (ulBytesPerSecond == 0)
        return 1;
    unsigned long long ullMs = (ullBytes * 1000 + ulBytesPerSecond - 1) / ulBytesPerSecond;
    return ullMs > INT_MAX ? INT_MAX : (int)ullMs;
}

// Monotonic microseconds of the wake the player asked for; -1: none. Kept
// finer than the ms asked, so that a wake seen as due lies wholly past them.
static long long llWakeAtUs = -1;

static long long now_us()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (long long)rNow.tv_sec * 1000000 + rNow.tv_nsec / 1000;
}

// A negative delay disarms the wake.
void playback_wake_in(int iMs)
{
    llWakeAtUs = iMs < 0 ? -1 : now_us() + (long long)iMs * 1000;
}

// Rounds the remaining microseconds up to whole ms: 1500 µs left give 2. A wake that is due or
// past gives 0, and none armed gives -1.
int playback_wake_ms()
{
    if (llWakeAtUs < 0)
        return -1;
    long long llLeft = (llWakeAtUs - now_us() + 999) / 1000;
    return llLeft <= 0 ? 0 : llLeft > INT_MAX ? INT_MAX : (int)llLeft;
}
