#ifndef INI_CONFIG_H
#define INI_CONFIG_H

int get_ini_int(const char* pcSection, const char* pcKey);

// Applies all stored settings; returns the active preset.
int init_config();

#endif
