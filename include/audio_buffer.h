#ifndef AUDIO_BUFFER_H
#define AUDIO_BUFFER_H

// The one audio buffer, shared by capture, the encoder and the players;
// recording and playback never run at once, so their regions overlap.
#define AUDIO_BUFFER_SIZE 2621440

typedef struct {
    char acBuffer[AUDIO_BUFFER_SIZE];
} tAudioBuffer;

extern tAudioBuffer rAudioBuffer;

int audio_player_recorder(void* pArg);
int audio_timeout(void* pArg);

#endif
