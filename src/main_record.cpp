#include "playmode.h"

int start_recording(void*) { return 0; }
