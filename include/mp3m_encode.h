// The encoder of a compressed recording: its state, marks and ID3v2 tags.
#ifndef MP3M_ENCODE_H
#define MP3M_ENCODE_H

#include <stdio.h>
#include <time.h>

#include "mp3_mark.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Audio bytes a file may hold: past this the recording goes on in a new file.
#define MP3_SIZE_LIMIT 0x7FFF0000ULL
// Where the encoder's frame and its PCM block live in the shared audio buffer.
#define MP3_OUT_BUFFER_SIZE 10000
// The most marks one recording carries: the start tag has room for their final tag.
#define MP3_MARKS_MAX 1000

// The compressed recording in progress.
typedef struct {
    short* psiReadBuffer;
    FILE* prFileOut;
    const AVCodec* prAvCodec;
    AVCodecContext* prContext;  // null whenever no recording is open
    unsigned char* pcOutBuffer;
    int iOutBufferSize;
    unsigned int uiByteIndex;
    int iDoMark;         // pending mark id, -1 when none
    tMark* prFirstMark;  // newest first while recording
    int iNrMarks;
    time_t rTimeStart;
    int iSaveIndex;
    bool bEncrypt;
    int iFrameSize;
    unsigned long uilFrameNumber;     // frames encoded, the current one included
    unsigned long long ullSizeLimit;  // audio bytes that end the file
    AVFrame* prFrame;
    AVPacket* prPacket;
} tMP3rec_info;

extern tMP3rec_info rMP3rec_info;
extern int iMarkCnt;

int mp3m_init(char* acFilename, int iFrameRate, int iBitRate, int iChannels, int bEncrypt, int iPreset);
int mp3m_encode_frame(short* pcBuffer, int iSize);
int mp3m_keypressed(int cKey);
int mp3m_markinc();
int mp3m_stop();
// Writes the final tag over the start's in the open file; iBitRate in bit/s.
int mp3m_add_ID3tags(int iBitRate, int iChannels, unsigned long long ullLengthMs);
int mp3m_store_mark(unsigned long uilLocation, unsigned char ucID);

#endif
