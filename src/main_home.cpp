// The home screen: mode, recording or playback state, clock, elapsed time or
// position, and the prioritised info line on row 3.
#include "home.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "activity.h"
#include "audio_mix.h"
#include "codec.h"
#include "fileinfo.h"
#include "framebuffer.h"
#include "linkedlist.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "preset.h"
#include "record.h"
#include "settings.h"
#include "timer.h"

extern std::string latest_recording;

tMainInfo rMainInfo;
timer rInfoTimer(10, info_timeout);

// Texts of this priority and above reach the info line while recording.
#define INFO_PRIO_RECORDING 64

int update_info(unsigned short usColumn, unsigned short usPriority, int iLifetime, const char* pcText)
{
    if ((playmode == PLAYMODE_RECORDING || playmode == PLAYMODE_REC_PAUSED) && usPriority < INFO_PRIO_RECORDING)
        return 0;
    if (rMainInfo.acInfoLine[0] != 0 && usPriority < rMainInfo.usPrio)
        return 0;
    snprintf(rMainInfo.acInfoLine, sizeof rMainInfo.acInfoLine, "%s", pcText);
    rMainInfo.usPrio = usPriority;
    rMainInfo.usX = usColumn;
    rInfoTimer.reset(iLifetime);
    return 0;
}

int info_timeout(void*)
{
    rMainInfo.acInfoLine[0] = 0;
    if (rMainInfo.usPrio >= INFO_PRIO_RECORDING)
        fast_l_printf(rMainInfo.usX, 3, "              ");
    else
        fast_l_printf(0, 3, "                                                     ");
    fb_print();
    return 0;
}

void get_time_string(char* pcBuffer)
{
    time_t rNow = time(nullptr);
    struct tm rLocal;
    localtime_r(&rNow, &rLocal);
    if (strftime(pcBuffer, 100, "       %a %d %b %Y %X       ", &rLocal) == 0)
        pcBuffer[0] = 0;
}

// The home screen's own bar: three blank labels and one that does something.
static void show_home_bar(const char* pcLabel, tMenuHandler pfHandler)
{
    menu_options_quad.clear();
    for (int i = 0; i < 3; i++)
        menu_options_quad.add(" ", doetniks);
    menu_options_quad.add(pcLabel, pfHandler);
    menu_options_quad.rewind();
    current_bottom = &menu_options_quad;
    current_bottom->show_bot_menu();
}

static void fill_home(const char* pcTitle, const char* pcRow1, const char* pcRow2)
{
    menudummy.clear();
    menudummy.add(pcTitle, doetniks);
    menudummy.add(pcRow1, doetniks);
    menudummy.add(pcRow2, doetniks);
    menudummy.rewind();
}

// Seconds recorded so far, pauses left out; never negative, even after the
// clock was set back.
static long recorded_seconds()
{
    time_t rUntil = playmode == PLAYMODE_REC_PAUSED ? rInfoRecPause.rPauseTimeStart : time(nullptr);
    long lSeconds = (long)difftime(rUntil, start_of_recording) - rInfoRecPause.iPauseTimeTotal;
    return lSeconds < 0 ? 0 : lSeconds;
}

static void show_recording(const char* pcClock)
{
    time_t rElapsed = (time_t)recorded_seconds();
    struct tm rParts;
    gmtime_r(&rElapsed, &rParts);
    char acElapsed[32];
    snprintf(acElapsed, sizeof acElapsed, "\x01%02d:%02d:%02d", rParts.tm_yday * 24 + rParts.tm_hour, rParts.tm_min,
             rParts.tm_sec);
    fill_home(
        playmode == PLAYMODE_RECORDING ? gettext("\x01Recording. . . . .") : gettext("\x01Paused Recording. . . . ."),
        pcClock, acElapsed);

    if (current_bottom != &menu_options_quad && config.compression_rate != WAV_COMPRESSION) {
        if (volume_set.mute_outputs)
            // Fits soft key 4.
            show_home_bar(gettext("Listen"), do_listen);
        else
            // Fits soft key 4.
            show_home_bar(gettext("Mute"), do_mute);
    }
}

// False when asking for the position ended the playback and its end
// showed another page, which stays as it is.
static bool show_playback()
{
    int iPercent = 0;
    int iSeconds = 0;
    if (codec_play_info.codec_pos != nullptr)
        codec_play_info.codec_pos(&iPercent, &iSeconds);
    if (current_menu != &menudummy)
        return false;
    char acSlider[80];
    menu_build_slider(100, iPercent, acSlider);
    char acPosition[80];
    snprintf(acPosition, sizeof acPosition, "        %02d:%02d:%02d%34s", iSeconds / 3600, iSeconds % 3600 / 60,
             iSeconds % 60, "");
    fill_home(playmode == PLAYMODE_PLAYING ? gettext("\x01Playing . . . . .") : gettext("\x01Paused . . . . ."),
              acSlider, acPosition);

    if (current_bottom != &menu_options_quad)
        show_home_bar("Info", do_info);
    return true;
}

// The clock text, formatted again only when its second or the zone changes;
// 1 when it changed since the last call.
static int clock_text(char* pcClock, size_t uiSize)
{
    static time_t rShownSecond = (time_t)-1;
    static char acZone[64] = "";
    static char acShown[100] = "";
    time_t rNow = time(nullptr);
    const char* pcZone = getenv("TZ");
    if (pcZone == nullptr)
        pcZone = "";
    int bChanged = 0;
    if (rNow != rShownSecond || strncmp(pcZone, acZone, sizeof acZone) != 0) {
        char acNew[100];
        get_time_string(acNew);
        bChanged = strcmp(acNew, acShown) != 0;
        snprintf(acShown, sizeof acShown, "%s", acNew);
        snprintf(acZone, sizeof acZone, "%s", pcZone);
        rShownSecond = rNow;
    }
    snprintf(pcClock, uiSize, "%s", acShown);
    return bChanged;
}

int update_dummy(void*)
{
    if (current_menu != &menudummy)
        return 0;
    char acClock[100];
    int bClockChanged = clock_text(acClock, sizeof acClock);

    // A title number other than 1 or 2 takes the active mode's title: the
    // idle screen is drawn whatever the preset holds.
    int iTitle = (config.button == 1 || config.button == 2) ? config.button : apparatus_mode;
    fill_home(iTitle == 2 ? gettext("\x01"
                                    "Dictation Mode")
                          : gettext("\x01"
                                    "Conference Mode"),
              "\x01---------------------------------------", acClock);

    if (playmode == PLAYMODE_RECORDING || playmode == PLAYMODE_REC_PAUSED)
        show_recording(acClock);
    if ((playmode == PLAYMODE_PLAYING || playmode == PLAYMODE_PLAY_PAUSED) && !show_playback())
        return 0;

    if (rMainInfo.acInfoLine[0] != 0) {
        fast_l_printf(rMainInfo.usX, 3, rMainInfo.acInfoLine);
        rInfoTimer.run();
    }
    // A new second shows at once, not at the LCD refresh's next turn.
    if (bClockChanged)
        update_lcd(nullptr);
    return 0;
}

int do_listen(void*)
{
    syslog(LOG_INFO, "Do listen");
    restore_output();
    show_home_bar(gettext("Mute"), do_mute);
    return 0;
}

int do_mute(void*)
{
    syslog(LOG_INFO, "Do mute");
    mute_output();
    show_home_bar(gettext("Listen"), do_listen);
    return 0;
}

int do_info(void*)
{
    syslog(LOG_INFO, "Do info");
    show_file_info(latest_recording, 0);
    return 0;
}

// Back to the playing home screen without menu_show: neither the menu
// timeout nor the fast-forward slot changes.
int do_info_back(void*)
{
    syslog(LOG_INFO, "Do info_back");
    current_menu = &menudummy;
    show_home_bar("INFO", do_info);
    return 0;
}

int do_recycle_info(void*)
{
    const tNode* prEntry = menu_browser.current;
    if (prEntry == nullptr || prEntry->path == nullptr)
        return 0;
    show_file_info(prEntry->path, 0);
    return 0;
}
