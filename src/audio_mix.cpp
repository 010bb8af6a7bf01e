// The mixer and the preamplifiers: levels, record source, speaker, S/PDIF and phantom power.
#include "audio_mix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "gpio_if.h"
#include "log_report.h"
#include "paths.h"

// The live mixer record. Every setter changes its fields and then pushes the whole record.
trn_kql_audio_config_T volume_set;
// Off as the mixer starts until the preset sets it.
int mute_state = 0;

// The right input stops above zero when lowered step by step.
#define REC_RIGHT_MIN 2
// Left level in the low byte and right in the high byte, 0x64 (100) in each.
#define ALTPCM_FULL 0x6464
#define RECSRC_MASK_LINE 0x40
#define RECSRC_MASK_MIC 0x80

int mixer_open(trn_kql_audio_config_T* prCfg)
{
    prCfg->fd = open(MIXER_NODE, O_RDWR);
    if (prCfg->fd < 0) {
        logCallFailed("mixer_open", "mixer_open");
        return -1;
    }
    return 0;
}

// Sets fd to -1, so a second call closes nothing.
int mixer_close(trn_kql_audio_config_T* prCfg)
{
    if (prCfg->fd >= 0)
        close(prCfg->fd);
    prCfg->fd = -1;
    return 0;
}

// The value goes by pointer, as the mixer requests take it. A failure is logged, not returned, so
// later writes still go out.
static void mixer_write(int iFd, unsigned long ulRequest, int iValue)
{
    if (ioctl(iFd, ulRequest, &iValue) < 0) {
        logCallFailed("MIXER_WRITE", "MIXER_WRITE");
    }
}

static void speaker(int iOn)
{
    int iWord = 0;

    gpio_do(iOn ? GPIO_SPEAKER_ON : GPIO_SPEAKER_OFF, &iWord);
}

// The whole record, in the order the hardware expects it.
int intern_write_mixer_vals(trn_kql_audio_config_T* prCfg)
{
    // The device is opened and closed around every push.
    mixer_open(prCfg);

    // Muting zeroes the device but keeps the levels in the record, so a restore brings them back.
    if (prCfg->mute_inputs) {
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_LINE, 0);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_MIC, 0);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_IGAIN, 0);
    } else {
        // Left in the low byte and right in the high byte. Example: L 50 and R 60 give 50 | 60 <<
        // 8 = 15410. The microphone takes its own mono level.
        int iValue = prCfg->master_input_volume_L | prCfg->master_input_volume_R << 8;
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_IGAIN, iValue);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_LINE, iValue);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_MIC, prCfg->mic_volume_M);
    }

    if (prCfg->mute_outputs) {
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_VOLUME, 0);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_PCM, 0);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_ALTPCM, 0);
        // The speaker goes off even when intspk is set.
        speaker(0);
    } else {
        speaker(prCfg->intspk);
        int iValue = prCfg->master_output_volume_L | prCfg->master_output_volume_R << 8;
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_VOLUME, iValue);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_PCM, iValue);
        mixer_write(prCfg->fd, SOUND_MIXER_WRITE_ALTPCM, ALTPCM_FULL);
    }

    // The microphone selector is sent only for a microphone source; line input leaves it as it
    // was.
    if (prCfg->recsrc != RECSRC_LINE) {
        // 0 selects the external microphone, 1 the internal one.
        int iInternal = prCfg->recsrc == RECSRC_MIC ? 0 : 1;
        if (ioctl(prCfg->fd, SOUND_MIXER_PRIVATE2, &iInternal) < 0) {
            logCallFailed("SOUND_MIXER_PRIVATE2", "SOUND_MIXER_PRIVATE2");
        }
    }
    // Both microphone sources share the microphone mask.
    mixer_write(prCfg->fd, SOUND_MIXER_WRITE_RECSRC, prCfg->recsrc != RECSRC_LINE ? RECSRC_MASK_MIC : RECSRC_MASK_LINE);

    // The S/PDIF request takes no argument, and its result is not checked.
    ioctl(prCfg->fd, prCfg->spdif ? MIXER_SPDIF_ON : MIXER_SPDIF_OFF);

    mixer_close(prCfg);
    return 0;
}

int intern_write_line_preamp(trn_kql_audio_config_T* prCfg)
{
    return gpio_do(GPIO_PGA2500_WRITE, &prCfg->rPGA2500_Config);
}

// Only checks that the mixer node opens; -1 if it does not.
int mixer_init()
{
    if (mixer_open(&volume_set) < 0)
        return -1;
    return mixer_close(&volume_set);
}

int mixer_test()
{
    int iStatus = 0;

    mixer_open(&volume_set);
    // The status is 0 when the request fails.
    if (ioctl(volume_set.fd, SOUND_MIXER_PRIVATE1, &iStatus) < 0) {
        iStatus = 0;
        logCallFailed("SOUND_MIXER_PRIVATE1", "SOUND_MIXER_PRIVATE1");
    }
    mixer_close(&volume_set);
    return iStatus;
}

int set_master_out_volume(int iLeft, int iRight)
{
    volume_set.master_output_volume_L = (unsigned char)iLeft;
    volume_set.master_output_volume_R = (unsigned char)iRight;
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int set_master_in_volume(int iLeft, int iRight)
{
    volume_set.master_input_volume_L = (unsigned char)iLeft;
    volume_set.master_input_volume_R = (unsigned char)iRight;
    // The microphone level follows the right input.
    volume_set.mic_volume_M = (unsigned char)iRight;
    intern_write_mixer_vals(&volume_set);
    return 0;
}

static unsigned char level_up(unsigned char ucLevel)
{
    return ucLevel < LEVEL_MAX ? ucLevel + 1 : LEVEL_MAX;
}

// Stops at ucLow, and a level already below it stays. With ucLow 2: 3 gives 2, 2 stays 2, 1 stays
// 1.
static unsigned char level_down(unsigned char ucLevel, unsigned char ucLow)
{
    return ucLevel > ucLow ? ucLevel - 1 : ucLevel;
}

int mixer_inc(void*)
{
    volume_set.master_output_volume_L = level_up(volume_set.master_output_volume_L);
    volume_set.master_output_volume_R = level_up(volume_set.master_output_volume_R);
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int mixer_dec(void*)
{
    volume_set.master_output_volume_L = level_down(volume_set.master_output_volume_L, 0);
    volume_set.master_output_volume_R = level_down(volume_set.master_output_volume_R, 0);
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int rec_mixer_inc(void*)
{
    volume_set.master_input_volume_L = level_up(volume_set.master_input_volume_L);
    volume_set.master_input_volume_R = level_up(volume_set.master_input_volume_R);
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int rec_mixer_dec(void*)
{
    volume_set.master_input_volume_L = level_down(volume_set.master_input_volume_L, 0);
    volume_set.master_input_volume_R = level_down(volume_set.master_input_volume_R, REC_RIGHT_MIN);
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int mute_output()
{
    volume_set.mute_outputs = 1;
    return intern_write_mixer_vals(&volume_set);
}

int restore_output()
{
    volume_set.mute_outputs = 0;
    return intern_write_mixer_vals(&volume_set);
}

// Muting the inputs mutes the outputs too; restoring them leaves the outputs.
int mute_input()
{
    volume_set.mute_outputs = 1;
    volume_set.mute_inputs = 1;
    return intern_write_mixer_vals(&volume_set);
}

// mute_outputs stays set; restore_output clears it.
int restore_input()
{
    volume_set.mute_inputs = 0;
    return intern_write_mixer_vals(&volume_set);
}

static int record_from(int iSource)
{
    volume_set.recsrc = (unsigned char)iSource;
    intern_write_mixer_vals(&volume_set);
    return 0;
}

int mixer_record_line(void*)
{
    return record_from(RECSRC_LINE);
}

int mixer_record_mic(void*)
{
    return record_from(RECSRC_MIC);
}

int mixer_record_mic0(void*)
{
    return record_from(RECSRC_MIC_INTERNAL);
}

int spdif(int iState)
{
    volume_set.spdif = (unsigned char)iState;
    return intern_write_mixer_vals(&volume_set);
}

// Without the push flag the speaker follows at the next push.
int set_int_spk(int iState, int iPush)
{
    volume_set.intspk = (unsigned char)iState;
    // Without iPush only the record changes.
    if (iPush)
        intern_write_mixer_vals(&volume_set);
    return iState;
}

int set_line_preamp(tPGA2500_Config rWord)
{
    // update_vu lowers these gains on overload, and audio_timeout raises them back toward the
    // preset, both through this call.
    volume_set.rPGA2500_Config = rWord;
    intern_write_line_preamp(&volume_set);
    return 0;
}

int set_line_phantom(tPhantom rPhantom)
{
    // B is written before A, each as an on/off word.
    int iOn = rPhantom.bPhantomB;

    gpio_do(GPIO_PHANTOM_B, &iOn);
    iOn = rPhantom.bPhantomA;
    gpio_do(GPIO_PHANTOM_A, &iOn);
    return 0;
}
