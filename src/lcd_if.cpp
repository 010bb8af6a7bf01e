#include "lcd_if.h"

int spkled(int) { return 0; }
