// The WAV recording file: its header, creation, final sizes and repair.
#ifndef WAVEHDR_H
#define WAVEHDR_H

#include <stdint.h>

// The 44-byte header of a WAV recording, written to the file byte for byte.
typedef struct {
    char RIFF[4];
    uint32_t size;  // data size + 36
    char WAVEfmt[8];
    uint32_t wFormatLength;
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    char data[4];
    uint32_t datasize;
} __attribute__((packed)) tWaveHeader;

static_assert(sizeof(tWaveHeader) == 44, "the WAV header is 44 bytes");

// The most PCM bytes a file may hold: with its header it stays within the
// 4 GiB - 1 bytes that a FAT32 stick and an ISO9660 disc take (and that the
// header's 32-bit sizes describe). A recording that would pass it goes on
// in a new file.
#define WAV_DATA_LIMIT (0xFFFFFFFFu - (unsigned int)sizeof(tWaveHeader))

extern tWaveHeader wav_header;
extern int output_fd;
extern unsigned int dsp_byte_count;

void init_wav_header(unsigned int uiDataSize);
// Creates the recording with an empty header; 0, or -1 when it cannot be created.
int wav_file_create(const char* pcPath);
// Writes the final header and closes the file.
int wav_file_finish();
// Called after each capture step: every few seconds of audio the open
// recording's file reaches the disk, a WAV file with its header's sizes
// current, so that a power cut loses no more than those seconds.
void recording_file_keep();
// Gives a WAV recording cut short (a power cut) the sizes of the audio its
// file holds; 0, or -1 when the file is no WAV recording.
int wav_file_repair(const char* pcPath);

#endif
