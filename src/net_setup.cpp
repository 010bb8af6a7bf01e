// The network setup pages (DHCP, addresses, servers, time server, names),
// the MAC address and the process checks.
#include "net_setup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <libintl.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <signal.h>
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
#include "job_runner.h"
#include "linkedlist.h"
#include "log_report.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "network.h"
#include "settings.h"
#include "sqlite.h"
#include "texts.h"
#include "user_input_box.h"
#include "zq80_clone.h"

#define TEXT_SETTING 65  // 64 characters and the terminator
#define NAME_SETTING 32  // the network name: 31 characters at most
#define INFO_VALUE 24
#define ADDRESS_TEXT 16
#define ADDRESS_COMMAND 64
#define OCTET_MAX 254
#define MASK_MAX 255
#define ROOT_PASSWORD 65
#define SKIP_TO_NAME 5
#define SKIP_TO_DOMAIN 6

int nsetup_GetMAC(char* prMACAddress)
{
    int iSock = socket(AF_PACKET, SOCK_PACKET, htons(ETH_P_ALL));
    if (iSock < 0) {
        perror("socket");
        return 0;
    }
    struct ifreq rReq;
    memset(&rReq, 0, sizeof rReq);
    strncpy(rReq.ifr_name, "eth0", IFNAMSIZ - 1);
    // Without an answer there are no bytes to show.
    if (ioctl(iSock, SIOCGIFHWADDR, &rReq) < 0) {
        logCallFailed("SIOCGIFHWADDR", "SIOCGIFHWADDR");
        close(iSock);
        return 0;
    }
    memcpy(prMACAddress, rReq.ifr_hwaddr.sa_data, 6);
    close(iSock);
    return 1;
}

// ---- eth0's commands: ifconfig and route, their output dropped ----

static const char* const kLinkDown = "ifconfig eth0 down";
static const char* const kLinkUp = "ifconfig eth0 up";

void net_link_queue(int bUp)
{
    job_run(JOB_LANE_SETTINGS, bUp ? kLinkUp : kLinkDown);
}

void net_address_queue(const unsigned char* pucAddress)
{
    char acAddress[ADDRESS_TEXT], acCommand[ADDRESS_COMMAND];

    format_quad(acAddress, sizeof acAddress, pucAddress);
    snprintf(acCommand, sizeof acCommand, "ifconfig eth0 %s", acAddress);
    job_run(JOB_LANE_SETTINGS, acCommand);
}

void net_address_up_queue(const unsigned char* pucAddress, const unsigned char* pucMask)
{
    char acAddress[ADDRESS_TEXT], acMask[ADDRESS_TEXT], acBroadcast[ADDRESS_TEXT], acCommand[ADDRESS_COMMAND * 2];
    unsigned char aucBroadcast[4];

    format_quad(acAddress, sizeof acAddress, pucAddress);
    if (pucMask != nullptr) {
        for (int i = 0; i < 4; i++)
            aucBroadcast[i] = (unsigned char)(pucAddress[i] | (unsigned char)~pucMask[i]);
        format_quad(acMask, sizeof acMask, pucMask);
        format_quad(acBroadcast, sizeof acBroadcast, aucBroadcast);
        snprintf(acCommand, sizeof acCommand, "ifconfig eth0 %s broadcast %s netmask %s txqueuelen 10 up > /dev/null",
                 acAddress, acBroadcast, acMask);
    } else {
        snprintf(acCommand, sizeof acCommand, "ifconfig eth0 %s txqueuelen 10 up > /dev/null", acAddress);
    }
    job_run(JOB_LANE_SETTINGS, acCommand);
}

void net_gateway_queue(const unsigned char* pucGateway)
{
    char acGateway[ADDRESS_TEXT], acCommand[ADDRESS_COMMAND];

    job_run(JOB_LANE_SETTINGS, "route del default");
    if (pucGateway == nullptr)
        return;
    format_quad(acGateway, sizeof acGateway, pucGateway);
    snprintf(acCommand, sizeof acCommand, "route add default gw %s", acGateway);
    job_run(JOB_LANE_SETTINGS, acCommand);
}

// The last DHCP start: the script and whatever it starts form one process
// group, so that switching DHCP off can stop a start still waiting.
static pid_t iDhcpStartGroup = 0;
// A start queued behind the settings lane's commands, not yet forked.
static int bDhcpStartQueued = 0;

// The child brings the interface up again and becomes the DHCP script; the
// script's result comes back as a key byte through the key pipe it inherits.
static void fork_dhcp_client(int, void*)
{
    // Switched off while this waited its turn.
    if (!bDhcpStartQueued)
        return;
    bDhcpStartQueued = 0;
    pid_t iPid = fork();
    if (iPid < 0) {
        perror("fork");
        return;
    }
    if (iPid > 0) {
        // Set on both sides: whichever runs first, the group stands.
        setpgid(iPid, iPid);
        iDhcpStartGroup = iPid;
        reap_child_later(iPid);
        return;
    }
    setpgid(0, 0);
    setpriority(PRIO_PROCESS, 0, 0);
    system(kLinkDown);
    system(kLinkUp);
    char acName[] = "start_dhclient.sh";
    char* apcArgv[] = {acName, nullptr};
    char* apcEnv[] = {nullptr};
    execve("/root/start_dhclient.sh", apcArgv, apcEnv);
    _exit(1);
}

static void start_dhcp_client()
{
    bDhcpStartQueued = 1;
    net_link_queue(1);
    job_step(JOB_LANE_SETTINGS, fork_dhcp_client, nullptr);
}

static void dhcp_page(int iCursor);

int set_dhcp_on(int iArg)
{
    // A client that runs, or a script still waiting for one, is left alone.
    if (!bDhcpStartQueued && check_process("dhclient") != 0 && check_process("sleep") != 0)
        start_dhcp_client();
    if (iArg < 0)
        return 0;
    config.ip_dhcp = 1;
    config.ip_init = 0;
    save_ini_value("network", "ip_dhcp", "1");
    dhcp_page(iArg);
    return 0;
}

int set_dhcp_off(int iArg)
{
    if (iArg >= 0) {
        save_ini_value("network", "ip_dhcp", "0");
        config.ip_dhcp = 0;
        config.ip_init = 3;
    }
    // A start still waiting would bring its lease later and a client with it.
    bDhcpStartQueued = 0;
    if (iDhcpStartGroup > 0 && kill(-iDhcpStartGroup, SIGTERM) == 0)
        syslog(LOG_INFO, "DHCP start stopped");
    iDhcpStartGroup = 0;
    if (check_process("dhclient") == 0)
        job_run(JOB_LANE_SETTINGS, DHCP_CLIENT_STOP);
    if (iArg >= 0)
        dhcp_page(iArg);
    return 0;
}

// ---- the pages ----

static void add_marked(linkedlist& rList, const char* pcFormat, int bOn, tMenuHandler pfHandler)
{
    char acLine[PAGE_LINE];

    snprintf(acLine, sizeof acLine, pcFormat, settings_mark(bOn));
    rList.add(acLine, pfHandler);
}

// The entries' argument is their position.
static int dhcp_on_entry(void* pvArg)
{
    return set_dhcp_on((int)(intptr_t)pvArg);
}

static int dhcp_off_entry(void* pvArg)
{
    return set_dhcp_off((int)(intptr_t)pvArg);
}

// Rebuilt after a switch, the page keeps its cursor on the entry used.
static void dhcp_page(int iCursor)
{
    menu_options_quad.clear();
    add_marked(menu_options_quad, gettext("%c DHCP Enable"), config.ip_dhcp == 1, dhcp_on_entry);
    add_marked(menu_options_quad, gettext("%c DHCP Disable"), config.ip_dhcp == 0, dhcp_off_entry);
    menu_show(menu_options_quad, bottom_menu_toggleselect);
    skip_current(iCursor);
}

int menu_dhcp_settings_wrapper(void*)
{
    dhcp_page(0);
    return 0;
}

int network_ethernet_wrapper(void*)
{
    menu_options_third.clear();
    menu_options_third.add(gettext("DHCP"), menu_dhcp_settings_wrapper);
    menu_options_third.add(gettext("IP Address"), ip_field_ip_wrapper);
    menu_options_third.add(gettext("Subnet mask"), ip_field_subnet_wrapper);
    menu_options_third.add(gettext("Gateway"), ip_field_gateway_wrapper);
    menu_options_third.add(gettext("DNS"), ip_field_dns_wrapper);
    menu_options_third.rewind();
    menu_show(menu_options_third, bottom_menu_scrollselect);
    return 0;
}

// ---- the address editors ----

// Each group's digits accumulate into its octet, eight bits kept; a fifth
// group is not read.
static void parse_octets(const char* pcText, unsigned char* pucOctets)
{
    int iGroup = 0;

    memset(pucOctets, 0, 4);
    for (; *pcText && iGroup < 4; pcText++) {
        if (*pcText == '.')
            iGroup++;
        else if (*pcText >= '0' && *pcText <= '9')
            pucOctets[iGroup] = (unsigned char)(pucOctets[iGroup] * 10 + (*pcText - '0'));
    }
}

static void format_octets(char* pcOut, size_t uiSize, const unsigned char* pucOctets)
{
    snprintf(pcOut, uiSize, "%d.%d.%d.%d", pucOctets[0], pucOctets[1], pucOctets[2], pucOctets[3]);
}

int ip_field_using_ini_file(char* field, char* title, char* ip, bool bEdit)
{
    char acValue[TEXT_SETTING] = "";
    unsigned char* pucOctets = (unsigned char*)ip;

    get_ini_string("network", field, acValue, sizeof acValue);
    parse_octets(acValue, pucOctets);
    unsigned short uiMax = strcmp(field, "ip_subnet") == 0 ? MASK_MAX : OCTET_MAX;
    // Left with CANCEL, the address stays as it is stored and in force.
    if (ip_field_edit(title, pucOctets, bEdit, uiMax) != 1 || !bEdit)
        return 0;
    char acAddress[ADDRESS_TEXT];
    format_octets(acAddress, sizeof acAddress, pucOctets);
    if (store_ini_value("network", field, acAddress) != 0)
        return 0;
    return 1;
}

// With DHCP on the editor only shows the stored address.
static int address_editor(const char* pcField, const char* pcTitle, unsigned char* pucOctets)
{
    char acField[ADDRESS_TEXT], acTitle[PAGE_LINE];

    snprintf(acField, sizeof acField, "%s", pcField);
    snprintf(acTitle, sizeof acTitle, "%s", gettext(pcTitle));
    return ip_field_using_ini_file(acField, acTitle, (char*)pucOctets, config.ip_dhcp == 0);
}

int ip_field_ip_wrapper(void*)
{
    unsigned char aucIp[4];

    if (address_editor("ip_address", "IP Address", aucIp) == 1)
        net_address_queue(aucIp);
    return 0;
}

int ip_field_subnet_wrapper(void*)
{
    unsigned char aucIp[4];

    address_editor("ip_subnet", "Subnetmask", aucIp);
    return 0;
}

int ip_field_gateway_wrapper(void*)
{
    unsigned char aucIp[4];

    if (address_editor("ip_gateway", "Gateway", aucIp) == 1)
        net_gateway_queue(aucIp);
    return 0;
}

int ip_field_dns_wrapper(void*)
{
    unsigned char aucIp[4];

    address_editor("primary_dns", "DNS", aucIp);
    return 0;
}

// ---- web and FTP servers, the web interface's root password ----

static void server_page(const char* pcKey, const char* pcToggle, tMenuHandler pfOff, tMenuHandler pfOn,
                        const char* pcLogin)
{
    int bOn = get_ini_int("network", pcKey) != 0;

    menu_options_third.clear();
    add_marked(menu_options_third, gettext(pcToggle), bOn, bOn ? pfOff : pfOn);
    if (bOn)
        menu_options_third.add(gettext(pcLogin), network_websrv_login);
    menu_options_third.rewind();
    menu_show(menu_options_third, bottom_menu_toggleselect);
}

static int store_and_show(const char* pcKey, const char* pcValue, tMenuHandler pfPage)
{
    save_ini_value("network", pcKey, pcValue);
    return pfPage(nullptr);
}

int network_websrv_wrapper(void*)
{
    server_page("webserver", "%c WebServer", network_websrv_off, network_websrv_on, N_("Root Password"));
    return 0;
}

int network_ftpsrv_wrapper(void*)
{
    server_page("ftpserver", "%c FTP Server", network_ftpsrv_off, network_ftpsrv_on, N_("Login"));
    return 0;
}

int network_websrv_on(void*)
{
    return store_and_show("webserver", "1", network_websrv_wrapper);
}

int network_websrv_off(void*)
{
    return store_and_show("webserver", "0", network_websrv_wrapper);
}

int network_ftpsrv_on(void*)
{
    return store_and_show("ftpserver", "1", network_ftpsrv_wrapper);
}

int network_ftpsrv_off(void*)
{
    return store_and_show("ftpserver", "0", network_ftpsrv_wrapper);
}

// The web interface reads the password as stored. Typed masked, it never
// reaches the log, and an empty entry leaves the password in force.
int network_websrv_login(void*)
{
    char acPassword[ROOT_PASSWORD] = "";
    char acTitle[PAGE_LINE];
    const char* pcRoot = "usr_name='root'";

    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return 0;
    snprintf(acTitle, sizeof acTitle, "%s", gettext("root password"));
    if (input_box_str(acTitle, acPassword, sizeof acPassword, 0, ROOT_PASSWORD - 1, INPUTSTR_PASSWORD) == 1 &&
        acPassword[0] != '\0' && sqlUpdateString(pDb, "webif_user", pcRoot, "usr_passwd", acPassword) == 0) {
        sqlUpdateInteger(pDb, "webif_user", pcRoot, "usr_is_admin", 1);
        sqlUpdateInteger(pDb, "webif_user", pcRoot, "usr_enable", 1);
    }
    explicit_bzero(acPassword, sizeof acPassword);
    sqlCloseDb(pDb);
    return 0;
}

// ---- time server and the text settings ----

int network_timesrv_wrapper(void*)
{
    char acServer[TEXT_SETTING] = "";

    get_ini_text_cut("network", "timeserver", acServer, sizeof acServer);
    int bOn = acServer[0] != '\0';
    menu_options_third.clear();
    add_marked(menu_options_third, gettext("%c Use Time Server"), bOn, bOn ? network_timesrv_off : network_timesrv_on);
    // The translations are keyed by this text, spelling included: it stays as it is.
    if (bOn)
        menu_options_third.add(gettext("Timer Server Address"), network_timesrv_address);
    menu_options_third.rewind();
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

int network_timesrv_on(void*)
{
    return store_and_show("timeserver", "0.0.0.0", network_timesrv_wrapper);
}

int network_timesrv_off(void*)
{
    return store_and_show("timeserver", "", network_timesrv_wrapper);
}

// The stored text in the entry box; on OK the typed text is stored. 1 after
// OK with the text stored, or left as it was when it was not edited.
static int edit_setting(const char* pcKey, const char* pcTitle, size_t uiSize, char* pcValue)
{
    char acTitle[PAGE_LINE], acShown[TEXT_SETTING];

    // A longer value (stored by the web pages) opens cut to the field; OK
    // without an edit keeps the whole value rather than store the cut one.
    pcValue[0] = '\0';
    get_ini_text_cut("network", pcKey, pcValue, uiSize);
    snprintf(acShown, sizeof acShown, "%s", pcValue);
    snprintf(acTitle, sizeof acTitle, "%s", gettext(pcTitle));
    if (input_box_str(acTitle, pcValue, uiSize, 0, (int)uiSize - 1, INPUTSTR_ALPHA) != 1)
        return 0;
    if (strcmp(pcValue, acShown) == 0)
        return 1;
    return store_ini_value("network", pcKey, pcValue) == 0;
}

int network_timesrv_address(void*)
{
    char acServer[TEXT_SETTING];

    // The translations are keyed by this text, spelling included: it stays as it is.
    if (edit_setting("timeserver", "\x01Timer Server Address", sizeof acServer, acServer) && acServer[0] != '\0')
        network_time_soon();
    return 0;
}

int network_smtp_wrapper(void*)
{
    char acValue[TEXT_SETTING];

    edit_setting("smtp", "\x01SMTP Server Address", sizeof acValue, acValue);
    return 0;
}

int network_domain_wrapper(void*)
{
    char acValue[TEXT_SETTING];

    edit_setting("domain", "\x01Network domain", sizeof acValue, acValue);
    menu_show(menu_options_second, bottom_menu_scrollselect);
    skip_current(SKIP_TO_DOMAIN);
    return 0;
}

int network_name_wrapper(void*)
{
    char acValue[NAME_SETTING];

    edit_setting("name", "\x01Network name", sizeof acValue, acValue);
    menu_show(menu_options_second, bottom_menu_scrollselect);
    skip_current(SKIP_TO_NAME);
    return 0;
}

// ---- the network information page ----

static void info_line(sqlite3* pDb, const char* pcKey, const char* pcFormat, const char* pcNone)
{
    char acCondition[PAGE_LINE], acValue[INFO_VALUE] = "", acLine[PAGE_LINE];

    snprintf(acCondition, sizeof acCondition, "section='network' and key='%s'", pcKey);
    if (pDb != nullptr)
        sqlGetString(pDb, "zq_settings", "value", acCondition, acValue, sizeof acValue);
    if (acValue[0] != '\0')
        snprintf(acLine, sizeof acLine, pcFormat, acValue);
    else
        snprintf(acLine, sizeof acLine, "%s", pcNone);
    menu_options_third.add(acLine, doetniks);
}

int ninfo_menu_wrapper(void*)
{
    bottom_menu.clear();
    bottom_menu.add(gettext("    "), nullptr);
    bottom_menu.add(gettext(" Down"), advance_list);
    bottom_menu.add(gettext("  Up "), back_list);
    bottom_menu.add(gettext("return"), default_menu_wrapper);
    bottom_menu.rewind();

    menu_options_third.clear();
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    info_line(pDb, "ip_address", "IP\x02: %s", "IP\x02:---.---.---.---");
    info_line(pDb, "ip_subnet", "Subnet\x02: %s", "Subnet\x02:---.---.---");
    info_line(pDb, "ip_gateway", "Gateway\x02: %s", "Gateway\x02:---.---.---");
    info_line(pDb, "primary_dns", "DNS\x02: %s", "DNS\x02:---.---.---");
    sqlCloseDb(pDb);

    unsigned char aucMac[6];
    char acLine[PAGE_LINE];
    if (nsetup_GetMAC((char*)aucMac) == 1)
        snprintf(acLine, sizeof acLine, "MAC\x02: %02X:%02X:%02X:%02X:%02X:%02X", aucMac[0], aucMac[1], aucMac[2],
                 aucMac[3], aucMac[4], aucMac[5]);
    else
        snprintf(acLine, sizeof acLine, "%s", "MAC\x02:??:??:??:??:??:??");
    menu_options_third.add(acLine, doetniks);
    menu_options_third.rewind();
    menu_show(menu_options_third, bottom_menu);
    return 0;
}
