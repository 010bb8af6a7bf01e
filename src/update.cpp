#include "update.h"

int update_install(char*) { return 0; }
