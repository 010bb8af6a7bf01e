// The network setup pages, DHCP, the MAC address and process checks.
#ifndef NET_SETUP_H
#define NET_SETUP_H

// 1 with eth0's six hardware address bytes in prMACAddress; 0 when no socket
// could be opened or the interface gave no address (nothing written then).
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
// Their entries.
int ip_field_ip_wrapper(void* pArg);
int ip_field_subnet_wrapper(void* pArg);
int ip_field_gateway_wrapper(void* pArg);
int ip_field_dns_wrapper(void* pArg);
int network_websrv_on(void* pArg);
int network_websrv_off(void* pArg);
int network_ftpsrv_on(void* pArg);
int network_ftpsrv_off(void* pArg);
int network_websrv_login(void* pArg);
int network_timesrv_on(void* pArg);
int network_timesrv_off(void* pArg);
int network_timesrv_address(void* pArg);

// The address setting network/field in the address box, ip its four octets
// afterwards; when bEdit, what is left with OK is stored. 1 when a new value
// was stored, 0 otherwise (CANCEL, Return, not stored).
int ip_field_using_ini_file(char* field, char* title, char* ip, bool bEdit);

// eth0's commands, queued in the settings lane: the link down or up; the
// address alone (the address page); the address with the queue length, with
// pucMask (or null) its broadcast and netmask, and the link up (the settings
// pass); the default route dropped and, with pucGateway, set again.
void net_link_queue(int bUp);
void net_address_queue(const unsigned char* pucAddress);
void net_address_up_queue(const unsigned char* pucAddress, const unsigned char* pucMask);
void net_gateway_queue(const unsigned char* pucGateway);
// Ends the DHCP client.
#define DHCP_CLIENT_STOP "killall dhclient"

#endif
