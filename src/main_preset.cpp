#include "preset.h"

int apparatus_mode = 1;

int init_preset(int) { return 0; }
