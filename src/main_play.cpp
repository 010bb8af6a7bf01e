#include "playmode.h"

int playmode = PLAYMODE_IDLE;
tPlayInfo rPlayInfo = {PT_DIRECT, 0};
int player_tid = -1;

int mixer_inc_playback(void*) { return 0; }
int mixer_dec_playback(void*) { return 0; }
int play_latest_recording(void*) { return 0; }
int stop_playback(void*) { return 0; }
int do_play_next(void*) { return 0; }

#include <string>

// The file most recently recorded or played.
std::string latest_recording;

int play_cd_recording(void*) { return 0; }
int cd_content_return(void*) { return 0; }

int action_filelist(void*) { return 0; }
int play_db_recording(void*) { return 0; }
int do_play_list(unsigned int) { return 0; }
