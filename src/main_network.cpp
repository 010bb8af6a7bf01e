// Network time from the time server, and the cable check on the idle home screen.
#include "network.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include "activity.h"
#include "ds1337.h"
#include "framebuffer.h"
#include "home.h"
#include "ini_config.h"
#include "linkedlist.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "shell_quote.h"
#include "timer.h"
#include "zq80_clone.h"

#define CABLE_PERIOD 60
#define NET_INFO_S 10

#define FETCH_FIRST 30
#define FETCH_PUT_OFF 60
#define FETCH_AFTER_SUCCESS 28800
#define FETCH_CHECK_AGAIN 3600
#define SERVER_SHORTEST 6
#define SERVER_TEXT 65

timer timeserver_timer(FETCH_FIRST, network_timeupdate);
timer rNetworkTimer(CABLE_PERIOD, network_check);

// The time server as set into SERVER_TEXT bytes; empty when none is set
// that can be asked. -1 when the one set is longer than that (the web pages
// take longer names), 0 otherwise.
static int time_server(char* pcServer)
{
    char acSet[SERVER_TEXT + 1] = "";

    pcServer[0] = '\0';
    get_ini_text_cut("network", "timeserver", acSet, sizeof acSet);
    if (strlen(acSet) >= SERVER_TEXT)
        return -1;
    if (strlen(acSet) >= SERVER_SHORTEST)
        memcpy(pcServer, acSet, strlen(acSet) + 1);
    return 0;
}

int network_timeupdate_doit(void* pvAsked)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    int iResult = 1;
    char acServer[SERVER_TEXT], acQuoted[SHELL_QUOTED(SERVER_TEXT)], acCommand[4 * SERVER_TEXT + 40];

    time_server(acServer);
    // The name the user typed reaches the client as one argument.
    if (acServer[0] != '\0' && shell_quote(acQuoted, sizeof acQuoted, acServer) != 0) {
        syslog(LOG_ERR, "ERR: shell_quote time server name too long, not asked");
    } else if (acServer[0] != '\0') {
        snprintf(acCommand, sizeof acCommand, "ntpclient -h %s -s > /dev/null", acQuoted);
        if (pvAsked)
            *(int*)pvAsked = 1;
        iResult = system(acCommand);
    }
    iZQ80CloneRet = iResult;
    iZQ80CloneState = CLONE_STATE_DONE;
    return iResult;
}

int network_timeupdate(void*)
{
    if (playmode != PLAYMODE_IDLE || current_menu != &menudummy || config.ip_init != IP_INIT_UP) {
        timeserver_timer.reset(FETCH_PUT_OFF);
        return 0;
    }
    // Without a server to ask no job is started: its modal screen would
    // take the keys typed meanwhile for nothing. One set later is found by
    // the next check.
    char acServer[SERVER_TEXT];
    if (time_server(acServer) != 0) {
        // Shown as on, yet never asked: told as a server that does not answer.
        syslog(LOG_ERR, "ERR: time server name longer than %d characters, not asked", SERVER_TEXT - 1);
        update_info(0, NET_PRIO, NET_INFO_S, "Failed to update time");
        timeserver_timer.reset(FETCH_CHECK_AGAIN);
        return 0;
    }
    if (acServer[0] == '\0') {
        timeserver_timer.reset(FETCH_CHECK_AGAIN);
        return 0;
    }
    char acCaption[64];
    int iAsked = 0;
    snprintf(acCaption, sizeof acCaption, "%s", gettext("\x01Get network time"));
    iZQ80CloneState = CLONE_STATE_IDLE;
    iZQ80CloneRet = 0;
    int iResult = zq80_clone(network_timeupdate_doit, &iAsked, acCaption, CLONE_STATE_DONE, "ntpclient");
    if (current_bottom != nullptr)
        current_bottom->show_bot_menu();

    if (iResult != 0) {
        // The clock keeps its time; the server is asked again later.
        if (iAsked && iResult != CLONE_RESULT_ABORTED && iResult != CLONE_RESULT_FAILED)
            update_info(0, NET_PRIO, NET_INFO_S, "Failed to update time");
        timeserver_timer.reset(FETCH_CHECK_AGAIN);
        return 0;
    }
    // The client set the system clock: the clock chip follows it.
    time_t rNow = time(nullptr);
    struct tm rLocal;
    localtime_r(&rNow, &rLocal);
    settime((unsigned char)rLocal.tm_hour, (unsigned char)rLocal.tm_min, (unsigned char)rLocal.tm_sec);
    setdate((unsigned char)rLocal.tm_mday, (unsigned char)rLocal.tm_mon, (unsigned char)rLocal.tm_year);
    timeserver_timer.reset(FETCH_AFTER_SUCCESS);
    return 0;
}

void network_time_soon()
{
    int iLeft = timeserver_timer.ms_left();
    if (iLeft < 0 || iLeft > FETCH_FIRST * 1000)
        timeserver_timer.reset(FETCH_FIRST);
}

// The check's commands run in the settings lane; one check at a time.
static int bCheckQueued = 0;
static int bTellNoCable = 0;

static void cable_seen(int bNoCable)
{
    bCheckQueued = 0;
    if (bNoCable >= 0 && config.ip_nocable && !bNoCable) {
        config.ip_nocable = 0;
        // The interface's down and up took its routes with it. The message
        // comes after the commands, which can take longer than it is shown.
        init_config_network();
        update_info(0, NET_PRIO, NET_INFO_S, gettext("Network cable attached     "));
    } else if (bNoCable > 0 && !config.ip_nocable) {
        update_info(0, NET_PRIO, NET_INFO_S, gettext("Network cable detached      "));
        config.ip_nocable = 1;
    }
    if (bTellNoCable && config.ip_nocable)
        update_info(0, NET_PRIO, 10, gettext("No network cable detected"));
    bTellNoCable = 0;
    rNetworkTimer.reset(CABLE_PERIOD);
}

int network_check(void*)
{
    rNetworkTimer.reset(CABLE_PERIOD);
    if (bCheckQueued)
        return 0;
    bCheckQueued = 1;
    net_link_queue(0);
    net_link_queue(1);
    cable_test_queue(cable_seen);
    return 0;
}

void network_check_and_tell()
{
    bTellNoCable = 1;
    network_check(nullptr);
}
