#include "playmode.h"

int playmode = PLAYMODE_IDLE;

#include <string>

// The file most recently recorded or played.
std::string latest_recording;
