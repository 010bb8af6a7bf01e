// The Layer II encoder of a compressed recording: frames, marks, ID3v2 tags and card scrambling.
#include "mp3m_encode.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include <id3/misc_support.h>
#include <id3/tag.h>
#include <id3/writer.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "audio_buffer.h"
#include "cryptocard.h"
#include "framebuffer.h"
#include "id3_check.h"
#include "log_report.h"
#include "paths.h"

#define MP3_SAMPLE_BLOCK 1152
#define MP3_RESERVE_TEXT 767

tMP3rec_info rMP3rec_info = {};
int iMarkCnt = 1;

// The file this encoder opened; the stop finishes it whatever the rest of the
// program calls the latest recording by then.
static std::string strFileName;
// What the final tag repeats of the start's, and the room the start tag took.
// The card's number also tells a card swapped during the recording.
static int iTagPreset;
static char acTagCard[64];
static size_t uiTagRoom;
static bool bMarksFull;  // logged once a recording

static void free_marks()
{
    while (rMP3rec_info.prFirstMark) {
        tMark* prMark = rMP3rec_info.prFirstMark;
        rMP3rec_info.prFirstMark = prMark->prNext;
        delete prMark;
    }
}

static void attach_text_frame(ID3_Tag* prTag, ID3_FrameID eID, const char* pcText)
{
    ID3_Frame* prFrame = new ID3_Frame(eID);
    prFrame->GetField(ID3FN_TEXT)->Set(pcText);
    prTag->AttachFrame(prFrame);
}

static void add_comment(ID3_Tag* prTag, const char* pcDescription, const char* pcText)
{
    ID3_AddComment(prTag, pcText, pcDescription, true);
}

static void add_number_comment(ID3_Tag* prTag, const char* pcDescription, long long llValue)
{
    char acText[24];
    snprintf(acText, sizeof acText, "%lld", llValue);
    add_comment(prTag, pcDescription, acText);
}

// What the tag library renders, collected in memory: the tags are written
// through the recording's own descriptor, never by the library by path.
class TagBytes : public ID3_Writer {
public:
    std::string sBytes;
    using ID3_Writer::writeChars;
    void close() override {}
    void flush() override {}
    pos_type getCur() override { return (pos_type)sBytes.size(); }
    size_type writeChars(const char_type acBuffer[], size_type uiLen) override
    {
        sBytes.append(reinterpret_cast<const char*>(acBuffer), uiLen);
        return uiLen;
    }
};

// The header and frames, without padding (the library pads what it renders
// whatever it is told; its size without padding is that of the frames).
static std::string render_tag(ID3_Tag* prTag)
{
    prTag->SetPadding(false);
    TagBytes rOut;
    prTag->Render(rOut, ID3TT_ID3V2);
    rOut.sBytes.resize(std::min(rOut.sBytes.size(), prTag->Size()));
    return rOut.sBytes;
}

// Zero padding up to uiSize bytes, the header's size saying so; false when
// the frames do not fit or the result would be no sound tag.
static bool pad_tag(std::string& sTag, size_t uiSize)
{
    if (sTag.size() < ID3_HEADER_SIZE || sTag.size() > uiSize)
        return false;
    sTag.resize(uiSize, '\0');
    size_t uiBody = uiSize - ID3_HEADER_SIZE;
    for (int i = 9; i >= 6; i--, uiBody >>= 7)
        sTag[i] = (char)(uiBody & 0x7F);
    return id3_check_tag(reinterpret_cast<const unsigned char*>(sTag.data()), sTag.size(), nullptr) == 0;
}

// The frames of both tags; the start's own also holds the reserve comment.
static void add_start_frames(ID3_Tag* prTag, bool bReserve)
{
    struct tm rStart;
    char acText[32];
    localtime_r(&rMP3rec_info.rTimeStart, &rStart);
    ID3_AddTitle(prTag, "A recording", true);
    ID3_AddArtist(prTag, "QuillmarshScribe", true);
    ID3_AddGenre(prTag, "Speech", true);
    add_comment(prTag, "", "Recording made by QuillmarshScribe");
    strftime(acText, sizeof acText, "%Y", &rStart);
    ID3_AddYear(prTag, acText, true);
    strftime(acText, sizeof acText, "%d%m", &rStart);
    attach_text_frame(prTag, ID3FID_DATE, acText);
    strftime(acText, sizeof acText, "%H%M", &rStart);
    attach_text_frame(prTag, ID3FID_TIME, acText);
    if (bReserve)
        add_comment(prTag, "ZQC2", rAudioBuffer.acBuffer);
    add_number_comment(prTag, "PRESET", iTagPreset);
    if (rMP3rec_info.bEncrypt)
        add_comment(prTag, "Encrypted", acTagCard);
}

static void add_final_frames(ID3_Tag* prTag, long long llBitRate, long long llChannels, unsigned long long ullLengthMs,
                             long long llFrameSize)
{
    add_number_comment(prTag, "ZQZQ", llBitRate);
    add_number_comment(prTag, "ZQC", llChannels);
    char acText[32];
    snprintf(acText, sizeof acText, "%llu", ullLengthMs);
    attach_text_frame(prTag, ID3FID_SONGLEN, acText);
    add_number_comment(prTag, "FRAMESIZE", llFrameSize);
}

// The start tag tells the format as well: a recording cut by a power cut
// keeps only that tag, and is measured and played (with its card) from it.
static void add_format_frames(ID3_Tag* prTag, long long llBitRate, long long llChannels, long long llFrameSize)
{
    add_number_comment(prTag, "ZQZQ", llBitRate);
    add_number_comment(prTag, "ZQC", llChannels);
    add_number_comment(prTag, "FRAMESIZE", llFrameSize);
}

// Descriptions of marks are unique: no search for one to replace, which
// would make a stop with many marks slow.
static void attach_comment(ID3_Tag* prTag, const char* pcDescription, const char* pcText)
{
    ID3_Frame* prFrame = new ID3_Frame(ID3FID_COMMENT);
    prFrame->GetField(ID3FN_LANGUAGE)->Set("XXX");
    prFrame->GetField(ID3FN_DESCRIPTION)->Set(pcDescription);
    prFrame->GetField(ID3FN_TEXT)->Set(pcText);
    prTag->AttachFrame(prFrame);
}

static void add_mark_frames(ID3_Tag* prTag, int k, unsigned char ucID, uint32_t uiLocation)
{
    const unsigned char aucData[6] = {0x01,
                                      0xE0,
                                      (unsigned char)(uiLocation >> 24),
                                      (unsigned char)(uiLocation >> 16),
                                      (unsigned char)(uiLocation >> 8),
                                      (unsigned char)uiLocation};
    ID3_Frame* prFrame = new ID3_Frame(ID3FID_EVENTTIMING);
    prFrame->GetField(ID3FN_DATA)->Set(aucData, sizeof aucData);
    prTag->AttachFrame(prFrame);
    char acDescription[16], acText[8];
    snprintf(acDescription, sizeof acDescription, "BPOS%d", k);
    snprintf(acText, sizeof acText, "%d", ucID);
    attach_comment(prTag, acDescription, acText);
}

// The largest final tag this recording can need: every number at its widest
// and the most marks. The start tag is padded to it, so that the final tag
// always replaces it in place and the audio never moves.
static size_t final_tag_room()
{
    ID3_Tag rTag;
    add_start_frames(&rTag, false);
    add_final_frames(&rTag, LLONG_MAX, LLONG_MAX, ULLONG_MAX, LLONG_MAX);
    size_t uiBase = render_tag(&rTag).size();
    add_mark_frames(&rTag, MP3_MARKS_MAX - 1, 255, UINT32_MAX);
    size_t uiMark = render_tag(&rTag).size() - uiBase;
    return uiBase + (size_t)MP3_MARKS_MAX * uiMark;
}

static bool write_all(int fd, const std::string& sBytes, off_t llAt)
{
    size_t uiDone = 0;
    while (uiDone < sBytes.size()) {
        ssize_t n = pwrite(fd, sBytes.data() + uiDone, sBytes.size() - uiDone, llAt + (off_t)uiDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        uiDone += (size_t)n;
    }
    return true;
}

// Undoes a start that failed half-way: encoder, file, card.
static int init_failed(bool bCreatedFile)
{
    av_frame_free(&rMP3rec_info.prFrame);
    av_packet_free(&rMP3rec_info.prPacket);
    avcodec_free_context(&rMP3rec_info.prContext);
    if (rMP3rec_info.prFileOut)
        fclose(rMP3rec_info.prFileOut);
    rMP3rec_info.prFileOut = nullptr;
    // A file with a tag and no audio has no catalogue row and would only clutter the disk.
    if (bCreatedFile)
        unlink(strFileName.c_str());
    if (rMP3rec_info.bEncrypt)
        cc_close();
    rMP3rec_info.bEncrypt = false;
    return 1;
}

// A processor without a floating-point unit would emulate every operation of
// the float encoder: there the encoder of the same format in fixed point.
static const AVCodec* find_mp2_encoder()
{
#ifdef __SOFTFP__
    return avcodec_find_encoder_by_name("mp2fixed");
#else
    return avcodec_find_encoder(AV_CODEC_ID_MP2);
#endif
}

int mp3m_init(char* acFilename, int iFrameRate, int iBitRate, int iChannels, int bEncrypt, int iPreset)
{
    iMarkCnt = 1;
    av_log_set_level(0);
    syslog(LOG_INFO, "Initialize MP3 recording (%d,%d,%d,%d)\n", iFrameRate, iBitRate, iChannels, bEncrypt);
    if (rMP3rec_info.prContext)
        mp3m_stop();
    free_marks();
    bMarksFull = false;
    rMP3rec_info.prFileOut = nullptr;
    rMP3rec_info.bEncrypt = false;
    strFileName = acFilename;
    iTagPreset = iPreset;

    memset(rAudioBuffer.acBuffer, ' ', MP3_RESERVE_TEXT);
    rAudioBuffer.acBuffer[MP3_RESERVE_TEXT] = 0;
    rMP3rec_info.rTimeStart = time(nullptr);

    rMP3rec_info.bEncrypt = bEncrypt != 0;
    if (rMP3rec_info.bEncrypt) {
        memset(acTagCard, 0, sizeof acTagCard);
        cc_init(CARD_NODE);
        // A scrambled file whose tag names no card could never be played.
        if (cc_cardnumber(acTagCard, sizeof acTagCard) != 1 || acTagCard[0] == 0) {
            syslog(LOG_ERR, "ERR: MP3 recording: crypto card number unreadable");
            return init_failed(false);
        }
        acTagCard[sizeof acTagCard - 1] = 0;
    }

    // A new file only: a link planted at the name is not followed, nor is
    // anything there overwritten.
    int fd = open(acFilename, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE, 0666);
    if (fd < 0) {
        logCallFailed("Opening MP3 file", "Opening MP3 file");
        return init_failed(false);
    }
    // Not for appending: the final tag is written over the start's through this descriptor.
    rMP3rec_info.prFileOut = fdopen(fd, "r+");
    if (!rMP3rec_info.prFileOut) {
        close(fd);
        perror("Opening MP3 file");
        return init_failed(true);
    }
    // The frame size as the encoder's set-up below gives it.
    rMP3rec_info.iFrameSize = iFrameRate > 0 ? (int)((long long)iBitRate * 1000 * 144 / iFrameRate + 1) : 0;
    {
        ID3_Tag rTag;
        add_start_frames(&rTag, true);
        add_format_frames(&rTag, (long long)iBitRate * 1000, iChannels, rMP3rec_info.iFrameSize);
        std::string sTag = render_tag(&rTag);
        uiTagRoom = std::max(sTag.size(), final_tag_room());
        if (!pad_tag(sTag, uiTagRoom) || !write_all(fd, sTag, 0) || lseek(fd, (off_t)uiTagRoom, SEEK_SET) < 0) {
            syslog(LOG_ERR, "ERR: MP3 recording: cannot write the tag of %s", acFilename);
            return init_failed(true);
        }
    }

    rMP3rec_info.prAvCodec = find_mp2_encoder();
    if (!rMP3rec_info.prAvCodec) {
        syslog(LOG_ERR, "Could not find the MP3 encoder");
        return init_failed(true);
    }
    rMP3rec_info.prContext = avcodec_alloc_context3(rMP3rec_info.prAvCodec);
    rMP3rec_info.prFrame = av_frame_alloc();
    rMP3rec_info.prPacket = av_packet_alloc();
    if (!rMP3rec_info.prContext || !rMP3rec_info.prFrame || !rMP3rec_info.prPacket) {
        syslog(LOG_ERR, "ERR: MP3 recording: out of memory");
        return init_failed(true);
    }
    AVCodecContext* prContext = rMP3rec_info.prContext;
    prContext->sample_rate = iFrameRate;
    prContext->bit_rate = (int64_t)iBitRate * 1000;
    prContext->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&prContext->ch_layout, iChannels);
    if (iFrameRate <= 0 || avcodec_open2(prContext, rMP3rec_info.prAvCodec, nullptr) < 0) {
        printf("Could not initialise the codec\n");
        syslog(LOG_ERR, "ERR:Could not init codec (MP2)");
        return init_failed(true);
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

// The card that started the recording is still the one in the reader.
static bool card_unchanged()
{
    char acNumber[sizeof acTagCard];
    memset(acNumber, 0, sizeof acNumber);
    if (cc_cardnumber(acNumber, sizeof acNumber) != 1)
        return false;
    if (strncmp(acNumber, acTagCard, sizeof acNumber) == 0)
        return true;
    syslog(LOG_ERR, "ERR: MP3 recording: another crypto card in the reader");
    return false;
}

int mp3m_encode_frame(short* pcBuffer, int iSize)
{
    AVCodecContext* prContext = rMP3rec_info.prContext;
    if (!prContext)
        return -1;
    AVFrame* prFrame = rMP3rec_info.prFrame;
    AVPacket* prPacket = rMP3rec_info.prPacket;
    const int iBlock = prContext->frame_size * prContext->ch_layout.nb_channels * 2;

    // A short block is completed with silence, so that every frame stays one block long.
    static short asiPadded[MP3_SAMPLE_BLOCK * 2];
    if (iSize < iBlock) {
        memset(asiPadded, 0, sizeof asiPadded);
        if (iSize > 0)
            memcpy(asiPadded, pcBuffer, iSize);
        pcBuffer = asiPadded;
    }
    prFrame->data[0] = reinterpret_cast<uint8_t*>(pcBuffer);
    prFrame->extended_data = prFrame->data;
    prFrame->linesize[0] = iBlock;

    int iResult = avcodec_send_frame(prContext, prFrame);
    if (iResult >= 0)
        iResult = avcodec_receive_packet(prContext, prPacket);
    if (iResult < 0 || prPacket->size > rMP3rec_info.iFrameSize) {
        char acError[AV_ERROR_MAX_STRING_SIZE] = "frame too large";
        if (iResult < 0)
            av_strerror(iResult, acError, sizeof acError);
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
        int iInGroup = (int)((rMP3rec_info.uilFrameNumber - 1) % CC_GROUP_FRAMES);
        // Another card would scramble the rest of the file for itself.
        iResult = iInGroup == 0 && !card_unchanged() ? -1 : cc_encode(rMP3rec_info.pcOutBuffer, n, iInGroup);
        rMP3rec_info.iSaveIndex = 0;
        if (iResult < 0) {
            assert_lcd(
                "\x01"
                "CryptoCard Error");
            return -1;
        }
    }

    if (fwrite(rMP3rec_info.pcOutBuffer, 1, n, rMP3rec_info.prFileOut) < (size_t)n) {
        logCallFailed("MP3 write", "MP3 write");
        return -1;
    }
    rMP3rec_info.uiByteIndex += n;

    if ((unsigned long long)rMP3rec_info.uilFrameNumber * rMP3rec_info.iFrameSize > rMP3rec_info.ullSizeLimit)
        return -2;
    return n;
}

int mp3m_keypressed(int cKey)
{
    syslog(LOG_INFO, "MP3 recording - keypressed %c (0x%x)", cKey, cKey);
    if (!rMP3rec_info.prContext)
        return 0;
    rMP3rec_info.iDoMark = cKey;
    return 1;
}

int mp3m_markinc()
{
    if (!rMP3rec_info.prContext)
        return 0;
    rMP3rec_info.iDoMark = iMarkCnt;
    iMarkCnt++;
    return 1;
}

int mp3m_store_mark(unsigned long uilLocation, unsigned char ucID)
{
    // The start tag has room for this many; one more would not fit in place.
    if (rMP3rec_info.iNrMarks >= MP3_MARKS_MAX) {
        if (!bMarksFull)
            syslog(LOG_ERR, "ERR: MP3 recording: %d marks, no room for more", MP3_MARKS_MAX);
        bMarksFull = true;
        return -1;
    }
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

int mp3m_stop()
{
    AVCodecContext* prContext = rMP3rec_info.prContext;
    if (!prContext)
        return 0;
    syslog(LOG_INFO, "Stop MP3 recording");
    int iBitRate = (int)prContext->bit_rate;
    int iChannels = prContext->ch_layout.nb_channels;
    // The length of the audio the file holds: frames lost to a card or write
    // error count for nothing.
    unsigned long long ullFrames =
        rMP3rec_info.iFrameSize > 0 ? rMP3rec_info.uiByteIndex / (unsigned)rMP3rec_info.iFrameSize : 0;
    unsigned long long ullLengthMs = prContext->sample_rate > 0 ? ullFrames * (unsigned)prContext->frame_size *
                                                                      1000ULL / (unsigned)prContext->sample_rate
                                                                : 0;

    avcodec_free_context(&rMP3rec_info.prContext);
    av_frame_free(&rMP3rec_info.prFrame);
    av_packet_free(&rMP3rec_info.prPacket);

    if (fflush(rMP3rec_info.prFileOut) != 0) {
        logCallFailed("MP3 write", "MP3 write");
    }
    mp3m_add_ID3tags(iBitRate, iChannels, ullLengthMs);
    if (fclose(rMP3rec_info.prFileOut) != 0) {
        logCallFailed("MP3 close", "MP3 close");
    }
    rMP3rec_info.prFileOut = nullptr;

    if (rMP3rec_info.bEncrypt)
        cc_close();
    return 0;
}

int mp3m_add_ID3tags(int iBitRate, int iChannels, unsigned long long ullLengthMs)
{
    ID3_Tag rTag;
    add_start_frames(&rTag, false);
    add_final_frames(&rTag, iBitRate, iChannels, ullLengthMs, rMP3rec_info.iFrameSize);

    // The list grew newest first; the tag lists the marks oldest first.
    tMark* prOldest = nullptr;
    while (rMP3rec_info.prFirstMark) {
        tMark* prMark = rMP3rec_info.prFirstMark;
        rMP3rec_info.prFirstMark = prMark->prNext;
        prMark->prNext = prOldest;
        prOldest = prMark;
    }
    for (int k = 0; prOldest; k++) {
        tMark* prMark = prOldest;
        add_mark_frames(&rTag, k, prMark->ucID, (uint32_t)prMark->uilLocation);
        prOldest = prMark->prNext;
        delete prMark;
    }

    // In place of the start tag, through the file's own descriptor; a tag that
    // did not fit would leave the start's, the audio untouched either way.
    std::string sTag = render_tag(&rTag);
    if (!rMP3rec_info.prFileOut || !pad_tag(sTag, uiTagRoom) || !write_all(fileno(rMP3rec_info.prFileOut), sTag, 0)) {
        syslog(LOG_ERR, "ERR: MP3 recording: cannot write the final tag of %s", strFileName.c_str());
        return -1;
    }
    return 0;
}
