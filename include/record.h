#ifndef RECORD_H
#define RECORD_H

#include <time.h>

typedef struct {
    time_t rPauseTimeStart;  // when the current pause began
    int iPauseTimeTotal;     // seconds paused so far in this recording
} tInfoRecPause;

extern time_t start_of_recording;
extern tInfoRecPause rInfoRecPause;

// Bit rate in kbit/s of a compression mode, 0 for WAV and unknown modes.
int mpeg_mode2rate(char cMode);

#endif
