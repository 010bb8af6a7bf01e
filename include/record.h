#ifndef RECORD_H
#define RECORD_H

#include <time.h>

#include "diskspace.h"

typedef struct {
    time_t rPauseTimeStart;  // when the current pause began
    int iPauseTimeTotal;     // seconds paused so far in this recording
} tInfoRecPause;

extern time_t start_of_recording;
extern tInfoRecPause rInfoRecPause;
// Catalogue row of the recording in progress (or just stopped); 0 when none.
extern int iRecordingRowId;
// Set while a stop takes in its last blocks: the size limit then starts no new file.
extern int bStopDraining;

// Transport handlers of a recording.
int start_recording(void* pArg);
int stop_recording(void* pArg);
int pause_recording(void* pArg);
int resume_recording(void* pArg);
// Bit rate in kbit/s of a compression mode, 0 for WAV and unknown modes.
int mpeg_mode2rate(char cMode);
// Channels a compressed recording of this mode has: 2 for 5-9, else 1.
int mpeg_mode_channels(int iMode);
// At start-up: completes the catalogue rows that a power cut left at
// duration 0, repairing their files' headers, and discards none.
void repair_recordings();

#endif
