#include "ini_config.h"

#include "machine_struct.h"

machine_config_T config;

int get_ini_int(const char*, const char*) { return 0; }
