// Playback control, the browser's play actions, and the card PIN kept for a while.
#ifndef PLAYMODE_H
#define PLAYMODE_H

#include "activity.h"

// Where the playback came from; decides what follows its end.
typedef enum { PT_IDLE = 0, PT_DIRECT = 1, PT_DB = 2, PT_LIST = 3 } tPlayType;

typedef struct {
    tPlayType ePlayType;
    unsigned int uiIndex;
} tPlayInfo;

extern tPlayInfo rPlayInfo;
extern int player_tid;

// Default handlers of the transport slots.
int mixer_inc_playback(void* pArg);
int mixer_dec_playback(void* pArg);
int stop_playback(void* pArg);
int play_latest_recording(void* pArg);
int start_recording(void* pArg);
// Next play-queue position.
int do_play_next(void* pvData);
// The page a player leaves at a playback's end: the home screen, the
// browser reloaded (the browser's own playback), or the browser's next entry
// played (the home screen when the browser is empty).
typedef enum { END_SHOWS_HOME, END_SHOWS_BROWSER, END_PLAYS_BROWSER_NEXT } tPlaybackEnd;
void playback_end_show(tPlaybackEnd eShow);
// The CD browser's play action and its Return.
int play_cd_recording(void* vDummy);
int cd_content_return(void* pvData);

// The recordings browser and the play queue.
int action_filelist(void* pvDummy);
int play_db_recording(void* pvDummy);
int do_play_list(unsigned int uiIndex);

#include <time.h>

#include <string>

// Plays one file (full path); for a compressed file it returns once the
// file has been decoded.
int do_play(std::string sAudioFile);

// The card PIN typed last and when, on a clock that a clock step leaves
// running; empty when none is kept.
typedef struct {
    char acPINCode[5];
    time_t rPINCode;
} tQuiMarInfo;

extern tQuiMarInfo rQuiMarInfo;
// A kept PIN is forgotten this long after it was typed.
constexpr double PIN_LIFETIME_S = 300.0;

#endif  // PLAYMODE_H
