#ifndef NET_SETUP_H
#define NET_SETUP_H

int nsetup_GetMAC(char* prMACAddress);
// From the DHCP page with the entry's position (0 or more), or with -1 from
// start-up and init_config: then only the client is started or stopped.
int set_dhcp_on(int iArg);
int set_dhcp_off(int iArg);
int menu_dhcp_settings_wrapper(void* pArg);
// The pages behind the network setup page.
int network_ethernet_wrapper(void* pArg);
int network_websrv_wrapper(void* pArg);
int network_ftpsrv_wrapper(void* pArg);
int network_smtp_wrapper(void* pArg);
int network_timesrv_wrapper(void* pArg);
int network_name_wrapper(void* pArg);
int network_domain_wrapper(void* pArg);
int ninfo_menu_wrapper(void* pArg);

// Exit status of "checkproc NAME": 0 running, 3 not running, -1 no status.
int check_process(const char* pcName);

#endif
