#include "settings.h"

int settings_language(int) { return 1; }

int menu_audio_setup(void*) { return 0; }
int settings_min_len(void*) { return 0; }
void menu_build_slider(int, int, char* pcSlider) { pcSlider[0] = 0; }

int menu_security_options(void*) { return 0; }
int menu_network_setup(void*) { return 0; }
int menu_setup_general(void*) { return 0; }
int menu_general_info(void*) { return 0; }
int settings_time(void*) { return 0; }

int menu_hidden_show(void*) { return 0; }
