#ifndef AUDIO_MIX_H
#define AUDIO_MIX_H

int mixer_init();
int mixer_test();
int mute_output();
int mute_input();

#endif
