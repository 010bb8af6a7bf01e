#include "settings.h"

int settings_language(int) { return 1; }
