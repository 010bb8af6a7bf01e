// Audio CDs: the CD queue's recordings converted to tracks and burnt.
#include "write_cd.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "burn_options.h"
#include "filelists.h"
#include "framebuffer.h"
#include "linkedlist.h"
#include "log_report.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mmc_int.h"
#include "numpad.h"
#include "list.h"
#include "sqlite.h"
#include "shared_file.h"
#include "shell_quote.h"
#include "user_input_box.h"

// ---- audio CD writing ----

#define CD_DURATION_UNKNOWN 17185  // counted for a recording without a catalogue row

// One entry of the list with what the audio burn needs of it.
typedef struct {
    std::string sName;   // the link in the queue folder
    std::string sTrack;  // what goes on the disc: the link or its conversion
    int iDuration;
    bool bWav;
} tCdTrack;

static std::vector<tCdTrack> vrCdTracks;

int sqlite_cdcallback(void* pArg, int argc, char** argv, char**)
{
    // A row without a duration leaves the word as it was.
    if (argc > 0 && argv != nullptr && argv[0] != nullptr)
        *(int*)pArg = sqlTextToInt(argv[0]);
    return 0;
}

static std::string cd_converted_name(const std::string& sName)
{
    return (sName.size() > 4 ? sName.substr(0, sName.size() - 4) : std::string()) + ".cdr";
}

// The list's entries in order, with their durations from the catalogue and
// their names in the queue folder, linked there first unless iReburn; -1
// (errno set) when an entry cannot be linked.
static int cd_collect_tracks(int iReburn, unsigned* puiTotal)
{
    vrCdTracks.clear();
    *puiTotal = 0;
    std::vector<std::string> vsNames;
    if ((iReburn ? cd_queue_names(prGlobalCDList, vsNames) : cd_fill_queue(prGlobalCDList, vsNames)) < 0)
        return -1;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    tNode* prNode = prGlobalCDList != nullptr ? prGlobalCDList->start : nullptr;
    for (const std::string& sName : vsNames) {
        tCdTrack rTrack;
        rTrack.bWav = fl_file_kind(prNode->path) == FILE_KIND_WAV;
        rTrack.iDuration = CD_DURATION_UNKNOWN;
        if (pDb != nullptr) {
            char acSql[80];
            snprintf(acSql, sizeof acSql, "select rec_duration from zq80_recordings where rec_id=%d;",
                     (int)(intptr_t)prNode->data);
            sqlite3_exec(pDb, acSql, sqlite_cdcallback, &rTrack.iDuration, nullptr);
        }
        *puiTotal += (unsigned)rTrack.iDuration;
        rTrack.sName = sName;
        rTrack.sTrack = rTrack.bWav ? rTrack.sName : cd_converted_name(rTrack.sName);
        vrCdTracks.push_back(rTrack);
        prNode = prNode->next;
    }
    if (pDb != nullptr)
        sqlCloseDb(pDb);
    return 0;
}

static uint32_t cd_free_seconds()
{
    return (uint32_t)(cd_free_bytes() / 160000);
}

int cd_burn_audio(void*)
{
    int iStatus = cd_info();
    if (iCDStopped) {
        cd_aborted();
    } else if (iStatus == 0) {
        cd_burn_audio_close(nullptr);
    } else {
        cd_misc_page(gettext("----------- Information -----------"), gettext("\x01Please insert Empty CD"),
                     gettext("\x01in CD Drive"), quit_keys());
    }
    return 0;
}

int cd_burn_audio_close(void*)
{
    cd_burn_audio_next(0, 0);
    return 0;
}

// sName of the queue folder, one quoted argument after a blank, onto
// *psCommand: 0, or -1 (logged) when it cannot be quoted.
static int cd_queue_arg(std::string* psCommand, const std::string& sName)
{
    std::string sQuoted;
    if (shell_quote(&sQuoted, (CD_QUEUE_DIR + sName).c_str()) != 0) {
        syslog(LOG_ERR, "ERR: shell_quote %s too long", logEscaped(sName.c_str()).c_str());
        return -1;
    }
    *psCommand += " " + sQuoted;
    return 0;
}

static int audio_burn(int iReburn)
{
    if (!iReburn) {
        int iKinds = cdSox(&vrCdTracks);
        if (iKinds == PIPE_STOPPED) {
            cd_aborted();
            return iKinds;
        }
        if (iKinds < 0) {
            cd_message(gettext("\x01Something went wrong"), gettext("\x01"
                                                                    "converting recording"));
            cd_myeject(nullptr);
            menu_show(menu_options_first, menu_options_quad);
            return iKinds;
        }
    }
    cd_caption(
        gettext("\x01"
                "Burning Audio CD"));
    // The tracks in the order of the list, each its own argument.
    std::string sCommand = cd_burn_line(" -pad -audio");
    int iRet = 0;
    for (size_t i = 0; iRet == 0 && i < vrCdTracks.size(); i++)
        iRet = cd_queue_arg(&sCommand, vrCdTracks[i].sTrack);
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    std::vector<char> vcCommand(sCommand.begin(), sCommand.end());
    vcCommand.resize(std::max<size_t>(vcCommand.size(), 40) + 1, '\0');
    if (iRet == 0)
        iRet = pipe_tool_result(
            doPipeRead(vcCommand.data(), cdCallBackBurnAudio, nullptr, vcCommand.data(), 40, CD_BURN_SILENT_SECONDS));
    if (iRet == 0)
        cd_result_page(cd_burn_same_audio);
    else if (iRet == PIPE_STOPPED)
        cd_aborted();
    else
        cd_message(gettext("\x01Something went wrong"), gettext("\x01"
                                                                "burning CD"));
    return iRet;
}

int cd_burn_audio_next(int, int iReburn)
{
    unsigned uiTotal = 0;
    if (cd_collect_tracks(iReburn == 1, &uiTotal) < 0) {
        int iErr = errno;
        cd_queue_failed(iErr);
        return -iErr;
    }
    if (uiTotal > cd_free_seconds()) {
        // The translations are keyed by this text, spelling included: it stays as it is.
        cd_misc_page(gettext("----------- Information -----------"),
                     gettext("\x01"
                             "CD Queue to big for CD"),
                     gettext("\x01please resolve"), quit_keys());
        return 0;
    }
    cd_lock(1, "CDROM_LOCKDOOR");
    cd_close();
    int iRet = audio_burn(iReburn == 1);
    cd_lock(0, "CDROM_LOCKDOOR");
    cd_close();
    return iRet;
}

int cdSox(void* pvParams)
{
    std::vector<tCdTrack>* prTracks = (std::vector<tCdTrack>*)pvParams;
    int iKinds = 0;
    for (const tCdTrack& rTrack : *prTracks) {
        if (rTrack.bWav) {
            iKinds |= 1;
            continue;
        }
        fast_text_cls();
        fast_l_printf_inv(0, 0,
                          gettext("\x01"
                                  "Converting Recording"));
        std::string sShown = "\x01" + rTrack.sName;
        fast_l_printf(0, 1, sShown.c_str());
        fb_print();
        std::string sTrack = std::string(CD_QUEUE_DIR) + rTrack.sTrack;
        // No half conversion of an earlier run may stand for this one.
        if (unlink(sTrack.c_str()) < 0 && errno != ENOENT)
            perror("unlink");
        std::string sCommand = "sox -S";
        if (cd_queue_arg(&sCommand, rTrack.sName) != 0 || cd_queue_arg(&sCommand, rTrack.sTrack) != 0)
            return PIPE_NOT_RUN;
        sCommand += " 2>&1";
        std::vector<char> vcCommand(sCommand.begin(), sCommand.end());
        vcCommand.resize(std::max<size_t>(vcCommand.size(), 160) + 1, '\0');
        int iRet = pipe_tool_result(doPipeRead(vcCommand.data(), cdCallBackSox, (void*)(intptr_t)rTrack.iDuration,
                                               vcCommand.data(), 80, CD_CONVERT_SILENT_SECONDS));
        if (iRet < 0)
            return iRet;
        iKinds |= 2;
    }
    return iKinds;
}

// The number at pc, saturated well below what the arithmetic below overflows
// on; the end of it in *ppcEnd. -1 when there is no digit.
static long sox_number(const char* pc, const char** ppcEnd)
{
    if (*pc < '0' || *pc > '9')
        return -1;
    long lValue = 0;
    for (; *pc >= '0' && *pc <= '9'; pc++)
        lValue = std::min(lValue * 10 + (*pc - '0'), 999999L);
    *ppcEnd = pc;
    return lValue;
}

// Seconds of a time "[[H:]M:]S[.hh]" at pc, with the fields expected; -1 when
// it is not one.
static long sox_seconds(const char* pc, int iFields)
{
    long lSeconds = 0;
    for (int i = 0; i < iFields; i++) {
        long lValue = sox_number(pc, &pc);
        if (lValue < 0)
            return -1;
        lSeconds = std::min(lSeconds * 60 + lValue, 999999L);
        if (i + 1 < iFields && *pc++ != ':')
            return -1;
    }
    return lSeconds;
}

// sox -S gives a record "In:P% HH:MM:SS.hh [HH:MM:SS.hh] Out:N ..." (older
// ones "Time: MM:SS.hh [..] of .. Out..."), the time being how far the input
// has been read.
static int sox_record(void* pvArg, const char* pcRecord)
{
    int iDuration = (int)(intptr_t)pvArg;
    long lSeconds = -1;
    const char* pc;
    if ((pc = strstr(pcRecord, "Time:")) != nullptr) {
        pc += 5;
        pc += strspn(pc, " ");
        lSeconds = sox_seconds(pc, 2);
    } else if ((pc = strstr(pcRecord, "In:")) != nullptr) {
        pc += strcspn(pc, " ");
        pc += strspn(pc, " ");
        lSeconds = sox_seconds(pc, 3);
    }
    if (lSeconds < 0 || strstr(pc, "Out") == nullptr)
        return 0;
    if (iDuration <= 0)
        return 1;
    // A recording longer than its catalogue duration stays at 100.
    long lPercent = std::min(lSeconds * 100 / iDuration, 100L);
    char acText[40];
    snprintf(acText, sizeof acText,
             "\x01"
             "Converting : %03d %% done",
             (int)lPercent);
    fast_l_printf(0, 2, acText);
    fb_print();
    return 1;
}

int cdCallBackSox(void* pvArg, char* pcBuffer)
{
    return pipe_records(pcBuffer, sox_record, pvArg);
}

int cd_burn_same_audio(void*)
{
    cd_burn_state = CD_STATE_INFO_BEFORE;
    int iStatus = cdw_start_clone(cdInfo, nullptr,
                                  gettext("\x01"
                                          "Checking CD"),
                                  CD_STATE_INFO_DONE);
    // Only a blank disc put in since the burn takes the tracks again.
    if (!iCDStopped && iStatus == 0 && iCDMediaChanged) {
        if (cdw_atip_wrapper((void*)(intptr_t)-1) == 0) {
            cd_burn_audio_next(1, 1);
            return 0;
        }
    }
    if (iCDStopped)
        cd_aborted();
    else
        cd_myeject(nullptr);
    return 0;
}
