#include "net_setup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "ini_config.h"
#include "machine_struct.h"
#include "zq80_clone.h"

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

int check_process(const char* pcName)
{
    char acCommand[128];

    snprintf(acCommand, sizeof acCommand, "checkproc %s", pcName);
    int iStatus = system(acCommand);
    if (iStatus == -1 || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

// The child brings the interface up again and becomes the DHCP script; the
// script's result comes back as a key byte through the key pipe it inherits.
static void start_dhcp_client()
{
    system("ifconfig eth0 up");
    pid_t iPid = fork();
    if (iPid < 0) {
        perror("fork");
        return;
    }
    if (iPid > 0) {
        reap_child_later(iPid);
        return;
    }
    setpriority(PRIO_PROCESS, 0, 0);
    system("ifconfig eth0 down");
    system("ifconfig eth0 up");
    char acName[] = "start_dhclient.sh";
    char* apcArgv[] = {acName, nullptr};
    char* apcEnv[] = {nullptr};
    execve("/root/start_dhclient.sh", apcArgv, apcEnv);
    _exit(1);
}

int set_dhcp_on(int iArg)
{
    // A client that runs, or a script still waiting for one, is left alone.
    if (check_process("dhclient") != 0 && check_process("sleep") != 0)
        start_dhcp_client();
    if (iArg < 0)
        return 0;
    config.ip_dhcp = 1;
    config.ip_init = 0;
    save_ini_value("network", "ip_dhcp", "1");
    menu_dhcp_settings_wrapper(nullptr);
    return 0;
}

int set_dhcp_off(int iArg)
{
    if (iArg >= 0) {
        save_ini_value("network", "ip_dhcp", "0");
        config.ip_dhcp = 0;
        config.ip_init = 3;
    }
    if (check_process("dhclient") == 0)
        system("killall dhclient");
    if (iArg >= 0)
        menu_dhcp_settings_wrapper(nullptr);
    return 0;
}

int menu_dhcp_settings_wrapper(void*) { return 0; }

int network_ethernet_wrapper(void*) { return 0; }
int network_websrv_wrapper(void*) { return 0; }
int network_ftpsrv_wrapper(void*) { return 0; }
int network_smtp_wrapper(void*) { return 0; }
int network_timesrv_wrapper(void*) { return 0; }
int network_name_wrapper(void*) { return 0; }
int network_domain_wrapper(void*) { return 0; }
int ninfo_menu_wrapper(void*) { return 0; }
