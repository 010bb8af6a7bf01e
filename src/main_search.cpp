// Search by date: the date dialog, and the reload of the browser's last view
// after a playback or a change in the recycle bin.
#include "search.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "framebuffer.h"
#include "keymap.h"
#include "linkedlist.h"
#include "menu.h"
#include "menu_declarations.h"
#include "paths.h"
#include "playmode.h"
#include "recycle.h"
#include "user_input_box.h"

tSearchInfo rSearchInfo = {SEARCH_ANY, SEARCH_ANY, SEARCH_ANY, SEARCH_ANY, SEARCH_ANY, SEARCH_ANY, 0};

#define DATE_TEXT 16
#define DATE_CHARS 8

// The browser back on the entry last selected; the list may have become
// shorter. A playback's end shows it with no key dispatcher to draw it
// after: it is drawn here at its place, the rows of the first draw cleared.
static void show_browser_at_last(int iEntries)
{
    menu_show(menu_browser, bottom_menu_undef);
    skip_current(iScrollPosLast < iEntries ? iScrollPosLast : iEntries - 1);
    bottom_menu_undef.show_bot_menu();
    menu_browser.show_menu();
}

int search_load(void* pArg)
{
    int iMode = (int)(intptr_t)pArg;
    int iEntries;
    if (iMode == SEARCH_KEEP || iMode == SEARCH_EXPORT_RETURN || iMode == SEARCH_NEXT) {
        iEntries = menu_browser.list_length;
        // Nothing left to return to or to play next.
        if (iEntries == 0) {
            menu_show(menudummy, bottom_menu_default);
            return 0;
        }
    } else if (iMode == SEARCH_BIN) {
        rSearchInfo.ucRecycleBin = 1;
        iEntries = filelist_load_quoted(RECYCLE_FOLDER, rSearchInfo, recycle_delete);
    } else {
        rSearchInfo.ucRecycleBin = 0;
        iEntries = filelist_load_quoted(RECORDINGS_FOLDER, rSearchInfo, delete_recording);
    }
    if (iEntries <= 0)
        return 0;

    show_browser_at_last(iEntries);
    if (iMode == SEARCH_NEXT) {
        menu_browser.advance(nullptr);
        play_db_recording(nullptr);
    } else {
        transport_key.pse_handler = play_db_recording;
    }
    return iEntries;
}

// Back to the CD list on the entry last chosen.
int return_cd(void*)
{
    show_browser_at_last(menu_browser.list_length);
    return 0;
}

static void date_part(char* pcOut, size_t uiSize, unsigned char ucValue, const char* pcAfter)
{
    if (ucValue == SEARCH_ANY)
        snprintf(pcOut, uiSize, "**%s", pcAfter);
    else
        snprintf(pcOut, uiSize, "%02d%s", ucValue, pcAfter);
}

// A part of the typed date: "**" any, else its leading digits.
static unsigned char parse_part(const char* pcPart)
{
    if (pcPart[0] == '*' || pcPart[0] == '\0')
        return SEARCH_ANY;
    int iValue = 0;
    for (int i = 0; i < 2 && pcPart[i] >= '0' && pcPart[i] <= '9'; i++)
        iValue = iValue * 10 + (pcPart[i] - '0');
    return (unsigned char)iValue;
}

void browser_bar(const char* pcFirst, tMenuHandler pfFirst, tMenuHandler pfLast)
{
    bottom_menu_undef.clear();
    bottom_menu_undef.add(pcFirst, pfFirst);
    // Fits soft key 2.
    bottom_menu_undef.add(gettext("Down"), advance_list);
    // Fits soft key 3.
    bottom_menu_undef.add(gettext(" Up "), back_list);
    bottom_menu_undef.add(gettext("Return"), pfLast);
    bottom_menu_undef.rewind();
}

int search_recordings_wrapper(void*)
{
    char acText[DATE_TEXT];
    if (rSearchInfo.cDay == SEARCH_ANY && rSearchInfo.cMonth == SEARCH_ANY && rSearchInfo.cYear == SEARCH_ANY) {
        time_t rNow = time(nullptr);
        struct tm rToday;
        localtime_r(&rNow, &rToday);
        snprintf(acText, sizeof acText, "%02u-%02u-%02u", (unsigned char)rToday.tm_mday,
                 (unsigned char)(rToday.tm_mon + 1), (unsigned char)(rToday.tm_year % 100));
    } else {
        date_part(acText, sizeof acText, rSearchInfo.cDay, "-");
        date_part(acText + 3, sizeof acText - 3, rSearchInfo.cMonth, "-");
        date_part(acText + 6, sizeof acText - 6, rSearchInfo.cYear, "");
    }

    while (input_box_str(gettext("\x01"
                                 "Show recording made on"),
                         acText, sizeof acText, DATE_CHARS, DATE_CHARS, INPUTSTR_DATE)) {
        // Fits soft key 1.
        browser_bar(gettext("Select"), execute_top_fp, search_recordings_wrapper);
        char aacPart[3][3] = {"", "", ""};
        sscanf(acText, "%2[^-]-%2[^-]-%2s", aacPart[0], aacPart[1], aacPart[2]);
        memset(&rSearchInfo, SEARCH_ANY, sizeof rSearchInfo);
        rSearchInfo.cDay = parse_part(aacPart[0]);
        rSearchInfo.cMonth = parse_part(aacPart[1]);
        rSearchInfo.cYear = parse_part(aacPart[2]);
        iScrollPosLast = 0;
        if (search_load((void*)(intptr_t)SEARCH_FOUND) > 0) {
            menu_show(menu_browser, bottom_menu_undef);
            transport_key.pse_handler = play_db_recording;
            return 0;
        }
        assert_lcd(
            "\x01"
            "Nothing found in the Recording DB");
    }
    default_menu_wrapper(nullptr);
    rPlayInfo.ePlayType = PT_DIRECT;
    transport_key.pse_handler = play_latest_recording;
    return 0;
}
