// The audio pump, the capture step, the level meter and overload protection.
#include "audio_buffer.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/soundcard.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio_mix.h"
#include "dsp_write.h"
#include "filelists.h"
#include "framebuffer.h"
#include "job_runner.h"
#include "keymap.h"
#include "keys.h"
#include "lcd_if.h"
#include "linkedlist.h"
#include "log_report.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "playmode.h"
#include "record.h"
#include "scheduler.h"
#include "timer.h"
#include "wavehdr.h"

extern std::string latest_recording;

tAudioBuffer rAudioBuffer;

float fChannelData[2] = {-60.0f, -60.0f};
short siDoChannel = 0;
unsigned short vu_current = 0;
int vu_tid = -1;
int iPrio = 0;
unsigned short usBandwidth = 0;

timer rAudioTimer(1, audio_timeout);

// What the capture's set-up says, request by request.
static const tDspTexts kCaptureTexts = {
    {"SNDCTL_DSP_RESET", "SNDCTL_DSP_RESET"},
    {"SOUND_PCM_SETFMT", "SETFMT Verragt"},
    {"AFMT_S16_LE", "FMT Niet geset!"},
    {"SOUND_PCM_WRITE_BITS", "SOUND_PCM_WRITE_BITS ioctl failed"},
    {"set sample size", "unable to set sample size"},
    {"SOUND_PCM_WRITE_CHANNELS", "SOUND_PCM_WRITE_CHANNELS ioctl failed"},
    {"set #channels", "unable to set number of channels"},
    {"SOUND_PCM_WRITE_RATE", "SOUND_PCM_WRITE_RATE ioctl failed"},
    {"SOUND_PCM_READ_RATE", "SOUND_PCM_READ_RATE ioctl failed"},
    0,
};

int open_dsp(int iFrameRate, int iChannels, int iSampleSize)
{
    if (dsp_fd < 0)
        logCallFailed("/dev/dsp", "open of /dev/dsp failed");

    // Another answer is reported and the capture goes on.
    tDspFormat rFormat = {true, AFMT_S16_LE, iSampleSize, iChannels, iFrameRate, DSP_RATE_SET_READ, false, 0};
    dsp_setup(dsp_fd, &rFormat, &kCaptureTexts);
    return 0;
}

// The sound device stays open for the whole run.
void close_dsp() {}

int average(short* psPcmData, int, int iChannels)
{
    int c = (siDoChannel + 1) % iChannels;
    siDoChannel = (short)c;
    float fSum = -80.0f;
    for (int i = 0; i < 1024; i += iChannels) {
        int iSample = psPcmData[i + c];
        fSum += (float)(iSample * iSample);
    }
    fChannelData[c] = fSum;
    return 0;
}

// A level in dB from a sum of squares; a sum without a logarithm is silence.
static float level_of(float fSum, float fScale, double dOffset)
{
    if (fSum <= 0.0f)
        return -1000.0f;
    float fLog = log10f(fScale * fSum / 1024.0f);
    return (float)(10.0 * ((double)fLog - dOffset));
}

static unsigned char bar_of(float fLevel)
{
    if (!(fLevel >= -40.0f))
        fLevel = 40.0f;
    return (unsigned char)(40 - (int)fabsf(fLevel));
}

static unsigned int cut_gain(unsigned int uiGain)
{
    return uiGain > 6 ? uiGain - 6 : 0;
}

int update_vu(void*)
{
    if (playmode != PLAYMODE_RECORDING && playmode != PLAYMODE_REC_PAUSED) {
        vu_tid = -1;
        return -1;
    }
    float fL0 = -40.0f, fL1 = -40.0f;
    // The open recording's format, whatever the settings say now.
    bool bWav = rOpenRecording.iMode == WAV_COMPRESSION;
    // A mono stream leaves the right channel's sum stale: it is never read.
    bool bStereo = bWav;
    if (bWav) {
        fL0 = level_of(fChannelData[0], 1.0f, 8.428827);
        fL1 = level_of(fChannelData[1], 1.0f, 8.428827);
    } else {
        int iChannels = rOpenRecording.iChannels;
        bStereo = iChannels == 2;
        fL0 = level_of(fChannelData[0], (float)iChannels, 8.729857);
        if (bStereo)
            fL1 = level_of(fChannelData[1], (float)iChannels, 8.729857);
    }

    if (config.ucOverloadProtection) {
        tPGA2500_Config& rLive = volume_set.rPGA2500_Config;
        bool bCut = false;
        if (fL0 > VU_OVERLOAD_DB) {
            rLive.bGainA = cut_gain(rLive.bGainA);
            bCut = true;
        }
        if (fL1 > VU_OVERLOAD_DB) {
            rLive.bGainB = cut_gain(rLive.bGainB);
            bCut = true;
        }
        if (bCut) {
            set_line_preamp(rLive);
            rAudioTimer.reset(1);
        }
    }

    unsigned char ucLeft = bar_of(fL0);
    unsigned char ucRight = bStereo ? bar_of(fL1) : 0;
    vu_current = (unsigned short)((ucLeft << 8) | ucRight);

    if (iFdVu >= 0) {
        (void)!write(iFdVu, &vu_current, 2);
        return 0;
    }
    vu_tid = -1;
    return -1;
}

int audio_timeout(void*)
{
    tPGA2500_Config& rLive = volume_set.rPGA2500_Config;
    const tPGA2500_Config& rPreset = config.rPGA2500_Config;
    bool bChanged = false;
    if (rLive.bGainA < rPreset.bGainA) {
        rLive.bGainA = rLive.bGainA + 3 > rPreset.bGainA ? rPreset.bGainA : rLive.bGainA + 3;
        bChanged = true;
    }
    if (rLive.bGainB < rPreset.bGainB) {
        rLive.bGainB = rLive.bGainB + 3 > rPreset.bGainB ? rPreset.bGainB : rLive.bGainB + 3;
        bChanged = true;
    }
    if (bChanged) {
        set_line_preamp(rLive);
        rAudioTimer.reset(1);
    }
    return 0;
}

// Ends the recording because of an error code; the size limit goes on in a
// new file, unless a stop is taking in its last blocks.
static void stop_on_error(int iCode)
{
    if (iCode == -2 && !bStopDraining) {
        split_recording();
        return;
    }
    if (transport_key.stp_handler)
        transport_key.stp_handler(&iCode);
    else
        stop_recording(&iCode);
}

// Failed reads in a row for this long end the recording.
#define SOUND_FAIL_MS 1000

// Failed reads in a row: when the row began and when its last read ended.
static long long llFailRowStartMs = -1;
static long long llFailLastMs = 0;

static long long mono_ms()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (long long)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000;
}

// A sound device that keeps failing for about a second ends the recording,
// which keeps what it has; a shorter fault only loses its blocks. A row whose
// last failure lies a second back (the device unread meanwhile) starts anew.
static void failed_read(long long llBeganMs, int iErr)
{
    long long llNow = mono_ms();
    if (llFailRowStartMs < 0 || llBeganMs - llFailLastMs > SOUND_FAIL_MS)
        llFailRowStartMs = llBeganMs;
    llFailLastMs = llNow;
    if (llNow - llFailRowStartMs < SOUND_FAIL_MS)
        return;
    llFailRowStartMs = -1;
    errno = iErr;
    logCallFailed("sound device read", "sound device read");
    assert_lcd("\x01Sound device error");
    stop_on_error(-1);
}

// One whole block from the sound device: a short read is completed from the
// device, so that no block carries silence it did not record. -1 when the
// device fails; the part of a block read before the failure is dropped.
static ssize_t read_block(void* pvBuffer, size_t uiLen)
{
    char* pcBuffer = static_cast<char*>(pvBuffer);
    long long llBegan = mono_ms();
    size_t uiHave = 0;
    while (uiHave < uiLen) {
        ssize_t n = read(dsp_fd, pcBuffer + uiHave, uiLen - uiHave);
        if (n > 0) {
            uiHave += (size_t)n;
        } else if (n == 0 || errno != EINTR) {
            failed_read(llBegan, n == 0 ? EIO : errno);
            return -1;
        }
    }
    llFailRowStartMs = -1;
    return (ssize_t)uiHave;
}

static void capture_wav()
{
    ssize_t n = read_block(rAudioBuffer.acBuffer, WAV_BLOCK_SIZE);
    if (n < 0)
        return;
    if (!rOpenRecording.bCryptoCard && n >= 2048)
        average(reinterpret_cast<short*>(rAudioBuffer.acBuffer), (int)n / 2, 2);
    if (playmode != PLAYMODE_RECORDING)
        return;

    // The header's sizes are 32 bits: this block goes to the next file.
    if ((unsigned long long)dsp_byte_count + (unsigned long long)n > WAV_DATA_LIMIT) {
        stop_on_error(-2);
        if (playmode != PLAYMODE_RECORDING || output_fd < 0)
            return;
    }
    ssize_t iWritten = write(output_fd, rAudioBuffer.acBuffer, (size_t)n);
    if (iWritten > 0) {
        dsp_byte_count += (unsigned int)iWritten;
        unsigned int uiKib = (unsigned int)iWritten / 1024;
        rDiskInfo.uiDiskFree = rDiskInfo.uiDiskFree > uiKib ? rDiskInfo.uiDiskFree - uiKib : 0;
    }
    if (iWritten != n) {
        if (iWritten < 0)
            logCallFailed("WAV write", "WAV write");
        int iCode = -1;
        stop_recording(&iCode);
    }
}

static void capture_compressed()
{
    AVCodecContext* prContext = rMP3rec_info.prContext;
    // Without an encoder (a start that failed) there is no block size and nothing to encode.
    if (!prContext || !rMP3rec_info.psiReadBuffer)
        return;
    int iChannels = prContext->ch_layout.nb_channels;
    size_t uiBlock = (size_t)prContext->frame_size * (size_t)iChannels * 2;
    ssize_t n = read_block(rMP3rec_info.psiReadBuffer, uiBlock);
    if (n < 0)
        return;
    if (!rOpenRecording.bCryptoCard && n >= 2048)
        average(rMP3rec_info.psiReadBuffer, (int)n / 2, iChannels);
    if (playmode != PLAYMODE_RECORDING)
        return;
    int iCode = mp3m_encode_frame(rMP3rec_info.psiReadBuffer, (int)n);
    if (iCode < 0)
        stop_on_error(iCode);
}

int copy_audio_data_in(void*)
{
    rAudioTimer.run();
    if (playmode != PLAYMODE_RECORDING && playmode != PLAYMODE_REC_PAUSED)
        return 0;
    // A start or a split holds the recording's scripts until this step has
    // taken the file's first block; the next task may start them.
    job_lane_hold(JOB_LANE_RECORDING, 0);
    // The file that is open decides, not the mode stored meanwhile.
    if (rOpenRecording.iMode == WAV_COMPRESSION)
        capture_wav();
    else
        capture_compressed();
    recording_file_keep();
    return 0;
}

static void set_prio(int iWanted)
{
    if (iWanted == iPrio)
        return;
    iPrio = iWanted;
    if (setpriority(PRIO_PROCESS, 0, iWanted) < 0)
        fprintf(stderr, "Warning: setpriority() syscall failed with error %m\n");
}

void audio_priority_recording()
{
    set_prio(0);
}

void limiter_on(int iRateKbps)
{
    if (usBandwidth)
        return;
    usBandwidth = 1;
    char acLine[128];
    snprintf(acLine, sizeof acLine,
             "tc qdisc add dev eth0 root tbf rate %dkbps burst 5kb latency 10ms peakrate 1mbps minburst 1540",
             iRateKbps);
    job_run(JOB_LANE_RECORDING, acLine);
}

void limiter_off()
{
    if (!usBandwidth)
        return;
    usBandwidth = 0;
    job_run(JOB_LANE_RECORDING, "tc qdisc del dev eth0 root");
}

// A compressed file plays inside the decoder's call, with no player task yet.
static bool decoded_file(const std::string& sPath)
{
    tFileKind eKind = fl_file_kind(sPath.c_str());
    return eKind == FILE_KIND_MP3 || eKind == FILE_KIND_MP2;
}

int audio_player_recorder(void*)
{
    if (!def_task.tidexist(player_tid) && playmode == PLAYMODE_PLAYING && config.compression_rate == 10 &&
        !decoded_file(latest_recording))
        playmode = PLAYMODE_IDLE;

    switch (playmode) {
    case PLAYMODE_PLAYING:
        set_prio(config.bCryptoCard ? -20 : 0);
        limiter_on(LIMITER_PLAY_KBPS);
        break;
    case PLAYMODE_RECORDING:
    case PLAYMODE_REC_PAUSED:
        set_prio(0);
        limiter_on(LIMITER_PLAY_KBPS);
        copy_audio_data_in(nullptr);
        break;
    case PLAYMODE_IDLE:
        set_prio(19);
        // A start that failed took no block.
        job_lane_hold(JOB_LANE_RECORDING, 0);
        settings_pass_when_idle();
        if (rPlayInfo.ePlayType == PT_LIST) {
            do_play_next(reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
        } else if (usBandwidth == 1 && current_menu == &menudummy) {
            limiter_off();
            if (current_bottom == &menu_options_quad) {
                current_bottom = &bottom_menu_default;
                current_bottom->show_bot_menu();
            }
        } else if (usBandwidth == 0 && current_menu != &menudummy) {
            limiter_on(LIMITER_PLAY_KBPS);
        }
        break;
    default: break;
    }
    return 0;
}
