#include "update.h"

int update_install(char*) { return 0; }
int update_do_wrapper(void*) { return 0; }
