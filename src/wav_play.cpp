#include "wav_play.h"

long wav_init_codec(void*, void*) { return -1; }
int wav_close_codec(void*) { return 0; }
