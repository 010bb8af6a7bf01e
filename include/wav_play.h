// WAV playback, and a WAV file's format read from its chunks.
#ifndef WAV_PLAY_H
#define WAV_PLAY_H

// The WAV player's state; one playback at a time.
typedef struct {
    int fd;                          // the file; -1 when none
    int dsp_fd;                      // the sound device; -1 once ended
    unsigned long long file_size;    // header included
    unsigned long long current_pos;  // next byte to read; data_start at a fresh start
    unsigned int samplerate;
    unsigned char channels;
    unsigned char bits;             // bits of a sample in the file; the device gets 8 or 16
    unsigned long long data_start;  // the first audio byte
    unsigned long long data_end;    // behind the last audio byte
} wav_play_data_T;

extern wav_play_data_T wav_play_data;

// A WAV file's format and where its audio lies, as its chunks give them.
typedef struct {
    unsigned int uiRate;              // samples a second of each channel
    unsigned char ucChannels;         // 1 or 2
    unsigned char ucBits;             // 8, 16, 24 or 32
    unsigned long long ullDataStart;  // the first audio byte
    unsigned long long ullDataEnd;    // behind the last audio byte, within the file
} tWavFormat;

// Reads the format of the WAV file on fd (ullFileSize bytes) by its chunks,
// wherever they lie: 0, or -1 for a file without PCM of one or two channels
// or without a whole frame of audio.
int wav_read_format(int fd, unsigned long long ullFileSize, tWavFormat* prFormat);

// Where the samples of the recorder's own files begin.
constexpr unsigned long long WAV_DATA_START = 44;

long wav_init_codec(void* pFile, void* pcPin);
int wav_run_codec(void* pArg);
int wav_close_codec(void* pArg);
int wav_play_pos(int* piPercent, int* piSeconds);
int wav_play_pause(void* pArg);
int wav_fwd_key_handler(void* pArg);
int wav_rev_key_handler(void* pArg);

#endif
