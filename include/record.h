// Recording control: start, pause, resume, stop, splits, and repairs at start-up.
#ifndef RECORD_H
#define RECORD_H

#include <time.h>

#include <string>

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

// The recording that is open, fixed at its start: the capture step, the level
// meter and the disk watchdog follow it, never the settings, which may change
// meanwhile.
typedef struct {
    int iMode;  // compression mode recorded: 1-9 MPEG, 10 WAV; 0 when none is open
    int iChannels;
    int iFrameRate;
    int iKbps;        // MPEG bit rate, 0 for WAV
    int bCryptoCard;  // taken with the card option: no levels, meter or watchdog
} tOpenRecording;

extern tOpenRecording rOpenRecording;
// Fixes the open recording's format by a compression mode; a mode the table
// lacks records as mode 4.
void open_recording_set(int iMode, int bCryptoCard);

// 1 when no settings are in force to record with: logged and posted.
int recording_settings_refused();
// Transport handlers of a recording.
int start_recording(void* pArg);
int stop_recording(void* pArg);
// Takes in a stop's last blocks; an error or the size limit among them ends
// the recording there.
void stop_drain(int iBlocks);
// The size limit: the recording goes on at once in a new file with its own
// name, row and header or tag, keeping the format, the sound device, the
// gain, the settings in force and a pause that is being taken.
int split_recording();
int pause_recording(void* pArg);
int resume_recording(void* pArg);
// Bit rate in kbit/s of a compression mode, 0 for WAV and unknown modes.
int mpeg_mode2rate(char cMode);
// Channels a compressed recording of this mode has: 2 for 5-9, else 1.
int mpeg_mode_channels(int iMode);
// At start-up: completes the catalogue rows that a power cut left at
// duration 0, repairing their files' headers, and discards none.
void repair_recordings();
// At start-up: a recording file directly in /recordings that has no row (a
// power cut before its insert, a copy made by hand) gets one, measured.
void adopt_recordings();
// A completion of a recording's row that the catalogue refused (held by
// another program) is written once the catalogue is free again.
void keep_completion_for_later(int iRecId, const std::string& sPath, int iDuration, int iMarks);

#endif
