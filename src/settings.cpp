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
#include "diskspace.h"
#include "framebuffer.h"
#include "ini_config.h"
#include "lcd_ctrl.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "update.h"
#include "user_input_box.h"

int menu_audio_setup(void*) { return 0; }
int settings_min_len(void*) { return 0; }
void menu_build_slider(int, int, char* pcSlider) { pcSlider[0] = 0; }

// ---- the general, security, LCD, language, update, network and info pages ----

#define MARK_ON 22
#define MARK_OFF 21
#define PAGE_LINE 64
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
    unsigned short usCode;   // country calling code
    const char* pcLocale;
    const char* pcEntry;
} tLanguage;

static const tLanguage arLanguages[] = {
    {31, "nl", "%c Dutch"},   {44, "gb", "%c English"}, {49, "de", "%c German"},   {33, "fr", "%c French"},
    {39, "it", "%c Italian"}, {34, "es", "%c Spanish"}, {385, "hr", "%c Hrvatski"}, {381, "sr", "%c Srpski"},
};

static char mark(int bOn) { return (char)(bOn ? MARK_ON : MARK_OFF); }

// A setting that did not reach the file is not taken: the caller keeps the
// state in force, so that the page never shows what the next start would undo.
static int store_setting(const char* pcSection, const char* pcKey, const char* pcValue)
{
    if (save_ini_value(pcSection, pcKey, pcValue) == 0)
        return 0;
    syslog(LOG_ERR, "ERR: setting %s/%s not stored", pcSection, pcKey);
    assert_lcd("\x01Setting not stored");
    return -1;
}

static void add_marked(linkedlist& rList, const char* pcFormat, int bOn, tMenuHandler pfHandler)
{
    char acLine[PAGE_LINE];

    snprintf(acLine, sizeof acLine, pcFormat, mark(bOn));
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
    if (input_box_str(acTitle, acText, 0, PASSWORD_MAX, INPUTSTR_PASSWORD) == 1 &&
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
        if (settimeofday(&rNow, nullptr) < 0) {
            syslog(LOG_ERR, "ERR: settimeofday %m");
            perror("settimeofday");
        }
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

int settings_lcd_invert(void* pArg) { return lcd_mode(1, pArg); }
int settings_lcd_normal(void* pArg) { return lcd_mode(0, pArg); }

int menu_lcd_mode(void*)
{
    menu_options_third.clear();
    add_marked(menu_options_third, gettext("%c Invert"), config.lcd_invert != 0, settings_lcd_invert);
    add_marked(menu_options_third, gettext("%c Normal"), config.lcd_invert == 0, settings_lcd_normal);
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

static int language_entry(void* pArg) { return settings_language((int)(intptr_t)pArg); }

int menu_language(void*)
{
    char acLine[PAGE_LINE];

    menu_options_third.clear();
    for (const tLanguage& rLanguage : arLanguages) {
        snprintf(acLine, sizeof acLine, gettext(rLanguage.pcEntry), mark(config.usLanguage == rLanguage.usCode));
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

    if (bStore) {
        config.usLanguage = usCode;
        menu_language(nullptr);
        skip_current(iScrollPosLast);
        // No redraw follows this handler; the bar keeps its labels until the next.
        current_bottom->show_bot_menu();
        current_menu->show_menu();
    }
    menu_init_main();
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
    menu_options_second.clear();
    menu_options_second.add(gettext("Set Date/Time"), settings_time);
    menu_options_second.add(gettext("Set LCD Mode"), menu_lcd_mode);
    menu_options_second.add(gettext("Set Language"), menu_language);
    menu_options_second.add(gettext("Update"), menu_update);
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
    snprintf(acLine, sizeof acLine, "Disc\x02: %d Mb/%d Mb", (int)(disk_size("/recordings") / 1024),
             (int)(disk_free("/recordings") / 1024));
    menu_options_second.add(acLine, nullptr);
    menu_show(menu_options_second, bottom_menu);
    return 0;
}
int menu_hidden_show(void*) { return 0; }
