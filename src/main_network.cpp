#include "network.h"

#include "timer.h"

timer timeserver_timer(30, network_timeupdate);
timer rNetworkTimer(60, network_check);

int network_timeupdate(void*) { return 0; }
int network_check(void*) { return 0; }
