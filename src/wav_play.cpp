#include "wav_play.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "audio_buffer.h"
#include "codec.h"
#include "keymap.h"
#include "keys.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "playmode.h"
#include "search.h"

wav_play_data_T wav_play_data = {-1, -1, 0, WAV_DATA_START, 0, 0, 0};

// One block per scheduler visit; the blocking write paces it.
static const size_t kBlock = 4096;
// The end waits until no more than this is left to play.
static const int kDrainedBytes = 8000;
static const unsigned long long kForwardBytes = 204800;
static const unsigned long long kRewindBytes = 1400000;

// A pause position belongs to the file that was paused.
static std::string sPausedFile;
static std::string sPlayingFile;

static int queued_bytes()
{
    int iQueued = 0;
    if (ioctl(wav_play_data.dsp_fd, SNDCTL_DSP_GETODELAY, &iQueued) < 0) {
        perror("SNDCTL_DSP_GETODELAY");
        return 0;
    }
    return iQueued < 0 ? 0 : iQueued;
}

static void drop_queue()
{
    if (ioctl(wav_play_data.dsp_fd, SNDCTL_DSP_RESET, 0) < 0)
        perror("SNDCTL_DSP_RESET");
}

// Bytes of sound per second; 0 for a header that gives none.
static unsigned long long byte_rate()
{
    unsigned long long ullChannels = wav_play_data.channels == 1 ? 1 : 2;
    unsigned long long ullBytes = wav_play_data.bits == 8 ? 1 : 2;
    return ullChannels * ullBytes * wav_play_data.samplerate;
}

static void seek_to_current()
{
    if (lseek(wav_play_data.fd, (off_t)wav_play_data.current_pos, SEEK_SET) < 0)
        codec_play_info.bEnd = true;
}

long wav_init_codec(void* pFile, void*)
{
    if (codec_play_info.codec_stop != nullptr) {
        int (*pfStop)(void*) = codec_play_info.codec_stop;
        codec_play_info.codec_stop = nullptr;
        pfStop(nullptr);
    }
    const char* pcFile = static_cast<const char*>(pFile);
    int fd = open(pcFile, O_RDONLY);
    if (fd < 0) {
        perror("open source file failed:");
        return CODEC_ERR_NO_DEVICE;
    }
    struct stat rStat;
    wav_play_data.file_size = fstat(fd, &rStat) == 0 ? (unsigned long long)rStat.st_size : 0;
    if (dsp_fd < 0) {
        perror("open dsp failed:");
        close(fd);
        return CODEC_ERR_NO_DEVICE;
    }
    wav_play_data.fd = fd;
    wav_play_data.dsp_fd = dsp_fd;

    // A short or damaged header leaves zeros; the position guards them.
    unsigned char aucHeader[WAV_DATA_START] = {0};
    ssize_t iGot = read(fd, aucHeader, sizeof aucHeader);
    if (iGot < 0)
        iGot = 0;
    wav_play_data.channels = aucHeader[22];
    wav_play_data.samplerate = (unsigned)aucHeader[24] | (unsigned)aucHeader[25] << 8 |
                               (unsigned)aucHeader[26] << 16 | (unsigned)aucHeader[27] << 24;
    wav_play_data.bits = aucHeader[34];

    int iArg = 16;
    if (ioctl(dsp_fd, SNDCTL_DSP_SETFMT, &iArg) < 0)
        perror("SETFMT Failed");
    else if (iArg != 16)
        perror("FMT Not set!");
    iArg = wav_play_data.bits;
    if (ioctl(dsp_fd, SOUND_PCM_WRITE_BITS, &iArg) < 0)
        perror("SOUND_PCM_WRITE_BITS ioctl failed");
    iArg = wav_play_data.channels;
    if (ioctl(dsp_fd, SNDCTL_DSP_CHANNELS, &iArg) < 0)
        perror("SOUND_PCM_WRITE_CHANNELS ioctl failed");
    iArg = (int)wav_play_data.samplerate;
    if (ioctl(dsp_fd, SNDCTL_DSP_SPEED, &iArg) < 0)
        perror("SOUND_PCM_WRITE_WRITE ioctl failed");

    codec_play_info.bEnd = false;
    if (playmode == PLAYMODE_PLAY_PAUSED && sPausedFile == pcFile) {
        seek_to_current();
    } else {
        wav_play_data.current_pos = WAV_DATA_START;
        if (iGot < (ssize_t)WAV_DATA_START)
            seek_to_current();
    }
    sPausedFile.clear();
    sPlayingFile = pcFile;

    playmode = PLAYMODE_PLAYING;
    transport_key.stp_handler = wav_close_codec;
    transport_key.pse_handler = wav_play_pause;
    transport_key.rev_handler = wav_rev_key_handler;
    transport_key.fwd_handler = wav_fwd_key_handler;
    codec_play_info.codec_stop = wav_close_codec;
    codec_play_info.codec_pos = wav_play_pos;
    return codec_task_result(wav_run_codec);
}

int wav_run_codec(void*)
{
    if (wav_play_data.fd < 0 || wav_play_data.dsp_fd < 0)
        return -1;
    if (queued_bytes() <= kDrainedBytes && codec_play_info.bEnd) {
        wav_close_codec(nullptr);
        return 0;
    }
    if (codec_play_info.bEnd)
        return 0;
    ssize_t iGot = read(wav_play_data.fd, rAudioBuffer.acBuffer, kBlock);
    if (iGot <= 0) {
        codec_play_info.bEnd = true;
        return 0;
    }
    if (write(wav_play_data.dsp_fd, rAudioBuffer.acBuffer, (size_t)iGot) < 0)
        perror("write dsp failed:");
    wav_play_data.current_pos += (unsigned long long)iGot;
    return (int)iGot;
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
        if (transport_key.ffd_handler != nullptr && wav_play_data.current_pos >= wav_play_data.file_size)
            transport_key.ffd_handler(nullptr);
        else
            menu_show(menudummy, bottom_menu_default);
    } else if (rPlayInfo.ePlayType == PT_DB) {
        search_load(nullptr);
    } else {
        wav_play_data.current_pos = 0;
        codec_play_info.percent_complete = 0;
        menu_show(menudummy, bottom_menu_default);
    }
    return 0;
}

int wav_play_pos(int* piPercent, int* piSeconds)
{
    if (wav_play_data.dsp_fd < 0)
        return 0;
    unsigned long long ullQueued = (unsigned long long)queued_bytes();
    if (ullQueued <= (unsigned long long)kDrainedBytes && codec_play_info.bEnd) {
        wav_close_codec(nullptr);
        return 0;
    }
    unsigned long long ullHeard = wav_play_data.current_pos > ullQueued ? wav_play_data.current_pos - ullQueued : 0;
    unsigned long long ullRate = byte_rate();
    int iSeconds = ullRate == 0 ? 0 : (int)(ullHeard / ullRate);
    int iPercent = 0;
    if (wav_play_data.file_size > 0) {
        unsigned long long ullPercent = ullHeard * 100 / wav_play_data.file_size;
        iPercent = ullPercent > 100 ? 100 : (int)ullPercent;
    }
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
    unsigned long long ullQueued = (unsigned long long)queued_bytes();
    if (wav_play_data.current_pos >= WAV_DATA_START + ullQueued)
        wav_play_data.current_pos -= ullQueued;
    else
        wav_play_data.current_pos = WAV_DATA_START;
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
    wav_play_data.current_pos += kForwardBytes;
    seek_to_current();
    return 0;
}

int wav_rev_key_handler(void*)
{
    if (wav_play_data.dsp_fd < 0)
        return 0;
    codec_play_info.bEnd = false;
    drop_queue();
    if (wav_play_data.current_pos >= WAV_DATA_START + kRewindBytes)
        wav_play_data.current_pos -= kRewindBytes;
    else
        wav_play_data.current_pos = WAV_DATA_START;
    seek_to_current();
    return 0;
}
