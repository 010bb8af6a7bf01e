#ifndef WAV_PLAY_H
#define WAV_PLAY_H

// The WAV player's state; one playback at a time.
typedef struct {
    int fd;                              // the file; -1 when none
    int dsp_fd;                          // the sound device; -1 once ended
    unsigned long long file_size;        // header included
    unsigned long long current_pos;      // next byte to read; 44 at a fresh start
    unsigned int samplerate;
    unsigned char channels;
    unsigned char bits;
} wav_play_data_T;

extern wav_play_data_T wav_play_data;

// Sample bytes begin after the header.
constexpr unsigned long long WAV_DATA_START = 44;

long wav_init_codec(void* pFile, void* pcPin);
int wav_run_codec(void* pArg);
int wav_close_codec(void* pArg);
int wav_play_pos(int* piPercent, int* piSeconds);
int wav_play_pause(void* pArg);
int wav_fwd_key_handler(void* pArg);
int wav_rev_key_handler(void* pArg);

#endif
