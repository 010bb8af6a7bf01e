// Copies recordings to a USB memory stick: the stick is mounted, each file is
// copied by the system's copy program while a bar shows its progress, and the
// stick is unmounted. Each step runs as a worker of zq80_clone.
#include "write_usb.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filelists.h"
#include "framebuffer.h"
#include "linkedlist.h"
#include "log_report.h"
#include "paths.h"
#include "shared_file.h"
#include "timer.h"
#include "zq80_clone.h"

extern std::string latest_recording;

static const char ppcTryPartitions[2][6] = {"part1", "disc"};
static const char ppcTryFsTypes[2][6] = {"vfat", "msdos"};

#define USB_HOSTS 4
#define COPY_PAUSE_BYTES 83886080LL  // the progress is looked at once per 80 MiB
#define BAR_CELLS 50
#define GLYPH_BAR_START 27
#define GLYPH_BAR_FULL 26
#define GLYPH_BAR_EMPTY 28

// The stick as it was mounted: its node and the device of its mount, so that
// a stick pulled or changed meanwhile is told apart from the one mounted.
static char acStickNode[40];
static dev_t iStickDevice;
static bool bStickKnown;

static void remember_stick(const char* pcNode)
{
    struct stat rMount;
    snprintf(acStickNode, sizeof acStickNode, "%s", pcNode);
    bStickKnown = stat(USB_MOUNT_POINT, &rMount) == 0;
    iStickDevice = bStickKnown ? rMount.st_dev : 0;
}

// 1 while the stick mounted last is in its port and on the mount point;
// else 0 with errno ENODEV.
static int stick_still_there()
{
    struct stat rMount, rParent;
    int iFd = bStickKnown ? open(acStickNode, O_RDONLY) : -1;
    if (iFd >= 0)
        close(iFd);
    if (iFd < 0 || stat(USB_MOUNT_POINT, &rMount) != 0 || stat(USB_MOUNT_POINT "/..", &rParent) != 0 ||
        rMount.st_dev != iStickDevice || rMount.st_dev == rParent.st_dev) {
        errno = ENODEV;
        return 0;
    }
    return 1;
}

int mount_usb_stick(int iStartFromHost)
{
    umount(USB_MOUNT_POINT);
    for (int iHost = iStartFromHost < 0 ? 1 : iStartFromHost + 1; iHost <= USB_HOSTS; iHost++) {
        for (const auto& acSuffix : ppcTryPartitions) {
            char acNode[40];
            snprintf(acNode, sizeof acNode, USB_NODE, iHost, acSuffix);
            int iFd = open(acNode, O_RDONLY);
            if (iFd < 0)
                continue;
            close(iFd);
            for (const char* pcType : ppcTryFsTypes) {
                if (mount(acNode, USB_MOUNT_POINT, pcType, 0, nullptr) == 0) {
                    remember_stick(acNode);
                    return iHost;
                }
                umount(USB_MOUNT_POINT);
            }
        }
    }
    return 0;
}

std::string translate_for_fat(std::string s)
{
    for (size_t i = 1; i < s.size(); i++)
        if (s[i] == ':')
            s[i] = '_';
    return s;
}

unsigned long usb_df_free_kib(FILE* prFile)
{
    unsigned long ulFree = 0;
    int iChar;
    while ((iChar = fgetc(prFile)) != EOF && iChar != '\n') {
    }
    char aacWord[5][64];
    if (iChar != EOF &&
        fscanf(prFile, "%63s %63s %63s %63s %63s", aacWord[0], aacWord[1], aacWord[2], aacWord[3], aacWord[4]) >= 4) {
        char* pcEnd = nullptr;
        errno = 0;
        unsigned long ulValue = strtoul(aacWord[3], &pcEnd, 10);
        if (aacWord[3][0] >= '0' && aacWord[3][0] <= '9' && *pcEnd == 0 && errno == 0)
            ulFree = ulValue;
    }
    return ulFree;
}

// Free space on the stick in KiB, the figure df gives: asked of the file
// system itself, as a shell and df for each file would take longer than a
// small copy; df only when that cannot tell. 0 when neither tells.
static unsigned long usb_free_kib()
{
    struct statvfs rStick;
    if (statvfs(USB_MOUNT_POINT, &rStick) == 0)
        return (unsigned long)((unsigned long long)rStick.f_bavail * rStick.f_frsize / 1024);
    if (shared_file_clear(SCRATCH_FILE, 1) != 0)
        return 0;
    system("df " USB_MOUNT_POINT " -k > " SCRATCH_FILE);
    FILE* prFile = shared_file_fopen(SCRATCH_FILE, 1);
    if (prFile == nullptr)
        return 0;
    unsigned long ulFree = usb_df_free_kib(prFile);
    fclose(prFile);
    return ulFree;
}

// 0 to 100, however the sizes stand (a short source counts as done, an older
// longer file of the same name as full).
static int copy_percent(long long llCopied, long long llSize)
{
    if (llSize < 100)
        return 100;
    long long llPercent = llCopied / (llSize / 100);
    return llPercent < 0 ? 0 : llPercent > 100 ? 100 : (int)llPercent;
}

static void show_copy_progress(int iPercent)
{
    char acBar[96];
    int iAt = snprintf(acBar, sizeof acBar, "\r        %c", GLYPH_BAR_START);
    for (int iCell = 0; iCell < BAR_CELLS; iCell++)
        acBar[iAt++] = iCell < iPercent / 2 ? GLYPH_BAR_FULL : GLYPH_BAR_EMPTY;
    snprintf(acBar + iAt, sizeof acBar - iAt, ")   %d%% ", iPercent);
    fast_l_printf_inv(1, 0,
                      gettext("\x01"
                              "Busy copying..."));
    fast_l_printf(1, 1, acBar);
    fast_l_printf_inv(1, 3,
                      gettext("\x01"
                              "Do NOT Remove memorystick"));
    fb_print();
}

static void show_destination_progress(const char* pcDestination, long long llSize)
{
    struct stat rDest;
    if (stat(pcDestination, &rDest) == 0)
        show_copy_progress(copy_percent(rDest.st_size, llSize));
}

// Runs cp and shows its progress at once, once per pause and at its end,
// which ends the watch as it comes; 1 when it copied all.
static int run_copy(const char* pcSource, const char* pcDestination, long long llSize)
{
    const char* apcArgv[] = {"cp", pcSource, pcDestination, nullptr};
    int iEnded = -1;
    pid_t iPid = clone_exec("/bin/cp", apcArgv, &iEnded);
    if (iPid < 0)
        return 0;
    long long llPauseMs = 1000 * (llSize / COPY_PAUSE_BYTES);
    if (llPauseMs < 1000)
        llPauseMs = 1000;
    struct pollfd rEnd = {iEnded, POLLIN, 0};
    int iReady;
    do {
        show_destination_progress(pcDestination, llSize);
        iReady = poll(&rEnd, 1, (int)llPauseMs);
    } while (iReady == 0 || (iReady < 0 && errno == EINTR));
    close(iEnded);
    int iStatus = 0;
    pid_t iAnswer;
    while ((iAnswer = waitpid(iPid, &iStatus, 0)) < 0 && errno == EINTR) {
    }
    fflush(stdout);
    show_destination_progress(pcDestination, llSize);
    return iAnswer == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

static void finish_worker(int iResult)
{
    iZQ80CloneRet = iResult;
    iZQ80CloneState = CLONE_STATE_DONE;
}

int usb_open(void*)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    int iHost = mount_usb_stick(0);
    if (iHost == 0)
        assert_lcd("No Valid Memory stick found");
    finish_worker(iHost);
    return 0;
}

// The stick's name of a source: a CD file's own name, a recording's shown
// name, FAT-safe either way.
static std::string usb_name(const char* pcSource)
{
    std::string sName = strncmp(pcSource, CD_MOUNT_DIR, strlen(CD_MOUNT_DIR)) == 0
                            ? fl_printable(strrchr(pcSource, '/') + 1)
                            : fl_shown_name(pcSource);
    for (char& c : sName)
        if (c == '/')
            c = '_';
    return translate_for_fat(sName);
}

// A failed copy: the message, the system's word on why and the recording
// that did not arrive.
static void copy_failed(const char* pcSource, int iErr)
{
    std::string sWhy = std::string("\x01") + strerror(iErr);
    std::string sWhich = "\x01" + usb_name(pcSource);
    const char* pcTitle = gettext(
        "\x01"
        "Copy to memory stick failed.");
    message_rows(pcTitle, sWhy.c_str(), sWhich.c_str(), MESSAGE_SECONDS);
}

#define DEST_NEW 0
#define DEST_THERE 1
#define PARTIAL_SUFFIX ".part"
#define FAT_NAME_MAX 255

// The copy's name on the stick: the name, or the first " (n)" of it that the
// stick does not hold, so that no file already there is replaced (FAT names
// match whatever their case). DEST_THERE when the stick holds this very
// recording under one of these names; -1 (errno set) when the stick cannot
// tell whether a name is free.
static int free_destination(const char* pcSource, const std::string& sName, std::string& rsPath)
{
    std::vector<std::string> vsOnStick, vsTaken;
    fl_folder_names(USB_MOUNT_POINT, vsOnStick);
    for (;;) {
        bool bThere = false;
        std::string sFree = fl_free_name(sName, pcSource, vsTaken, USB_MOUNT_POINT "/", vsOnStick, &bThere);
        rsPath = USB_MOUNT_POINT "/" + sFree;
        if (bThere)
            return DEST_THERE;
        struct stat rThere;
        if (lstat(rsPath.c_str(), &rThere) != 0)
            return errno == ENOENT ? DEST_NEW : -1;
        vsTaken.push_back(sFree);
    }
}

// Where the copy is written until it has been checked: a name that a
// computer shows as partial and never takes for the recording, left behind
// by a stick pulled meanwhile. Cut (at a character) to fit a FAT name.
static std::string partial_path(const std::string& sPath)
{
    size_t uiSlash = sPath.rfind('/') + 1;
    size_t uiKeep = sPath.size() - uiSlash;
    if (uiKeep > FAT_NAME_MAX - strlen(PARTIAL_SUFFIX)) {
        uiKeep = FAT_NAME_MAX - strlen(PARTIAL_SUFFIX);
        while (uiKeep > 0 && ((unsigned char)sPath[uiSlash + uiKeep] & 0xC0) == 0x80)
            uiKeep--;
    }
    return sPath.substr(0, uiSlash + uiKeep) + PARTIAL_SUFFIX;
}

// 0 when the copy stands whole on the stick that was mounted, written out
// to it; else the error.
static int copy_arrived(const char* pcDestination, long long llSize)
{
    if (!stick_still_there())
        return errno;
    int iFd = open(pcDestination, O_RDONLY);
    if (iFd < 0)
        return errno;
    int iErr = 0;
    struct stat rDest;
    struct statvfs rStick;
    if (fsync(iFd) != 0 || fstat(iFd, &rDest) != 0) {
        iErr = errno;
        perror("fsync");
    } else if (rDest.st_size != llSize) {
        iErr = fstatvfs(iFd, &rStick) == 0 && rStick.f_bavail == 0 ? ENOSPC : EIO;
    }
    if (close(iFd) != 0 && iErr == 0) {
        iErr = errno;
        perror("close");
    }
    return iErr;
}

static void usb_copy(const char* pcSource)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    unsigned long ulFree = usb_free_kib();
    bool bFromCD = strncmp(pcSource, CD_MOUNT_DIR, strlen(CD_MOUNT_DIR)) == 0;
    if (bFromCD && mount(CD_NODE, CD_MOUNT_DIR, "iso9660", MS_RDONLY, nullptr) != 0) {
        perror("mount");
        assert_lcd(
            "\x01"
            "Cannot mount CD");
        finish_worker(USB_CD_FAILED);
        return;
    }

    int iResult = USB_COPY_FAILED;
    int iDest = -1;
    // Only a recording, or a file of the disc, is copied: the real path of
    // what was checked goes to cp, and nothing a link leads to.
    std::string sReal;
    int iSource = export_file_open(pcSource, bFromCD ? CD_MOUNT_FOLDER : RECORDINGS_FOLDER, sReal);
    if (iSource < 0) {
        copy_failed(pcSource, errno);
    } else if (!stick_still_there()) {
        copy_failed(pcSource, errno);
    } else {
        struct stat rSource;
        long long llSize = fstat(iSource, &rSource) == 0 ? (long long)rSource.st_size : 0;
        std::string sDestination;
        int iMade = free_destination(pcSource, usb_name(pcSource), sDestination);
        std::string sPartial = partial_path(sDestination);
        if (iMade == DEST_THERE) {
            syslog(LOG_INFO, "%s already on the stick as %s", logEscaped(pcSource).c_str(),
                   logEscaped(sDestination.c_str()).c_str());
            iResult = 0;
        } else if (iMade < 0) {
            int iErr = errno;
            perror("lstat");
            copy_failed(pcSource, iErr);
        } else if ((long long)ulFree < (llSize + 512) / 1024) {
            assert_lcd(
                "\x01"
                "Not enough space on memory stick.");
        } else if ((iDest = open(sPartial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0700)) < 0) {
            int iErr = errno;
            perror("open");
            copy_failed(pcSource, iErr);
        } else {
            close(iDest);
            close(iSource);
            iDest = iSource = -1;
            int iCopied = run_copy(sReal.c_str(), sPartial.c_str(), llSize);
            int iErr = copy_arrived(sPartial.c_str(), llSize);
            if (iCopied && iErr == 0) {
                // Its free name again: rename would put it over a file taken since.
                int iFree = free_destination(pcSource, usb_name(pcSource), sDestination);
                if (iFree != DEST_NEW)
                    iErr = iFree < 0 ? errno : EEXIST;
                else if (rename(sPartial.c_str(), sDestination.c_str()) != 0)
                    iErr = errno;
            }
            if (iCopied && iErr == 0) {
                iResult = 0;
            } else {
                // A part of a recording is no copy of it.
                unlink(sPartial.c_str());
                copy_failed(pcSource, iErr != 0 ? iErr : EIO);
            }
        }
    }
    if (iDest >= 0)
        close(iDest);
    if (iSource >= 0)
        close(iSource);
    if (bFromCD)
        umount(CD_MOUNT_FOLDER);
    finish_worker(iResult);
}

int usb_write(void* pvData)
{
    usb_copy(pvData ? static_cast<const char*>(pvData) : "");
    return 0;
}

int usb_close(void*)
{
    fast_text_cls();
    fast_l_printf_inv(1, 0,
                      gettext("\x01"
                              "Writing FAT..."));
    fast_l_printf_inv(1, 3,
                      gettext("\x01"
                              "Do NOT Remove memorystick"));
    fb_print();
    umount(USB_MOUNT_POINT);
    finish_worker(0);
    return 0;
}

static int run_usb_worker(tCloneWorker prWorker, void* pvArg)
{
    iZQ80CloneState = CLONE_STATE_IDLE;
    return zq80_clone(prWorker, pvArg, nullptr, CLONE_STATE_DONE, nullptr);
}

// Unmounts the stick after the copies; a CD that did not mount copied
// nothing, so no "Writing FAT..." either.
static void usb_finish(int iResult)
{
    if (iResult == USB_CD_FAILED)
        umount(USB_MOUNT_POINT);
    else
        run_usb_worker(usb_close, nullptr);
}

// Mounts the stick: its host, or a result below 1.
static int usb_start()
{
    fast_text_cls();
    fast_l_printf_inv(1, 0,
                      gettext("\x01"
                              "Copy to USB . . ."));
    fb_print();
    return run_usb_worker(usb_open, nullptr);
}

int usb_write_list(linkedlist* prUSBList)
{
    int iHost = usb_start();
    if (iHost <= 0)
        return iHost == 0 ? USB_NO_STICK : iHost;
    // Each file that fails is named and the rest still copied, unless the
    // stick is gone: then nothing more can arrive.
    int iResult = 0;
    tNode* prStart = prUSBList ? prUSBList->start : nullptr;
    for (tNode* prNode = prStart; prNode; prNode = prNode->next == prStart ? nullptr : prNode->next) {
        int iCopy = run_usb_worker(usb_write, const_cast<char*>(prNode->path ? prNode->path : ""));
        if (iCopy == 0)
            continue;
        if (iResult == 0)
            iResult = iCopy;
        if (!stick_still_there())
            break;
    }
    usb_finish(iResult);
    return iResult;
}

int write_latest_to_usb(void*)
{
    if (usb_start() <= 0)
        return 0;
    std::string sSource = latest_recording;
    usb_finish(run_usb_worker(usb_write, &sSource[0]));
    return 0;
}
