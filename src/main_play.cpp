#include "playmode.h"

int playmode = PLAYMODE_IDLE;

int play_latest_recording(void*) { return 0; }

#include <string>

// The file most recently recorded or played.
std::string latest_recording;
