// The setup pages and their actions: general, security, LCD, language, update, info,
// the service menu and the audio presets.
#include "settings.h"

#include <libintl.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>

#include "access.h"
#include "audio_mix.h"
#include "diskspace.h"
#include "framebuffer.h"
#include "ini_config.h"
#include "keymap.h"
#include "lcd_ctrl.h"
#include "log_report.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_bitrate.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "paths.h"
#include "playmode.h"
#include "preset.h"
#include "texts.h"
#include "timer.h"
#include "update.h"
#include "user_input_box.h"

// ---- the general, security, LCD, language, update, network and info pages ----

#define MARK_ON 22
#define MARK_OFF 21
#define PASSWORD_TEXT 36
#define PASSWORD_MAX 16
#define LANGUAGE_FLAG_APPLY_ONLY 0xFFFF
#define LANGUAGE_ENTRY_FLAG 0x10000
#define LANGUAGE_FILE "/var/lang.ini"
#define PRODUCT_INFO "/proc/product.info"
#define PRODUCT_WORD 40
#define FW_MAJOR 1
#define FW_MINOR 0
#define FW_PATCH 15

typedef struct {
    unsigned short usCode;  // country calling code
    const char* pcLocale;
    const char* pcEntry;
} tLanguage;

static const tLanguage arLanguages[] = {
    {31, "nl", N_("%c Dutch")},     {44, "gb", N_("%c English")}, {49, "de", N_("%c German")},
    {33, "fr", N_("%c French")},    {39, "it", N_("%c Italian")}, {34, "es", N_("%c Spanish")},
    {385, "hr", N_("%c Hrvatski")}, {381, "sr", N_("%c Srpski")},
};

// A setting that did not reach the file is not taken: the caller keeps the
// state in force, so that the page never shows what the next start would undo.
int store_setting(const char* pcSection, const char* pcKey, const char* pcValue)
{
    if (store_ini_value(pcSection, pcKey, pcValue) == 0)
        return 0;
    syslog(LOG_ERR, "ERR: setting %s/%s not stored", pcSection, pcKey);
    assert_lcd("\x01Setting not stored");
    return -1;
}

static void add_marked(linkedlist& rList, const char* pcFormat, int bOn, tMenuHandler pfHandler)
{
    char acLine[PAGE_LINE];

    snprintf(acLine, sizeof acLine, pcFormat, settings_mark(bOn));
    rList.add(acLine, pfHandler);
}

int settings_security_cryptocard(void*)
{
    int bOn = config.bCryptoCard == 0;
    if (store_setting("security", "cryptocard", bOn ? "1" : "0") == 0)
        config.bCryptoCard = (unsigned char)bOn;
    menu_security_options(nullptr);
    skip_current(iScrollPosLast);
    return 0;
}

// The typed text lives only here, and goes before the page is drawn again.
int settings_security_password(void*)
{
    char acText[PASSWORD_TEXT] = "";
    char acTitle[PAGE_LINE];
    char acDigest[sizeof config.acPassword] = "";

    snprintf(acTitle, sizeof acTitle, "%s", gettext("\x01Password"));
    if (input_box_str(acTitle, acText, sizeof acText, 0, PASSWORD_MAX, INPUTSTR_PASSWORD) == 1 &&
        (acText[0] == '\0' || password_digest(acText, acDigest, sizeof acDigest) == 0) &&
        store_setting("security", "password", acDigest) == 0)
        snprintf(config.acPassword, sizeof config.acPassword, "%s", acDigest);
    explicit_bzero(acText, sizeof acText);
    explicit_bzero(acDigest, sizeof acDigest);
    menu_security_options(nullptr);
    skip_current(iScrollPosLast);
    return 0;
}

int menu_security_options(void*)
{
    menu_options_second.clear();
    add_marked(menu_options_second, gettext("%c Use Cryptocard for recordings"), config.bCryptoCard == 1,
               settings_security_cryptocard);
    menu_options_second.add(gettext(" Set Password"), settings_security_password);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    return 0;
}

int menu_network_setup(void*)
{
    menu_options_second.clear();
    menu_options_second.add(gettext("Ethernet"), network_ethernet_wrapper);
    menu_options_second.add(gettext("Web Server"), network_websrv_wrapper);
    menu_options_second.add(gettext("FTP Server"), network_ftpsrv_wrapper);
    menu_options_second.add(gettext("SMTP"), network_smtp_wrapper);
    menu_options_second.add(gettext("Time Server"), network_timesrv_wrapper);
    menu_options_second.add(gettext("Name"), network_name_wrapper);
    menu_options_second.add(gettext("Domain"), network_domain_wrapper);
    menu_options_second.add(gettext("Info"), ninfo_menu_wrapper);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    return 0;
}

int settings_time(void*)
{
    char acTitle[PAGE_LINE];

    snprintf(acTitle, sizeof acTitle, "%s", gettext("Date/Time (DD-MM-YY  HH:MM:SS)"));
    time_t rTime = time_field(acTitle, nullptr);
    if (rTime >= 0) {
        struct timeval rNow = {rTime, 0};
        if (settimeofday(&rNow, nullptr) < 0)
            logCallFailed("settimeofday", "settimeofday");
    }
    return 0;
}

static int lcd_mode(int bInvert, void* pArg)
{
    if (store_setting("general", "lcd_invert", bInvert ? "1" : "0") == 0) {
        if (bInvert)
            lcd_invert();
        else
            lcd_normal();
        config.lcd_invert = (unsigned char)bInvert;
    }
    menu_lcd_mode(nullptr);
    skip_current((int)(intptr_t)pArg);
    return 0;
}

int settings_lcd_invert(void* pArg)
{
    return lcd_mode(1, pArg);
}
int settings_lcd_normal(void* pArg)
{
    return lcd_mode(0, pArg);
}

int menu_lcd_mode(void*)
{
    menu_options_third.clear();
    add_marked(menu_options_third, gettext("%c Invert"), config.lcd_invert != 0, settings_lcd_invert);
    add_marked(menu_options_third, gettext("%c Normal"), config.lcd_invert == 0, settings_lcd_normal);
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

static void build_general_page()
{
    menu_options_second.clear();
    menu_options_second.add(gettext("Set Date/Time"), settings_time);
    menu_options_second.add(gettext("Set LCD Mode"), menu_lcd_mode);
    menu_options_second.add(gettext("Set Language"), menu_language);
    menu_options_second.add(gettext("Update"), menu_update);
}

static int language_entry(void* pArg)
{
    return settings_language((int)(intptr_t)pArg);
}

int menu_language(void*)
{
    char acLine[PAGE_LINE];

    menu_options_third.clear();
    for (const tLanguage& rLanguage : arLanguages) {
        snprintf(acLine, sizeof acLine, gettext(rLanguage.pcEntry),
                 settings_mark(config.usLanguage == rLanguage.usCode));
        menu_options_third.add(acLine, language_entry, (void*)(intptr_t)(LANGUAGE_ENTRY_FLAG + rLanguage.usCode));
    }
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

// The locale name setlocale gave, as other programs of the device read it.
static void write_language_file(const char* pcLocale)
{
    FILE* pFile = fopen(LANGUAGE_FILE, "w");
    if (pFile == nullptr) {
        syslog(LOG_ERR, "ERR: %s %m", LANGUAGE_FILE);
        return;
    }
    fputs(pcLocale, pFile);
    fclose(pFile);
}

int settings_language(int iArgument)
{
    unsigned short usCode = (unsigned short)(iArgument & 0xFFFF);
    int bStore = ((iArgument >> 16) & 0xFFFF) != LANGUAGE_FLAG_APPLY_ONLY;

    // A choice that cannot be stored changes nothing, the language in force stays.
    if (bStore) {
        char acValue[12];
        snprintf(acValue, sizeof acValue, "%d", usCode);
        if (store_setting("general", "language", acValue) != 0) {
            menu_language(nullptr);
            skip_current(iScrollPosLast);
            return 1;
        }
    }

    // The zone stays fixed: the recordings' names were made in it, the date search matches in it.
    setenv("TZ", "GMT-1,GMT-2", 1);
    tzset();
    for (const tLanguage& rLanguage : arLanguages) {
        if (rLanguage.usCode != usCode)
            continue;
        const char* pcLocale = setlocale(LC_ALL, rLanguage.pcLocale);
        if (pcLocale != nullptr)
            write_language_file(pcLocale);
        else
            syslog(LOG_ERR, "ERR: locale %s is missing", rLanguage.pcLocale);
        break;
    }

    menu_init_main();
    if (bStore) {
        config.usLanguage = usCode;
        // The general page under this one reads in the new language too when Return shows it.
        build_general_page();
        menu_language(nullptr);
        skip_current(iScrollPosLast);
        // No redraw follows this handler.
        current_bottom->show_bot_menu();
        current_menu->show_menu();
    }
    keypad_segv_prepare();
    return 1;
}

int menu_update(void*)
{
    menu_options_third.clear();
    menu_options_third.add(gettext("\x01Update from where?"), doetniks);
    // Without a CD system the second key is blank but still starts the CD update.
    menu_cd_misc_bottom.clear();
    menu_cd_misc_bottom.add("USB", update_do_wrapper, (void*)1);
    menu_cd_misc_bottom.add(config.cdsys_present ? "CD" : "     ", update_do_wrapper, (void*)2);
    menu_cd_misc_bottom.add("Web", update_do_wrapper, (void*)3);
    menu_cd_misc_bottom.add(gettext("return"), default_menu_wrapper);
    menu_show(menu_options_third, menu_cd_misc_bottom);
    return 0;
}

int menu_setup_general(void*)
{
    build_general_page();
    menu_show(menu_options_second, bottom_menu_scrollselect);
    return 0;
}

// "Type" is passed over; each word is read as far as its format matches.
static void add_hardware_lines(linkedlist& rList)
{
    FILE* pFile = fopen(PRODUCT_INFO, "r");
    if (pFile == nullptr)
        return;
    char acVersion[PRODUCT_WORD] = "";
    char acSerial[PRODUCT_WORD] = "";
    char acLine[PAGE_LINE];
    int iSkipped = fscanf(pFile, "Type         : zq80\n");
    (void)iSkipped;
    if (fscanf(pFile, "HW Version   : %39s\n", acVersion) != 1)
        acVersion[0] = '\0';
    if (fscanf(pFile, "SerialNumber : %39s\n", acSerial) != 1)
        acSerial[0] = '\0';
    fclose(pFile);
    snprintf(acLine, sizeof acLine, "HW Ver.\x02: %s", acVersion);
    rList.add(acLine, nullptr);
    snprintf(acLine, sizeof acLine, "HW Serial\x02: %s", acSerial);
    rList.add(acLine, nullptr);
}

int menu_general_info(void*)
{
    char acLine[PAGE_LINE];

    bottom_menu.clear();
    bottom_menu.add(gettext("    "), nullptr);
    bottom_menu.add(gettext(" Down"), advance_list);
    bottom_menu.add(gettext("  Up "), back_list);
    bottom_menu.add(gettext("return"), default_menu_wrapper);

    menu_options_second.clear();
    snprintf(acLine, sizeof acLine, "FW Ver.\x02: %d.%d.%d", FW_MAJOR, FW_MINOR, FW_PATCH);
    menu_options_second.add(acLine, nullptr);
    snprintf(acLine, sizeof acLine, "Date\x02: %s", __DATE__);
    menu_options_second.add(acLine, nullptr);
    snprintf(acLine, sizeof acLine, "Time\x02: %s", __TIME__);
    menu_options_second.add(acLine, nullptr);
    add_hardware_lines(menu_options_second);
    snprintf(acLine, sizeof acLine, "Disc\x02: %d Mb/%d Mb", (int)(disk_size(RECORDINGS_FOLDER) / 1024),
             (int)(disk_free(RECORDINGS_FOLDER) / 1024));
    menu_options_second.add(acLine, nullptr);
    menu_show(menu_options_second, bottom_menu);
    return 0;
}

// ---- service menu ----

#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sqlite.h"
#include "write_cd.h"

#define LOG_LEVEL_TEXT 8
#define SERVICE_LINE 80
#define SETTINGS_KEPT SQL_SETTINGS_DB ".old"
#define HIGHEST_PRIORITY -20
// The clean-up script says nothing until it has removed every file.
#define EMPTY_SILENT_SECONDS 300
// The database tools are silent while they work; a stray key must not break
// one off in the middle of a write.
#define DB_TOOL_SECONDS 120
#define CHMOD_SECONDS 10

extern std::string latest_recording;

int menu_hidden_show(void*)
{
    menu_options_first.clear();
    menu_options_first.add("Logging", menu_logging_defaults);
    menu_options_first.add("Factory Defaults", menu_factory_defaults);
    menu_options_first.add("Check recording DB", settings_repair_recdb);
    menu_options_first.add("Empty recordings DB", menu_empty_recordings);
    menu_show(menu_options_first, bottom_menu_scrollselect);
    return 0;
}

int menu_logging_defaults(void*)
{
    menu_options_first.clear();
    menu_options_first.add("Logging level", settings_loglevel);
    menu_options_first.add("Clear", menu_logclear);
    menu_show(menu_options_first, bottom_menu_toggleselect);
    return 0;
}

static void confirm_page(const char* pcQuestion, tMenuHandler pfYes)
{
    menu_options_first.clear();
    menu_options_first.add(gettext(pcQuestion), doetniks);
    bottom_menu_confirm.clear();
    // Fits soft key 1.
    bottom_menu_confirm.add(gettext("Yes"), pfYes);
    bottom_menu_confirm.add("   ", doetniks);
    bottom_menu_confirm.add("   ", doetniks);
    // Fits soft key 4.
    bottom_menu_confirm.add(gettext("      No"), menu_hidden_show);
    menu_show(menu_options_first, bottom_menu_confirm);
}

int menu_factory_defaults(void*)
{
    confirm_page("\x01Sure to go Factory Defaults", setting_factorydefault);
    return 0;
}

int menu_empty_recordings(void*)
{
    // The translations are keyed by this text, spelling included: it stays as it is.
    confirm_page("\x01Sure to go Emty recordings DB", setting_empty_recordings);
    return 0;
}

int menu_logclear(void*)
{
    if (unlink("/var/log/error.log") != 0 && errno != ENOENT)
        syslog(LOG_ERR, "ERR: rm error.log %m");
    return 0;
}

// The exit status of a command run through the shell, -1 when it did not exit.
static int command_status(int iWaitStatus)
{
    return iWaitStatus >= 0 && WIFEXITED(iWaitStatus) ? WEXITSTATUS(iWaitStatus) : -1;
}

// Any digit is taken here, also those the start-up pass does not apply.
int settings_loglevel(void*)
{
    char acTitle[] = "Log level";
    char acLevel[LOG_LEVEL_TEXT];

    snprintf(acLevel, sizeof acLevel, "%d", config.loglevel);
    if (input_box_str(acTitle, acLevel, sizeof acLevel, 1, 1, INPUTSTR_NUMBER) == 1) {
        int iLevel = (int)strtol(acLevel, nullptr, 10);
        snprintf(acLevel, sizeof acLevel, "%d", iLevel);
        if (store_setting("logging", "level", acLevel) == 0) {
            config.loglevel = (unsigned char)iLevel;
            setlogmask((1 << (iLevel + 1)) - 1);
            // A daemon that does not read its pipe must not hold the menu up.
            keypad_daemon_level(iLevel, 1);
        }
    }
    menu_hidden_show(nullptr);
    return 0;
}

static void service_page_text(const char* pcText)
{
    fast_text_cls();
    fast_l_printf(0, 1, gettext(pcText));
    fb_print();
}

int settings_repair_recdb(void*)
{
    service_page_text(
        "\x01"
        "Checking recordings DB");
    int iStatus = command_status(pipe_command(DB_REPAIR " -l 3", DB_TOOL_SECONDS, 0));
    if (iStatus != 0)
        syslog(LOG_ERR, "ERR: db_repair exit status %d", iStatus);
    init_config();
    menu_hidden_show(nullptr);
    return 0;
}

// The device never goes without a settings file: the old one is set aside
// until the tool has made the new one, and put back when it has not.
int setting_factorydefault(void*)
{
    int bKept = rename(SQL_SETTINGS_DB, SETTINGS_KEPT) == 0;
    if (!bKept && errno != ENOENT) {
        syslog(LOG_ERR, "ERR: factory defaults: %s not set aside: %m", SQL_SETTINGS_DB);
        assert_lcd(
            "\x01"
            "Factory defaults failed");
        menu_hidden_show(nullptr);
        return 0;
    }
    int iStatus = command_status(pipe_command(DB_CREATE_SETTINGS, DB_TOOL_SECONDS, 0));
    if (iStatus == 0 && access(SQL_SETTINGS_DB, F_OK) == 0) {
        if (command_status(pipe_command("chmod 777 " SQL_SETTINGS_DB, CHMOD_SECONDS, 0)) != 0)
            syslog(LOG_ERR, "ERR: chmod %s", SQL_SETTINGS_DB);
        if (bKept && unlink(SETTINGS_KEPT) != 0)
            syslog(LOG_ERR, "ERR: unlink %s %m", SETTINGS_KEPT);
    } else {
        syslog(LOG_ERR, "ERR: db_create -s exit status %d, the settings are kept", iStatus);
        if (bKept && rename(SETTINGS_KEPT, SQL_SETTINGS_DB) != 0)
            syslog(LOG_ERR, "ERR: %s not put back: %m", SETTINGS_KEPT);
        assert_lcd(
            "\x01"
            "Factory defaults failed");
    }
    init_config();
    menu_hidden_show(nullptr);
    return 0;
}

int cdCallBackEmpty(void*, char*)
{
    return 0;
}

// The files the catalogue names; -1 when it cannot be read.
static int catalogue_files(std::vector<std::string>& rvFiles)
{
    char** ppcTable = nullptr;
    int iRows = 0;
    int iColumns = 0;

    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return -1;
    int iRc = sqlGetTable(pDb, "SELECT rec_filename FROM zq80_recordings;", &ppcTable, &iRows, &iColumns);
    sqlCloseDb(pDb);
    if (iRc != 0)
        return -1;
    for (int i = 1; i <= iRows && iColumns == 1; i++)
        if (ppcTable[i] != nullptr)
            rvFiles.emplace_back(ppcTable[i]);
    sqlFreeTable(ppcTable);
    return 0;
}

// What the clean-up script left of the files the catalogue lost. Only files
// below the recordings folder are touched, whatever a row names; the number
// of files that are still there is returned.
static int remove_lost_files(const std::vector<std::string>& rvFiles)
{
    int iLeft = 0;

    for (const std::string& sFile : rvFiles) {
        struct stat rStat;
        int iStat = lstat(sFile.c_str(), &rStat);
        if (iStat != 0 && errno == ENOENT)
            continue;
        char acName[SERVICE_LINE];
        logEscapeText(acName, sizeof acName, sFile.c_str());
        if (sFile.compare(0, strlen(RECORDINGS_DIR), RECORDINGS_DIR) != 0 || sFile.find("/..") != std::string::npos ||
            (iStat == 0 && S_ISDIR(rStat.st_mode))) {
            syslog(LOG_ERR, "ERR: not removed, no recording: %s", acName);
            iLeft++;
        } else if (unlink(sFile.c_str()) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "ERR: not removed: %s %m", acName);
            iLeft++;
        }
    }
    return iLeft;
}

int setting_empty_recordings(void*)
{
    std::vector<std::string> vFiles;

    errno = 0;
    int iPriority = getpriority(PRIO_PROCESS, 0);
    if (iPriority == -1 && errno != 0)
        iPriority = 0;
    service_page_text(
        "\x01"
        "Empty recordings DB");

    // The files go only once their rows are gone, so that no row is left
    // without its file.
    if (catalogue_files(vFiles) != 0 || sqlite_delete_recording(nullptr) != 0) {
        syslog(LOG_ERR, "ERR: recordings DB not emptied");
        assert_lcd(
            "\x01"
            "Recordings DB not emptied");
        menu_hidden_show(nullptr);
        return 0;
    }
    sqlite_vacuum("zq80_recordings");

    char acLine[SERVICE_LINE] = PROGRAM_DIR "empty_recordings.sh";
    if (setpriority(PRIO_PROCESS, 0, HIGHEST_PRIORITY) != 0)
        syslog(LOG_ERR, "ERR: setpriority %m");
    int iRc = doPipeRead(acLine, cdCallBackEmpty, nullptr, acLine, sizeof acLine, EMPTY_SILENT_SECONDS);
    if (setpriority(PRIO_PROCESS, 0, iPriority) != 0)
        syslog(LOG_ERR, "ERR: setpriority %m");
    if (iRc != 0 || command_status(iPipeReadStatus) != 0)
        syslog(LOG_ERR, "ERR: empty_recordings.sh result %d status %d", iRc, command_status(iPipeReadStatus));
    latest_recording.clear();

    if (remove_lost_files(vFiles) != 0)
        assert_lcd(
            "\x01"
            "Recordings not all removed");
    menu_hidden_show(nullptr);
    return 0;
}

// ---- audio setup pages ----

#define SLIDER_CELLS 50
#define SLIDER_LEFT_END 27
#define SLIDER_FILLED 26
#define SLIDER_EMPTY 28
#define ENTRY_TEXT 80
#define KEY_TEXT 16
// The mixer driver's status bit of a fitted internal microphone.
#define MIXER_INTERNAL_MIC 0x08
#define MODE_MONO_LAST 4
#define MODE_MPEG_LAST 9
#define GAIN_MAX 63
#define GAIN_DB_LAST_CODE 57
#define GAIN_DB_OFFSET 8
#define GAIN_DB_MAX 65
#define GAIN_ON_DEFAULT "30"
#define VOLUME_MAX 100
#define PLAYBACK_SLIDER_TIMEOUT 10

char settings_mark(int bOn)
{
    return bOn ? MARK_ON : MARK_OFF;
}

char settings_channel_letter(const char* pcEntry)
{
    if (pcEntry == nullptr)
        return 'A';
    for (size_t i = strlen(pcEntry); i-- > 1;)
        if (pcEntry[i] != ' ')
            return pcEntry[i] == 'B' ? 'B' : 'A';
    return 'A';
}

// The channel of the entry the key was given on.
static char cursor_channel()
{
    if (current_menu == nullptr || current_menu->current == nullptr)
        return 'A';
    return settings_channel_letter(current_menu->current->name);
}

// A key of the edited preset formed from a pattern with the channel letter.
static void channel_key(char* pcKey, const char* pcPattern, char cChannel)
{
    snprintf(pcKey, KEY_TEXT, pcPattern, cChannel);
}

void menu_build_slider(int iSize, int iProgress, char* pcSlider)
{
    // Always 50 cells: a progress beyond either end fills none or all.
    int iFilled = iSize > 0 ? iProgress * SLIDER_CELLS / iSize : 0;

    char* pc = pcSlider;
    memset(pc, ' ', 8);
    pc += 8;
    *pc++ = SLIDER_LEFT_END;
    for (int i = 0; i < SLIDER_CELLS; i++)
        *pc++ = i < iFilled ? SLIDER_FILLED : SLIDER_EMPTY;
    *pc++ = ')';
    memset(pc, ' ', 16);
    pc[16] = '\0';
}

static void add_switch(linkedlist& rList, const char* pcFormat, int bOn, tMenuHandler pfOff, tMenuHandler pfOn)
{
    char acEntry[ENTRY_TEXT];

    snprintf(acEntry, sizeof acEntry, pcFormat, settings_mark(bOn));
    rList.add(acEntry, bOn ? pfOff : pfOn);
}

// The stored minimum length as the settings pass applies it.
static int stored_min_length(unsigned char ucPreset)
{
    int iLength = get_ini_int_preset(ucPreset, "min_length");
    return iLength < 0 ? 0 : iLength > MIN_LENGTH_MAX ? MIN_LENGTH_MAX : iLength;
}

typedef struct {
    char cChannel;
    const char* pcPreamp;
    const char* pcGain;
    const char* pcAgc;
    const char* pcPhantom25;
    const char* pcPhantom48;
} tChannelTexts;

static void add_channel_entries(unsigned char ucPreset, const tChannelTexts& rTexts)
{
    char acKey[KEY_TEXT];

    channel_key(acKey, "preamp_%c", rTexts.cChannel);
    int bPreamp = get_ini_int_preset(ucPreset, acKey) != 0;
    add_switch(menu_options_second, gettext(rTexts.pcPreamp), bPreamp, settings_line_preamp_off,
               settings_line_preamp_on);
    if (bPreamp)
        menu_options_second.add(gettext(rTexts.pcGain), menu_preamp_gain);

    channel_key(acKey, "agc_%c", rTexts.cChannel);
    add_switch(menu_options_second, gettext(rTexts.pcAgc), get_ini_int_preset(ucPreset, acKey) & 1,
               settings_line_agc_off, settings_line_agc_on);

    channel_key(acKey, "phantom_%c", rTexts.cChannel);
    int iPhantom = get_ini_int_preset(ucPreset, acKey);
    add_switch(menu_options_second, gettext(rTexts.pcPhantom25), iPhantom == 1, settings_line_phantom25_off,
               settings_line_phantom25_on);
    add_switch(menu_options_second, gettext(rTexts.pcPhantom48), iPhantom == 2, settings_line_phantom_off,
               settings_line_phantom_on);
}

static const tChannelTexts rChannelA = {'A',
                                        N_("%c Pre Amplifier Channel A"),
                                        N_("Set Preamplifier Gain Channel A"),
                                        N_("%c AGC Channel A"),
                                        N_("%c 2.5V Phantom Power Channel A"),
                                        N_("%c 48V Phantom Power Channel A")};
static const tChannelTexts rChannelB = {'B',
                                        N_("%c Pre Amplifier Channel B"),
                                        N_("Set Preamplifier Gain Channel B"),
                                        N_("%c AGC Channel B"),
                                        N_("%c 2.5V Phantom Power Channel B"),
                                        N_("%c 48V Phantom Power Channel B")};

int menu_audio_setup(void*)
{
    char acEntry[ENTRY_TEXT];
    unsigned char ucPreset = select_audio_preset;

    transport_key.plus_handler = settings_mixer_inc;
    transport_key.min_handler = settings_mixer_dec;
    menu_options_second.clear();

    // A missing mode reads as 0, which counts as MPEG.
    unsigned char ucMode = (unsigned char)get_ini_int_preset(ucPreset, "master_compression_mode");
    int iInput = get_ini_int_preset(ucPreset, "mic_input");

    snprintf(acEntry, sizeof acEntry, gettext("Minumum Recording length (%d)"), stored_min_length(ucPreset));
    menu_options_second.add(acEntry, settings_min_len);
    menu_options_second.add(gettext("Serial Control"), menu_serial_control);
    add_switch(menu_options_second, "%c WAV", ucMode > MODE_MPEG_LAST, doetniks, settings_wav_on);
    add_switch(menu_options_second, "%c MPEG", ucMode <= MODE_MPEG_LAST, doetniks, settings_mpg_on);
    if (ucMode <= MODE_MPEG_LAST)
        menu_options_second.add(gettext("MPEG Compression Options"), compression_setup_menu_wrapper);

    int bInternalMic = (mixer_test() & MIXER_INTERNAL_MIC) != 0;
    if (iInput == 0 || iInput == 1 || (iInput == 2 && bInternalMic))
        add_switch(menu_options_second, gettext("%c Headset mic input"), iInput == 1, settings_mixer_record_line,
                   settings_mixer_record_mic);
    if (bInternalMic && iInput >= 0 && iInput <= 2)
        add_switch(menu_options_second, gettext("%c Internal mic input"), iInput == 2, settings_mixer_record_line,
                   settings_mixer_record_micint);
    add_switch(menu_options_second, gettext("%c Internal Speaker Enable "),
               get_ini_int_preset(ucPreset, "internal_speaker_enable") != 0, settings_speaker_off, settings_speaker_on);
    add_switch(menu_options_second, gettext("%c Overload Protection"),
               get_ini_int_preset(ucPreset, "overload_protection") != 0, settings_overload_off, settings_overload_on);
    if (iInput == 0) {
        add_channel_entries(ucPreset, rChannelA);
        // Channel B records only in the stereo modes and WAV.
        if (ucMode > MODE_MONO_LAST)
            add_channel_entries(ucPreset, rChannelB);
    }
    menu_options_second.add(gettext("Set Mixer record volume"), menu_sliders_record);
    menu_options_second.add(gettext("Set Mixer playback volume"), menu_sliders_playback);

    menu_show(menu_options_second, bottom_menu_toggleselect);
    // The same index as before the action, whatever entry now stands there.
    skip_current(iScrollPosLast);
    return 0;
}

int menu_serial_control(void*)
{
    int bOn = get_ini_int_preset(select_audio_preset, "serial") & 1;

    menu_options_third.clear();
    add_switch(menu_options_third, gettext("%c Serial Control"), bOn, settings_serial_control_off,
               settings_serial_control_on);
    if (bOn) {
        menu_options_third.add(gettext("Line1\x02- Record"), doetniks);
        menu_options_third.add(gettext("Line2\x02- Play"), doetniks);
        menu_options_third.add(gettext("Line3\x02- Nothing"), doetniks);
    }
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

// The bar of the slider pages with their step actions on keys 2 and 3.
static void slider_bar(tMenuHandler pfDec, tMenuHandler pfInc)
{
    bottom_menu_textscroll.clear();
    bottom_menu_textscroll.add(" ", doetniks);
    bottom_menu_textscroll.add("   -   ", pfDec);
    bottom_menu_textscroll.add("   +   ", pfInc);
    bottom_menu_textscroll.add(gettext("return"), menu_audio_setup);
}

// Title, slider and value of a slider page.
static void fill_slider(const char* pcTitle, int iSize, int iValue, const char* pcValueFormat)
{
    char acText[ENTRY_TEXT];

    menu_volume_slider.clear();
    menu_volume_slider.add(pcTitle, doetniks);
    menu_build_slider(iSize, iValue, acText);
    menu_volume_slider.add(acText, doetniks);
    snprintf(acText, sizeof acText, pcValueFormat, iValue);
    menu_volume_slider.add(acText, doetniks);
}

static int gain_db(int iCode)
{
    if (iCode <= 0)
        return 0;
    return iCode <= GAIN_DB_LAST_CODE ? iCode + GAIN_DB_OFFSET : GAIN_DB_MAX;
}

int menu_preamp_gain(void*)
{
    char acKey[KEY_TEXT];
    char acTitle[ENTRY_TEXT];
    char cChannel = cursor_channel();

    channel_key(acKey, "gain_%c", cChannel);
    int iDb = gain_db(get_ini_int_preset(select_audio_preset, acKey));
    transport_key.plus_handler = settings_preamp_gain_inc;
    transport_key.min_handler = settings_preamp_gain_dec;

    snprintf(acTitle, sizeof acTitle,
             gettext("\x01"
                     "Amplifier Gain Channel %c"),
             cChannel);
    // 0x1F draws a small d.
    fill_slider(acTitle, GAIN_DB_MAX, iDb,
                "\x01%2d \x1f"
                "B");
    slider_bar(settings_preamp_gain_dec, settings_preamp_gain_inc);
    menu_show(menu_volume_slider, bottom_menu_textscroll);
    return 0;
}

int menu_sliders_record(void*)
{
    transport_key.plus_handler = settings_record_inc;
    transport_key.min_handler = settings_record_dec;
    int iVolume = volume_set.master_input_volume_R;
    printf("local volume:%d\n", iVolume);

    fill_slider(gettext("\x01Record volume"), VOLUME_MAX, iVolume, "\x01%2d");
    slider_bar(settings_record_dec, settings_record_inc);
    menu_show(menu_volume_slider, bottom_menu_textscroll);
    return 0;
}

int menu_sliders_playback(void* pArg)
{
    fill_slider("\x01Playback volume", VOLUME_MAX, volume_set.master_output_volume_L, "\x01%2d");
    if (pArg == SLIDER_FROM_PLAYBACK) {
        menu_show(menu_volume_slider, bottom_menu_return);
    } else {
        slider_bar(settings_mixer_dec, settings_mixer_inc);
        menu_show(menu_volume_slider, bottom_menu_textscroll);
    }
    // Back home soon after the last change.
    menu_timer.reset(PLAYBACK_SLIDER_TIMEOUT);
    return 0;
}

// ---- audio preset actions ----

static int edited_is_active()
{
    return select_audio_preset == apparatus_mode;
}

// A live effect follows only a value that was stored, so that the page,
// which shows the stored value, never shows a change that did not happen.
static int store_preset(const char* pcKey, const char* pcValue)
{
    return store_ini_preset(select_audio_preset, pcKey, pcValue);
}

static int store_and_show(const char* pcKey, const char* pcValue)
{
    store_preset(pcKey, pcValue);
    menu_audio_setup(nullptr);
    return 0;
}

int settings_min_len(void*)
{
    char acLength[8];

    snprintf(acLength, sizeof acLength, "%d", stored_min_length(select_audio_preset));
    if (input_box_str(gettext("Minimum Length of Recordings (Sec)"), acLength, sizeof acLength, 4, 4,
                      INPUTSTR_NUMBER) == 1) {
        long lLength = strtol(acLength, nullptr, 10);
        int iLength = lLength < 0 ? 0 : lLength > MIN_LENGTH_MAX ? MIN_LENGTH_MAX : (int)lLength;
        if (store_ini_int_preset(select_audio_preset, "min_length", iLength) == 0 && edited_is_active())
            config.usMinumumLength = (unsigned short)iLength;
    }
    menu_audio_setup(nullptr);
    return 0;
}

int settings_wav_on(void*)
{
    return store_and_show("master_compression_mode", "10");
}

// Always the smallest mono mode, whatever was stored before WAV.
int settings_mpg_on(void*)
{
    return store_and_show("master_compression_mode", "4");
}

static int record_source(const char* pcValue, unsigned char ucSource, tMenuHandler pfMixer)
{
    if (store_preset("mic_input", pcValue) == 0 && edited_is_active()) {
        pfMixer(nullptr);
        config.rec_src = ucSource;
    }
    menu_audio_setup(nullptr);
    return 0;
}

int settings_mixer_record_mic(void*)
{
    return record_source("1", RECSRC_MIC, mixer_record_mic);
}

int settings_mixer_record_micint(void*)
{
    return record_source("2", RECSRC_MIC_INTERNAL, mixer_record_mic0);
}

int settings_mixer_record_line(void*)
{
    return record_source("0", RECSRC_LINE, mixer_record_line);
}

// The mixer takes the speaker state at its next write.
static int speaker(int bOn)
{
    if (store_preset("internal_speaker_enable", bOn ? "1" : "0") == 0 && edited_is_active()) {
        set_int_spk(bOn, 0);
        config.int_spk = (unsigned char)bOn;
    }
    menu_audio_setup(nullptr);
    return 0;
}

int settings_speaker_on(void*)
{
    return speaker(1);
}

int settings_speaker_off(void*)
{
    return speaker(0);
}

int settings_overload_on(void*)
{
    return store_and_show("overload_protection", "1");
}

int settings_overload_off(void*)
{
    return store_and_show("overload_protection", "0");
}

// A preamplifier switched on starts at a middle gain.
int settings_line_preamp_on(void*)
{
    char acKey[KEY_TEXT];
    char cChannel = cursor_channel();

    channel_key(acKey, "preamp_%c", cChannel);
    if (store_preset(acKey, "1") == 0) {
        channel_key(acKey, "gain_%c", cChannel);
        store_preset(acKey, GAIN_ON_DEFAULT);
    }
    menu_audio_setup(nullptr);
    return 0;
}

// The channel falls silent at once when it is in use; the other bits of the
// word stay as they are.
int settings_line_preamp_off(void*)
{
    char acKey[KEY_TEXT];
    char cChannel = cursor_channel();

    channel_key(acKey, "preamp_%c", cChannel);
    if (store_preset(acKey, "0") == 0 && edited_is_active()) {
        tPGA2500_Config rWord = volume_set.rPGA2500_Config;
        if (cChannel == 'A')
            rWord.bGainA = 0;
        else
            rWord.bGainB = 0;
        set_line_preamp(rWord);
    }
    menu_audio_setup(nullptr);
    return 0;
}

static int channel_setting(const char* pcPattern, const char* pcValue)
{
    char acKey[KEY_TEXT];

    channel_key(acKey, pcPattern, cursor_channel());
    return store_and_show(acKey, pcValue);
}

int settings_line_agc_on(void*)
{
    return channel_setting("agc_%c", "1");
}

int settings_line_agc_off(void*)
{
    return channel_setting("agc_%c", "0");
}

// The 2.5 V and 48 V entries share one key: one on replaces the other.
int settings_line_phantom25_on(void*)
{
    return channel_setting("phantom_%c", "1");
}

int settings_line_phantom25_off(void*)
{
    return channel_setting("phantom_%c", "0");
}

int settings_line_phantom_on(void*)
{
    return channel_setting("phantom_%c", "2");
}

int settings_line_phantom_off(void*)
{
    return channel_setting("phantom_%c", "0");
}

// A stored gain outside its range (from another program) is taken as its
// nearest end before the step, so the result is always in range.
// A step whose slider page is no longer shown stores nothing: the key is
// the playback volume's there.
static int slider_page_gone(int iStep)
{
    if (current_menu == &menu_volume_slider)
        return 0;
    if (iStep > 0)
        mixer_inc_playback(nullptr);
    else
        mixer_dec_playback(nullptr);
    return 1;
}

static int preamp_gain_step(int iStep)
{
    char acKey[KEY_TEXT];

    if (slider_page_gone(iStep))
        return 0;

    channel_key(acKey, "gain_%c", cursor_channel());
    int iGain = get_ini_int_preset(select_audio_preset, acKey) + iStep;
    iGain = iGain < 0 ? 0 : iGain > GAIN_MAX ? GAIN_MAX : iGain;
    store_ini_int_preset(select_audio_preset, acKey, iGain);
    menu_preamp_gain(nullptr);
    return 0;
}

int settings_preamp_gain_inc(void*)
{
    return preamp_gain_step(1);
}

int settings_preamp_gain_dec(void*)
{
    return preamp_gain_step(-1);
}

// One step of a live level pair; a value that could not be stored is taken
// back, so the page shows what is in force and stored.
// The pages show the right input level and the left output level.
static void level_step(unsigned char* pucLeft, unsigned char* pucRight, const unsigned char* pucShown,
                       tMenuHandler pfStep, unsigned char ucPreset, const char* pcKey, int bStore)
{
    unsigned char ucLeft = *pucLeft;
    unsigned char ucRight = *pucRight;

    pfStep(nullptr);
    if (bStore && store_ini_int_preset(ucPreset, pcKey, *pucShown) != 0) {
        *pucLeft = ucLeft;
        *pucRight = ucRight;
        intern_write_mixer_vals(&volume_set);
    }
}

static int record_step(tMenuHandler pfStep, int iStep)
{
    if (slider_page_gone(iStep))
        return 0;
    level_step(&volume_set.master_input_volume_L, &volume_set.master_input_volume_R, &volume_set.master_input_volume_R,
               pfStep, select_audio_preset, "master_input_volume", 1);
    menu_sliders_record(nullptr);
    return 0;
}

int settings_record_inc(void*)
{
    return record_step(rec_mixer_inc, 1);
}

int settings_record_dec(void*)
{
    return record_step(rec_mixer_dec, -1);
}

static int playback_step(tMenuHandler pfStep, void* pArg)
{
    level_step(&volume_set.master_output_volume_L, &volume_set.master_output_volume_R,
               &volume_set.master_output_volume_L, pfStep, apparatus_mode, "master_output_volume",
               pArg != SLIDER_FROM_PLAYBACK);
    menu_sliders_playback(pArg);
    return 0;
}

int settings_mixer_inc(void* pArg)
{
    return playback_step(mixer_inc, pArg);
}

int settings_mixer_dec(void* pArg)
{
    return playback_step(mixer_dec, pArg);
}

static int serial_control(const char* pcValue)
{
    store_preset("serial", pcValue);
    menu_serial_control(nullptr);
    return 0;
}

int settings_serial_control_on(void*)
{
    return serial_control("1");
}

int settings_serial_control_off(void*)
{
    return serial_control("0");
}
