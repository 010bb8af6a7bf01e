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
#include <unistd.h>

#include <string>

#include "burn_options.h"
#include "filelists.h"
#include "framebuffer.h"
#include "linkedlist.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mmc_int.h"
#include "numpad.h"
#include "list.h"
#include "sqlite.h"

#define KEY_STOP 'S'
#define CD_NODE "/dev/cdroms/cdrom0"
#define CD_TOC_FILE "/tmp/toc.txt"
#define CD_SESSION_MASK 0x0C

int iCDRom = -1;
tCDInfo rCDInfo;
volatile int cd_burn_state = 0;
volatile int cd_burn_ret = 0;
volatile int iClonePID = 0;

int iPipeReadStatus = -1;

int doPipeRead(char* prFncExec, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer, int iBufLen)
{
    iPipeReadStatus = -1;
    if (prFncExec == nullptr || pcBuffer == nullptr || iBufLen < 2)
        return -1;
    FILE* prPipe = popen(prFncExec, "r");
    if (prPipe == nullptr)
        return -1;

    char* pcWrite = pcBuffer;
    int iRoom = iBufLen;
    int iStopped = 0;
    for (;;) {
        if ((keyboard.getche_modal() & 0xFF) == KEY_STOP) {
            iStopped = 1;
            break;
        }
        // At the end of the output the buffer holds only old text.
        if (fgets(pcWrite, iRoom, prPipe) == nullptr)
            break;
        int iKept = prCallBack != nullptr ? prCallBack(pvArg, pcBuffer) : 0;
        // Keep room for at least one byte and the NUL of the next read.
        if (iKept < 0)
            iKept = 0;
        if (iKept > iBufLen - 2)
            iKept = iBufLen - 2;
        pcWrite = pcBuffer + iKept;
        iRoom = iBufLen - iKept;
    }
    // Waits for the command; after a stop its next write fails.
    iPipeReadStatus = pclose(prPipe);
    keyboard.release_notifications();
    return iStopped ? -2 : 0;
}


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

static void cd_close()
{
    if (iCDRom >= 0)
        close(iCDRom);
    iCDRom = -1;
}

int cd_present()
{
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
    if (iChanged == 1)
        rCDInfo.uiLastTrack = 0;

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
    int iCode = cdw_start_clone(cdInfo, nullptr, gettext("\x01" "Checking CD"), CD_STATE_INFO_DONE);
    if (iCode >= 0 && ((iCode & CD_MEDIA_CHANGED) || rCDInfo.uiLastTrack == 0)) {
        if (cdw_atip_wrapper((void*)(intptr_t)-1) == -1)
            return -1;
        iCode &= ~CD_MEDIA_CHANGED;
    }
    return iCode;
}

// ---- the CD worker runner ----

typedef struct {
    int (*prFnc)(void*);
    void* pvArg;
} tCdwJob;

static void* cdw_thread(void* pvJob)
{
    tCdwJob* prJob = (tCdwJob*)pvJob;
    iClonePID = (int)gettid();
    prJob->prFnc(prJob->pvArg);
    return nullptr;
}

// One sweep of row 1; returns the last key read.
static int cdw_sweep(const char* pcMark, int iValue)
{
    int iKey = 0;
    for (int iColumn = 0; iColumn < 155 && cd_burn_state != iValue; iColumn++) {
        fast_l_printf(iColumn, 1, pcMark);
        iKey = keyboard.getche_modal() & 0xFF;
        if (iKey == KEY_STOP)
            break;
        fb_print();
    }
    return iKey;
}

int cdw_start_clone(int (*prFnc)(void*), void* pvArg, char* pcCaption, int iValue)
{
    fast_text_cls();
    fast_l_printf_inv(1, 0, pcCaption);

    // A thread rather than a process: the words above are its results.
    tCdwJob rJob = {prFnc, pvArg};
    pthread_t rThread;
    iClonePID = 0;
    int iErr = pthread_create(&rThread, nullptr, cdw_thread, &rJob);
    if (iErr != 0) {
        cd_burn_ret = -1;
        errno = iErr;
        perror("clone");
        return -1;
    }

    int iKey = 0;
    int iStopped = 0;
    while (cd_burn_state != iValue) {
        usleep(250);
        if (iKey == KEY_STOP) {
            iStopped = 1;
            // The status query cannot be interrupted and ends by itself.
            // A stop read before the worker started cdrecord must still
            // reach it, so the kill is repeated until the worker is done.
            do {
                if (prFnc == cdRecord) {
                    int iRet = system("killall cdrecord");
                    (void)iRet;
                }
                sleep(1);
            } while (prFnc == cdRecord && cd_burn_state != iValue);
            break;
        }
        iKey = cdw_sweep(".", iValue);
        if (iKey != KEY_STOP && cd_burn_state != iValue)
            iKey = cdw_sweep(" ", iValue);
    }
    if (iStopped) {
        fast_l_printf(0, 1, "\x01 ");
        fast_l_printf_inv(0, 0, gettext("\x01" "Aborting"));
        fb_print();
    }
    pthread_join(rThread, nullptr);
    keyboard.release_notifications();
    // Whatever the worker stored after the stop, the job was stopped.
    if (iStopped)
        cd_burn_ret = -1;
    return cd_burn_ret;
}

// ---- cdrecord ----

static const char* cdrecord_line(int iCode)
{
    switch (iCode) {
    case CDW_CMD_BLANK:
        return "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 blank=fast -gracetime=2 -eject 2>/dev/null";
    case CDW_CMD_TOC:
        return "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 -toc > /tmp/toc.txt 2> /dev/null";
    default:
        return nullptr;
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
    if (cdw_start_clone(cdRecord, &iCode, gettext("\x01" "Blanking......"), CD_STATE_RECORD_DONE) == -1)
        perror("clone");
    cdw_tools_wrapper(nullptr);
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

uint32_t cd_capacity_mb() { return (uint32_t)(rCDInfo.uiLeadOut * 2048u) >> 20; }
// Written data past the capacity (a pressed disc, odd tool output) leaves
// nothing free rather than a wrapped difference.
uint32_t cd_free_mb()
{
    if (rCDInfo.uiLastTrack >= rCDInfo.uiLeadOut)
        return 0;
    return (uint32_t)((rCDInfo.uiLeadOut - rCDInfo.uiLastTrack) * 2048u) >> 20;
}

int cdw_atip_wrapper(void* pvData)
{
    static int iCode = CDW_CMD_TOC;
    memset(&rCDInfo, 0, sizeof rCDInfo);
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    int iRet = cdw_start_clone(cdRecord, &iCode, gettext("\x01" "Getting Disk Info I"), CD_STATE_RECORD_DONE);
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
    menu_options_quad.add(gettext("Audio"), cd_burn_audio);
    menu_options_quad.add(gettext("Data"), cd_burn_data);
    menu_options_quad.add(gettext("Tools"), cdw_tools_wrapper);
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
    menu_options_third.add(gettext(" Ok "), execute_top_fp);
    menu_options_third.add(gettext(" Down"), advance_list);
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

int cd_link(tNode* prNodeInfo)
{
    static const char acRoot[] = "/recordings/";
    if (prNodeInfo == nullptr || prNodeInfo->path == nullptr ||
        strncmp(prNodeInfo->path, acRoot, sizeof acRoot - 1) != 0)
        return -1;
    char acName[41];
    snprintf(acName, sizeof acName, "%s", prNodeInfo->path + sizeof acRoot - 1);
    std::string sShown = fl_translate(acName);
    // The link's name is one name inside the queue folder.
    for (char& c : sShown)
        if (c == '/')
            c = '_';
    if (sShown.empty() || sShown == "." || sShown == "..")
        return -1;
    if (make_dirs(CD_QUEUE_DIR) < 0) {
        perror("mkdir");
        return -1;
    }
    std::string sLink = std::string(CD_QUEUE_DIR) + sShown;
    // No shell: the catalogue's path is taken as it stands.
    if (symlink(prNodeInfo->path, sLink.c_str()) < 0) {
        perror("symlink");
        return -1;
    }
    return 0;
}

// The burns themselves come with the audio and data CD writers.
int cd_burn_audio(void*) { return 0; }
int cd_burn_data(void*) { return 0; }
