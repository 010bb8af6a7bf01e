// The sound device's set-up, playback writes that never wait on it, and when the player wants its next visit.
#ifndef DSP_WRITE_H
#define DSP_WRITE_H

#include <stddef.h>
#include <sys/types.h>

// A line a set-up says when a request fails or is answered otherwise:
// "ERR: pcName <errno text>" to syslog (none without a name), then
// perror(pcPerror) (none without a text).
typedef struct {
    const char* pcName;
    const char* pcPerror;
} tDspReport;

// What each request of a set-up says.
typedef struct {
    tDspReport rReset;
    tDspReport rFormat, rFormatOther;
    tDspReport rBits, rBitsOther;
    tDspReport rChannels, rChannelsOther;
    tDspReport rRate, rReadRate;
    int iOtherErrno;  // errno shown by the "Other" lines; 0 shows it as it stands
} tDspTexts;

// How the rate is asked for.
enum {
    DSP_RATE_SET,       // SNDCTL_DSP_SPEED
    DSP_RATE_SET_READ,  // SNDCTL_DSP_SPEED, then SOUND_PCM_READ_RATE
    DSP_RATE_IF_OTHER,  // SOUND_PCM_READ_RATE, SNDCTL_DSP_SPEED only for another rate
};

// A set-up of the sound device for a capture or a playback.
typedef struct {
    bool bReset;  // SNDCTL_DSP_RESET first: drops what the device holds
    int iFormat;  // SNDCTL_DSP_SETFMT
    int iBits;    // SOUND_PCM_WRITE_BITS: the AFMT_ of the sample width
    int iChannels;
    int iRate;
    int iRateOrder;  // DSP_RATE_
    // Another width, channel count or rate (one off by more than
    // uiRateSlackPercent) ends the set-up with -1.
    bool bRefuseOther;
    unsigned int uiRateSlackPercent;
} tDspFormat;

// Sets the sound device up: SNDCTL_DSP_RESET (bReset), SNDCTL_DSP_SETFMT,
// SOUND_PCM_WRITE_BITS, SNDCTL_DSP_CHANNELS, then the rate. A request that
// fails is reported and the set-up goes on. 0, or -1 when it refuses an answer.
int dsp_setup(int iFd, const tDspFormat* prFormat, const tDspTexts* prTexts);

// A sound device that neither takes nor plays anything for this long has
// stopped: the playback ends.
#define DSP_STALL_MS 5000

// Bytes the sound device takes now without waiting (INT_MAX for a file or
// another sink that is no sound device and is ready); -1 with errno when it
// cannot tell. *piRing, when given, gets the size of its buffer (0 unknown).
int dsp_room(int iFd, int* piRing = nullptr);
// Writes only what the sound device has room for, so that a full device
// never holds the program up: the bytes taken (whole frames of
// uiFrameBytes), 0 while it is full, -1 with errno on an error.
ssize_t dsp_write_ready(int iFd, const void* pvData, size_t uiLen, size_t uiFrameBytes);
// The same with the room the caller has just asked for.
ssize_t dsp_write_within(int iFd, const void* pvData, size_t uiLen, size_t uiFrameBytes, int iRoom);

// Watches a playback's device for progress: bytes taken, or fewer queued.
typedef struct {
    long long llProgressMs;  // monotonic time of the last progress
    int iQueued;             // bytes queued at the last look
} tDspWatch;

void dsp_watch_start(tDspWatch* prWatch, int iFd);
// One look per visit, with the bytes this visit wrote: 1, with an "ERR: "
// line, once the device has made no progress for DSP_STALL_MS.
int dsp_watch_stalled(tDspWatch* prWatch, int iFd, size_t uiTaken);
// Bytes the device still has to play; 0 when it cannot tell.
int dsp_queued(int iFd);

// Ms a device playing ulBytesPerSecond takes to play ullBytes (to free
// that much room, or to empty that much queue), rounded up; 0 for none.
int dsp_play_ms(unsigned long long ullBytes, unsigned long ulBytesPerSecond);

// When the playing player wants its next visit: it sleeps until its
// device has room rather than asking it at every turn of the loop. The
// rest of the loop ends there (keys end it sooner). Set after each visit,
// cleared (-1) by whatever changes the device's queue at once.
void playback_wake_in(int iMs);
// Ms left until then (0 once passed), -1 when no player asked.
int playback_wake_ms();

#endif
