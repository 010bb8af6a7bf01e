// The live configuration record, config.
#ifndef MACHINE_STRUCT_H
#define MACHINE_STRUCT_H

#include "pga2500.h"

// The compression mode that records WAV; 1-9 are the MPEG modes.
#define WAV_COMPRESSION 10

// The live configuration record, filled from the settings by init_config and
// kept current between two passes by the setup pages.
typedef struct {
    unsigned char button;      // mode title: 1 conference, 2 dictation
    unsigned char lcd_invert;  // 1 while the LCD shows inverted video
    unsigned char rec_src;     // 0 line, 1 external mic, other internal mic
    unsigned char spdif_enable;
    unsigned char ucOverloadProtection;
    unsigned char line_preamp;  // bit 0 channel A on, bit 1 channel B on
    tPGA2500_Config rPGA2500_Config;
    tPhantom rPhantom;
    unsigned char int_spk;
    unsigned char compression_rate;  // 1-4 mono, 5-9 stereo MPEG, 10 WAV, 0 unset
    unsigned char burn_options;      // 1 data CD, 2 audio CD, 4 ask
    unsigned char ip_dhcp : 1;       // address by DHCP
    unsigned char ip_init : 2;       // 3 network configured and up, 0 not
    unsigned char ip_nocable : 1;    // the kernel saw no network cable
    unsigned char ucTCPServer;
    unsigned char ucSerialControl;  // bit 0: serial control on
    unsigned char bCryptoCard;
    unsigned short usLanguage;       // country calling code of the texts
    unsigned short usMinumumLength;  // seconds, 0 to MIN_LENGTH_MAX
    char acPassword[36];             // MD5 digest in hex, empty = none
    unsigned char cdsys_present;
    unsigned char loglevel;  // syslog level in force, 0-8
} machine_config_T;

// ip_init once the network is configured and up.
#define IP_INIT_UP 3

// The longest minimum length the setup page takes: four digits.
#define MIN_LENGTH_MAX 9999

extern machine_config_T config;

#endif
