// WAV playback: the file's chunks, the device's format, and writes that never wait on the device.
#include "wav_play.h"

#include <errno.h>
#include <linux/soundcard.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "codec.h"
#include "dsp_write.h"
#include "keymap.h"
#include "main.h"
#include "playmode.h"
#include "shared_file.h"

wav_play_data_T wav_play_data = {-1, -1, 0, WAV_DATA_START, 0, 0, 0, WAV_DATA_START, WAV_DATA_START};

// Sound goes to the device in blocks, written only once it has room for
// them: the program never waits on the device. A visit writes one block and
// what the device has played since the last write, so that the player can
// sleep until half the device's buffer is free and fill it again at once.
static const size_t kBlock = 4096;
static const size_t kMaxBlocks = 16;
static const unsigned long long kForwardBytes = 204800;
static const unsigned long long kRewindBytes = 1400000;
// The rates the device plays; one it answers otherwise would play at the wrong speed.
static const unsigned long kRateMin = 8000;
static const unsigned long kRateMax = 48000;
static const unsigned int kRateSlackPercent = 2;
// Above any rate a PCM writer uses; keeps a bit rate within an int.
static const unsigned long kRateLimit = 1000000;
// A file whose `data` chunk lies behind more chunks than this is refused.
static const int kMaxChunks = 64;
static const unsigned int kFormatPcm = 1;
static const unsigned int kFormatExtensible = 0xFFFE;
// The PCM sub-format of the extensible format, after its 16-bit code.
static const unsigned char kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A pause position belongs to the file that was paused.
static std::string sPausedFile;
static std::string sPlayingFile;
static tDspWatch rWatch;
// The device's room just after the last write; -1 when not known.
static int iRoomWritten = -1;

static unsigned int le16(const unsigned char* p)
{
    return (unsigned int)p[0] | (unsigned int)p[1] << 8;
}

static unsigned long le32(const unsigned char* p)
{
    return (unsigned long)le16(p) | (unsigned long)le16(p + 2) << 16;
}

// Bytes of one frame (a sample of every channel) in the file and on the
// device, which takes 8 or 16 bits.
static unsigned int file_frame_bytes()
{
    return wav_play_data.channels * (wav_play_data.bits / 8u);
}

static unsigned int device_frame_bytes()
{
    return wav_play_data.channels * (wav_play_data.bits == 8 ? 1u : 2u);
}

static void drop_queue()
{
    if (ioctl(wav_play_data.dsp_fd, SNDCTL_DSP_RESET, 0) < 0)
        perror("SNDCTL_DSP_RESET");
    // the empty device wants its next block at once
    playback_wake_in(-1);
}

static unsigned long device_byte_rate()
{
    return (unsigned long)wav_play_data.samplerate * device_frame_bytes();
}

// Blocks of this visit: one, and those the device has played since the
// last write, which is the room it has gained since.
static size_t visit_blocks(int iRoom)
{
    size_t uiBlocks = 1;
    if (iRoomWritten >= 0 && iRoom > iRoomWritten)
        uiBlocks += (size_t)(iRoom - iRoomWritten) / kBlock;
    return uiBlocks < kMaxBlocks ? uiBlocks : kMaxBlocks;
}

static void seek_to_current()
{
    if (lseek(wav_play_data.fd, (off_t)wav_play_data.current_pos, SEEK_SET) < 0)
        codec_play_info.bEnd = true;
}

// Less than a frame of audio is left.
static bool at_end()
{
    return wav_play_data.current_pos + file_frame_bytes() > wav_play_data.data_end;
}

// The next file byte not yet heard: the read position less what the device still holds.
static unsigned long long heard_pos()
{
    unsigned long long ullQueued = (unsigned long long)dsp_queued(wav_play_data.dsp_fd);
    ullQueued = ullQueued / device_frame_bytes() * file_frame_bytes();
    if (wav_play_data.current_pos < wav_play_data.data_start + ullQueued)
        return wav_play_data.data_start;
    return wav_play_data.current_pos - ullQueued;
}

// The body of a `fmt ` chunk (up to 40 bytes, zeros behind a shorter one):
// PCM, or extensible with PCM, of one or two channels at 8, 16, 24 or 32
// bits. Takes its values when it is.
static bool format_known(const unsigned char* p, unsigned long ulLen, tWavFormat* prFormat)
{
    unsigned int uiTag = le16(p);
    unsigned int uiChannels = le16(p + 2);
    unsigned long ulRate = le32(p + 4);
    unsigned int uiAlign = le16(p + 12);
    unsigned int uiBits = le16(p + 14);
    if (uiTag == kFormatExtensible) {
        if (ulLen < 40 || le16(p + 16) < 22 || le16(p + 18) > uiBits || le16(p + 24) != kFormatPcm ||
            memcmp(p + 26, kPcmGuidTail, sizeof kPcmGuidTail) != 0)
            return false;
    } else if (uiTag != kFormatPcm) {
        return false;
    }
    if (uiChannels < 1 || uiChannels > 2 || (uiBits != 8 && uiBits != 16 && uiBits != 24 && uiBits != 32))
        return false;
    if (uiAlign != uiChannels * uiBits / 8 || ulRate == 0 || ulRate > kRateLimit)
        return false;
    prFormat->ucChannels = (unsigned char)uiChannels;
    prFormat->ucBits = (unsigned char)uiBits;
    prFormat->uiRate = (unsigned int)ulRate;
    return true;
}

int wav_read_format(int fd, unsigned long long ullFileSize, tWavFormat* prFormat)
{
    unsigned char auc[40];
    if (pread(fd, auc, 12, 0) != 12 || memcmp(auc, "RIFF", 4) != 0 || memcmp(auc + 8, "WAVE", 4) != 0)
        return -1;
    bool bFormat = false;
    unsigned long long ullAt = 12;
    for (int i = 0; i < kMaxChunks && ullAt + 8 <= ullFileSize; i++) {
        if (pread(fd, auc, 8, (off_t)ullAt) != 8)
            return -1;
        unsigned long long ullSize = le32(auc + 4);
        unsigned long long ullBody = ullAt + 8;
        if (memcmp(auc, "fmt ", 4) == 0) {
            unsigned long ulWant = ullSize < sizeof auc ? (unsigned long)ullSize : sizeof auc;
            memset(auc, 0, sizeof auc);
            if (ullSize < 16 || pread(fd, auc, ulWant, (off_t)ullBody) != (ssize_t)ulWant ||
                !format_known(auc, ulWant, prFormat))
                return -1;
            bFormat = true;
        } else if (memcmp(auc, "data", 4) == 0) {
            if (!bFormat)
                return -1;
            // Writers that cannot go back to the header leave 0 or the
            // largest size: the audio runs to the end of the file.
            unsigned long long ullEnd = ullSize == 0 || ullSize == 0xFFFFFFFFULL ? ullFileSize : ullBody + ullSize;
            prFormat->ullDataStart = ullBody;
            prFormat->ullDataEnd = ullEnd < ullFileSize ? ullEnd : ullFileSize;
            // A header without a whole frame of audio is no sound.
            unsigned long long ullFrame = prFormat->ucChannels * (prFormat->ucBits / 8u);
            return prFormat->ullDataEnd >= ullBody + ullFrame ? 0 : -1;
        }
        ullAt = ullBody + ullSize + (ullSize & 1);
    }
    return -1;
}

// The file's format when the device plays it: 0, or -1.
static int read_header(int fd)
{
    tWavFormat rFormat;
    if (wav_read_format(fd, wav_play_data.file_size, &rFormat) != 0 || rFormat.uiRate < kRateMin ||
        rFormat.uiRate > kRateMax)
        return -1;
    wav_play_data.channels = rFormat.ucChannels;
    wav_play_data.bits = rFormat.ucBits;
    wav_play_data.samplerate = rFormat.uiRate;
    wav_play_data.data_start = rFormat.ullDataStart;
    wav_play_data.data_end = rFormat.ullDataEnd;
    return 0;
}

// What the player's set-up says: stderr only.
static const tDspTexts kPlayTexts = {
    {nullptr, nullptr},        {nullptr, "SETFMT Failed"},
    {nullptr, "FMT Not set!"}, {nullptr, "SOUND_PCM_WRITE_BITS ioctl failed"},
    {nullptr, nullptr},        {nullptr, "SOUND_PCM_WRITE_CHANNELS ioctl failed"},
    {nullptr, nullptr},        {nullptr, "SOUND_PCM_WRITE_WRITE ioctl failed"},
    {nullptr, nullptr},        0,
};

// Sets the device to the file's format: 0, or -1 when it answers another
// width, channel count or rate. A request that fails is reported and the
// playback goes on.
static int setup_device()
{
    tDspFormat rFormat = {false,
                          AFMT_S16_LE,
                          wav_play_data.bits == 8 ? AFMT_U8 : AFMT_S16_LE,
                          wav_play_data.channels,
                          (int)wav_play_data.samplerate,
                          DSP_RATE_SET,
                          true,
                          kRateSlackPercent};
    return dsp_setup(dsp_fd, &rFormat, &kPlayTexts);
}

// Samples of 24 and 32 bits keep their upper 16, in place.
static void to_device(char* pcData, size_t uiFrames)
{
    size_t uiFileBytes = wav_play_data.bits / 8u;
    if (uiFileBytes <= 2)
        return;
    size_t uiSamples = uiFrames * wav_play_data.channels;
    for (size_t i = 0; i < uiSamples; i++) {
        pcData[2 * i] = pcData[i * uiFileBytes + uiFileBytes - 2];
        pcData[2 * i + 1] = pcData[i * uiFileBytes + uiFileBytes - 1];
    }
}

long wav_init_codec(void* pFile, void*)
{
    if (codec_play_info.codec_stop != nullptr) {
        int (*pfStop)(void*) = codec_play_info.codec_stop;
        codec_play_info.codec_stop = nullptr;
        pfStop(nullptr);
    }
    const char* pcFile = static_cast<const char*>(pFile);
    int fd = shared_file_open(pcFile, 0, 0);
    if (fd < 0) {
        int iErr = errno;
        perror("open source file failed:");
        return iErr == EINVAL ? CODEC_ERR_BAD_FILE : CODEC_ERR_NO_DEVICE;
    }
    struct stat rStat;
    wav_play_data.file_size = fstat(fd, &rStat) == 0 ? (unsigned long long)rStat.st_size : 0;
    if (dsp_fd < 0) {
        perror("open dsp failed:");
        close(fd);
        return CODEC_ERR_NO_DEVICE;
    }
    if (read_header(fd) != 0 || setup_device() != 0) {
        fprintf(stderr, "%s: no audio that the device plays\n", pcFile);
        close(fd);
        return CODEC_ERR_BAD_FILE;
    }
    wav_play_data.fd = fd;
    wav_play_data.dsp_fd = dsp_fd;

    codec_play_info.bEnd = false;
    if (playmode != PLAYMODE_PLAY_PAUSED || sPausedFile != pcFile)
        wav_play_data.current_pos = wav_play_data.data_start;
    seek_to_current();
    sPausedFile.clear();
    sPlayingFile = pcFile;
    dsp_watch_start(&rWatch, dsp_fd);
    playback_wake_in(-1);
    iRoomWritten = -1;

    playmode = PLAYMODE_PLAYING;
    transport_key.stp_handler = wav_close_codec;
    transport_key.pse_handler = wav_play_pause;
    transport_key.rev_handler = wav_rev_key_handler;
    transport_key.fwd_handler = wav_fwd_key_handler;
    codec_play_info.codec_stop = wav_close_codec;
    codec_play_info.codec_pos = wav_play_pos;
    return codec_task_result(wav_run_codec);
}

// The end of the audio: the device plays out what it holds.
static void begin_end()
{
    codec_play_info.bEnd = true;
    ioctl(wav_play_data.dsp_fd, SNDCTL_DSP_POST, 0);
}

int wav_run_codec(void*)
{
    if (wav_play_data.fd < 0 || wav_play_data.dsp_fd < 0)
        return -1;
    if (codec_play_info.bEnd) {
        int iQueued = dsp_queued(wav_play_data.dsp_fd);
        if (iQueued == 0 || dsp_watch_stalled(&rWatch, wav_play_data.dsp_fd, 0))
            wav_close_codec(nullptr);
        else
            playback_wake_in(dsp_play_ms((unsigned long long)iQueued, device_byte_rate()));
        return 0;
    }
    if (at_end()) {
        begin_end();
        return 0;
    }
    unsigned long long ullLeft = (wav_play_data.data_end - wav_play_data.current_pos) / file_frame_bytes();
    size_t uiBlockFrames = kBlock / device_frame_bytes();
    size_t uiTaken = 0;
    int iRing = 0;
    int iRoom = dsp_room(wav_play_data.dsp_fd, &iRing);
    size_t uiFrames = visit_blocks(iRoom) * uiBlockFrames;
    // whole blocks of the room, and a block at least
    size_t uiRoomFrames = iRoom > 0 ? (size_t)iRoom / device_frame_bytes() / uiBlockFrames * uiBlockFrames : 0;
    if (uiFrames > uiRoomFrames)
        uiFrames = std::max(uiRoomFrames, uiBlockFrames);
    if (ullLeft < uiFrames)
        uiFrames = (size_t)ullLeft;
    if (iRoom >= (int)(uiFrames * device_frame_bytes())) {
        ssize_t iGot = read(wav_play_data.fd, rAudioBuffer.acBuffer, uiFrames * file_frame_bytes());
        if (iGot < (ssize_t)file_frame_bytes()) {
            begin_end();
            return 0;
        }
        uiFrames = (size_t)iGot / file_frame_bytes();
        to_device(rAudioBuffer.acBuffer, uiFrames);
        ssize_t iDone = dsp_write_within(wav_play_data.dsp_fd, rAudioBuffer.acBuffer, uiFrames * device_frame_bytes(),
                                         device_frame_bytes(), iRoom);
        if (iDone < 0)
            perror("write dsp failed:");
        else
            uiTaken = (size_t)iDone;
        if (uiTaken > 0)
            iRoom = iRoomWritten = dsp_room(wav_play_data.dsp_fd);
        wav_play_data.current_pos += uiTaken / device_frame_bytes() * file_frame_bytes();
        if ((ssize_t)(uiTaken / device_frame_bytes() * file_frame_bytes()) != iGot)
            seek_to_current();
    }
    if (dsp_watch_stalled(&rWatch, wav_play_data.dsp_fd, uiTaken)) {
        wav_close_codec(nullptr);
        return 0;
    }
    // The next visit once half the device's buffer, and a block at least,
    // is free: by then it has played what this one found missing.
    unsigned long long ullWant = uiBlockFrames * device_frame_bytes();
    if ((unsigned long long)iRing / 2 > ullWant)
        ullWant = (unsigned long long)iRing / 2;
    unsigned long long ullRoom = iRoom > 0 ? (unsigned long long)iRoom : 0;
    playback_wake_in(dsp_play_ms(ullRoom < ullWant ? ullWant - ullRoom : 0, device_byte_rate()));
    return (int)uiTaken;
}

int wav_close_codec(void* pArg)
{
    if (pArg != nullptr)
        return 0;
    if (wav_play_data.dsp_fd >= 0)
        drop_queue();
    if (wav_play_data.fd >= 0)
        close(wav_play_data.fd);
    wav_play_data.fd = -1;
    wav_play_data.dsp_fd = -1;
    playback_wake_in(-1);

    codec_play_info.codec_stop = nullptr;
    transport_key.pse_handler = play_latest_recording;
    transport_key.stp_handler = nullptr;
    transport_key.rev_handler = nullptr;
    transport_key.fwd_handler = nullptr;
    mute_state = 1;
    if (playmode == PLAYMODE_PLAY_PAUSED)
        return 0;

    playmode = PLAYMODE_IDLE;
    if (rPlayInfo.ePlayType == PT_LIST) {
        if (transport_key.ffd_handler != nullptr && at_end())
            transport_key.ffd_handler(nullptr);
        else
            playback_end_show(END_SHOWS_HOME);
    } else if (rPlayInfo.ePlayType == PT_DB) {
        playback_end_show(END_SHOWS_BROWSER);
    } else {
        wav_play_data.current_pos = 0;
        codec_play_info.percent_complete = 0;
        playback_end_show(END_SHOWS_HOME);
    }
    return 0;
}

int wav_play_pos(int* piPercent, int* piSeconds)
{
    // A pause closes the file; the position it holds is the one shown.
    bool bHeld = wav_play_data.dsp_fd < 0;
    if (bHeld && playmode != PLAYMODE_PLAY_PAUSED)
        return 0;
    unsigned long long ullRate = (unsigned long long)file_frame_bytes() * wav_play_data.samplerate;
    unsigned long long ullLength = wav_play_data.data_end - wav_play_data.data_start;
    unsigned long long ullHeard = bHeld ? wav_play_data.current_pos : heard_pos();
    // A fast forward past the end reads there until the end is seen: the
    // position shown stays at the end of the audio.
    unsigned long long ullDone = std::min(ullHeard - wav_play_data.data_start, ullLength);
    int iSeconds = ullRate == 0 ? 0 : (int)(ullDone / ullRate);
    int iPercent = 0;
    if (ullLength > 0)
        iPercent = ullDone >= ullLength ? 100 : (int)(ullDone * 100 / ullLength);
    codec_play_info.percent_complete = iPercent;
    codec_play_info.time_complete = iSeconds;
    if (piPercent != nullptr)
        *piPercent = iPercent;
    if (piSeconds != nullptr)
        *piSeconds = iSeconds;
    return 0;
}

int wav_play_pause(void*)
{
    if (wav_play_data.dsp_fd < 0)
        return 0;
    wav_play_data.current_pos = heard_pos();
    sPausedFile = sPlayingFile;
    playmode = PLAYMODE_PLAY_PAUSED;
    wav_close_codec(nullptr);
    return 0;
}

int wav_fwd_key_handler(void*)
{
    if (wav_play_data.dsp_fd < 0)
        return 0;
    codec_play_info.bEnd = false;
    drop_queue();
    wav_play_data.current_pos += kForwardBytes - kForwardBytes % file_frame_bytes();
    seek_to_current();
    return 0;
}

int wav_rev_key_handler(void*)
{
    if (wav_play_data.dsp_fd < 0)
        return 0;
    codec_play_info.bEnd = false;
    drop_queue();
    unsigned long long ullStep = kRewindBytes - kRewindBytes % file_frame_bytes();
    if (wav_play_data.current_pos >= wav_play_data.data_start + ullStep)
        wav_play_data.current_pos -= ullStep;
    else
        wav_play_data.current_pos = wav_play_data.data_start;
    seek_to_current();
    return 0;
}
