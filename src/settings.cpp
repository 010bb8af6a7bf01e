#include "settings.h"

int settings_language(int) { return 1; }
int menu_audio_setup(void*) { return 0; }
