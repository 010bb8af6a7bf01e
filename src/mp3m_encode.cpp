#include "mp3m_encode.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <new>
#include <string>

#include <id3/misc_support.h>
#include <id3/tag.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "audio_buffer.h"
#include "cryptocard.h"
#include "framebuffer.h"

#define MP3_SAMPLE_BLOCK 1152
#define MP3_RESERVE_TEXT 767

tMP3rec_info rMP3rec_info = {};
int iMarkCnt = 1;

// The file this encoder opened; the stop finishes it whatever the rest of the
// program calls the latest recording by then.
static std::string strFileName;

static void free_marks() {
    while (rMP3rec_info.prFirstMark) {
        tMark* prMark = rMP3rec_info.prFirstMark;
        rMP3rec_info.prFirstMark = prMark->prNext;
        delete prMark;
    }
}

static void attach_text_frame(ID3_Tag* prTag, ID3_FrameID eID, const char* pcText) {
    ID3_Frame* prFrame = new ID3_Frame(eID);
    prFrame->GetField(ID3FN_TEXT)->Set(pcText);
    prTag->AttachFrame(prFrame);
}

static void add_comment(ID3_Tag* prTag, const char* pcDescription, const char* pcText) {
    ID3_AddComment(prTag, pcText, pcDescription, true);
}

static void add_number_comment(ID3_Tag* prTag, const char* pcDescription, long lValue) {
    char acText[24];
    snprintf(acText, sizeof acText, "%ld", lValue);
    add_comment(prTag, pcDescription, acText);
}

// Undoes a start that failed half-way: encoder, file, card.
static int init_failed(bool bCreatedFile) {
    av_frame_free(&rMP3rec_info.prFrame);
    av_packet_free(&rMP3rec_info.prPacket);
    avcodec_free_context(&rMP3rec_info.prContext);
    if (rMP3rec_info.prFileOut) fclose(rMP3rec_info.prFileOut);
    rMP3rec_info.prFileOut = nullptr;
    // A file with a tag and no audio has no catalogue row and would only clutter the disk.
    if (bCreatedFile) unlink(strFileName.c_str());
    if (rMP3rec_info.bEncrypt) cc_close();
    rMP3rec_info.bEncrypt = false;
    return 1;
}

int mp3m_init(char* acFilename, int iFrameRate, int iBitRate, int iChannels, int bEncrypt, int iPreset) {
    iMarkCnt = 1;
    av_log_set_level(0);
    syslog(LOG_INFO, "Initialize MP3 recording (%d,%d,%d,%d)\n", iFrameRate, iBitRate, iChannels, bEncrypt);
    if (rMP3rec_info.prContext) mp3m_stop();
    free_marks();
    rMP3rec_info.prFileOut = nullptr;
    rMP3rec_info.bEncrypt = false;
    strFileName = acFilename;

    memset(rAudioBuffer.acBuffer, ' ', MP3_RESERVE_TEXT);
    rAudioBuffer.acBuffer[MP3_RESERVE_TEXT] = 0;

    struct stat rStat;
    bool bCreatedFile = stat(acFilename, &rStat) != 0;
    {
        ID3_Tag rTag;
        rTag.Link(acFilename, ID3TT_ID3V2);
        struct timespec rNow;
        clock_gettime(CLOCK_REALTIME, &rNow);
        clock_gettime(CLOCK_MONOTONIC, &rMP3rec_info.rMonoStart);
        rMP3rec_info.rTimeStart = rNow.tv_sec;
        rMP3rec_info.lStartNs = rNow.tv_nsec;

        struct tm rStart;
        char acText[32];
        localtime_r(&rMP3rec_info.rTimeStart, &rStart);
        ID3_AddTitle(&rTag, "A recording", true);
        ID3_AddArtist(&rTag, "QuillmarshScribe", true);
        ID3_AddGenre(&rTag, "Speech", true);
        add_comment(&rTag, "", "Recording made by QuillmarshScribe");
        strftime(acText, sizeof acText, "%Y", &rStart);
        ID3_AddYear(&rTag, acText, true);
        strftime(acText, sizeof acText, "%d%m", &rStart);
        attach_text_frame(&rTag, ID3FID_DATE, acText);
        strftime(acText, sizeof acText, "%H%M", &rStart);
        attach_text_frame(&rTag, ID3FID_TIME, acText);
        // Room for the final tag, so that it replaces this one in place.
        add_comment(&rTag, "ZQC2", rAudioBuffer.acBuffer);
        add_number_comment(&rTag, "PRESET", iPreset);

        rMP3rec_info.bEncrypt = bEncrypt != 0;
        if (rMP3rec_info.bEncrypt) {
            char acNumber[64];
            memset(acNumber, 0, sizeof acNumber);
            cc_init("/dev/cryptocard");
            // A scrambled file whose tag names no card could never be played.
            if (cc_cardnumber(acNumber, sizeof acNumber) != 1 || acNumber[0] == 0) {
                syslog(LOG_ERR, "ERR: MP3 recording: crypto card number unreadable");
                return init_failed(false);
            }
            add_comment(&rTag, "Encrypted", acNumber);
        }
        if (!(rTag.Update(ID3TT_ID3V2) & ID3TT_ID3V2)) {
            syslog(LOG_ERR, "ERR: MP3 recording: cannot write the tag of %s", acFilename);
            return init_failed(bCreatedFile);
        }
    }

    rMP3rec_info.prFileOut = fopen(acFilename, "a+");
    if (!rMP3rec_info.prFileOut) {
        perror("Opening MP3 file");
        return init_failed(bCreatedFile);
    }

    rMP3rec_info.prAvCodec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!rMP3rec_info.prAvCodec) {
        syslog(LOG_ERR, "Could not find the MP3 encoder");
        return init_failed(bCreatedFile);
    }
    rMP3rec_info.prContext = avcodec_alloc_context3(rMP3rec_info.prAvCodec);
    rMP3rec_info.prFrame = av_frame_alloc();
    rMP3rec_info.prPacket = av_packet_alloc();
    if (!rMP3rec_info.prContext || !rMP3rec_info.prFrame || !rMP3rec_info.prPacket) {
        syslog(LOG_ERR, "ERR: MP3 recording: out of memory");
        return init_failed(bCreatedFile);
    }
    AVCodecContext* prContext = rMP3rec_info.prContext;
    prContext->sample_rate = iFrameRate;
    prContext->bit_rate = (int64_t)iBitRate * 1000;
    prContext->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&prContext->ch_layout, iChannels);
    if (iFrameRate <= 0 || avcodec_open2(prContext, rMP3rec_info.prAvCodec, nullptr) < 0) {
        printf("Could not initialise the codec\n");
        syslog(LOG_ERR, "ERR:Could not init codec (MP2)");
        return init_failed(bCreatedFile);
    }
    rMP3rec_info.iFrameSize = (int)(prContext->bit_rate * 144 / prContext->sample_rate + 1);

    AVFrame* prFrame = rMP3rec_info.prFrame;
    prFrame->format = AV_SAMPLE_FMT_S16;
    prFrame->sample_rate = prContext->sample_rate;
    prFrame->nb_samples = prContext->frame_size;
    av_channel_layout_copy(&prFrame->ch_layout, &prContext->ch_layout);

    rMP3rec_info.iOutBufferSize = MP3_OUT_BUFFER_SIZE;
    rMP3rec_info.pcOutBuffer = reinterpret_cast<unsigned char*>(rAudioBuffer.acBuffer);
    rMP3rec_info.uiByteIndex = 0;
    rMP3rec_info.psiReadBuffer = reinterpret_cast<short*>(rAudioBuffer.acBuffer + MP3_OUT_BUFFER_SIZE);
    rMP3rec_info.iDoMark = -1;
    rMP3rec_info.iNrMarks = 0;
    rMP3rec_info.prFirstMark = nullptr;
    rMP3rec_info.iSaveIndex = 0;
    rMP3rec_info.uilFrameNumber = 0;
    rMP3rec_info.ullSizeLimit = MP3_SIZE_LIMIT;
    syslog(LOG_INFO, "Initialized MP3 recording (%d)", 0);
    return 0;
}

int mp3m_encode_frame(short* pcBuffer, int iSize) {
    AVCodecContext* prContext = rMP3rec_info.prContext;
    if (!prContext) return -1;
    AVFrame* prFrame = rMP3rec_info.prFrame;
    AVPacket* prPacket = rMP3rec_info.prPacket;
    const int iBlock = prContext->frame_size * prContext->ch_layout.nb_channels * 2;

    // A short block is completed with silence, so that every frame stays one block long.
    static short asiPadded[MP3_SAMPLE_BLOCK * 2];
    if (iSize < iBlock) {
        memset(asiPadded, 0, sizeof asiPadded);
        if (iSize > 0) memcpy(asiPadded, pcBuffer, iSize);
        pcBuffer = asiPadded;
    }
    prFrame->data[0] = reinterpret_cast<uint8_t*>(pcBuffer);
    prFrame->extended_data = prFrame->data;
    prFrame->linesize[0] = iBlock;

    int iResult = avcodec_send_frame(prContext, prFrame);
    if (iResult >= 0) iResult = avcodec_receive_packet(prContext, prPacket);
    if (iResult < 0 || prPacket->size > rMP3rec_info.iFrameSize) {
        char acError[AV_ERROR_MAX_STRING_SIZE] = "frame too large";
        if (iResult < 0) av_strerror(iResult, acError, sizeof acError);
        syslog(LOG_ERR, "ERR: MP2 encoder %s", acError);
        av_packet_unref(prPacket);
        return -1;
    }
    int n = prPacket->size;
    memcpy(rMP3rec_info.pcOutBuffer, prPacket->data, n);
    av_packet_unref(prPacket);
    rMP3rec_info.uilFrameNumber++;

    if (rMP3rec_info.iDoMark >= 0) {
        mp3m_store_mark(rMP3rec_info.uilFrameNumber, (unsigned char)(rMP3rec_info.iDoMark & 0xFF));
        rMP3rec_info.iDoMark = -1;
    }

    // Fixed-size frames let the player seek by frame number. A frame one byte
    // short gets its header's padding bit, so that the header tells the true
    // length: decoders that expect the next frame there would drop it otherwise.
    // Without a checksum only; the checksum covers that bit.
    unsigned char* pucFrame = rMP3rec_info.pcOutBuffer;
    if (n == rMP3rec_info.iFrameSize - 1 && pucFrame[0] == 0xFF && (pucFrame[1] & 0xE1) == 0xE1)
        pucFrame[2] |= 0x02;
    memset(pucFrame + n, 0, rMP3rec_info.iFrameSize - n);
    n = rMP3rec_info.iFrameSize;

    if (rMP3rec_info.bEncrypt) {
        n += rMP3rec_info.iSaveIndex;
        iResult = cc_encode(rMP3rec_info.pcOutBuffer, n, (int)((rMP3rec_info.uilFrameNumber - 1) % CC_GROUP_FRAMES));
        rMP3rec_info.iSaveIndex = 0;
        if (iResult < 0) {
            assert_lcd("\x01" "CryptoCard Error");
            return -1;
        }
    }

    if (fwrite(rMP3rec_info.pcOutBuffer, 1, n, rMP3rec_info.prFileOut) < (size_t)n) {
        syslog(LOG_ERR, "ERR: MP3 write %s", strerror(errno));
        perror("MP3 write");
        return -1;
    }
    rMP3rec_info.uiByteIndex += n;

    if ((unsigned long long)rMP3rec_info.uilFrameNumber * rMP3rec_info.iFrameSize > rMP3rec_info.ullSizeLimit)
        return -2;
    return n;
}

int mp3m_keypressed(int cKey) {
    syslog(LOG_INFO, "MP3 recording - keypressed %c (0x%x)", cKey, cKey);
    if (!rMP3rec_info.prContext) return 0;
    rMP3rec_info.iDoMark = cKey;
    return 1;
}

int mp3m_markinc() {
    if (!rMP3rec_info.prContext) return 0;
    rMP3rec_info.iDoMark = iMarkCnt;
    iMarkCnt++;
    return 1;
}

int mp3m_store_mark(unsigned long uilLocation, unsigned char ucID) {
    tMark* prMark = new (std::nothrow) tMark;
    if (!prMark) {
        syslog(LOG_ERR, "ERR: MP3 mark %s", strerror(ENOMEM));
        return -1;
    }
    prMark->prNext = rMP3rec_info.prFirstMark;
    prMark->ucID = ucID;
    prMark->uilLocation = uilLocation;
    rMP3rec_info.prFirstMark = prMark;
    rMP3rec_info.iNrMarks++;
    return 0;
}

int mp3m_stop() {
    AVCodecContext* prContext = rMP3rec_info.prContext;
    if (!prContext) return 0;
    syslog(LOG_INFO, "Stop MP3 recording");
    int iBitRate = (int)prContext->bit_rate;
    int iChannels = prContext->ch_layout.nb_channels;

    // The stop time follows the monotonic clock from the start, so that a
    // clock step while recording does not distort the length.
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    long long llElapsedNs = (rNow.tv_sec - rMP3rec_info.rMonoStart.tv_sec) * 1000000000LL +
                            (rNow.tv_nsec - rMP3rec_info.rMonoStart.tv_nsec);
    if (llElapsedNs < 0) llElapsedNs = 0;
    time_t rTimeStop = rMP3rec_info.rTimeStart + (time_t)((rMP3rec_info.lStartNs + llElapsedNs) / 1000000000LL);

    avcodec_free_context(&rMP3rec_info.prContext);
    av_frame_free(&rMP3rec_info.prFrame);
    av_packet_free(&rMP3rec_info.prPacket);

    if (fclose(rMP3rec_info.prFileOut) != 0) {
        syslog(LOG_ERR, "ERR: MP3 close %s", strerror(errno));
        perror("MP3 close");
    }
    rMP3rec_info.prFileOut = nullptr;

    mp3m_add_ID3tags(const_cast<char*>(strFileName.c_str()), iBitRate, iChannels, rTimeStop);

    if (rMP3rec_info.bEncrypt) cc_close();
    return 0;
}

int mp3m_add_ID3tags(char* pcFilename, int iBitRate, int iChannels, time_t rTimeStop) {
    ID3_Tag rTag;
    rTag.Link(pcFilename, ID3TT_ID3V2);
    unsigned long ulSeconds = rTimeStop > rMP3rec_info.rTimeStart ? (unsigned long)(rTimeStop - rMP3rec_info.rTimeStart) : 0;

    ID3_RemoveComments(&rTag, "ZQC2");
    add_number_comment(&rTag, "ZQZQ", iBitRate);
    add_number_comment(&rTag, "ZQC", iChannels);
    char acText[32];
    snprintf(acText, sizeof acText, "%lu", ulSeconds * 1000UL);
    attach_text_frame(&rTag, ID3FID_SONGLEN, acText);
    add_number_comment(&rTag, "FRAMESIZE", rMP3rec_info.iFrameSize);

    // The list grew newest first; the tag lists the marks oldest first.
    tMark* prOldest = nullptr;
    while (rMP3rec_info.prFirstMark) {
        tMark* prMark = rMP3rec_info.prFirstMark;
        rMP3rec_info.prFirstMark = prMark->prNext;
        prMark->prNext = prOldest;
        prOldest = prMark;
    }
    rMP3rec_info.prFirstMark = prOldest;
    for (int k = 0; rMP3rec_info.prFirstMark; k++) {
        tMark* prMark = rMP3rec_info.prFirstMark;
        uint32_t uiLocation = (uint32_t)prMark->uilLocation;
        const unsigned char aucData[6] = {0x01, 0xE0, (unsigned char)(uiLocation >> 24), (unsigned char)(uiLocation >> 16),
                                          (unsigned char)(uiLocation >> 8), (unsigned char)uiLocation};
        ID3_Frame* prFrame = new ID3_Frame(ID3FID_EVENTTIMING);
        prFrame->GetField(ID3FN_DATA)->Set(aucData, sizeof aucData);
        rTag.AttachFrame(prFrame);
        char acDescription[16];
        snprintf(acDescription, sizeof acDescription, "BPOS%d", k);
        add_number_comment(&rTag, acDescription, prMark->ucID);
        rMP3rec_info.prFirstMark = prMark->prNext;
        delete prMark;
    }

    if (!(rTag.Update(ID3TT_ID3V2) & ID3TT_ID3V2)) {
        syslog(LOG_ERR, "ERR: MP3 recording: cannot write the final tag of %s", pcFilename);
        return -1;
    }
    return 0;
}
