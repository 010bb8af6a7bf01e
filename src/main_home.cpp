#include "home.h"

#include "timer.h"

timer rInfoTimer(10, info_timeout);

int update_dummy(void*) { return 0; }
int info_timeout(void*) { return 0; }
int update_info(unsigned short, unsigned short, int, const char*) { return 0; }
int do_info_back(void*) { return 0; }
