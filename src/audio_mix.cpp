#include "audio_mix.h"

int mixer_init() { return 0; }
int mixer_test() { return 0; }
int mute_output() { return 0; }
int mute_input() { return 0; }
