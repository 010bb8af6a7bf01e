// The settings store: single settings by row, and the pass that fills config from all rows at once.
#include "ini_config.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

#include "audio_mix.h"
#include "job_runner.h"
#include "lcd_ctrl.h"
#include "log_report.h"
#include "machine_struct.h"
#include "net_setup.h"
#include "paths.h"
#include "shared_file.h"
#include "shell_quote.h"
#include "sqlite.h"
#include "texts.h"

machine_config_T config;

#define INI_CONDITION 100
#define INI_SECTION 12

static void ini_condition(char* pcCondition, const char* pcSection, const char* pcKey)
{
    sqlite3_snprintf(INI_CONDITION, pcCondition, "section='%q' and key='%q'", pcSection, pcKey);
}

static void ini_preset_section(char* pcSection, unsigned char ucPreset)
{
    snprintf(pcSection, INI_SECTION, "preset%d", ucPreset);
}

static int held(int iRc)
{
    return iRc == SQLITE_BUSY || iRc == SQLITE_LOCKED;
}

// -1 when the value did not reach its row, SETTINGS_BUSY when another
// program holds the file; the SQL helpers log why.
static int ini_store(const char* pcSection, const char* pcKey, const char* pcValue)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return -1;
    int iRc = sqlUpdateString(pDb, "zq_settings", acCondition, "value", pcValue);
    int iChanged = sqlite3_changes(pDb);
    sqlCloseDb(pDb);
    if (held(iRc))
        return SETTINGS_BUSY;
    return iRc == SQLITE_OK && iChanged > 0 ? 0 : -1;
}

int save_ini_value(const char* pcSection, const char* pcKey, const char* pcValue)
{
    ini_store(pcSection, pcKey, pcValue);
    return 0;
}

int store_ini_value(const char* pcSection, const char* pcKey, const char* pcValue)
{
    return ini_store(pcSection, pcKey, pcValue);
}

int save_ini_preset(unsigned char ucPreset, const char* pcKey, const char* pcValue)
{
    store_ini_preset(ucPreset, pcKey, pcValue);
    return 0;
}

int save_ini_int_preset(unsigned char ucPreset, const char* pcKey, int iValue)
{
    store_ini_int_preset(ucPreset, pcKey, iValue);
    return 0;
}

int store_ini_preset(unsigned char ucPreset, const char* pcKey, const char* pcValue)
{
    char acSection[INI_SECTION];

    ini_preset_section(acSection, ucPreset);
    return ini_store(acSection, pcKey, pcValue);
}

// A number is stored as its text: the settings are rows of (section, key,
// value) texts that other programs of the device read and write too.
int store_ini_int_preset(unsigned char ucPreset, const char* pcKey, int iValue)
{
    char acValue[12];

    snprintf(acValue, sizeof acValue, "%d", iValue);
    return store_ini_preset(ucPreset, pcKey, acValue);
}

static char* ini_get_text(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize, bool bCut)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return nullptr;
    if (bCut)
        sqlGetTextCut(pDb, "zq_settings", "value", acCondition, pcBuffer, iSize);
    else
        sqlGetString(pDb, "zq_settings", "value", acCondition, pcBuffer, iSize);
    sqlCloseDb(pDb);
    return pcBuffer;
}

char* get_ini_string(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize)
{
    return ini_get_text(pcSection, pcKey, pcBuffer, iSize, false);
}

char* get_ini_text_cut(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize)
{
    return ini_get_text(pcSection, pcKey, pcBuffer, iSize, true);
}

std::string get_ini_whole(const char* pcSection, const char* pcKey)
{
    char acCondition[INI_CONDITION];
    std::string sValue;

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return sValue;
    char* pcSql = sqlite3_mprintf("SELECT value FROM zq_settings WHERE %s LIMIT 1;", acCondition);
    char** ppcTable = nullptr;
    int iRows = 0;
    int iColumns = 0;
    if (pcSql != nullptr && sqlGetTable(pDb, pcSql, &ppcTable, &iRows, &iColumns) == SQLITE_OK && iRows > 0 &&
        iColumns == 1 && ppcTable[1] != nullptr)
        sValue = ppcTable[1];
    sqlFreeTable(ppcTable);
    sqlite3_free(pcSql);
    sqlCloseDb(pDb);
    return sValue;
}

int get_ini_int(const char* pcSection, const char* pcKey)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return 0;
    int iValue = sqlGetInteger(pDb, "zq_settings", "value", acCondition);
    sqlCloseDb(pDb);
    return iValue;
}

int get_ini_int_preset(unsigned char ucPreset, const char* pcKey)
{
    char acSection[INI_SECTION];

    ini_preset_section(acSection, ucPreset);
    return get_ini_int(acSection, pcKey);
}

// ---- applying all settings in one pass ----

#define INI_TEXT 100
#define INI_SHORT_TEXT 16
#define INI_QUOTED SHELL_QUOTED(INI_TEXT)
#define INI_COMMAND 600

#define KEYPAD_COMM_PIPE "/tmp/keypad_d_comm_pipe"
#define TCPCTRL_IP_FILE "/tmp/tcpctrl_ip"
#define TCPCTRL_PORT_FILE "/tmp/tcpctrl_port"
#define HTTPD_ENABLED "/etc/init.d/S81httpd"
#define HTTPD_DISABLED "/etc/init.d.disabled/S81httpd"
#define FTPD_ENABLED "/etc/init.d/S80ftpd"
#define FTPD_DISABLED "/etc/init.d.disabled/S80ftpd"
#define FTPD_PROGRAM "/usr/local/stupid-ftpd/stupid-ftpd.Linux6"
#define UDPSERVER_PROGRAM PROGRAM_DIR "udpserver"
#define UDPSERVER_KILL "killall udpserver"
#define UDPSERVER_DEFAULT_PORT 3333
#define CHECKPROC_RUNNING 0
#define CHECKPROC_NOT_RUNNING 3

#define PASS_COLUMNS 3
#define COMPRESSION_LAST 10
#define COMPRESSION_FACTORY 7
#define INI_QUAD 16
#define INI_LOG_VALUE 128
#define INI_DIGEST 32
// Stands for a password that could not be read: no typed password matches
// it, so the menu stays locked.
#define INI_PASSWORD_LOCKED "*"

// The settings of a pass, all read at once (section, key, value per row,
// after the column names), and the preset of the pass.
typedef struct {
    char** ppcTable;
    int iRows;
    int iPreset;
} tConfigPass;

// The preset of the last pass that could read the settings.
static unsigned char ucPresetInForce = 0;
// Whether the last pass could read them.
static int bPassRead = 0;
// While a recording starts a pass applies only what it records with, once;
// the rest of the settings waits, owed, for the next whole pass.
enum { START_NONE, START_RUNNING, START_APPLIED };
static int iRecordingStart = START_NONE;
static int bPassOwed = 0;

// The value of the first row of that section and key; null for a missing
// row or a null value.
static const char* pass_value(tConfigPass* prPass, const char* pcSection, const char* pcKey)
{
    for (int i = 1; i <= prPass->iRows; i++) {
        char** ppcRow = prPass->ppcTable + PASS_COLUMNS * i;
        if (ppcRow[0] && ppcRow[1] && strcmp(ppcRow[0], pcSection) == 0 && strcmp(ppcRow[1], pcKey) == 0)
            return ppcRow[2];
    }
    return nullptr;
}

static int pass_int(tConfigPass* prPass, const char* pcSection, const char* pcKey)
{
    return sqlTextToInt(pass_value(prPass, pcSection, pcKey));
}

// A missing row, or a value too long for the buffer (a cut address would be
// a wrong one), reads as "".
static char* pass_text(tConfigPass* prPass, const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize)
{
    const char* pcValue = pass_value(prPass, pcSection, pcKey);

    pcBuffer[0] = '\0';
    if (pcValue == nullptr)
        return pcBuffer;
    size_t uiLen = strlen(pcValue);
    if (uiLen < iSize)
        memcpy(pcBuffer, pcValue, uiLen + 1);
    else
        syslog(LOG_ERR, "ERR: %s/%s of %zu characters is too long", pcSection, pcKey, uiLen);
    return pcBuffer;
}

static int pass_preset_int(tConfigPass* prPass, const char* pcKey)
{
    char acSection[INI_SECTION];

    ini_preset_section(acSection, (unsigned char)prPass->iPreset);
    return pass_int(prPass, acSection, pcKey);
}

// Exactly four dotted decimal octets, nothing before or after.
static int parse_quad(const char* pcText, unsigned char* pucOctets)
{
    for (int i = 0; i < 4; i++) {
        int iValue = 0, iDigits = 0;
        for (; *pcText >= '0' && *pcText <= '9'; pcText++) {
            iValue = iValue * 10 + (*pcText - '0');
            if (++iDigits > 3 || iValue > 255)
                return 0;
        }
        if (iDigits == 0)
            return 0;
        pucOctets[i] = (unsigned char)iValue;
        if (i < 3 && *pcText++ != '.')
            return 0;
    }
    return *pcText == '\0';
}

void format_quad(char* pcOut, size_t iSize, const unsigned char* pucOctets)
{
    snprintf(pcOut, iSize, "%u.%u.%u.%u", pucOctets[0], pucOctets[1], pucOctets[2], pucOctets[3]);
}

// The ERR line of a refused setting, with its value escaped.
static void refused(const char* pcSetting, const char* pcWhy, const char* pcValue)
{
    char acValue[INI_LOG_VALUE];

    logEscapeText(acValue, sizeof acValue, pcValue ? pcValue : "");
    syslog(LOG_ERR, "ERR: %s %s: %s", pcSetting, pcWhy, acValue);
}

// An address setting that other programs read: empty, or four dotted
// decimal octets, written back in the plain form into pcOut (16 bytes). 0
// when it is refused.
static int address_setting(tConfigPass* prPass, const char* pcKey, char* pcOut)
{
    const char* pcValue = pass_value(prPass, "network", pcKey);
    unsigned char aucOctets[4];
    char acSetting[40];

    pcOut[0] = '\0';
    if (pcValue == nullptr || pcValue[0] == '\0')
        return 1;
    if (parse_quad(pcValue, aucOctets)) {
        format_quad(pcOut, INI_QUAD, aucOctets);
        return 1;
    }
    snprintf(acSetting, sizeof acSetting, "network/%s", pcKey);
    refused(acSetting, "is no address, kept as it was", pcValue);
    return 0;
}

// A port setting: empty (0) or decimal 0 to 65535; -1 when it is refused.
static int port_setting(tConfigPass* prPass, const char* pcKey)
{
    const char* pcValue = pass_value(prPass, "network", pcKey);
    char acSetting[40];
    long lPort = 0;

    if (pcValue == nullptr || pcValue[0] == '\0')
        return 0;
    const char* pc = pcValue;
    for (; *pc >= '0' && *pc <= '9' && lPort <= 65535; pc++)
        lPort = lPort * 10 + (*pc - '0');
    if (*pc == '\0' && lPort <= 65535)
        return (int)lPort;
    snprintf(acSetting, sizeof acSetting, "network/%s", pcKey);
    refused(acSetting, "is no port, kept as it was", pcValue);
    return -1;
}

// The keypad daemon reads its level from a FIFO it made; a daemon that does
// not read it must not hold the pass up, and nothing may be created there.
// At start-up the daemon forked a moment ago may not have made or opened its
// FIFO yet: it gets a second for that.
#define KEYPAD_LEVEL_TRIES 20

void keypad_daemon_level(int iLevel, int iTries)
{
    char acCommand[16];

    int iFd = -1;
    for (int iTry = 0; iTry < iTries; iTry++) {
        if (iTry > 0)
            usleep(50000);
        iFd = open(KEYPAD_COMM_PIPE, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (iFd >= 0 || (errno != ENOENT && errno != ENXIO))
            break;
    }
    if (iFd < 0) {
        logCallFailed("keypad_d_comm_pipe", "keypad_d_comm_pipe");
        return;
    }
    struct stat rStat;
    if (fstat(iFd, &rStat) == 0 && S_ISFIFO(rStat.st_mode)) {
        int iLen = snprintf(acCommand, sizeof acCommand, "'l%d", iLevel);
        if (write(iFd, acCommand, iLen) != iLen) {
            logCallFailed("keypad_d_comm_pipe", "keypad_d_comm_pipe");
        }
    } else {
        syslog(LOG_ERR, "ERR: keypad_d_comm_pipe is not a pipe");
    }
    close(iFd);
}

static void config_log_level(tConfigPass* prPass)
{
    int iLevel = pass_int(prPass, "logging", "level");

    if (iLevel < 0 || iLevel > 8 || iLevel == config.loglevel)
        return;
    config.loglevel = (unsigned char)iLevel;
    if (iLevel == 0)
        return;
    setlogmask((1 << (iLevel + 1)) - 1);
    keypad_daemon_level(iLevel, KEYPAD_LEVEL_TRIES);
}

static int config_preset(tConfigPass* prPass)
{
    int iPreset = pass_int(prPass, "general", "preset");

    if (iPreset == 0)
        return 1;
    if (iPreset != 1 && iPreset != 2) {
        syslog(LOG_ERR, "ERR: general/preset %d is no preset, using 1", iPreset);
        return 1;
    }
    return iPreset;
}

static void clear_scratch(int, void*)
{
    shared_file_clear(SCRATCH_FILE, 1);
}

static int no_cable_line()
{
    FILE* pFile = shared_file_fopen(SCRATCH_FILE, 1);
    if (pFile == nullptr)
        return 0;
    char acLine[256];
    int bSeen = fgets(acLine, sizeof acLine, pFile) != nullptr && acLine[0] != '\n' && acLine[0] != '\0';
    fclose(pFile);
    return bSeen;
}

static void cable_test_read(int iStatus, void* pvSeen)
{
    tCableSeen pfSeen = reinterpret_cast<tCableSeen>(pvSeen);
    pfSeen(iStatus == JOB_OVERRUN || iStatus == JOB_NOT_STARTED ? -1 : no_cable_line());
}

void cable_test_queue(tCableSeen pfSeen)
{
    job_step(JOB_LANE_SETTINGS, clear_scratch, nullptr);
    job_command(JOB_LANE_SETTINGS, "dmesg -c | tail -1 | grep \"No network cable\" > " SCRATCH_FILE, JOB_LIMIT_S, 0,
                cable_test_read, reinterpret_cast<void*>(pfSeen));
}

static void config_cable_seen(int bNoCable)
{
    if (bNoCable == 1)
        config.ip_nocable = 1;
}

static void config_name_servers(tConfigPass* prPass)
{
    char acPrimary[INI_QUAD], acSecondary[INI_QUAD];

    // The resolver reads every line of the file: only addresses go in, and
    // a refused one leaves the file as it was.
    if (!address_setting(prPass, "primary_dns", acPrimary) || acPrimary[0] == '\0')
        return;
    if (!address_setting(prPass, "secondary_dns", acSecondary))
        return;
    // Only an existing file is rewritten.
    int iFd = open("/etc/resolv.conf", O_WRONLY | O_TRUNC);
    if (iFd < 0)
        return;
    FILE* pFile = fdopen(iFd, "w");
    if (pFile == nullptr) {
        close(iFd);
        return;
    }
    fprintf(pFile, "nameserver %s\n", acPrimary);
    if (acSecondary[0] != '\0')
        fprintf(pFile, "nameserver %s\n", acSecondary);
    fclose(pFile);
}

static void config_default_route(tConfigPass* prPass)
{
    char acGateway[INI_TEXT];
    unsigned char aucGateway[4];

    pass_text(prPass, "network", "ip_gateway", acGateway, sizeof acGateway);
    int bGateway = parse_quad(acGateway, aucGateway);
    net_gateway_queue(bGateway ? aucGateway : nullptr);
    if (!bGateway && acGateway[0] != '\0')
        refused("network/ip_gateway", "is no address", acGateway);
}

static void config_static_address(tConfigPass* prPass)
{
    char acAddress[INI_TEXT], acMask[INI_SHORT_TEXT];
    unsigned char aucAddress[4], aucMask[4];

    pass_text(prPass, "network", "ip_address", acAddress, sizeof acAddress);
    if (acAddress[0] == '\0') {
        config.ip_init = 0;
        return;
    }
    pass_text(prPass, "network", "ip_subnet", acMask, sizeof acMask);
    if (!parse_quad(acAddress, aucAddress)) {
        refused("network/ip_address", "is no address", acAddress);
    } else {
        if (acMask[0] != '\0' && !parse_quad(acMask, aucMask)) {
            refused("network/ip_subnet", "is no mask", acMask);
            acMask[0] = '\0';
        }
        net_address_up_queue(aucAddress, acMask[0] != '\0' ? aucMask : nullptr);
        // The address is in force: what waits for the network may start.
        config.ip_init = IP_INIT_UP;
    }

    cable_test_queue(config_cable_seen);

    config_default_route(prPass);
    config_name_servers(prPass);
}

static void config_network(tConfigPass* prPass)
{
    if (pass_int(prPass, "network", "ip_dhcp") != 0) {
        config.ip_dhcp = 1;
        set_dhcp_on(-1);
        return;
    }
    config.ip_dhcp = 0;
    set_dhcp_off(-1);
    config_static_address(prPass);
}

static int exists(const char* pcPath)
{
    FILE* pFile = fopen(pcPath, "r");

    if (pFile == nullptr)
        return 0;
    fclose(pFile);
    return 1;
}

typedef struct {
    const char* pcFrom;
    const char* pcTo;
} tScriptMove;

static const tScriptMove rHttpdOn = {HTTPD_DISABLED, HTTPD_ENABLED};
static const tScriptMove rHttpdOff = {HTTPD_ENABLED, HTTPD_DISABLED};
static const tScriptMove rFtpdOn = {FTPD_DISABLED, FTPD_ENABLED};
static const tScriptMove rFtpdOff = {FTPD_ENABLED, FTPD_DISABLED};

static void rename_script(int, void* pvMove)
{
    const tScriptMove* prMove = static_cast<const tScriptMove*>(pvMove);
    if (rename(prMove->pcFrom, prMove->pcTo) < 0) {
        logCallFailed("rename", "rename");
    }
}

// Moves an init script in its turn among the pass's commands; with
// bReadOnlyRoot the root file system is made writable around it.
static void move_script(const tScriptMove* prMove, int bReadOnlyRoot)
{
    if (bReadOnlyRoot)
        job_run(JOB_LANE_SETTINGS, ROOT_WRITABLE);
    job_step(JOB_LANE_SETTINGS, rename_script, const_cast<tScriptMove*>(prMove));
    if (bReadOnlyRoot)
        job_run(JOB_LANE_SETTINGS, ROOT_READ_ONLY);
}

int config_servers_running()
{
    int iServers = 0;
    if (check_process("httpd") == CHECKPROC_RUNNING)
        iServers |= CONFIG_SERVER_WEB;
    if (check_process(FTPD_PROGRAM) == CHECKPROC_RUNNING)
        iServers |= CONFIG_SERVER_FTP;
    return iServers;
}

void config_servers_start(int iServers)
{
    // The job runs them at the normal priority; the FTP program may not
    // leave for the background by itself.
    if (iServers & CONFIG_SERVER_WEB)
        job_run(JOB_LANE_SETTINGS, HTTPD_ENABLED " start");
    if (iServers & CONFIG_SERVER_FTP)
        job_command(JOB_LANE_SETTINGS, FTPD_PROGRAM, JOB_LIMIT_S, JOB_BACKGROUND, nullptr, nullptr);
}

static void config_web_server(tConfigPass* prPass)
{
    if (pass_int(prPass, "network", "webserver") != 0) {
        if (exists(HTTPD_DISABLED))
            move_script(&rHttpdOn, 1);
        if (check_process("httpd") != CHECKPROC_RUNNING)
            config_servers_start(CONFIG_SERVER_WEB);
        return;
    }
    int iStatus = check_process("httpd");
    if (exists(HTTPD_ENABLED))
        move_script(&rHttpdOff, 1);
    if (iStatus == CHECKPROC_RUNNING)
        job_run(JOB_LANE_SETTINGS, HTTPD_DISABLED " stop");
}

static void config_ftp_server(tConfigPass* prPass)
{
    int iStatus = check_process(FTPD_PROGRAM);

    if (pass_int(prPass, "network", "ftpserver") != 0) {
        if (iStatus != CHECKPROC_NOT_RUNNING)
            return;
        config_servers_start(CONFIG_SERVER_FTP);
        if (exists(FTPD_DISABLED))
            move_script(&rFtpdOn, 0);
        return;
    }
    if (exists(FTPD_ENABLED))
        move_script(&rFtpdOff, 0);
    if (iStatus == CHECKPROC_RUNNING)
        job_run(JOB_LANE_SETTINGS, CONFIG_FTP_KILL);
}

static void config_udp_server(tConfigPass* prPass)
{
    char acClient[INI_TEXT], acQuoted[INI_QUOTED], acCommand[INI_COMMAND];

    if (pass_int(prPass, "network", "udpctrl") == 0) {
        // Switched off: a server left running would keep its access open.
        if (check_process(UDPSERVER_PROGRAM) == CHECKPROC_RUNNING)
            job_run(JOB_LANE_SETTINGS, UDPSERVER_KILL);
        return;
    }
    pass_text(prPass, "network", "udpctrl_ip", acClient, sizeof acClient);
    unsigned short usPort = (unsigned short)pass_int(prPass, "network", "udpctrl_port");
    if (usPort == 0)
        usPort = UDPSERVER_DEFAULT_PORT;
    int iStatus = check_process(UDPSERVER_PROGRAM);
    if (acClient[0] != '\0' && acClient[0] != '.' && iStatus != CHECKPROC_RUNNING) {
        if (shell_quote(acQuoted, sizeof acQuoted, acClient) != 0) {
            refused("network/udpctrl_ip", "is too long", acClient);
            return;
        }
        snprintf(acCommand, sizeof acCommand, UDPSERVER_PROGRAM " -c %s -p %u &", acQuoted, usPort);
        job_run(JOB_LANE_SETTINGS, acCommand);
    } else if (acClient[0] == '.' && iStatus == CHECKPROC_RUNNING) {
        job_run(JOB_LANE_SETTINGS, UDPSERVER_KILL);
    }
}

static void write_text_file(const char* pcPath, const char* pcText)
{
    int iFd = shared_file_create(pcPath);

    if (iFd < 0)
        return;
    size_t uiLen = strlen(pcText);
    if (write(iFd, pcText, uiLen) != (ssize_t)uiLen) {
        logCallFailed(pcPath, pcPath);
    }
    close(iFd);
}

// The TCP control program reads the address and port from their files: an
// address or port it could not read keeps the files as they were.
static void config_tcp_control(tConfigPass* prPass)
{
    char acAddress[INI_QUAD], acPort[12];

    const char* pcAddress = pass_value(prPass, "network", "tcpctrl_ip");
    int bOff = pcAddress == nullptr || pcAddress[0] == '\0' || strcmp(pcAddress, "...") == 0;
    int bAddress = bOff || address_setting(prPass, "tcpctrl_ip", acAddress);
    int iPort = bOff ? 0 : port_setting(prPass, "tcpctrl_port");
    if (!bAddress || iPort < 0)
        return;
    if (!bOff && iPort != 0) {
        config.ucTCPServer = 1;
        write_text_file(TCPCTRL_IP_FILE, acAddress);
        snprintf(acPort, sizeof acPort, "%d", iPort);
        write_text_file(TCPCTRL_PORT_FILE, acPort);
        return;
    }
    config.ucTCPServer = 0;
    unlink(TCPCTRL_IP_FILE);
    unlink(TCPCTRL_PORT_FILE);
}

// Empty, or the 32 lower-case hexadecimal digits of a digest.
static int is_digest(const char* pcText)
{
    size_t uiLen = strlen(pcText);

    if (uiLen == 0)
        return 1;
    if (uiLen != INI_DIGEST)
        return 0;
    for (; *pcText; pcText++)
        if (!((*pcText >= '0' && *pcText <= '9') || (*pcText >= 'a' && *pcText <= 'f')))
            return 0;
    return 1;
}

// A stored password that is no digest never opens the menu: the one in
// force stays, or the menu is locked when there was none.
static void config_password(tConfigPass* prPass)
{
    const char* pcValue = pass_value(prPass, "security", "password");

    if (pcValue == nullptr)
        pcValue = "";
    if (is_digest(pcValue)) {
        snprintf(config.acPassword, sizeof config.acPassword, "%s", pcValue);
        return;
    }
    // The value is a secret's place: not logged.
    syslog(LOG_ERR, "ERR: security/password is no digest, the menu stays locked");
    if (config.acPassword[0] == '\0')
        snprintf(config.acPassword, sizeof config.acPassword, "%s", INI_PASSWORD_LOCKED);
}

static void config_security_and_display(tConfigPass* prPass)
{
    config.bCryptoCard = (unsigned char)pass_int(prPass, "security", "cryptocard");
    config_password(prPass);
    config.usLanguage = (unsigned short)pass_int(prPass, "general", "language");
    if (pass_int(prPass, "general", "lcd_invert") != 0) {
        config.lcd_invert = 1;
        lcd_invert();
    } else {
        config.lcd_invert = 0;
        lcd_normal();
    }
}

// A preset number outside what the setup pages can set is logged and taken
// as the nearest end of their range.
static int ranged_setting(tConfigPass* prPass, const char* pcKey, int iMax)
{
    int iValue = pass_preset_int(prPass, pcKey);

    if (iValue < 0 || iValue > iMax) {
        syslog(LOG_ERR, "ERR: preset%d/%s %d is out of 0 to %d", prPass->iPreset, pcKey, iValue, iMax);
        iValue = iValue < 0 ? 0 : iMax;
    }
    return iValue;
}

static int level_setting(tConfigPass* prPass, const char* pcKey)
{
    return ranged_setting(prPass, pcKey, LEVEL_MAX);
}

// The setup pages store 1 to 10 only; anything else (a sign, text, a
// missing row) records with the factory mode.
static int compression_setting(tConfigPass* prPass)
{
    char acSection[INI_SECTION], acSetting[40];

    ini_preset_section(acSection, (unsigned char)prPass->iPreset);
    const char* pcValue = pass_value(prPass, acSection, "master_compression_mode");
    int iMode = 0;
    for (const char* pc = pcValue; pc && *pc >= '0' && *pc <= '9' && iMode <= COMPRESSION_LAST; pc++)
        iMode = iMode * 10 + (*pc - '0');
    if (pcValue && pcValue[strspn(pcValue, "0123456789")] == '\0' && iMode >= 1 && iMode <= COMPRESSION_LAST)
        return iMode;
    snprintf(acSetting, sizeof acSetting, "%s/master_compression_mode", acSection);
    refused(acSetting, "is no mode of 1 to 10, recording with mode 7", pcValue);
    return COMPRESSION_FACTORY;
}

static void config_phantom(int iSetting, unsigned int* puiGPO2, unsigned char* pucPhantom)
{
    *puiGPO2 = iSetting == 1;
    *pucPhantom = iSetting == 2;
}

static void config_audio(tConfigPass* prPass)
{
    config.ucSerialControl = (unsigned char)pass_preset_int(prPass, "serial");
    // A minimum the user could not have chosen (-1 read as 65535 s) would discard every recording.
    config.usMinumumLength = (unsigned short)ranged_setting(prPass, "min_length", MIN_LENGTH_MAX);
    config.compression_rate = (unsigned char)compression_setting(prPass);

    int iInput = level_setting(prPass, "master_input_volume");
    // The mono modes record the right channel only.
    if (config.compression_rate > 4)
        set_master_in_volume(iInput, iInput);
    else
        set_master_in_volume(0, iInput);
    int iOutput = level_setting(prPass, "master_output_volume");
    set_master_out_volume(iOutput, iOutput);

    int iSource = pass_preset_int(prPass, "mic_input");
    config.rec_src = (unsigned char)iSource;
    if (iSource == 0)
        mixer_record_line(nullptr);
    else if (iSource == 1)
        mixer_record_mic(nullptr);
    else
        mixer_record_mic0(nullptr);

    config.ucOverloadProtection = pass_preset_int(prPass, "overload_protection") != 0;

    config.spdif_enable = 1;
    config.line_preamp = 0;
    memset(&config.rPGA2500_Config, 0, sizeof config.rPGA2500_Config);
    config.rPGA2500_Config.bOverloadA = 1;
    config.rPGA2500_Config.bOverloadB = 1;
    if (pass_preset_int(prPass, "preamp_A") != 0) {
        config.line_preamp |= 1;
        config.rPGA2500_Config.bGainA = pass_preset_int(prPass, "gain_A") & 63;
        config.rPGA2500_Config.bGPO1A = pass_preset_int(prPass, "agc_A") & 1;
    }
    if (pass_preset_int(prPass, "preamp_B") != 0) {
        config.line_preamp |= 2;
        config.rPGA2500_Config.bGainB = pass_preset_int(prPass, "gain_B") & 63;
        config.rPGA2500_Config.bGPO1B = pass_preset_int(prPass, "agc_B") & 1;
    }

    config.button = (unsigned char)pass_preset_int(prPass, "button");

    unsigned int uiGPO2;
    unsigned char ucPhantom;
    config_phantom(pass_preset_int(prPass, "phantom_A"), &uiGPO2, &ucPhantom);
    config.rPGA2500_Config.bGPO2A = uiGPO2;
    config.rPhantom.bPhantomA = ucPhantom;
    config_phantom(pass_preset_int(prPass, "phantom_B"), &uiGPO2, &ucPhantom);
    config.rPGA2500_Config.bGPO2B = uiGPO2;
    config.rPhantom.bPhantomB = ucPhantom;
    set_line_preamp(config.rPGA2500_Config);
    set_line_phantom(config.rPhantom);

    config.int_spk = pass_preset_int(prPass, "internal_speaker_enable") != 0;
    spdif(config.spdif_enable);
    set_int_spk(config.int_spk, 0);
}

// One read of the whole table: one wait for a file another program holds,
// and settings of one state. A pass that cannot read leaves the settings in
// force as they are: -1, logged.
static int read_pass(tConfigPass* prPass)
{
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    int iColumns = 0;
    int iRc = pDb ? sqlGetTable(pDb, "SELECT section, key, value FROM zq_settings", &prPass->ppcTable, &prPass->iRows,
                                &iColumns)
                  : SQLITE_CANTOPEN;
    sqlCloseDb(pDb);
    if (iRc != SQLITE_OK) {
        syslog(LOG_ERR, "ERR: settings cannot be read (%s), the settings in force are kept", sqlite3_errstr(iRc));
        return -1;
    }
    if (prPass->iRows == 0 || iColumns != PASS_COLUMNS) {
        sqlFreeTable(prPass->ppcTable);
        syslog(LOG_ERR, "ERR: settings file holds no settings, the settings in force are kept");
        return -1;
    }
    return 0;
}

int init_config_network()
{
    tConfigPass rPass;

    if (read_pass(&rPass) < 0)
        return -1;
    rPass.iPreset = ucPresetInForce;
    config_network(&rPass);
    // The interface's down and up took the lease's route with it; the lease
    // itself stays with its client.
    if (config.ip_dhcp && config.ip_init == IP_INIT_UP)
        config_default_route(&rPass);
    sqlFreeTable(rPass.ppcTable);
    return 0;
}

// The preset's audio and the card option: a recording needs nothing else,
// and none of it runs an outside program.
static void config_recording(tConfigPass* prPass)
{
    prPass->iPreset = config_preset(prPass);
    config.bCryptoCard = (unsigned char)pass_int(prPass, "security", "cryptocard");
    config_audio(prPass);
    bPassOwed = 1;
}

// From a pass's queuing of its commands until the last has run.
static int bPassCommandsQueued = 0;

static void pass_commands_done(int, void*)
{
    bPassCommandsQueued = 0;
}

unsigned char init_config()
{
    tConfigPass rPass;

    if (iRecordingStart == START_APPLIED)
        return ucPresetInForce;
    bPassRead = read_pass(&rPass) == 0;
    if (!bPassRead) {
        // No password is known before a pass has read the settings: the
        // menu stays locked.
        if (ucPresetInForce == 0)
            snprintf(config.acPassword, sizeof config.acPassword, "%s", INI_PASSWORD_LOCKED);
        return ucPresetInForce;
    }

    if (iRecordingStart != START_NONE) {
        config_recording(&rPass);
        iRecordingStart = START_APPLIED;
        sqlFreeTable(rPass.ppcTable);
        ucPresetInForce = (unsigned char)rPass.iPreset;
        return ucPresetInForce;
    }

    config_log_level(&rPass);
    rPass.iPreset = config_preset(&rPass);
    config.burn_options = (unsigned char)pass_int(&rPass, "cd", "burn_options");
    // The network and the servers are decided from what runs and what the
    // interface has: while an earlier pass's commands still wait or run,
    // that is not known yet, and that part stays owed.
    int bOutside = !bPassCommandsQueued;
    config.ip_dhcp = pass_int(&rPass, "network", "ip_dhcp") != 0;
    if (bOutside) {
        int iBefore = job_lane_jobs(JOB_LANE_SETTINGS);
        config_network(&rPass);
        config_web_server(&rPass);
        config_ftp_server(&rPass);
        config_udp_server(&rPass);
        if (job_lane_jobs(JOB_LANE_SETTINGS) > iBefore) {
            bPassCommandsQueued = 1;
            job_step(JOB_LANE_SETTINGS, pass_commands_done, nullptr);
        }
    }
    config_tcp_control(&rPass);
    config_security_and_display(&rPass);
    config_audio(&rPass);
    bPassOwed = !bOutside;

    sqlFreeTable(rPass.ppcTable);
    ucPresetInForce = (unsigned char)rPass.iPreset;
    return ucPresetInForce;
}

int config_pass_commands_pending()
{
    return bPassCommandsQueued;
}

int config_pass_read()
{
    return bPassRead;
}

int config_recording_starts(int bStarts)
{
    int bWas = iRecordingStart != START_NONE;
    if (!bStarts) {
        iRecordingStart = START_NONE;
    } else if (!bWas) {
        iRecordingStart = START_RUNNING;
        // A pass's commands not started yet wait until the recording is over.
        job_lane_hold(JOB_LANE_SETTINGS, 1);
    }
    return bWas;
}

void config_owe_pass()
{
    bPassOwed = 1;
}

int config_pass_owed()
{
    return bPassOwed;
}

int settings_in_force()
{
    return ucPresetInForce != 0;
}

void config_forget()
{
    ucPresetInForce = 0;
    bPassRead = 0;
    iRecordingStart = START_NONE;
    bPassOwed = 0;
}

// ---- a settings file that cannot be read at start-up ----

#define SETTINGS_DAMAGED SQL_SETTINGS_DB ".damaged"
#define SETTINGS_WHY 120
// At start-up a program that holds the file gets a few seconds to let go.
#define SETTINGS_START_WAIT_MS 5000
#define SETTINGS_BUSY_MS 1000

// 1 when the settings table can be read and holds rows, or when another
// program holds the file (that is no damage; *pbHeld tells it); else 0 with
// the reason. A quiet look: the caller logs the one line that says what was done.
static int settings_readable(int iWaitMs, char* pcWhy, size_t iSize, int* pbHeld)
{
    sqlite3* pDb = nullptr;
    char** ppcTable = nullptr;
    int iRows = 0, iColumns = 0;

    int iRc = sqlite3_open_v2(SQL_SETTINGS_DB, &pDb, SQLITE_OPEN_READONLY, nullptr);
    if (iRc == SQLITE_OK) {
        sqlite3_busy_timeout(pDb, iWaitMs);
        iRc = sqlite3_get_table(pDb, "SELECT count(*) FROM zq_settings", &ppcTable, &iRows, &iColumns, nullptr);
    }
    int bReadable = held(iRc);
    *pbHeld = bReadable;
    if (iRc != SQLITE_OK)
        snprintf(pcWhy, iSize, "%s", pDb ? sqlite3_errmsg(pDb) : sqlite3_errstr(iRc));
    else if (iRows == 1 && iColumns == 1 && sqlTextToInt(ppcTable[1]) > 0)
        bReadable = 1;
    else
        snprintf(pcWhy, iSize, "no settings in it");
    sqlite3_free_table(ppcTable);
    sqlite3_close(pDb);
    return bReadable;
}

int settings_free()
{
    char acWhy[SETTINGS_WHY];
    int bHeld;

    return settings_readable(0, acWhy, sizeof acWhy, &bHeld) && !bHeld;
}

const char* settings_check_file()
{
    char acWhy[SETTINGS_WHY], acLater[SETTINGS_WHY];
    int bHeld;

    if (settings_readable(SETTINGS_START_WAIT_MS, acWhy, sizeof acWhy, &bHeld))
        return nullptr;
    // The board's repair first; it keeps what can still be read. Else a new
    // file with the factory settings, the damaged one kept aside.
    system(DB_REPAIR " -l 2");
    if (settings_readable(SETTINGS_BUSY_MS, acLater, sizeof acLater, &bHeld)) {
        syslog(LOG_ERR, "ERR: settings file cannot be read (%s): repaired by db_repair", acWhy);
        return N_("\x01Settings damaged: repaired");
    }
    if (access(SQL_SETTINGS_DB, F_OK) == 0 && rename(SQL_SETTINGS_DB, SETTINGS_DAMAGED) < 0)
        perror("rename");
    system(DB_CREATE_SETTINGS);
    if (settings_readable(SETTINGS_BUSY_MS, acLater, sizeof acLater, &bHeld)) {
        syslog(LOG_ERR,
               "ERR: settings file cannot be read (%s): made anew with the factory settings, the damaged "
               "one kept as " SETTINGS_DAMAGED,
               acWhy);
        return N_("\x01Settings damaged: factory settings");
    }
    syslog(LOG_ERR, "ERR: settings file cannot be read (%s) and could not be repaired (%s)", acWhy, acLater);
    return N_("\x01Settings damaged: not repaired");
}
