#ifndef NETWORK_H
#define NETWORK_H

int network_timeupdate(void* pArg);
int network_check(void* pArg);

#endif
