#include "network.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>

#include "home.h"
#include "ini_config.h"
#include "machine_struct.h"
#include "timer.h"

#define CABLE_PERIOD 60
#define NET_PRIO 10
#define NET_INFO_S 10

timer timeserver_timer(30, network_timeupdate);
timer rNetworkTimer(CABLE_PERIOD, network_check);

int network_timeupdate(void*) { return 0; }

int network_check(void*)
{
    system("ifconfig eth0 down");
    system("ifconfig eth0 up");
    int bNoCable = no_cable_seen();
    if (config.ip_nocable && !bNoCable) {
        config.ip_nocable = 0;
        update_info(0, NET_PRIO, NET_INFO_S, gettext("Network cable attached     "));
        // The interface's down and up took its routes with it.
        init_config_network();
    } else if (!config.ip_nocable && bNoCable) {
        update_info(0, NET_PRIO, NET_INFO_S, gettext("Network cable detached      "));
        config.ip_nocable = 1;
    }
    rNetworkTimer.reset(CABLE_PERIOD);
    return 0;
}
