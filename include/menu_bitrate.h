// The MPEG compression page of an audio preset.
#ifndef MENU_BITRATE_H
#define MENU_BITRATE_H

// The stored compression mode of the edited preset, read when the
// compression page is built.
extern unsigned char ucComressionRate;

// The compression page of select_audio_preset.
int compression_setup_menu_wrapper(void* pArg);

// Its entries: each stores one mode; the argument is the entry's position.
int set_comp_rate_320_stereo(void* pArg);
int set_comp_rate_192_stereo(void* pArg);
int set_comp_rate_128_stereo(void* pArg);
int set_comp_rate_96_stereo(void* pArg);
int set_comp_rate_64_stereo(void* pArg);
int set_comp_rate_192_mono(void* pArg);
int set_comp_rate_128_mono(void* pArg);
int set_comp_rate_96_mono(void* pArg);
int set_comp_rate_64_mono(void* pArg);

#endif
