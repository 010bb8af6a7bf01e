#include "audio_buffer.h"

#include "timer.h"

tAudioBuffer rAudioBuffer;

timer rAudioTimer(1, audio_timeout);

int audio_player_recorder(void*) { return 0; }
int audio_timeout(void*) { return 0; }

unsigned short usBandwidth = 0;
int copy_audio_data_in(void*) { return 0; }
