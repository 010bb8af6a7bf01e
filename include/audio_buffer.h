// The shared audio buffer and the audio pump: capture step, level meter, process priority.
#ifndef AUDIO_BUFFER_H
#define AUDIO_BUFFER_H

// The one audio buffer, shared by capture, the encoder and the players;
// recording and playback never run at once, so their regions overlap.
#define AUDIO_BUFFER_SIZE 2621440
// Bytes of one WAV capture block.
#define WAV_BLOCK_SIZE 8192
// Levels above this (dB) cut the preamplifier gain.
#define VU_OVERLOAD_DB (-4.0f)

typedef struct {
    // Aligned so that the players can store whole sample words into it.
    alignas(16) char acBuffer[AUDIO_BUFFER_SIZE];
} tAudioBuffer;

extern tAudioBuffer rAudioBuffer;

extern float fChannelData[2];
extern short siDoChannel;
extern unsigned short vu_current;
extern int vu_tid;
extern int iPrio;
// 1 while the network bandwidth limiter is installed on eth0.
extern unsigned short usBandwidth;
// The limiter's rates: the pump's and the player's, and the record key's.
#define LIMITER_PLAY_KBPS 100
#define LIMITER_RECORD_KBPS 900
// Queues the limiter at the rate in the recording lane, unless it is on.
void limiter_on(int iRateKbps);
// Queues its removal, when it is on.
void limiter_off();

int audio_player_recorder(void* pArg);
// The priority the pump keeps while recording, taken at once.
void audio_priority_recording();
// One capture step.
int copy_audio_data_in(void* pArg);
int open_dsp(int iFrameRate, int iChannels, int iSampleSize);
void close_dsp();
int average(short* psPcmData, int iLen, int iChannels);
int update_vu(void* pArg);
int audio_timeout(void* pArg);

#endif
