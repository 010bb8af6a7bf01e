#ifndef SETTINGS_H
#define SETTINGS_H

int settings_language(int iArgument);
// Builds and shows the audio setup page of select_audio_preset.
int menu_audio_setup(void* pArg);

#endif
