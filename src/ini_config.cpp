#include "ini_config.h"

#include "machine_struct.h"
#include "preset.h"

machine_config_T config;

int get_ini_int(const char*, const char*) { return 0; }

// Until the settings are applied, the mode in force stays.
int init_config() { return apparatus_mode; }
