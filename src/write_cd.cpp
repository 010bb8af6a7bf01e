// The CD drive and data CDs: drive status, disc information,
// the CD queue and its pages.
#include "write_cd.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include "paths.h"
#include "sqlite.h"
#include "shared_file.h"
#include "ini_config.h"
#include "timer.h"
#include "shell_quote.h"
#include "user_input_box.h"
#include "zq80_clone.h"

#define CD_TOC_FILE "/tmp/toc.txt"
#define CD_SESSION_MASK 0x0C

int iCDRom = -1;
tCDInfo rCDInfo;
std::atomic<int>& cd_burn_state = iZQ80CloneState;
std::atomic<int>& cd_burn_ret = iZQ80CloneRet;

std::atomic<int> iCDMediaChanged{0};
int iCDStopped = 0;

// ---- drive status ----

int cd_init()
{
    iCDRom = open(CD_NODE, O_RDONLY | O_NONBLOCK);
    if (iCDRom < 0) {
        perror("open");
        iCDRom = -1;
    }
    return iCDRom;
}

void cd_close()
{
    if (iCDRom >= 0)
        close(iCDRom);
    iCDRom = -1;
}

int cd_present()
{
    iCDMediaChanged = 0;
    if (iCDRom < 0)
        cd_init();

    int iStatus = ioctl(iCDRom, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (iStatus < 0) {
        perror("CDROM_DRIVE_STATUS");
        cd_close();
        cd_init();
        iStatus = ioctl(iCDRom, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        if (iStatus < 0) {
            perror("CDROM_DRIVE_STATUS");
            return CD_DRIVE_ERROR;
        }
    }
    if (iStatus <= 0)
        return iStatus;

    int iChanged = ioctl(iCDRom, CDROM_MEDIA_CHANGED, CDSL_CURRENT);
    if (iChanged < 0) {
        perror("CDROM_MEDIA_CHANGED");
        iChanged = 0;
    }
    if (iChanged == 1) {
        rCDInfo.uiLastTrack = 0;
        iCDMediaChanged = 1;
    }

    iStatus = ioctl(iCDRom, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (iStatus == CDS_NO_DISC || iStatus == CDS_TRAY_OPEN)
        return -iStatus;

    // A failed request (-1) has every bit set, so it counts as closed.
    int iCode = 0;
    int iDiskInfo = mmc_get_disk_info(iCDRom);
    if ((iDiskInfo & CD_SESSION_MASK) == CD_SESSION_MASK)
        iCode = CD_SESSION_CLOSED;

    iCode |= ioctl(iCDRom, CDROM_DISC_STATUS, CDSL_CURRENT);
    if (iCode < 0) {
        perror("CDROM_DISC_STATUS");
        return -1;
    }
    if (iCode >= CDS_AUDIO && iCode <= CDS_MIXED && iChanged == 1)
        iCode += CD_MEDIA_CHANGED;
    return iCode;
}

int cd_myeject(void*)
{
    if (iCDRom == -1)
        cd_init();
    if (iCDRom >= 0) {
        if (ioctl(iCDRom, CDROM_LOCKDOOR, 0) < 0) {
            cd_close();
            cd_init();
            if (ioctl(iCDRom, CDROM_LOCKDOOR, 0) < 0)
                perror("CDROM_LOCKDOOR");
        }
        if (ioctl(iCDRom, CDROMEJECT, 0) < 0)
            perror("CDEJECT");
    }
    cd_close();
    return 0;
}

int cdInfo(void*)
{
    cd_burn_state = CD_STATE_INFO_RUNNING;
    int iCode = cd_present();
    cd_close();
    cd_burn_ret = iCode;
    cd_burn_state = CD_STATE_INFO_DONE;
    return 0;
}

int cd_info()
{
    cd_burn_state = CD_STATE_INFO_BEFORE;
    int iCode = cdw_start_clone(cdInfo, nullptr,
                                gettext("\x01"
                                        "Checking CD"),
                                CD_STATE_INFO_DONE);
    if (iCode >= 0 && ((iCode & CD_MEDIA_CHANGED) || rCDInfo.uiLastTrack == 0)) {
        if (cdw_atip_wrapper((void*)(intptr_t)-1) == -1)
            return -1;
        iCode &= ~CD_MEDIA_CHANGED;
    }
    return iCode;
}

// ---- the CD worker jobs ----

// The drive jobs read the keypad at once, and cdrecord is ended with killall.
static const tCloneStyle rCdStyle = {250, "killall", 0};

// The state stays the caller's "before" value until the worker sets its
// own: the runner waits for the job's done state itself.
int cdw_start_clone(int (*prFnc)(void*), void* pvArg, char* pcCaption, int iValue)
{
    cd_burn_ret = 0;
    int iRet = zq80_clone_styled(&rCdStyle, prFnc, pvArg, pcCaption, iValue, prFnc == cdRecord ? "cdrecord" : nullptr);
    iCDStopped = iRet == CLONE_RESULT_ABORTED;
    // Stopped (whatever the worker stored after), or not run to its end.
    if (iCDStopped || iRet == CLONE_RESULT_FAILED)
        cd_burn_ret = -1;
    return cd_burn_ret;
}

// ---- cdrecord ----

static const char* cdrecord_line(int iCode)
{
    switch (iCode) {
    case CDW_CMD_BLANK: return "cdrecord -v dev=ATAPI:" CD_NODE " blank=fast -gracetime=2 -eject 2>/dev/null";
    case CDW_CMD_TOC: return "cdrecord -v dev=ATAPI:" CD_NODE " -toc > " CD_TOC_FILE " 2> /dev/null";
    default: return nullptr;
    }
}

int cdRecord(void* prParams)
{
    cd_burn_state = CD_STATE_RECORD_RUNNING;
    if (iCDRom >= 0 && ioctl(iCDRom, CDROM_LOCKDOOR, 1) < 0)
        perror("CDROM_LOCKDOOR");
    const char* pcLine = prParams != nullptr ? cdrecord_line(*(int*)prParams) : nullptr;
    cd_burn_ret = pcLine != nullptr ? system(pcLine) : -1;
    if (iCDRom >= 0)
        ioctl(iCDRom, CDROM_LOCKDOOR, 0);
    cd_close();
    cd_burn_state = CD_STATE_RECORD_DONE;
    return 0;
}

int cdw_blank_wrapper(void*)
{
    static int iCode = CDW_CMD_BLANK;
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    int iRet = cdw_start_clone(cdRecord, &iCode,
                               gettext("\x01"
                                       "Blanking......"),
                               CD_STATE_RECORD_DONE);
    if (iRet == -1 && !iCDStopped)
        perror("clone");
    if (iRet != 0 && !iCDStopped)
        assert_lcd(
            "\x01"
            "Blanking failed");
    cdw_tools_wrapper(nullptr);
    // The disc is out: with no CD list either, the page has nothing to offer.
    if (menu_options_second.count() < 1)
        cancel_action(nullptr);
    return 0;
}

// The number at pcLine + iOffset, within the line; 0 when there is none.
static uint32_t toc_number(const char* pcLine, const char* pcFound, size_t iOffset)
{
    if (strlen(pcFound) < iOffset)
        return 0;
    const char* pc = pcFound + iOffset;
    while (*pc == ' ' || *pc == '\t')
        pc++;
    uint64_t ullValue = 0;
    for (; *pc >= '0' && *pc <= '9'; pc++) {
        ullValue = ullValue * 10 + (uint64_t)(*pc - '0');
        if (ullValue > UINT32_MAX) {
            fprintf(stderr, "toc: number out of range: %s\n", pcLine);
            return 0;
        }
    }
    return (uint32_t)ullValue;
}

int cd_parse_toc(FILE* prFile, tCDInfo* prInfo)
{
    memset(prInfo, 0, sizeof *prInfo);
    char* pcLine = nullptr;
    size_t iSize = 0;
    ssize_t iLen;
    while ((iLen = getline(&pcLine, &iSize, prFile)) > 0) {
        while (iLen > 0 && (pcLine[iLen - 1] == '\n' || pcLine[iLen - 1] == '\r'))
            pcLine[--iLen] = '\0';
        if (iLen == 0)
            break;
        const char* pcFound;
        if (strstr(pcLine, "ATIP info from disk") != nullptr)
            prInfo->uiType = 1;
        if (strstr(pcLine, "Is erasable") != nullptr)
            prInfo->uiType = 2;
        if ((pcFound = strstr(pcLine, "lead out")) != nullptr)
            prInfo->uiLeadOut = toc_number(pcLine, pcFound, 9);
        else if ((pcFound = strstr(pcLine, "lout lba:")) != nullptr)
            prInfo->uiLastTrack = toc_number(pcLine, pcFound, 10);
    }
    free(pcLine);
    return 0;
}

// Bytes in 64 bits: a disc of 2 GiB or more overflows 32.
static uint64_t cd_bytes(uint32_t uiBlocks)
{
    return (uint64_t)uiBlocks * 2048u;
}

// Written data past the capacity (a pressed disc, odd tool output) leaves
// nothing free rather than a wrapped difference.
uint64_t cd_free_bytes()
{
    if (rCDInfo.uiLastTrack >= rCDInfo.uiLeadOut)
        return 0;
    return cd_bytes(rCDInfo.uiLeadOut - rCDInfo.uiLastTrack);
}

uint32_t cd_capacity_mb()
{
    return (uint32_t)(cd_bytes(rCDInfo.uiLeadOut) >> 20);
}
uint32_t cd_free_mb()
{
    return (uint32_t)(cd_free_bytes() >> 20);
}

int cdw_atip_wrapper(void* pvData)
{
    static int iCode = CDW_CMD_TOC;
    memset(&rCDInfo, 0, sizeof rCDInfo);
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    int iRet = cdw_start_clone(cdRecord, &iCode,
                               gettext("\x01"
                                       "Getting Disk Info I"),
                               CD_STATE_RECORD_DONE);
    if (iRet == -1) {
        perror("CDW_ATIP");
        return -1;
    }
    if (cd_burn_ret != 0)
        return cd_burn_ret;

    FILE* prToc = fopen(CD_TOC_FILE, "r");
    if (prToc != nullptr) {
        cd_parse_toc(prToc, &rCDInfo);
        fclose(prToc);
    }

    if ((int)(intptr_t)pvData < 0)
        return 0;
    char acLine[80];
    menu_cd_misc_top.clear();
    snprintf(acLine, sizeof acLine, gettext("CD Type\x02: %d"), (int)rCDInfo.uiType);
    menu_cd_misc_top.add(acLine, doetniks);
    if (rCDInfo.uiType != 0) {
        snprintf(acLine, sizeof acLine, gettext("CD Size\x02: %d MB"), (int)cd_capacity_mb());
        menu_cd_misc_top.add(acLine, doetniks);
        snprintf(acLine, sizeof acLine, gettext("CD Free\x02: %d MB"), (int)cd_free_mb());
        menu_cd_misc_top.add(acLine, doetniks);
    }
    bottom_menu.clear();
    // Fits soft key 1.
    bottom_menu.add(gettext("    "), nullptr);
    bottom_menu.add(gettext(" Down"), advance_list);
    bottom_menu.add(gettext("  Up "), back_list);
    bottom_menu.add(gettext("return"), cancel_action);
    bottom_menu.rewind();
    menu_show(menu_cd_misc_top, bottom_menu);
    return 0;
}

// ---- the CD queue and the CD pages ----

linkedlist* prGlobalCDList = nullptr;

int cancel_action(void*)
{
    if (menu_browser.count() < 1)
        menu_show(menudummy, bottom_menu_default);
    else
        menu_show(menu_browser, bottom_menu_undef);
    return 0;
}

int cancel_action_2(void*)
{
    menu_show(menu_options_first, menu_options_quad);
    return 0;
}

int cd_write_list(linkedlist* prCDList)
{
    prGlobalCDList = prCDList;
    menu_options_first.clear();
    menu_options_first.add(gettext("-------------- Burn CD --------------"), nullptr);
    menu_options_quad.clear();
    // Fits soft key 1.
    menu_options_quad.add(gettext("Audio"), cd_burn_audio);
    // Fits soft key 2.
    menu_options_quad.add(gettext("Data"), cd_burn_data);
    // Fits soft key 3.
    menu_options_quad.add(gettext("Tools"), cdw_tools_wrapper);
    // Fits soft key 4.
    menu_options_quad.add(gettext("Return"), cancel_action);
    menu_options_quad.rewind();
    menu_show(menu_options_first, menu_options_quad);
    return 0;
}

int cdw_tools_wrapper(void*)
{
    int iStatus = cd_info();
    // Which bar opened the page, before this page replaces it.
    bool bFromBurnOptions = current_bottom == &bottom_menu_toggleselect;

    menu_options_third.clear();
    menu_options_second.clear();
    // Fits soft key 1.
    menu_options_third.add(gettext(" Ok "), execute_top_fp);
    menu_options_third.add(gettext(" Down"), advance_list);
    // Fits soft key 3.
    menu_options_third.add(gettext(" Up "), back_list);
    if (bFromBurnOptions) {
        menu_options_second.add(gettext("Clear CD-Queue"), cdw_clear_queue);
        menu_options_third.add(gettext("Return"), menu_burn_options_wrapper);
    } else if (menu_browser.count() < 1) {
        menu_options_third.add(gettext("Return"), cancel_action);
    } else {
        menu_options_second.add(gettext("Clear CD-Queue"), cdw_clear_queue);
        menu_options_third.add(gettext("Return"), cancel_action_2);
    }
    if (iStatus > 0) {
        menu_options_second.add(gettext("Info"), cdw_atip_wrapper);
        if (rCDInfo.uiType == 2)
            menu_options_second.add(gettext("Blank"), cdw_blank_wrapper);
        menu_options_second.add(gettext("Eject"), cd_myeject);
    }
    menu_options_third.rewind();
    menu_options_second.rewind();
    if (menu_options_second.count() > 0)
        menu_show(menu_options_second, menu_options_third);
    return 0;
}

int cdw_clear_queue(void*)
{
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr) {
        sqlDumpThis(pDb, "UPDATE zq80_recordings SET listcd=0 where listcd <> 0;");
        sqlCloseDb(pDb);
    }
    menu_browser.clear();
    cancel_action(nullptr);
    return 0;
}

int cdw_write_latest_to_cd(void*)
{
    int iRecId = -1;
    if (current_menu != nullptr && current_menu->start != nullptr)
        iRecId = (int)(intptr_t)current_menu->start->data;
    if (iRecId < 0)
        iRecId = sqlite_get_latest_recid();
    if (iRecId < 0)
        return 0;
    list_append(LIST_CD, iRecId);
    return 0;
}

// A folder and its parents, when missing.
static int make_dirs(const char* pcDir)
{
    char acPath[PATH_MAX];
    snprintf(acPath, sizeof acPath, "%s", pcDir);
    for (char* pc = acPath + 1; *pc != '\0'; pc++) {
        if (*pc != '/')
            continue;
        *pc = '\0';
        if (mkdir(acPath, 0755) < 0 && errno != EEXIST)
            return -1;
        *pc = '/';
    }
    if (mkdir(acPath, 0755) < 0 && errno != EEXIST)
        return -1;
    return 0;
}

// The entry's shown name as one name inside the queue folder; empty for a
// path outside the recordings.
static std::string cd_shown_name(const tNode* prNodeInfo)
{
    if (prNodeInfo == nullptr || prNodeInfo->path == nullptr ||
        strncmp(prNodeInfo->path, RECORDINGS_DIR, strlen(RECORDINGS_DIR)) != 0)
        return std::string();
    std::string sName = fl_shown_name(prNodeInfo->path);
    for (char& c : sName)
        if (c == '/')
            c = '_';
    if (sName == "." || sName == "..")
        sName.clear();
    return sName;
}

// The entry that stopped the last filling of the queue folder.
static std::string sCdFailedEntry;

static void cd_entry_failed(const tNode* prNode)
{
    sCdFailedEntry =
        prNode == nullptr ? std::string() : fl_printable(prNode->path != nullptr ? prNode->path : prNode->name);
}

int cd_queue_names(linkedlist* prList, std::vector<std::string>& rvsNames, const char* pcOnDisc)
{
    std::vector<std::string> vsThere;
    if (pcOnDisc != nullptr && fl_folder_names(pcOnDisc, vsThere) < 0)
        return -1;
    rvsNames.clear();
    tNode* prNode = prList != nullptr ? prList->start : nullptr;
    for (int i = 0; prNode != nullptr && i < prList->count(); i++, prNode = prNode->next) {
        std::string sShown = cd_shown_name(prNode);
        if (sShown.empty()) {
            cd_entry_failed(prNode);
            errno = EINVAL;
            return -1;
        }
        rvsNames.push_back(fl_free_name(sShown, prNode->path, rvsNames, pcOnDisc, vsThere, nullptr));
    }
    return 0;
}

// The queue folder of a further session, named against the earlier
// sessions' files: mkisofs puts a new file over an earlier one of its name.
// 0, else the failure is shown.
static int cd_fill_further_session(linkedlist* prList)
{
    if (mount(CD_NODE, CD_MOUNT_DIR, "iso9660", MS_RDONLY, nullptr) != 0) {
        // Without their names a new file could hide one of them.
        int iErr = errno;
        logCallFailed("mount " CD_NODE, "mount");
        std::string sError = std::string("\x01") + strerror(iErr);
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_message(gettext("\x01"
                           "Cannot mount CD"),
                   sError.c_str());
        menu_show(menu_options_first, menu_options_quad);
        return -1;
    }
    std::vector<std::string> vsNames;
    int iRet = cd_fill_queue(prList, vsNames, CD_MOUNT_DIR);
    int iErr = errno;
    umount(CD_MOUNT_DIR);
    if (iRet < 0) {
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_queue_failed(iErr);
    }
    return iRet;
}

int cd_link(tNode* prNodeInfo, const std::string& sName)
{
    if (prNodeInfo == nullptr || prNodeInfo->path == nullptr || sName.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (make_dirs(CD_QUEUE_DIR) < 0) {
        perror("mkdir");
        return -1;
    }
    // Only a recording reaches a disc: the link leads to the real path of
    // the file checked, never through a link of the catalogue's path.
    std::string sReal;
    int iFd = export_file_open(prNodeInfo->path, RECORDINGS_FOLDER, sReal);
    if (iFd < 0)
        return -1;
    close(iFd);
    std::string sLink = std::string(CD_QUEUE_DIR) + sName;
    // No shell: the path is taken as it stands.
    if (symlink(sReal.c_str(), sLink.c_str()) < 0) {
        perror("symlink");
        return -1;
    }
    return 0;
}

// ---- data CD writing ----

// Dot names too: a link or a converted track of an earlier burn would
// otherwise go onto every later disc.
#define CD_QUEUE_EMPTY "rm -f " CD_QUEUE_DIR "* " CD_QUEUE_DIR ".[!.]* " CD_QUEUE_DIR "..?* > /dev/null"
#define CD_MESSAGE_SECONDS 5
#define CD_ABORT_SECONDS 2
// The queue holds links only: emptying and measuring it are quick unless the
// disk hangs.
#define CD_QUEUE_TOOL_SECONDS 30

char acCDLabel[20];

// A page of the burns: up to three lines and the four soft keys.
void cd_misc_page(const char* pcLine0, const char* pcLine1, const char* pcLine2, const tCdKey* prKeys)
{
    menu_cd_misc_top.clear();
    menu_cd_misc_bottom.clear();
    const char* apcLines[] = {pcLine0, pcLine1, pcLine2};
    for (const char* pcLine : apcLines)
        if (pcLine != nullptr)
            menu_cd_misc_top.add(pcLine, doetniks);
    for (int i = 0; i < 4; i++)
        menu_cd_misc_bottom.add(prKeys[i].pcText, prKeys[i].pfHandler != nullptr ? prKeys[i].pfHandler : doetniks);
    menu_cd_misc_top.rewind();
    menu_cd_misc_bottom.rewind();
    menu_show(menu_cd_misc_top, menu_cd_misc_bottom);
}

const tCdKey* quit_keys()
{
    static const tCdKey arKeys[4] = {{"   ", nullptr}, {"   ", nullptr}, {"   ", nullptr}, {"QUIT", cancel_action_2}};
    static tCdKey arShown[4];
    memcpy(arShown, arKeys, sizeof arShown);
    // Fits soft key 4.
    arShown[3].pcText = gettext("QUIT");
    return arShown;
}

// Two lines on the LCD for a while, then an empty text buffer.
void cd_message(const char* pcLine1, const char* pcLine2)
{
    message_rows(pcLine1, pcLine2, nullptr, CD_MESSAGE_SECONDS);
    fast_text_cls();
}

void cd_caption(const char* pcCaption)
{
    fast_text_cls();
    fast_l_printf_inv(0, 0, pcCaption);
    fb_print();
}

// The stop key ends a burn at any step: the disc stays as it is, and the
// CD list comes back.
void cd_aborted()
{
    cd_caption(
        gettext("\x01"
                "Aborting"));
    wait_seconds(CD_ABORT_SECONDS);
    cancel_action(nullptr);
}

// The tray lock; the node is opened when it is closed.
void cd_lock(int iLock, const char* pcName)
{
    if (iCDRom < 0)
        cd_init();
    if (iCDRom >= 0 && ioctl(iCDRom, CDROM_LOCKDOOR, iLock) < 0)
        perror(pcName);
}

static void cd_empty_queue()
{
    pipe_command(CD_QUEUE_EMPTY, CD_QUEUE_TOOL_SECONDS, 0);
}

int cd_fill_queue(linkedlist* prList, std::vector<std::string>& rvsNames, const char* pcOnDisc)
{
    sCdFailedEntry.clear();
    cd_empty_queue();
    if (cd_queue_names(prList, rvsNames, pcOnDisc) < 0) {
        perror("cd_queue_names");
        return -1;
    }
    tNode* prNode = prList != nullptr ? prList->start : nullptr;
    for (const std::string& sName : rvsNames) {
        if (cd_link(prNode, sName) < 0) {
            cd_entry_failed(prNode);
            return -1;
        }
        prNode = prNode->next;
    }
    return 0;
}

// A recording that cannot reach the disc ends the burn: which one and the
// error, then the Burn CD page.
void cd_queue_failed(int iErr)
{
    // A failure of no entry's (the disc's names unread) shows the error alone.
    std::string sError = "\x01" + (sCdFailedEntry.empty() ? "" : sCdFailedEntry + ": ") + strerror(iErr);
    cd_message(gettext("\x01"
                       "Cannot link recording"),
               sError.c_str());
    menu_show(menu_options_first, menu_options_quad);
}

void cd_result_page(tMenuHandler pfBurnAgain)
{
    const tCdKey arKeys[4] = {
        {"Empty", cdw_clear_queue}, {"Burn", pfBurnAgain}, {"   ", nullptr}, {gettext("Return"), cancel_action}};
    cd_misc_page(gettext("\x01----------- Question -----------"),
                 gettext("\x01"
                         "Empty CD-Queue or"),
                 gettext("\x01"
                         "burn other CD?"),
                 arKeys);
}

int cd_burn_data(void*)
{
    int iStatus = cd_info();
    if (iCDStopped) {
        cd_aborted();
        return 0;
    }
    const tCdKey arQuestion[4] = {
        {"   ", nullptr}, {" YES ", cd_burn_data_multi}, {" NO ", cd_burn_data_close}, {"   ", nullptr}};
    if (iStatus == -1) {
        cd_write_list(prGlobalCDList);
    } else if (iStatus == 0) {
        cd_misc_page(gettext("\x01Question"), gettext("\x01Start Multi Session?"), nullptr, arQuestion);
    } else if (iStatus == CDS_DATA_1 || iStatus == CDS_DATA_2) {
        cd_misc_page(gettext("\x01Question"),
                     gettext("\x01"
                             "Continue Multi Session?"),
                     nullptr, arQuestion);
    } else {
        cd_myeject(nullptr);
        cd_misc_page(gettext("\x01----------- Information -----------"), gettext("\x01Please insert Empty or Data"),
                     gettext("\x01writable CD in CD Drive"), quit_keys());
    }
    return 0;
}

int cd_burn_data_multi(void*)
{
    return cd_burn_data_next(1);
}
int cd_burn_data_close(void*)
{
    return cd_burn_data_next(0);
}

int cd_burn_data_next(int iType)
{
    acCDLabel[0] = '\0';
    if (input_box_str(gettext("\x01"
                              "CD Label"),
                      acCDLabel, sizeof acCDLabel, 0, 16, INPUTSTR_ALPHASPACE) != 1) {
        cancel_action_2(nullptr);
        return 0;
    }
    std::vector<std::string> vsNames;
    if (cd_fill_queue(prGlobalCDList, vsNames) < 0) {
        cd_queue_failed(errno);
        return 0;
    }
    start_burn_process((char)iType);
    return 0;
}

// Megabytes in the queue folder, links followed; 0 when du gives no number.
// *piStopped is 1 when the stop key ended du.
static unsigned long cd_queue_mb(int* piStopped)
{
    *piStopped = 0;
    if (shared_file_clear(SCRATCH_FILE, 1) != 0)
        return 0;
    if (pipe_command("du -Lm " CD_QUEUE_DIR " > " SCRATCH_FILE, CD_QUEUE_TOOL_SECONDS, 1) == PIPE_STOPPED) {
        *piStopped = 1;
        return 0;
    }
    FILE* prFile = shared_file_fopen(SCRATCH_FILE, 1);
    if (prFile == nullptr)
        return 0;
    char acLine[80] = "";
    if (fgets(acLine, sizeof acLine, prFile) == nullptr)
        acLine[0] = '\0';
    fclose(prFile);
    acLine[strcspn(acLine, "\t")] = '\0';
    return strtoul(acLine, nullptr, 10);
}

static int start_burn(char cd_type)
{
    int iStatus = cd_info();
    if (iCDStopped) {
        cd_aborted();
        return 0;
    }
    cd_lock(1, "cdRecord LOCKDOOR");
    int iKind = iStatus == 0 ? 1 : iStatus == -2 ? -1 : 2;

    if (iKind == -1) {
        // Fits soft key 1.
        const tCdKey arKeys[4] = {{gettext(" Retry  "), start_burn_process_data},
                                  {"   ", nullptr},
                                  {"   ", nullptr},
                                  {gettext("QUIT"), cancel_action_2}};
        cd_misc_page(gettext("----------- Information -----------"), gettext("\x01Please close CD tray"), nullptr,
                     arKeys);
        return 0;
    }
    if (rCDInfo.uiType != 1 && rCDInfo.uiType != 2) {
        const tCdKey arKeys[4] = {{"   ", nullptr},
                                  {"   ", nullptr},
                                  {"   ", nullptr},
                                  // Fits soft key 4.
                                  {gettext("Retry"), start_burn_process_data}};
        cd_misc_page(gettext("----------- Information -----------"), gettext("\x01Please Insert writable CD"),
                     gettext("\x01into CD drive"), arKeys);
        cd_myeject(nullptr);
        return 0;
    }
    if (iKind == 2 && cd_fill_further_session(prGlobalCDList) < 0)
        return 0;
    int bStopped = 0;
    unsigned long ulQueueMb = cd_queue_mb(&bStopped);
    if (bStopped) {
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_aborted();
        return 0;
    }
    if (ulQueueMb > (unsigned long)cd_free_mb() + 30) {
        // The translations are keyed by these texts, spelling included: they stay as they are.
        cd_misc_page(gettext("----------- Information -----------"),
                     gettext("\x01"
                             "CD Queue to big, multiple CD's"),
                     gettext("\x01not possible, check for update ZQ"), quit_keys());
        return 0;
    }

    cd_burn_state = CD_STATE_IMAGE_BEFORE;
    int iImage = cdMkIsoFS(&iKind);
    if (iImage == PIPE_STOPPED) {
        cd_aborted();
        return 0;
    }
    if (iImage == CD_NO_DISC) {
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_message(gettext("\x01Please Insert writable CD"), gettext("\x01into CD drive"));
        return 0;
    }
    if (iImage != 0) {
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_message(gettext("\x01Something went wrong"), gettext("\x01making ISO image"));
        return 0;
    }

    char acCommand[160];
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    std::string sOptions =
        std::string(cd_type == 1 ? " -multi" : "") + (iKind != 1 ? " -eject" : "") + " -data " CD_IMAGE;
    snprintf(acCommand, sizeof acCommand, "%s", cd_burn_line(sOptions.c_str()).c_str());
    cd_caption(
        gettext("\x01"
                "Burning......"));
    int iBurn =
        pipe_tool_result(doPipeRead(acCommand, cdCallBackBurnAudio, nullptr, acCommand, 40, CD_BURN_SILENT_SECONDS));
    if (iBurn == 0) {
        cd_result_page(cd_burn_same_data);
    } else if (iBurn == PIPE_STOPPED) {
        cd_aborted();
    } else {
        cd_lock(0, "cdRecord LOCKDOOR");
        cd_message(gettext("\x01Something went wrong"), gettext("\x01"
                                                                "burning CD"));
    }
    return 0;
}

int cd_remove_image()
{
    if (unlink(CD_IMAGE) < 0 && errno != ENOENT) {
        perror("unlink");
        return -1;
    }
    return 0;
}

int start_burn_process(char cd_type)
{
    start_burn(cd_type);
    // Whatever the way out, the tray is free again and the image's room
    // goes back to the recordings.
    cd_lock(0, "cdRecord LOCKDOOR");
    cd_remove_image();
    return 0;
}

int start_burn_process_data(void*)
{
    return start_burn_process(1);
}

int cd_burn_same_data(void*)
{
    cd_burn_state = CD_STATE_INFO_BEFORE;
    int iStatus = cdw_start_clone(cdInfo, nullptr,
                                  gettext("\x01"
                                          "Checking CD"),
                                  CD_STATE_INFO_DONE);
    if (iCDStopped) {
        cd_aborted();
        return 0;
    }
    // A disc put in since the burn is written; the old one comes out.
    if (!(iStatus >= 0 && ((iStatus & CD_MEDIA_CHANGED) || iCDMediaChanged)))
        cd_myeject(nullptr);
    return start_burn_process(1);
}

int cdMkIsoFS(void* prParams)
{
    cd_burn_state = CD_STATE_IMAGE_RUNNING;
    cd_caption(
        gettext("\x01"
                "Generating ISO CD-Fs"));
    if (cd_present() < 0) {
        cd_burn_ret = CD_NO_DISC;
    } else {
        ioctl(iCDRom, CDROM_LOCKDOOR, 1);
        cd_close();
        if (acCDLabel[0] == '\0')
            strcpy(acCDLabel, "ZQ");
        char acLabel[SHELL_QUOTED(sizeof acCDLabel)];
        int iKind = prParams != nullptr ? *(int*)prParams : 0;
        if (shell_quote(acLabel, sizeof acLabel, acCDLabel) != 0) {
            syslog(LOG_ERR, "ERR: shell_quote CD label too long");
            iKind = 0;
        }
        char acCommand[384];
        if (iKind == 1) {
            snprintf(acCommand, sizeof acCommand,
                     "mkisofs -T -R -J -pad -f -r -l -v -V %s -hide-joliet-trans-tbl -hide-rr-moved -o " CD_IMAGE
                     " " CD_QUEUE_FOLDER " 2>&1",
                     acLabel);
        } else if (iKind == 2) {
            snprintf(acCommand, sizeof acCommand,
                     "mkisofs -T -R -J -pad -f -l -v -V %s -hide-joliet-trans-tbl -o " CD_IMAGE
                     " -C `cdrecord -msinfo dev=ATAPI:" CD_NODE "` -M ATAPI:" CD_NODE " " CD_QUEUE_FOLDER " 2>&1",
                     acLabel);
        } else {
            iKind = 0;
        }
        if (iKind == 0) {
            cd_burn_ret = PIPE_NOT_RUN;
        } else {
            // A failed run must not leave the last burn's image to be written.
            cd_remove_image();
            cd_burn_ret = pipe_tool_result(
                doPipeRead(acCommand, cdCallBackMkIsoFs, nullptr, acCommand, 60, CD_IMAGE_SILENT_SECONDS));
            if (cd_burn_ret == 0) {
                fast_l_printf(0, 2,
                              gettext("\x01"
                                      "100%\tdone"));
                fb_print();
            }
        }
    }
    cd_burn_state = CD_STATE_IMAGE_DONE;
    return cd_burn_ret;
}

int cdCallBackMkIsoFs(void*, char* pcBuffer)
{
    if (strchr(pcBuffer, '%') == nullptr)
        return 0;
    int iWhole = 0, iFraction = 0;
    if (sscanf(pcBuffer, "%d.%d", &iWhole, &iFraction) < 1)
        return 0;
    // The buffer holds at least the line just read; the text is shorter.
    char acText[40];
    snprintf(acText, sizeof acText, gettext("\x01%02d%%\tdone"), iWhole);
    fast_l_printf(0, 2, acText);
    fb_print();
    return 0;
}

// Hands each record of the buffer (ended by '\r' or '\n') to prRecord. The
// last record, cut by the read, waits at the buffer's start for the rest of
// it unless prRecord can take it already; a cut record that began before
// the buffer cannot be completed any more and is dropped. Returns the bytes
// kept.
int pipe_records(char* pcBuffer, int (*prRecord)(void* pvArg, const char* pcRecord), void* pvArg)
{
    char* pcRecord = pcBuffer;
    for (;;) {
        size_t iLen = strcspn(pcRecord, "\r\n");
        if (pcRecord[iLen] == '\0')
            break;
        pcRecord[iLen] = '\0';
        prRecord(pvArg, pcRecord);
        pcRecord += iLen + 1;
    }
    if (*pcRecord == '\0' || prRecord(pvArg, pcRecord) || pcRecord == pcBuffer)
        return 0;
    size_t iLen = strlen(pcRecord);
    memmove(pcBuffer, pcRecord, iLen + 1);
    return (int)iLen;
}

std::string cd_burn_line(const char* pcOptions)
{
    return std::string("cdrecord dev=ATAPI:" CD_NODE " -v -tao -gracetime=2 -driveropts=burnfree") + pcOptions;
}

// 1 when the record was a progress record and is shown.
static int burn_record(void*, const char* pcRecord)
{
    const char* pcTrack = strstr(pcRecord, "Track");
    if (pcTrack == nullptr) {
        if (strstr(pcRecord, "Fixating...") == nullptr)
            return 0;
        fast_l_printf(0, 2,
                      gettext("\x01"
                              "Fixating"));
        fb_print();
        return 1;
    }
    int iTrack, iWritten, iTotal;
    if (strstr(pcTrack, " written") == nullptr ||
        sscanf(pcTrack, "Track %d: %d of %d", &iTrack, &iWritten, &iTotal) < 3)
        return 0;
    char acText[48];
    snprintf(acText, sizeof acText, "\x01Track %2d (%3d MB of %3d MB)", iTrack, iWritten, iTotal);
    fast_l_printf(0, 2, acText);
    fb_print();
    return 1;
}

int cdCallBackBurnAudio(void*, char* pcBuffer)
{
    return pipe_records(pcBuffer, burn_record, nullptr);
}
