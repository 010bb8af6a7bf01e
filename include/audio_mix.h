// The live audio configuration and the mixer and preamplifier controls.
#ifndef AUDIO_MIX_H
#define AUDIO_MIX_H

#include "pga2500.h"

// Private requests of the board's mixer driver: S/PDIF output, no argument.
#define MIXER_SPDIF_ON 13131
#define MIXER_SPDIF_OFF 14141

// Record sources.
#define RECSRC_LINE 0
#define RECSRC_MIC 1
#define RECSRC_MIC_INTERNAL 2

// The live audio configuration; levels 0 to LEVEL_MAX, switches 0/1.
#define LEVEL_MAX 100
typedef struct {
    unsigned char master_output_volume_L;
    unsigned char master_output_volume_R;
    unsigned char master_input_volume_L;
    unsigned char master_input_volume_R;
    unsigned char cd_volume_L;
    unsigned char cd_volume_R;
    unsigned char line_volume_L;
    unsigned char line_volume_R;
    unsigned char mic_volume_M;
    unsigned char preamp;
    tPGA2500_Config rPGA2500_Config;
    tPhantom rPhantom;
    unsigned char intspk;
    unsigned char spdif;
    unsigned char recsrc;
    unsigned char mute_inputs;
    unsigned char mute_outputs;
    int fd;
} trn_kql_audio_config_T;

extern trn_kql_audio_config_T volume_set;
// 1 while the internal speaker is on; the monitor key toggles it, the end
// of a playback switches it on.
extern int mute_state;

int mixer_open(trn_kql_audio_config_T* prCfg);
int mixer_close(trn_kql_audio_config_T* prCfg);
int intern_write_mixer_vals(trn_kql_audio_config_T* prCfg);
int intern_write_line_preamp(trn_kql_audio_config_T* prCfg);

int mixer_init();
int mixer_test();

int set_master_out_volume(int iLeft, int iRight);
int set_master_in_volume(int iLeft, int iRight);
int mixer_inc(void* pArg);
int mixer_dec(void* pArg);
int rec_mixer_inc(void* pArg);
int rec_mixer_dec(void* pArg);
int mute_output();
int restore_output();
int mute_input();
int restore_input();
int mixer_record_line(void* pArg);
int mixer_record_mic(void* pArg);
int mixer_record_mic0(void* pArg);
int spdif(int iState);
int set_int_spk(int iState, int iPush);
int set_line_preamp(tPGA2500_Config rWord);
int set_line_phantom(tPhantom rPhantom);

#endif
