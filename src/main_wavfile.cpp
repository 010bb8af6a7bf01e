// The WAV recording file: header, creation and the final sizes.
#include "wavehdr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

tWaveHeader wav_header;
int output_fd = -1;
unsigned int dsp_byte_count = 0;

void init_wav_header(unsigned int uiDataSize) {
    memcpy(wav_header.RIFF, "RIFF", 4);
    wav_header.size = uiDataSize + 36;
    memcpy(wav_header.WAVEfmt, "WAVEfmt ", 8);
    wav_header.wFormatLength = 16;
    wav_header.wFormatTag = 1;
    wav_header.nChannels = 2;
    wav_header.nSamplesPerSec = 44100;
    wav_header.nAvgBytesPerSec = 176400;
    wav_header.nBlockAlign = 4;
    wav_header.wBitsPerSample = 16;
    memcpy(wav_header.data, "data", 4);
    wav_header.datasize = uiDataSize;
}

int wav_file_create(const char* pcPath) {
    init_wav_header(0);
    // O_EXCL: the caller has chosen a name that is free; never overwrite a recording.
    output_fd = open(pcPath, O_RDWR | O_CREAT | O_EXCL | O_LARGEFILE, 0644);
    if (output_fd < 0) {
        syslog(LOG_ERR, "ERR: WAV create %s", strerror(errno));
        perror("WAV create");
        return -1;
    }
    (void)!write(output_fd, &wav_header, sizeof wav_header);
    dsp_byte_count = 0;
    return 0;
}

int wav_file_finish() {
    if (output_fd < 0) return 0;
    init_wav_header(dsp_byte_count);
    lseek(output_fd, 0, SEEK_SET);
    (void)!write(output_fd, &wav_header, sizeof wav_header);
    close(output_fd);
    output_fd = -1;
    return 0;
}
