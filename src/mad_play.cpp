// The compressed-audio player. The decoder runs inside the call that starts
// the playback and every decoder callback runs one scheduler step, so the
// whole program (keys, menus, home screen) runs nested inside it; keys act on
// the variables below, which the next callback reads.
#include "mad_play.h"

#include <errno.h>
#include <fcntl.h>
#include <mad.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "codec.h"
#include "cryptocard.h"
#include "dsp_write.h"
#include "framebuffer.h"
#include "id3_check.h"
#include "keymap.h"
#include "log_report.h"
#include "main.h"
#include "numpad.h"
#include "paths.h"
#include "playmode.h"
#include "scheduler.h"
#include "shared_file.h"
#include "timer.h"

#define MAD_DEFAULT_FRAMESIZE 835
// Stored frame sizes a file may announce; the scratch buffer of scrambled frames holds the largest.
#define MAD_FRAMESIZE_MIN 24
#define MAD_FRAMESIZE_MAX 1400
// Stored frames per refill, also the scrambling group.
#define MAD_REFILL_FRAMES 32
// The unconsumed end of one refill carried to the next; a longer one is no frame.
#define MAD_TAIL_MAX 8192
#define MAD_IN_SIZE (MAD_TAIL_MAX + MAD_FRAMESIZE_MAX * MAD_REFILL_FRAMES + MAD_BUFFER_GUARD)
#define MAD_OUT_OFFSET ((MAD_IN_SIZE + 15) / 16 * 16)
#define MAD_PCM_MAX 1152
// The recorder's own rate, taken until a file's frame tells its own.
#define MAD_DEFAULT_RATE 44100
// Bytes of one sample time on the device: 16-bit stereo.
#define MAD_DEVICE_SAMPLE_BYTES 4
// Frames put out go to the device together, a few at a time: one write (and
// one look at its room) per batch rather than per frame. After a jump the
// batch goes on like the rest of the refill read before it; a stop drops it.
#define MAD_BATCH_FRAMES 8

mad_play_data_T mad_play_data = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 2, 16, 0, MAD_DEFAULT_FRAMESIZE, 0, 0, 8};

int retval = 0;
int bStop = 0;
int bAlmost = 0;
unsigned short usPlayState = 0;
unsigned long long ulPausePos = 0;
unsigned int uiStopAdd = 0;
int iPsPerc = 0, iPsTime = 0;
unsigned int uiSampleRateSet = 0;
int iFwdKey = 5;
tMark* prListMark = nullptr;

timer rTimerKey(2, mad_keytimeout);

typedef struct {
    char* pcInBuffer;
    int iInBufferLength;
    char* pcOutBuffer;
} tMadPlayBuffer;

static tMadPlayBuffer rMadPlayBuffer;

// One decoder run. A playback that a newer start or its own end has replaced
// no longer matches uiGeneration: its callbacks stop its decoder and touch nothing.
typedef struct {
    unsigned int uiGeneration;
    const struct mad_decoder* prDecoder;
} buffer_T;

static unsigned int uiGeneration = 0;
// Stored frames hold one MPEG frame and zero fill up to the announced size.
static bool bFixedFrames = false;
// A seek makes the carried tail belong to the old position.
static bool bDropTail = false;
static bool bGuardGiven = false;
// The pause ends the playback through its stop: that end shows the home
// screen, where the paused playback waits, not the list it came from.
static bool bPausing = false;
// A pause position belongs to the file that was paused.
static std::string sPlayingFile, sPausedFile;
// The device's 31-bit output counter extended across its wrap.
static unsigned int uiLastOptr = 0;
static unsigned long long ullOptrHigh = 0;
// The sample rate of the file's frames: the device plays at it unless a
// speed key asks for another.
static unsigned int uiFileRate = MAD_DEFAULT_RATE;
// Behind the last frame the decoder put out: its stored frame index (files
// of fixed frames) or its byte in the audio part (others), and where the
// refill it came from begins in the audio part and in memory.
static unsigned long long ullDecodedIndex = 0, ullDecodedPos = 0;
static unsigned long long ullRefillPos = 0;
static const char* pcRefillStart = nullptr;
// Samples put out and counted above that the device has not taken yet:
// bytes uiOutSent to uiOutFilled of the out buffer.
static size_t uiOutSent = 0, uiOutFilled = 0;
// A stop drops what the device holds; the end of the data lets it play out.
static bool bDropQueue = false;
static bool bDraining = false;
static tDspWatch rDrainWatch;

static int mad_done_codec(void*)
{
    return -1;
}

static void device_reset(const char* pcLog, const char* pcPerror)
{
    if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_RESET, 0) != 0 && pcLog)
        logCallFailed(pcLog, pcPerror);
    uiLastOptr = 0;
    ullOptrHigh = 0;
    // the empty device takes the next samples at once
    playback_wake_in(-1);
}

static unsigned long device_byte_rate()
{
    return (unsigned long)mad_play_data.samplerate * MAD_DEVICE_SAMPLE_BYTES;
}

// Bytes the device has played since its last reset; false when it cannot tell.
static bool device_played(unsigned long long* pullBytes)
{
    count_info rInfo;
    if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_GETOPTR, &rInfo) != 0)
        return false;
    unsigned int uiBytes = (unsigned int)rInfo.bytes & 0x7FFFFFFFu;
    if (uiBytes < uiLastOptr)
        ullOptrHigh += 0x80000000ULL;
    uiLastOptr = uiBytes;
    *pullBytes = ullOptrHigh + uiBytes;
    return true;
}

// Seconds of audio up to a file position at the last frame's bit rate.
static unsigned long long seconds_of(unsigned long long ullPos)
{
    return mad_play_data.kbps ? (unsigned long long)(ullPos / (mad_play_data.kbps / 8.0)) : 0;
}

// Whole seconds of the file, 0 when no frame has told its bit rate yet.
static unsigned long long total_seconds()
{
    unsigned int uiBytesPerSecond = mad_play_data.kbps / 8;
    return uiBytesPerSecond ? mad_play_data.file_size / uiBytesPerSecond : 0;
}

static int percent_of(unsigned long long ullSeconds)
{
    unsigned long long ullTotal = total_seconds();
    return ullTotal ? (int)(ullSeconds * 100 / ullTotal) : 0;
}

static void free_marks()
{
    while (prListMark) {
        tMark* prNext = prListMark->prNext;
        delete prListMark;
        prListMark = prNext;
    }
}

static unsigned long long file_offset()
{
    return mad_play_data.ulCurrentFilepos + mad_play_data.uiStartPos;
}

static void seek_file()
{
    lseek(mad_play_data.fd, (off_t)file_offset(), SEEK_SET);
    bDropTail = true;
}

// Bytes of the MPEG audio frame whose header starts at p, and its sample
// rate; 0 when it is no header or its length cannot be told from it (free format).
static unsigned int mpeg_frame_bytes(const unsigned char* p, unsigned int* puiRate = nullptr)
{
    static const unsigned short ausKbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};         // MPEG-2 Layers II, III
    static const unsigned int auiRate[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int iVersion = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int iLayer = 4 - ((p[1] >> 1) & 3);
    int iRateIndex = (p[2] >> 2) & 3;
    int iBitrateIndex = p[2] >> 4;
    if (iVersion == 1 || iLayer == 4 || iRateIndex == 3 || iBitrateIndex == 0 || iBitrateIndex == 15)
        return 0;
    bool bMpeg1 = iVersion == 3;
    unsigned int uiRate = auiRate[iRateIndex] >> (bMpeg1 ? 0 : iVersion == 2 ? 1 : 2);
    unsigned int uiBitrate = 1000u * ausKbps[bMpeg1 ? iLayer - 1 : iLayer == 1 ? 3 : 4][iBitrateIndex];
    unsigned int uiPad = (p[2] >> 1) & 1;
    if (puiRate)
        *puiRate = uiRate;
    if (iLayer == 1)
        return (12 * uiBitrate / uiRate + uiPad) * 4;
    return (iLayer == 3 && !bMpeg1 ? 72 : 144) * uiBitrate / uiRate + uiPad;
}

// Drops the zero fill behind the frame of one stored frame of uiLen bytes at
// pcFrom, moving the frame to pcTo; returns the bytes kept. A damaged frame
// is kept whole: the decoder skips what it cannot sync to.
static unsigned int compact_frame(char* pcTo, const char* pcFrom, unsigned int uiLen)
{
    unsigned int uiKeep = uiLen;
    if (bFixedFrames && uiLen >= 4) {
        unsigned int uiFrame = mpeg_frame_bytes(reinterpret_cast<const unsigned char*>(pcFrom));
        if (uiFrame > 0 && uiFrame < uiKeep)
            uiKeep = uiFrame;
    }
    if (pcTo != pcFrom)
        memmove(pcTo, pcFrom, uiKeep);
    return uiKeep;
}

// Reads whole stored frames of a scrambled file behind the tail and
// deciphers them; -1 after a card error.
static long read_scrambled(char* pcTo, unsigned int uiLen)
{
    static char acScratch[MAD_FRAMESIZE_MAX];
    unsigned int uiSize = mad_play_data.usMP3Framelength;
    long lAvail = 0;
    for (unsigned int uiRead = 0; uiRead + uiSize <= uiLen; uiRead += uiSize) {
        ssize_t n = read(mad_play_data.fd, acScratch, uiSize);
        if (n <= 0)
            break;
        mad_play_data.ulCurrentFilepos += (unsigned long long)n;
        // A frame cut short at the end of the file: its whole blocks are deciphered all the same.
        if (n >= 8) {
            int iDone = cc_decode(acScratch, (int)n, (int)(mad_play_data.uiFrameIndex & (CC_GROUP_FRAMES - 1)));
            if (iDone < n - 7) {
                assert_lcd(
                    "\x01"
                    "CryptoCard Error");
                retval = MAD_FLOW_STOP;
                return -1;
            }
            lAvail += compact_frame(pcTo + lAvail, acScratch, (unsigned int)n);
        }
        mad_play_data.uiFrameIndex++;
        if ((unsigned int)n < uiSize)
            break;
    }
    return lAvail;
}

// Reads the next refill of a plain file behind the tail.
static long read_plain(char* pcTo, unsigned int uiLen)
{
    ssize_t n;
    do
        n = read(mad_play_data.fd, pcTo, uiLen);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    mad_play_data.ulCurrentFilepos += (unsigned long long)n;
    mad_play_data.uiFrameIndex += (unsigned int)(n / mad_play_data.usMP3Framelength);
    if (!bFixedFrames)
        return n;
    long lAvail = 0;
    for (long lAt = 0; lAt < n; lAt += mad_play_data.usMP3Framelength) {
        unsigned int uiSlot = (unsigned int)std::min<long>(mad_play_data.usMP3Framelength, n - lAt);
        lAvail += compact_frame(pcTo + lAvail, pcTo + lAt, uiSlot);
    }
    return lAvail;
}

static bool write_device(const buffer_T* prRun);

static enum mad_flow input(void* pvData, struct mad_stream* prStream)
{
    const buffer_T* prRun = static_cast<const buffer_T*>(pvData);
    def_task.cycle();
    if (prRun->uiGeneration != uiGeneration || retval == MAD_FLOW_STOP)
        return MAD_FLOW_STOP;

    // The decoder keeps nothing between refills: the frame it could not
    // finish goes in front of the next data.
    char* pcIn = rMadPlayBuffer.pcInBuffer;
    size_t uiTail = 0;
    if (prStream->buffer && !bDropTail) {
        uiTail = (size_t)(prStream->bufend - prStream->next_frame);
        if (uiTail > MAD_TAIL_MAX)
            uiTail = 0;
        memmove(pcIn, prStream->next_frame, uiTail);
    } else {
        // The first refill, or one after a seek: the next frame put out is read now.
        ullDecodedIndex = mad_play_data.uiFrameIndex;
    }
    bDropTail = false;
    ullRefillPos = mad_play_data.ulCurrentFilepos > uiTail ? mad_play_data.ulCurrentFilepos - uiTail : 0;
    pcRefillStart = pcIn;

    unsigned int uiSize = mad_play_data.usMP3Framelength;
    unsigned int uiLen = (unsigned int)rMadPlayBuffer.iInBufferLength / uiSize * uiSize;
    long lAvail = mad_play_data.bEncrypted ? read_scrambled(pcIn + uiTail, uiLen) : read_plain(pcIn + uiTail, uiLen);
    if (lAvail < 0)
        return MAD_FLOW_STOP;
    if (lAvail == 0) {
        // The end: the guard bytes let the decoder take the last frame too.
        if (bGuardGiven || uiTail == 0) {
            if (uiOutFilled != 0 && !write_device(prRun))
                return MAD_FLOW_STOP;
            retval = MAD_FLOW_STOP;
            return MAD_FLOW_STOP;
        }
        bGuardGiven = true;
        memset(pcIn + uiTail, 0, MAD_BUFFER_GUARD);
        lAvail = MAD_BUFFER_GUARD;
    } else {
        bGuardGiven = false;
    }
    mad_stream_buffer(prStream, reinterpret_cast<const unsigned char*>(pcIn), uiTail + (size_t)lAvail);
    return (enum mad_flow)retval;
}

static inline uint32_t scale(mad_fixed_t iSample)
{
    iSample += (1L << (MAD_F_FRACBITS - 16));
    iSample = std::min(std::max(iSample, -MAD_F_ONE), MAD_F_ONE - 1);
    return (uint16_t)(iSample >> (MAD_F_FRACBITS + 1 - 16));
}

// One frame in the device's format, 16-bit little-endian stereo: a word per
// sample time, left in its low half. Written so that the compiler can
// vectorise it: it runs for every sample played.
static void to_device(const mad_fixed_t* __restrict piLeft, const mad_fixed_t* __restrict piRight,
                      uint32_t* __restrict puiOut, unsigned int uiLength)
{
    for (unsigned int i = 0; i < uiLength; i++)
        puiOut[i] = scale(piLeft[i]) | scale(piRight[i]) << 16;
}

// The program goes on (keys, screen) and sleeps between its steps until
// the device has played iWaitMs, or a seek has emptied it. False when the
// playback ended meanwhile.
static bool rest_until_room(const buffer_T* prRun, int iWaitMs)
{
    playback_wake_in(iWaitMs);
    for (;;) {
        def_task.cycle();
        if (prRun->uiGeneration != uiGeneration || retval == MAD_FLOW_STOP)
            return false;
        int iWake = playback_wake_ms();
        if (iWake <= 0)
            return true;
        int iRest = playback_rest_ms(iWake);
        if (iRest > 0)
            keyboard.wait_key(iRest);
    }
}

// The samples waiting in the out buffer to the device. While it is full
// the program goes on until it has room for them; a device that takes
// nothing for long ends the playback. False when the playback ended meanwhile.
static bool write_device(const buffer_T* prRun)
{
    tDspWatch rWatch;
    bool bWatching = false;  // from the first wait on: most batches go in at once
    for (;;) {
        size_t uiLen = uiOutFilled - uiOutSent;
        int iRoom = dsp_room(mad_play_data.dsp_fd);
        ssize_t n = iRoom < 0 ? -1
                              : dsp_write_within(mad_play_data.dsp_fd, rMadPlayBuffer.pcOutBuffer + uiOutSent, uiLen,
                                                 MAD_DEVICE_SAMPLE_BYTES, iRoom);
        if (n < 0)
            n = (ssize_t)uiLen;  // the samples are lost, the playback goes on
        uiOutSent += (size_t)n;
        if (uiOutFilled - uiOutSent < MAD_DEVICE_SAMPLE_BYTES) {
            uiOutSent = uiOutFilled = 0;
            return true;
        }
        if (!bWatching) {
            dsp_watch_start(&rWatch, mad_play_data.dsp_fd);
            bWatching = true;
        } else if (dsp_watch_stalled(&rWatch, mad_play_data.dsp_fd, (size_t)n)) {
            mad_close_codec(nullptr);
            return false;
        }
        unsigned long long ullRoomLeft = iRoom > n ? (unsigned long long)(iRoom - n) : 0;
        unsigned long long ullRest = uiOutFilled - uiOutSent;
        int iWait = dsp_play_ms(ullRest > ullRoomLeft ? ullRest - ullRoomLeft : 0, device_byte_rate());
        if (!rest_until_room(prRun, iWait > 0 ? iWait : 1))
            return false;
    }
}

// Whole seconds of the file's content in bytes the device played, at whatever rate it plays.
static unsigned long long content_seconds(unsigned long long ullDeviceBytes)
{
    return ullDeviceBytes / MAD_DEVICE_SAMPLE_BYTES / uiFileRate;
}

static enum mad_flow output(void* pvData, struct mad_header const* prHeader, struct mad_pcm* prPcm)
{
    const buffer_T* prRun = static_cast<const buffer_T*>(pvData);
    def_task.cycle();
    if (prRun->uiGeneration != uiGeneration)
        return MAD_FLOW_STOP;

    if (prPcm->length != 0) {
        if (prHeader->samplerate != uiFileRate && prHeader->samplerate != 0) {
            // A file that changes its rate; a speed key's rate stays.
            uiFileRate = prHeader->samplerate;
            if (uiSampleRateSet == 0)
                uiSampleRateSet = uiFileRate;
        }
        if (uiSampleRateSet != 0) {
            // What waits was decoded for the old rate and plays at it.
            if (uiOutFilled != 0 && !write_device(prRun))
                return MAD_FLOW_STOP;
            mad_play_data.samplerate = uiSampleRateSet;
            int iRate = (int)uiSampleRateSet;
            if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_SPEED, &iRate) != 0)
                logCallFailed("SOUND_PCM_WRITE_RATE", "SOUND_PCM_WRITE_WRITE ioctl failed");
            uiSampleRateSet = 0;
        }
        unsigned int uiLength = prPcm->length > MAD_PCM_MAX ? MAD_PCM_MAX : prPcm->length;
        mad_play_data.channels = (unsigned char)(prPcm->channels > 1 ? 2 : 1);
        mad_play_data.framelength = uiLength;
        mad_play_data.kbps = (unsigned int)prHeader->bitrate;
        mad_play_data.current_pos += uiLength;
        const mad_fixed_t* piLeft = prPcm->samples[0];
        const mad_fixed_t* piRight = prPcm->channels > 1 ? prPcm->samples[1] : prPcm->samples[0];
        to_device(piLeft, piRight, reinterpret_cast<uint32_t*>(rMadPlayBuffer.pcOutBuffer + uiOutFilled), uiLength);
        uiOutFilled += (size_t)uiLength * MAD_DEVICE_SAMPLE_BYTES;
        ullDecodedIndex++;
        const struct mad_stream& rStream = prRun->prDecoder->sync->stream;
        if (pcRefillStart && rStream.next_frame)
            ullDecodedPos =
                ullRefillPos + (unsigned long long)(reinterpret_cast<const char*>(rStream.next_frame) - pcRefillStart);
        if (uiOutFilled >= (size_t)MAD_BATCH_FRAMES * MAD_PCM_MAX * MAD_DEVICE_SAMPLE_BYTES && !write_device(prRun))
            return MAD_FLOW_STOP;
    }

    unsigned long long ullBytes = 0;
    if (iFwdKey == 0 && !device_played(&ullBytes) && !bStop && !bAlmost)
        logCallFailed("SNDCTL_DSP_GETOPTR(1)", "SNDCTL_DSP_GETOPTR(1)");
    unsigned long long ullTime = content_seconds(ullBytes);
    codec_play_info.time_complete = (int)ullTime;
    codec_play_info.percent_complete = percent_of(ullTime);
    // The end of the data ends the decoding, not this estimate: it would cut
    // off the last second of a file, and any file of varying bit rate early.
    return (enum mad_flow)retval;
}

static enum mad_flow error(void*, struct mad_stream*, struct mad_frame*)
{
    return MAD_FLOW_CONTINUE;
}

static int decode(int, int iLength)
{
    fflush(stderr);
    rMadPlayBuffer.pcInBuffer = rAudioBuffer.acBuffer;
    rMadPlayBuffer.iInBufferLength = iLength;
    rMadPlayBuffer.pcOutBuffer = rAudioBuffer.acBuffer + MAD_OUT_OFFSET;
    bDropTail = false;
    bGuardGiven = false;

    struct mad_decoder rDecoder;
    buffer_T rRun = {uiGeneration, &rDecoder};
    mad_decoder_init(&rDecoder, &rRun, input, nullptr, nullptr, output, error, nullptr);
    int iResult = mad_decoder_run(&rDecoder, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&rDecoder);
    if (rRun.uiGeneration == uiGeneration && !bStop)
        mad_close_codec(&rRun);
    return iResult;
}

// Frames of a plain file begin at a sync word at or after uiStartPos; the
// file is left there. Without one the file is left at its end, so that the
// playback ends at once.
static void find_first_frame()
{
    unsigned char aucBlock[4096];
    unsigned long long ullAt = mad_play_data.uiStartPos;
    bool bLastFF = false;
    for (;;) {
        ssize_t n = pread(mad_play_data.fd, aucBlock, sizeof aucBlock, (off_t)ullAt);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            if (bLastFF && (aucBlock[i] & 0xE0) == 0xE0) {
                mad_play_data.uiStartPos = ullAt + (unsigned long long)i - 1;
                lseek(mad_play_data.fd, (off_t)mad_play_data.uiStartPos, SEEK_SET);
                return;
            }
            bLastFF = aucBlock[i] == 0xFF;
        }
        ullAt += (unsigned long long)n;
    }
    mad_play_data.uiStartPos = mad_play_data.file_size;
    lseek(mad_play_data.fd, 0, SEEK_END);
}

// The sample rate of the frame the file is positioned on; the recorder's own
// when it cannot be read there (scrambled, or no frame).
static unsigned int first_frame_rate()
{
    unsigned char aucHeader[4];
    unsigned int uiRate = MAD_DEFAULT_RATE;
    if (mad_play_data.bEncrypted ||
        pread(mad_play_data.fd, aucHeader, sizeof aucHeader, (off_t)mad_play_data.uiStartPos) !=
            (ssize_t)sizeof aucHeader ||
        mpeg_frame_bytes(aucHeader, &uiRate) == 0)
        return MAD_DEFAULT_RATE;
    return uiRate;
}

// The comment's text, or empty without it.
static std::string comment(const ID3_Tag& rTag, const char* pcDescription, bool* pbFound)
{
    char* pcText = ID3_GetComment(&rTag, pcDescription);
    *pbFound = pcText != nullptr;
    std::string sText = pcText ? pcText : "";
    ID3_FreeString(pcText);
    return sText;
}

// The card must be in the reader, be the file's card and take the PIN; the
// card device stays open for the playback. A file scrambled with a card that
// did not tell its number needs the card and its PIN only.
static int check_card(const std::string& sFileCard, const char* pcPin)
{
    if (cc_init(CARD_NODE) < 0)
        return CODEC_ERR_NO_DEVICE;
    int iResult = 0;
    char acNumber[64];
    if (!cc_cardpresent())
        iResult = CODEC_ERR_NO_CARD;
    else if (sFileCard != "Unknown" && (cc_cardnumber(acNumber, sizeof acNumber) != 1 || sFileCard != acNumber))
        iResult = CODEC_ERR_WRONG_CARD;
    else if (!pcPin || pcPin[0] == 0)
        iResult = CODEC_ERR_PIN_NEEDED;
    else if (!cc_pincheck(pcPin))
        iResult = CODEC_ERR_PIN_FAILED;
    if (iResult != 0)
        cc_close();
    return iResult;
}

// Marks: the k-th event timing frame of the tag belongs to the comment "BPOS<k>".
static void read_marks(const ID3_Tag& rTag)
{
    tMark** pprLast = &prListMark;
    unsigned int uiCount = 0;
    ID3_Tag::ConstIterator* prIter = rTag.CreateIterator();
    for (const ID3_Frame* prFrame; (prFrame = prIter->GetNext()) != nullptr;) {
        if (prFrame->GetID() != ID3FID_EVENTTIMING)
            continue;
        unsigned int uiIndex = uiCount++;
        const ID3_Field* prField = prFrame->GetField(ID3FN_DATA);
        unsigned char aucData[8] = {0};
        // Time stamp format, event type, then the frame number.
        if (!prField || prField->Get(aucData, sizeof aucData) < 6)
            continue;
        char acDescription[16];
        snprintf(acDescription, sizeof acDescription, "BPOS%u", uiIndex);
        bool bFound;
        comment(rTag, acDescription, &bFound);
        if (!bFound)
            continue;
        tMark* prMark = new tMark;
        prMark->prNext = nullptr;
        prMark->ucID = (unsigned char)uiIndex;
        prMark->uilLocation = (unsigned long)aucData[2] << 24 | (unsigned long)aucData[3] << 16 |
                              (unsigned long)aucData[4] << 8 | aucData[5];
        *pprLast = prMark;
        pprLast = &prMark->prNext;
    }
    // The library's iterator has no virtual destructor and only plain list
    // positions: its memory is given back without a destructor call of the
    // wrong size.
    ::operator delete(static_cast<void*>(prIter));
}

// Tag: scrambling, frame size, marks. 0, or a card result.
static int read_tag(const char* pcFile, const char* pcPin)
{
    ID3_Tag rTag;
    size_t uiTagSize = 0;
    bool bTag = id3_read_tag(mad_play_data.fd, &rTag, &uiTagSize, pcFile, ID3_READ_PLAY) == 1;
    mad_play_data.uiStartPos = uiTagSize;
    if (!bTag)
        return 0;

    bool bFound;
    std::string sCard = comment(rTag, "Encrypted", &bFound);
    if (bFound) {
        mad_play_data.bEncrypted = 1;
        int iResult = check_card(sCard, pcPin);
        if (iResult != 0)
            return iResult;
    }
    std::string sSize = comment(rTag, "FRAMESIZE", &bFound);
    char* pcEnd = nullptr;
    long lSize = bFound ? strtol(sSize.c_str(), &pcEnd, 10) : 0;
    if (bFound && (pcEnd == sSize.c_str() || lSize < MAD_FRAMESIZE_MIN || lSize > MAD_FRAMESIZE_MAX)) {
        syslog(LOG_ERR, "ERR: frame size %s of %s out of range", sSize.c_str(), logEscaped(pcFile).c_str());
        bFound = false;
    }
    if (bFound) {
        mad_play_data.usMP3Framelength = (unsigned short)lSize;
        bFixedFrames = true;
    } else {
        // Frames of any size, found by their sync word.
        mad_play_data.bEncrypted = 0;
    }
    read_marks(rTag);
    return 0;
}

// What the player's set-up says, request by request.
static const tDspTexts kPlayTexts = {
    {nullptr, nullptr},
    {"SETFMT", "SETFMT Failed"},
    {"FMT", "FMT Not set!"},
    {"SOUND_PCM_WRITE_BITS", "SOUND_PCM_WRITE_BITS ioctl failed"},
    {nullptr, nullptr},
    {"SOUND_PCM_WRITE_CHANNELS", "SOUND_PCM_WRITE_CHANNELS ioctl failed"},
    {nullptr, nullptr},
    {"SOUND_PCM_WRITE_RATE", "SOUND_PCM_WRITE_WRITE ioctl failed"},
    {"SOUND_PCM_READ_RATE", "SOUND_PCM_READ_RATE ioctl failed"},
    EINVAL,
};

static void setup_device(unsigned int uiRate)
{
    mad_play_data.dsp_fd = dsp_fd;
    mad_play_data.channels = 2;
    mad_play_data.bits = 16;
    uiFileRate = uiRate;
    mad_play_data.samplerate = uiRate;
    // The device keeps a rate it plays already; other answers are taken as they come.
    tDspFormat rFormat = {
        false, AFMT_S16_LE, mad_play_data.bits, mad_play_data.channels, (int)uiRate, DSP_RATE_IF_OTHER, false, 0};
    dsp_setup(dsp_fd, &rFormat, &kPlayTexts);
    uiLastOptr = 0;
    ullOptrHigh = 0;
}

static void bind_keys()
{
    transport_key.stp_handler = mad_close_codec;
    transport_key.pse_handler = mad_pause_key_handler;
    transport_key.rev_handler = mad_rev_key_handler;
    transport_key.fwd_handler = mad_fwd_key_handler;
    transport_key.ffd_handler = mad_ffd_key_handler;
    codec_play_info.codec_stop = mad_close_codec;
    codec_play_info.codec_pos = mad_play_pos;
}

long mad_init_codec(void* pFile, void* pcPin)
{
    const char* pcFile = static_cast<const char*>(pFile);
    mad_play_data.uiStartPos = 0;
    uiStopAdd = 0;
    iFwdKey = 5;
    retval = 0;
    bStop = 0;
    mad_play_data.uiAdjustIndex = 8;
    if (codec_play_info.codec_stop) {
        // A start while another playback runs ends that one; this file plays
        // and the other's decoder, further up the stack, stops.
        codec_play_info.codec_stop(nullptr);
        codec_play_info.codec_stop = nullptr;
        retval = MAD_FLOW_STOP;
        mad_run_codec(nullptr);
        retval = 0;
        bStop = 0;
        playmode = PLAYMODE_PLAYING;
    }
    uiGeneration++;
    free_marks();
    mad_play_data.bEncrypted = 0;
    mad_play_data.usMP3Framelength = MAD_DEFAULT_FRAMESIZE;
    bFixedFrames = false;

    // A FIFO put in place of a recording must not hang the device.
    int fd = shared_file_open(pcFile, 0, 0);
    struct stat rStat;
    if (fd >= 0 && fstat(fd, &rStat) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        logCallFailed("open source file failed", "open source file failed:");
        return CODEC_ERR_NO_DEVICE;
    }
    mad_play_data.fd = fd;
    mad_play_data.file_size = (unsigned long long)rStat.st_size;
    int iResult = read_tag(pcFile, static_cast<const char*>(pcPin));
    if (iResult != 0) {
        close(fd);
        mad_play_data.fd = -1;
        return iResult;
    }

    mad_play_data.ulCurrentFilepos = 0;
    mad_play_data.ulAdd = 0;
    lseek(fd, (off_t)mad_play_data.uiStartPos, SEEK_SET);
    if (!mad_play_data.bEncrypted)
        find_first_frame();

    setup_device(first_frame_rate());
    bind_keys();

    mad_play_data.uiFrameIndex = 0;
    if (playmode == PLAYMODE_PLAY_PAUSED && sPausedFile == pcFile) {
        playmode = PLAYMODE_PLAYING;
        mad_play_data.ulCurrentFilepos = mad_play_data.usMP3Framelength * ulPausePos;
        mad_play_data.uiFrameIndex = (unsigned int)ulPausePos;
        lseek(fd, (off_t)file_offset(), SEEK_SET);
        mad_play_data.ulAdd = seconds_of(mad_play_data.ulCurrentFilepos);
    } else {
        playmode = PLAYMODE_PLAYING;
        usPlayState = 4;
    }
    sPlayingFile = pcFile;
    sPausedFile.clear();
    bDropQueue = false;
    bDraining = false;
    playback_wake_in(-1);
    ullDecodedIndex = mad_play_data.uiFrameIndex;
    ullDecodedPos = mad_play_data.ulCurrentFilepos;
    pcRefillStart = nullptr;
    uiOutSent = uiOutFilled = 0;

    unsigned int uiMine = uiGeneration;
    decode(fd, mad_play_data.usMP3Framelength * MAD_REFILL_FRAMES);
    // Ended already, or replaced by a newer start: nothing is left to drain here.
    if (uiMine != uiGeneration)
        return codec_task_result(mad_done_codec);
    return codec_task_result(mad_run_codec);
}

int mad_run_codec(void*)
{
    int iQueued = 0;
    if (mad_play_data.dsp_fd >= 0) {
        if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued) != 0) {
            logCallFailed("SNDCTL_DSP_GETODELAY(2)", "SNDCTL_DSP_GETODELAY");
            iQueued = 0;
        }
        if (iQueued < (int)uiStopAdd)
            bAlmost = bStop = 1;
        if (iQueued <= 8000 && usPlayState == 1 && mad_play_data.ulCurrentFilepos >= mad_play_data.file_size)
            bAlmost = bStop = 1;
        usPlayState = 1;
    }
    if (retval != MAD_FLOW_STOP)
        return 0;
    if (!bDropQueue && iQueued > 0 && mad_play_data.dsp_fd >= 0) {
        // The end of the data: what is queued is heard before the close,
        // unless the device has stopped playing.
        if (!bDraining)
            dsp_watch_start(&rDrainWatch, mad_play_data.dsp_fd);
        bDraining = true;
        if (!dsp_watch_stalled(&rDrainWatch, mad_play_data.dsp_fd, 0)) {
            playback_wake_in(dsp_play_ms((unsigned long long)iQueued, device_byte_rate()));
            return 0;
        }
    } else if (iQueued != 0 && !bStop) {
        playback_wake_in(dsp_play_ms((unsigned long long)iQueued, device_byte_rate()));
        return 0;
    }

    device_reset(nullptr, nullptr);
    if (mad_play_data.dsp_fd >= 0) {
        close(mad_play_data.fd);
        mad_play_data.fd = -1;
        mad_play_data.dsp_fd = -1;
        uiGeneration++;
        if (playmode != PLAYMODE_PLAY_PAUSED) {
            mad_play_data.current_pos = 0;
            codec_play_info.percent_complete = 0;
        }
        bAlmost = 0;
        transport_key.rev_handler = nullptr;
        transport_key.fwd_handler = nullptr;
        transport_key.pse_handler = play_latest_recording;
        transport_key.stp_handler = nullptr;
        codec_play_info.codec_stop = nullptr;
        mute_state = 1;
        if (playmode != PLAYMODE_PLAY_PAUSED) {
            if (rPlayInfo.ePlayType == PT_LIST && playmode != PLAYMODE_IDLE) {
                playmode = PLAYMODE_IDLE;
                if (transport_key.ffd_handler && file_offset() >= mad_play_data.file_size) {
                    transport_key.ffd_handler(nullptr);
                    usPlayState = 0;
                } else {
                    playback_end_show(END_SHOWS_HOME);
                    transport_key.ffd_handler = nullptr;
                }
            } else if (rPlayInfo.ePlayType == PT_DB) {
                playmode = PLAYMODE_IDLE;
                transport_key.ffd_handler = nullptr;
                if (bPausing)
                    playback_end_show(END_SHOWS_HOME);
                else
                    playback_end_show(END_SHOWS_BROWSER);
            } else {
                playmode = PLAYMODE_IDLE;
                transport_key.ffd_handler = nullptr;
                playback_end_show(END_SHOWS_HOME);
            }
        }
    }
    return -1;
}

int mad_close_codec(void* pArg)
{
    if (playmode == PLAYMODE_PLAY_PAUSED && pArg == nullptr) {
        playmode = PLAYMODE_IDLE;
        sPausedFile.clear();
        return MAD_FLOW_STOP;
    }
    cc_close();
    retval = MAD_FLOW_STOP;
    if (pArg == nullptr) {
        bStop = 1;
        bDropQueue = true;
        playmode = PLAYMODE_IDLE;
    }
    mad_run_codec(nullptr);
    return MAD_FLOW_STOP;
}

int mad_play_pos(int* piPercent, int* piSeconds)
{
    rTimerKey.run();
    if (retval == MAD_FLOW_STOP && uiStopAdd == 0 && mad_play_data.dsp_fd >= 0) {
        // Silence behind the last frame, and a reserve that lets the drain end
        // before the device runs dry.
        unsigned int uiLength = mad_play_data.framelength ? mad_play_data.framelength : MAD_PCM_MAX;
        if (uiLength > MAD_PCM_MAX)
            uiLength = MAD_PCM_MAX;
        uiStopAdd = 16 * uiLength;
        memset(rMadPlayBuffer.pcOutBuffer, 0, (size_t)uiLength * MAD_DEVICE_SAMPLE_BYTES);
        // What the device takes now: it is silence.
        dsp_write_ready(mad_play_data.dsp_fd, rMadPlayBuffer.pcOutBuffer, (size_t)uiLength * MAD_DEVICE_SAMPLE_BYTES,
                        MAD_DEVICE_SAMPLE_BYTES);
    }
    if (playmode == PLAYMODE_PLAYING) {
        unsigned long long ullBytes = 0;
        if (iFwdKey != 0)
            iFwdKey--;
        else if (mad_play_data.dsp_fd >= 0 && !device_played(&ullBytes) && !bAlmost)
            logCallFailed("SNDCTL_DSP_GETOPTR(2)", "SNDCTL_DSP_GETOPTR");
        unsigned long long ullSeconds = content_seconds(ullBytes) + mad_play_data.ulAdd;
        // While the end plays out the time still goes on.
        *piSeconds = (int)ullSeconds;
        if (bAlmost) {
            *piPercent = 100;
            bStop = 1;
        } else {
            *piPercent = percent_of(ullSeconds);
            if (*piPercent > 99)
                mad_run_codec(nullptr);
        }
    } else if (playmode == PLAYMODE_PLAY_PAUSED) {
        *piPercent = iPsPerc;
        *piSeconds = iPsTime;
    }
    return 0;
}

// The stored frame being heard: what the decoder put out less what waits in
// the device, rounded so that nothing heard is passed over.
static unsigned long long heard_frame(unsigned long long ullQueued)
{
    // Frames counted whose samples still wait for the device are not heard either.
    ullQueued += uiOutFilled - uiOutSent;
    unsigned long long ullSamples = ullQueued / MAD_DEVICE_SAMPLE_BYTES;
    if (bFixedFrames) {
        unsigned int uiLength = mad_play_data.framelength ? mad_play_data.framelength : MAD_PCM_MAX;
        unsigned long long ullFrames = (ullSamples + uiLength - 1) / uiLength;
        return ullDecodedIndex > ullFrames ? ullDecodedIndex - ullFrames : 0;
    }
    // Frames of any size: the stored bytes of the queued sound at the file's bit rate.
    unsigned long long ullBytes = (ullSamples * (mad_play_data.kbps / 8) + uiFileRate - 1) / uiFileRate;
    return (ullDecodedPos > ullBytes ? ullDecodedPos - ullBytes : 0) / mad_play_data.usMP3Framelength;
}

static unsigned long long queued_bytes(const char* pcLog)
{
    int iQueued = 0;
    if (mad_play_data.dsp_fd < 0)
        return 0;
    if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued) != 0) {
        logCallFailed(pcLog, "SNDCTL_DSP_GETODELAY");
        return 0;
    }
    return iQueued > 0 ? (unsigned long long)iQueued : 0;
}

// The first frame of the scrambling group a frame lies in: the card
// deciphers a group only from its start.
static unsigned long long group_start(unsigned long long ullFrame)
{
    return mad_play_data.bEncrypted ? ullFrame - ullFrame % CC_GROUP_FRAMES : ullFrame;
}

int mad_pause_key_handler(void*)
{
    usPlayState = 2;
    if (mad_play_data.dsp_fd < 0)
        return 0;
    int iQueued = 0;
    // An empty device pauses too: the first frames are still being decoded,
    // or the decoder fell behind; what is heard is then what was sent.
    if (ioctl(mad_play_data.dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued) != 0)
        logCallFailed("SNDCTL_DSP_GETODELAY", "SNDCTL_DSP_GETODELAY");
    if (iQueued < 0)
        iQueued = 0;
    mad_play_pos(&iPsPerc, &iPsTime);
    ulPausePos = mad_play_data.framelength != 0 ? group_start(heard_frame((unsigned long long)iQueued)) : 0;
    std::string sFile = sPlayingFile;
    bPausing = true;
    mad_close_codec(nullptr);
    bPausing = false;
    playmode = PLAYMODE_PLAY_PAUSED;
    sPausedFile = sFile;
    return 0;
}

static unsigned long long seek_step()
{
    return (unsigned long long)mad_play_data.usMP3Framelength * MAD_REFILL_FRAMES * mad_play_data.uiAdjustIndex;
}

int mad_fwd_key_handler(void*)
{
    iFwdKey = 5;
    rTimerKey.reset(2);
    device_reset("SNDCTL_DSP_RESET1", "SNDCTL_DSP_RESET1");
    unsigned long long ullStep = seek_step();
    if (mad_play_data.ulCurrentFilepos + ullStep < mad_play_data.file_size) {
        mad_play_data.ulCurrentFilepos += ullStep;
        unsigned long long ullSeconds = seconds_of(mad_play_data.ulCurrentFilepos);
        mad_play_data.ulAdd = ullSeconds > 3 ? ullSeconds - 3 : 0;
        mad_play_data.uiFrameIndex = (unsigned int)(mad_play_data.ulCurrentFilepos / mad_play_data.usMP3Framelength);
        usPlayState = 4;
    } else {
        mad_play_data.ulAdd = 0;
        mad_play_data.ulCurrentFilepos = mad_play_data.file_size;
    }
    if (mad_play_data.uiAdjustIndex != 0) {
        if (mad_play_data.uiAdjustIndex <= 31)
            mad_play_data.uiAdjustIndex *= 2;
        rTimerKey.reset(1);
    }
    seek_file();
    return 0;
}

int mad_keytimeout(void*)
{
    mad_play_data.uiAdjustIndex = 8;
    return 0;
}

int mad_rev_key_handler(void*)
{
    rTimerKey.reset(2);
    device_reset("SNDCTL_DSP_RESET2", "SNDCTL_DSP_RESET2");
    unsigned long long ullStep = seek_step(), ullTarget = 0;
    if (mad_play_data.ulCurrentFilepos > ullStep) {
        unsigned long long ullGroup = (mad_play_data.ulCurrentFilepos - ullStep) / mad_play_data.usMP3Framelength;
        ullGroup -= ullGroup % MAD_REFILL_FRAMES;
        // A few frames before the group, so that its start is heard; a
        // scrambled file can only start at a group.
        ullTarget = mad_play_data.bEncrypted ? ullGroup : ullGroup > 2 ? ullGroup - 3 : 0;
    }
    mad_play_data.ulCurrentFilepos = ullTarget * mad_play_data.usMP3Framelength;
    mad_play_data.uiFrameIndex = (unsigned int)ullTarget;
    mad_play_data.ulAdd = seconds_of(mad_play_data.ulCurrentFilepos);
    seek_file();
    iFwdKey = 5;
    return 0;
}

int mad_ffd_key_handler(void*)
{
    if (prListMark) {
        unsigned long long ullHeard = heard_frame(queued_bytes("SNDCTL_DSP_GETODELAY"));
        const tMark* prMark = prListMark;
        while (prMark && prMark->uilLocation < ullHeard)
            prMark = prMark->prNext;
        if (prMark) {
            device_reset("SNDCTL_DSP_RESET1", "SNDCTL_DSP_RESET1");
            mad_play_data.uiFrameIndex = (unsigned int)group_start(prMark->uilLocation);
            mad_play_data.ulCurrentFilepos =
                (unsigned long long)mad_play_data.uiFrameIndex * mad_play_data.usMP3Framelength;
            mad_play_data.ulAdd = seconds_of(mad_play_data.ulCurrentFilepos);
            seek_file();
            return 0;
        }
    }
    transport_key.ffd_handler = nullptr;
    switch (rPlayInfo.ePlayType) {
    case PT_DB:
        if (codec_play_info.codec_stop)
            codec_play_info.codec_stop(nullptr);
        codec_play_info.codec_stop = nullptr;
        retval = MAD_FLOW_STOP;
        mad_run_codec(nullptr);
        stop_playback(nullptr);
        transport_key.ffd_handler = nullptr;
        playback_end_show(END_PLAYS_BROWSER_NEXT);
        break;
    case PT_LIST: do_play_next(nullptr); break;
    case PT_DIRECT:
        mad_play_data.uiAdjustIndex = 80;
        mad_fwd_key_handler(nullptr);
        mad_play_data.uiAdjustIndex = 8;
        break;
    default: break;
    }
    return 0;
}

int mad_handle_key(char c)
{
    // Before any compressed playback the rate is not known yet: the normal one.
    unsigned int uiRate = mad_play_data.samplerate ? mad_play_data.samplerate : 44100;
    switch (c) {
    case '4': uiSampleRateSet = uiRate > 9000 ? uiRate - 1000 : 8000; break;
    case '6': uiSampleRateSet = uiRate <= 46999 ? uiRate + 1000 : 48000; break;
    case '5': uiSampleRateSet = uiFileRate; break;
    default: uiSampleRateSet = 0; break;
    }
    return 0;
}
