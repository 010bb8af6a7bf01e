// Network time and the cable check.
#ifndef NETWORK_H
#define NETWORK_H

// The info line priority of the network's messages.
#define NET_PRIO 10

// The time fetch, due 30 s after start: put off by a minute while the
// device is busy, away from the home screen or without its address; after a
// fetch again in 8 hours, after a failure or without a server in one hour.
int network_timeupdate(void* pArg);
// A time server was just stored: the fetch comes due within 30 s.
void network_time_soon();
// The worker: asks the time server (pvAsked, an int, is set to 1 once it
// does); 0 when the client set the clock.
int network_timeupdate_doit(void* pvAsked);
// The cable check: eth0 down and up, then the kernel log, as jobs of the
// settings lane; the result (and the routes again once a cable is back)
// follows when they have run. A check asked for while one waits joins it.
int network_check(void* pArg);
// The same, and the info line says "No network cable detected" afterwards
// when no cable is seen.
void network_check_and_tell();

#endif
