#ifndef MACHINE_STRUCT_H
#define MACHINE_STRUCT_H

#include "pga2500.h"

// The live configuration record, filled from the settings.
typedef struct {
    unsigned char ucOverloadProtection;
    tPGA2500_Config rPGA2500_Config;
    unsigned char compression_rate;
    unsigned char ucTCPServer;
    unsigned char bCryptoCard;
    unsigned short usLanguage;
    unsigned short usMinumumLength;
    unsigned char cdsys_present;
    unsigned char ip_dhcp;
    unsigned char ip_nocable;
    int loglevel;
} machine_config_T;

extern machine_config_T config;

#endif
