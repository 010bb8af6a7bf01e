#ifndef PRESET_H
#define PRESET_H

// The active mode: 1 conference, 2 dictation.
extern int apparatus_mode;

int init_preset(int iPreset);

// Main-menu entries: the audio setup page of preset 1 or 2.
int conference_audio_setup_menu_wrapper(void* pArg);
int dictation_audio_setup_menu_wrapper(void* pArg);

#endif
