#include "net_setup.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int nsetup_GetMAC(char* prMACAddress) {
    int iSock = socket(AF_PACKET, SOCK_PACKET, htons(ETH_P_ALL));
    if (iSock < 0) {
        perror("socket");
        return 0;
    }
    struct ifreq rReq;
    memset(&rReq, 0, sizeof rReq);
    strncpy(rReq.ifr_name, "eth0", IFNAMSIZ - 1);
    ioctl(iSock, SIOCGIFHWADDR, &rReq);
    memcpy(prMACAddress, rReq.ifr_hwaddr.sa_data, 6);
    close(iSock);
    return 1;
}

int set_dhcp_on(int) { return 0; }
int set_dhcp_off(int) { return 0; }
