#ifndef AUDIO_BUFFER_H
#define AUDIO_BUFFER_H

// The one audio buffer, shared by capture, the encoder and the players;
// recording and playback never run at once, so their regions overlap.
#define AUDIO_BUFFER_SIZE 2621440

typedef struct {
    char acBuffer[AUDIO_BUFFER_SIZE];
} tAudioBuffer;

extern tAudioBuffer rAudioBuffer;

// 1 while the network bandwidth limiter is installed on eth0.
extern unsigned short usBandwidth;

int audio_player_recorder(void* pArg);
// One capture step.
int copy_audio_data_in(void* pArg);
int audio_timeout(void* pArg);

#endif
