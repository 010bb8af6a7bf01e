#include "mad_play.h"

#include "timer.h"

timer rTimerKey(2, mad_keytimeout);

long mad_init_codec(void*, void*) { return -1; }
int mad_close_codec(void*) { return 16; }
int mad_keytimeout(void*) { return 0; }
int mad_handle_key(char) { return 0; }
