#include "preset.h"

#include "keymap.h"

int apparatus_mode = 1;
complex_key_map_T transport_key;

int init_preset(int) { return 0; }

int conference_audio_setup_menu_wrapper(void*) { return 0; }
int dictation_audio_setup_menu_wrapper(void*) { return 0; }
