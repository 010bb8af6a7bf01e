// The WAV recording file: header, creation and the final sizes.
#include "wavehdr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "log_report.h"
#include "mp3m_encode.h"

// Rebuilt by init_wav_header before each write, so all three writers of the header always put a
// complete one.
tWaveHeader wav_header;
// -1 while no WAV file is open; recording_file_keep uses this to choose between the WAV file and
// the compressed recorder's file.
int output_fd = -1;
// Audio bytes written after the header; it becomes the header's data size.
unsigned int dsp_byte_count = 0;

// Two seconds of audio: WAV bytes, and compressed frames of 1152 samples.
#define KEEP_WAV_BYTES (2u * 176400u)
// 77 frames of 1152 samples are 88704 samples.
#define KEEP_FRAMES 77ul
// The byte count at the last header rewrite; uilKeptFrames does the same for frames.
static unsigned int uiKeptBytes = 0;
static unsigned long uilKeptFrames = 0;

void init_wav_header(unsigned int uiDataSize)
{
    memcpy(wav_header.RIFF, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: "WAVE", the 24-byte format chunk and
    // the 8-byte data chunk head give 36.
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

int wav_file_create(const char* pcPath)
{
    // A header with zero sizes goes first, so the audio follows it; wav_file_finish puts in the
    // real sizes.
    init_wav_header(0);
    // O_EXCL: the caller has chosen a name that is free; never overwrite a recording.
    output_fd = open(pcPath, O_RDWR | O_CREAT | O_EXCL | O_LARGEFILE, 0644);
    if (output_fd < 0) {
        logCallFailed("WAV create", "WAV create");
        return -1;
    }
    (void)!write(output_fd, &wav_header, sizeof wav_header);
    dsp_byte_count = 0;
    return 0;
}

int wav_file_finish()
{
    if (output_fd < 0)
        return 0;
    init_wav_header(dsp_byte_count);
    lseek(output_fd, 0, SEEK_SET);
    (void)!write(output_fd, &wav_header, sizeof wav_header);
    close(output_fd);
    output_fd = -1;
    return 0;
}

void recording_file_keep()
{
    if (output_fd >= 0) {
        // A new file starts its count anew.
        if (dsp_byte_count < uiKeptBytes)
            uiKeptBytes = 0;
        // With uiKeptBytes at 0, the header is rewritten once 352800 bytes are in.
        if (dsp_byte_count - uiKeptBytes < KEEP_WAV_BYTES)
            return;
        uiKeptBytes = dsp_byte_count;
        init_wav_header(dsp_byte_count);
        (void)!pwrite(output_fd, &wav_header, sizeof wav_header, 0);
        fdatasync(output_fd);
    } else if (rMP3rec_info.prFileOut) {
        if (rMP3rec_info.uilFrameNumber < uilKeptFrames)
            uilKeptFrames = 0;
        if (rMP3rec_info.uilFrameNumber - uilKeptFrames < KEEP_FRAMES)
            return;
        uilKeptFrames = rMP3rec_info.uilFrameNumber;
        fflush(rMP3rec_info.prFileOut);
        fdatasync(fileno(rMP3rec_info.prFileOut));
    }
}

int wav_file_repair(const char* pcPath)
{
    int fd = open(pcPath, O_RDWR | O_NOFOLLOW | O_LARGEFILE);
    if (fd < 0)
        return -1;
    tWaveHeader rHeader;
    struct stat rSt;
    // A zero nBlockAlign is refused, since the rounding below divides by it.
    if (fstat(fd, &rSt) != 0 || pread(fd, &rHeader, sizeof rHeader, 0) != (ssize_t)sizeof rHeader ||
        memcmp(rHeader.RIFF, "RIFF", 4) != 0 || memcmp(rHeader.WAVEfmt, "WAVEfmt ", 8) != 0 ||
        memcmp(rHeader.data, "data", 4) != 0 || rHeader.nBlockAlign == 0) {
        close(fd);
        return -1;
    }
    // Whole sample frames only; a torn last one stays outside the data.
    unsigned long long ullData = (unsigned long long)rSt.st_size - sizeof rHeader;
    if (ullData > WAV_DATA_LIMIT)
        ullData = WAV_DATA_LIMIT;
    ullData -= ullData % rHeader.nBlockAlign;
    // The file is written only when a size differs; either way the result is 0.
    if (rHeader.datasize != ullData || rHeader.size != ullData + 36) {
        syslog(LOG_INFO, "WAV header of %s repaired: %llu bytes of audio", logEscaped(pcPath).c_str(), ullData);
        rHeader.datasize = (uint32_t)ullData;
        rHeader.size = (uint32_t)ullData + 36;
        (void)!pwrite(fd, &rHeader, sizeof rHeader, 0);
        fdatasync(fd);
    }
    close(fd);
    return 0;
}
