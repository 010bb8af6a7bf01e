#ifndef NET_SETUP_H
#define NET_SETUP_H

int nsetup_GetMAC(char* prMACAddress);
int set_dhcp_on(int iArg);
int set_dhcp_off(int iArg);

#endif
