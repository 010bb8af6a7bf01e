// Deleting recordings in two stages: into the recycle bin and back, or for
// good. Each handler acts on the cursor entry of the recordings browser.
#include "recycle.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

#include "framebuffer.h"
#include "list.h"
#include "log_report.h"
#include "menu.h"
#include "menu_declarations.h"
#include "paths.h"
#include "search.h"
#include "sqlite.h"
#include "texts.h"

extern std::string latest_recording;

// The file name of a path that lies directly in the folder, else empty: a
// catalogue path is outside input and must not lead out of /recordings.
static std::string name_in(const char* pcPath, const char* pcFolder)
{
    size_t uiLen = strlen(pcFolder);
    if (pcPath == nullptr || strncmp(pcPath, pcFolder, uiLen) != 0)
        return std::string();
    const char* pcName = pcPath + uiLen;
    if (pcName[0] == '\0' || strchr(pcName, '/') != nullptr || strcmp(pcName, ".") == 0 || strcmp(pcName, "..") == 0)
        return std::string();
    return pcName;
}

static const tNode* acted_on()
{
    const tNode* prEntry = menu_browser.current;
    return prEntry != nullptr && prEntry->path != nullptr ? prEntry : nullptr;
}

static void home()
{
    menu_show(menudummy, bottom_menu_default);
}

int question_page(const char* pcQuestion, const char* pcName, tMenuHandler pfYes, tMenuHandler pfNo)
{
    menu_options_first.clear();
    menu_options_first.add(pcQuestion, doetniks);
    if (pcName != nullptr)
        menu_options_first.add(pcName, doetniks);
    menu_options_first.rewind();
    bottom_menu_confirm.clear();
    // Fits soft key 1.
    bottom_menu_confirm.add(gettext("Yes"), pfYes);
    bottom_menu_confirm.add("   ", doetniks);
    bottom_menu_confirm.add("   ", doetniks);
    // Fits soft key 4.
    bottom_menu_confirm.add(gettext("      No"), pfNo);
    bottom_menu_confirm.rewind();
    menu_show(menu_options_first, bottom_menu_confirm);
    return 0;
}

// "No" leads home.
static int ask_delete(tMenuHandler pfYes)
{
    if (acted_on() == nullptr || current_menu == nullptr || current_menu->current == nullptr)
        return 0;
    std::string sName = current_menu->current->name;
    return question_page(gettext("\x01"
                                 "Sure to delete?"),
                         sName.c_str(), pfYes, default_menu_wrapper);
}

int delete_recording(void*)
{
    return ask_delete(recycle_put);
}

int recycle_delete(void*)
{
    return ask_delete(delete_doit);
}

// rename that never replaces a file of the same name in the other folder.
static int rename_keeping(const char* pcFrom, const char* pcTo)
{
    if (renameat2(AT_FDCWD, pcFrom, AT_FDCWD, pcTo, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
    // A kernel or file system without the flag.
    struct stat rStat;
    if (lstat(pcTo, &rStat) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(pcFrom, pcTo);
}

int recycle_file_in(const std::string& sName)
{
    if (mkdir(RECYCLE_FOLDER, 0755) != 0 && errno != EEXIST)
        syslog(LOG_ERR, "ERR: mkdir %s: %s", RECYCLE_FOLDER, strerror(errno));
    return rename_keeping((RECORDINGS_DIR + sName).c_str(), (RECYCLE_DIR + sName).c_str());
}

static int set_row(sqlite3* pDb, const std::string& sPath, const std::string& sNewPath, int iRemoved)
{
    char* pcCondition = sqlite3_mprintf("rec_filename = '%q'", sPath.c_str());
    if (pcCondition == nullptr)
        return -1;
    int iRc = sqlUpdateInteger(pDb, "zq80_recordings", pcCondition, "rec_removed", iRemoved);
    if (iRc == 0)
        iRc = sqlUpdateString(pDb, "zq80_recordings", pcCondition, "rec_filename", sNewPath.c_str());
    sqlite3_free(pcCondition);
    return iRc;
}

static int drop_row(sqlite3* pDb, const std::string& sPath)
{
    char* pcSql = sqlite3_mprintf("DELETE FROM zq80_recordings WHERE rec_filename = '%q';", sPath.c_str());
    if (pcSql == nullptr)
        return -1;
    int iRc = sqlite3_exec(pDb, pcSql, nullptr, nullptr, nullptr);
    if (iRc != SQLITE_OK)
        syslog(LOG_ERR, "ERR: SQL %s: %s", logEscaped(pcSql).c_str(), sqlite3_errmsg(pDb));
    sqlite3_free(pcSql);
    return iRc;
}

// Logged without perror: the page shows the failure on the LCD.
static void report(const char* pcWhat, const std::string& sPath, const char* pcMessage)
{
    int iErr = errno;
    char acPath[300];
    char acName[sizeof acPath + 16];
    logEscapeText(acPath, sizeof acPath, sPath.c_str());
    snprintf(acName, sizeof acName, "%s %s:", pcWhat, acPath);
    errno = iErr;
    logCallFailed(acName, nullptr);
    assert_lcd(pcMessage);
}

// Moves the cursor entry's file from one folder to the other and its row
// after it; the row changes only when the file moved, and the file goes
// back when the row cannot follow.
static void move_recording(const char* pcFrom, const char* pcTo, int iRemoved)
{
    const tNode* prEntry = acted_on();
    if (prEntry == nullptr)
        return;
    std::string sPath = prEntry->path;
    std::string sName = name_in(sPath.c_str(), pcFrom);
    if (sName.empty()) {
        errno = EINVAL;
        report("move", sPath,
               N_("\x01"
                  "Cannot move recording"));
        return;
    }
    std::string sNewPath = pcTo + sName;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr) {
        assert_lcd(
            "\x01"
            "Cannot move recording");
        return;
    }
    // A restore to a path that has its row already (the file was listed
    // again meanwhile) drops the bin row: one file, one row.
    char* pcTaken = iRemoved ? nullptr : sqlite3_mprintf("rec_filename = '%q'", sNewPath.c_str());
    bool bTaken = pcTaken != nullptr && sqlGetInteger(pDb, "zq80_recordings", "count(*)", pcTaken) > 0;
    sqlite3_free(pcTaken);
    bool bMoved = (iRemoved ? recycle_file_in(sName) : rename_keeping(sPath.c_str(), sNewPath.c_str())) == 0;
    // A restored row whose file never reached the bin (or was put back by
    // hand) takes the file where it lies.
    struct stat rStat;
    bool bInPlace =
        !bMoved && errno == ENOENT && !iRemoved && lstat(sNewPath.c_str(), &rStat) == 0 && S_ISREG(rStat.st_mode);
    if (!bMoved && !bInPlace) {
        sqlCloseDb(pDb);
        report("rename", sPath,
               N_("\x01"
                  "Cannot move recording"));
        return;
    }
    if (bInPlace)
        syslog(LOG_INFO, "%s is not in the recycle bin: restored where it lies", logEscaped(sPath.c_str()).c_str());
    if (bTaken)
        syslog(LOG_INFO, "%s has its row already: the row of %s is dropped", logEscaped(sNewPath.c_str()).c_str(),
               logEscaped(sPath.c_str()).c_str());
    if ((bTaken ? drop_row(pDb, sPath) : set_row(pDb, sPath, sNewPath, iRemoved)) != 0) {
        if (bMoved && rename(sNewPath.c_str(), sPath.c_str()) != 0)
            syslog(LOG_ERR, "ERR: rename back: %s", strerror(errno));
        set_row(pDb, sPath, sPath, !iRemoved);
        sqlCloseDb(pDb);
        assert_lcd(
            "\x01"
            "Cannot move recording");
        return;
    }
    sqlCloseDb(pDb);
    if (bTaken)
        list_renumber_all();
    if (latest_recording == sPath)
        latest_recording = sNewPath;
}

int recycle_put(void*)
{
    move_recording(RECORDINGS_DIR, RECYCLE_DIR, 1);
    if (search_load((void*)(intptr_t)SEARCH_LIST) == 0) {
        assert_lcd("Nothing in the Recording DB");
        home();
    }
    return 0;
}

static void bin_again()
{
    if (search_load((void*)(intptr_t)SEARCH_BIN) == 0) {
        assert_lcd("Nothing in the Recycle Bin");
        home();
    }
}

int recycle_get(void*)
{
    move_recording(RECYCLE_DIR, RECORDINGS_DIR, 0);
    bin_again();
    return 0;
}

// The row goes only with its file. A file outside the recycle bin is never
// removed; its row goes when the file is gone already.
int delete_doit(void*)
{
    const tNode* prEntry = acted_on();
    if (prEntry == nullptr)
        return 0;
    std::string sPath = prEntry->path;
    struct stat rStat;
    bool bGone;
    if (!name_in(sPath.c_str(), RECYCLE_DIR).empty()) {
        bGone = unlink(sPath.c_str()) == 0 || errno == ENOENT;
    } else if (lstat(sPath.c_str(), &rStat) == 0) {
        errno = EPERM;
        bGone = false;
    } else {
        bGone = errno == ENOENT;
    }
    if (!bGone) {
        report("delete", sPath,
               N_("\x01"
                  "Cannot delete recording"));
    } else if (sqlite_delete_recording(sPath.c_str()) == 0) {
        list_renumber_all();
        if (latest_recording == sPath)
            latest_recording = sqlite_get_latest_rec();
    }
    bin_again();
    return 0;
}
