#ifndef MACHINE_STRUCT_H
#define MACHINE_STRUCT_H

// The live configuration record, filled from the settings.
typedef struct {
    unsigned short usLanguage;
    unsigned char cdsys_present;
    unsigned char ip_dhcp;
    unsigned char ip_nocable;
    int loglevel;
} machine_config_T;

extern machine_config_T config;

#endif
