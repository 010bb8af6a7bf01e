// Modes and presets, the default transport bindings and the serial-control poll.
#ifndef PRESET_H
#define PRESET_H

// The active preset and mode: 1 conference, 2 dictation; 0 while the
// settings file could not be read.
extern unsigned char apparatus_mode;
// The preset the audio setup pages show and change: 1 or 2.
extern unsigned char select_audio_preset;
// Task id of the serial-control poll; -1 until it is first created.
extern int tid_serialcontrol;

// Makes the preset (1 or 2) active: stored as the mode and applied. Any
// other number stores nothing and applies the stored mode.
int init_preset(int iPreset);
// The same after a pass that could not read the settings: the idle
// bindings and the serial poll of the settings in force, nothing stored or read.
int init_preset_in_force();
// '+' and '-' as the playback volume keys, which store nothing.
void idle_volume_keys();
int init_conference();
int init_dictationmode();
int conference_audio_setup_menu_wrapper(void* pArg);
int dictation_audio_setup_menu_wrapper(void* pArg);
int serial_check(void* pArg);

// Main-menu entries: the audio setup page of preset 1 or 2.
int conference_audio_setup_menu_wrapper(void* pArg);
int dictation_audio_setup_menu_wrapper(void* pArg);

#endif
