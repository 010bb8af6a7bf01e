#ifndef ZQ80_CLONE_H
#define ZQ80_CLONE_H

#include <sys/types.h>

// Children that nobody waits for (the keypad daemon, the DHCP client) are
// reaped by their own ids, so that every other caller still gets the exit
// status of the command it waits for.
int reap_child_later(pid_t iPid);
int install_child_reaper();

#endif
