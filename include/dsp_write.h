// Playback writes that never wait on the sound device, and when the player wants its next visit.
#ifndef DSP_WRITE_H
#define DSP_WRITE_H

#include <stddef.h>
#include <sys/types.h>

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
