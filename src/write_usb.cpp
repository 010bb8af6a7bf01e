// Copies recordings to a USB memory stick: the stick is mounted, each file is
// copied by the system's copy program while a bar shows its progress, and the
// stick is unmounted. Each step runs as a worker of zq80_clone.
#include "write_usb.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filelists.h"
#include "framebuffer.h"
#include "linkedlist.h"
#include "shared_file.h"
#include "zq80_clone.h"

extern std::string latest_recording;

static const char ppcTryPartitions[2][6] = {"part1", "disc"};
static const char ppcTryFsTypes[2][6] = {"vfat", "msdos"};

#define USB_NODE "/dev/scsi/host%d/bus0/target0/lun0/%.5s"
#define USB_HOSTS 4
#define USB_DF_OUTPUT "/tmp/.tmp"
#define CD_DEVICE "/dev/cdroms/cdrom0"
#define CD_PREFIX "/mnt/cdrom/"
#define COPY_PAUSE_BYTES 83886080LL   // the progress is looked at once per 80 MiB
#define BAR_CELLS 50
#define GLYPH_BAR_START 27
#define GLYPH_BAR_FULL 26
#define GLYPH_BAR_EMPTY 28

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
                if (mount(acNode, USB_MOUNT_POINT, pcType, 0, nullptr) == 0)
                    return iHost;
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
    if (iChar != EOF && fscanf(prFile, "%63s %63s %63s %63s %63s", aacWord[0], aacWord[1], aacWord[2], aacWord[3],
                               aacWord[4]) >= 4) {
        char* pcEnd = nullptr;
        errno = 0;
        unsigned long ulValue = strtoul(aacWord[3], &pcEnd, 10);
        if (aacWord[3][0] >= '0' && aacWord[3][0] <= '9' && *pcEnd == 0 && errno == 0)
            ulFree = ulValue;
    }
    return ulFree;
}

// Free space on the stick in KiB, 0 when df tells none.
static unsigned long usb_free_kib()
{
    if (shared_file_clear(USB_DF_OUTPUT, 1) != 0)
        return 0;
    system("df " USB_MOUNT_POINT " -k > " USB_DF_OUTPUT);
    FILE* prFile = shared_file_fopen(USB_DF_OUTPUT, 1);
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
    fast_l_printf_inv(1, 0, gettext("\x01" "Busy copying..."));
    fast_l_printf(1, 1, acBar);
    fast_l_printf_inv(1, 3, gettext("\x01" "Do NOT Remove memorystick"));
    fb_print();
}

// Runs cp and shows its progress until it has ended; 1 when it copied all.
static int run_copy(const char* pcSource, const char* pcDestination, long long llSize)
{
    const char* apcArgv[] = {"cp", pcSource, pcDestination, nullptr};
    pid_t iPid = clone_exec("/bin/cp", apcArgv);
    if (iPid < 0)
        return 0;
    unsigned int uiPause = (unsigned int)(llSize / COPY_PAUSE_BYTES);
    if (uiPause < 1)
        uiPause = 1;
    bool bEnded = false;
    int iStatus = 0;
    for (;;) {
        int iStatusNow = 0;
        pid_t iAnswer = waitpid(iPid, &iStatusNow, WNOHANG);
        fflush(stdout);
        if (iAnswer < 0)
            break;
        if (iAnswer == iPid) {
            // Shown once more at its final size; the next answer ends the watch.
            bEnded = true;
            iStatus = iStatusNow;
        }
        struct stat rDest;
        if (stat(pcDestination, &rDest) == 0)
            show_copy_progress(copy_percent(rDest.st_size, llSize));
        sleep(uiPause);
    }
    return bEnded && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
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

// A source and its file name on the stick.
typedef struct {
    const char* pcSource;
    std::string sName;
} tUsbCopy;

// The stick's name of a source: a CD file's own name, a recording's shown
// name, FAT-safe either way.
static std::string usb_name(const char* pcSource)
{
    if (strncmp(pcSource, CD_PREFIX, strlen(CD_PREFIX)) == 0)
        return translate_for_fat(strrchr(pcSource, '/') + 1);
    return translate_for_fat(fl_shown_name(pcSource));
}

static void usb_copy(const tUsbCopy& rCopy);

int usb_write(void* pvData)
{
    tUsbCopy rCopy;
    rCopy.pcSource = pvData ? static_cast<const char*>(pvData) : "";
    rCopy.sName = usb_name(rCopy.pcSource);
    usb_copy(rCopy);
    return 0;
}

static int usb_write_as(void* pvData)
{
    usb_copy(*static_cast<const tUsbCopy*>(pvData));
    return 0;
}

static void usb_copy(const tUsbCopy& rCopy)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    const char* pcSource = rCopy.pcSource;
    unsigned long ulFree = usb_free_kib();
    bool bFromCD = strncmp(pcSource, CD_PREFIX, strlen(CD_PREFIX)) == 0;
    if (bFromCD && mount(CD_DEVICE, CD_PREFIX, "iso9660", MS_RDONLY, nullptr) != 0) {
        perror("mount");
        assert_lcd("\x01" "Cannot mount CD");
        finish_worker(USB_CD_FAILED);
        return;
    }

    int iResult = USB_COPY_FAILED;
    int iDest = -1;
    int iSource = shared_file_open(pcSource, 0, 1);
    if (iSource < 0) {
        assert_lcd("\x01" "Copy to memory stick failed.");
    } else {
        struct stat rSource;
        long long llSize = fstat(iSource, &rSource) == 0 ? (long long)rSource.st_size : 0;
        std::string sDestination = USB_MOUNT_POINT "/" + rCopy.sName;
        iDest = open(sDestination.c_str(), O_RDWR | O_CREAT, 0700);
        if (iDest < 0) {
            perror("open");
            assert_lcd("\x01" "Copy to memory stick failed.");
        } else if ((long long)ulFree < (llSize + 512) / 1024) {
            // The empty file made above stays: only the message counts.
            assert_lcd("\x01" "Not enough space on memory stick.");
        } else {
            close(iDest);
            close(iSource);
            iDest = iSource = -1;
            if (run_copy(pcSource, sDestination.c_str(), llSize)) {
                iResult = 0;
            } else {
                // A part of a recording is no copy of it.
                unlink(sDestination.c_str());
                assert_lcd("\x01" "Copy to memory stick failed.");
            }
        }
    }
    if (iDest >= 0)
        close(iDest);
    if (iSource >= 0)
        close(iSource);
    if (bFromCD)
        umount("/mnt/cdrom");
    finish_worker(iResult);
}

int usb_close(void*)
{
    fast_text_cls();
    fast_l_printf_inv(1, 0, gettext("\x01" "Writing FAT..."));
    fast_l_printf_inv(1, 3, gettext("\x01" "Do NOT Remove memorystick"));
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
    fast_l_printf_inv(1, 0, gettext("\x01" "Copy to USB . . ."));
    fb_print();
    return run_usb_worker(usb_open, nullptr);
}

int usb_write_list(linkedlist* prUSBList)
{
    int iHost = usb_start();
    if (iHost <= 0)
        return iHost == 0 ? USB_NO_STICK : iHost;
    // Each file its own name on the stick, whatever the shown names.
    std::vector<tUsbCopy> vrCopies;
    std::vector<std::string> vsNames;
    tNode* prStart = prUSBList ? prUSBList->start : nullptr;
    for (tNode* prNode = prStart; prNode; prNode = prNode->next == prStart ? nullptr : prNode->next) {
        vrCopies.push_back({prNode->path ? prNode->path : "", std::string()});
        vsNames.push_back(usb_name(vrCopies.back().pcSource));
    }
    vsNames = fl_unique_names(vsNames);
    int iResult = 0;
    for (size_t i = 0; i < vrCopies.size() && iResult == 0; i++) {
        vrCopies[i].sName = vsNames[i];
        iResult = run_usb_worker(usb_write_as, &vrCopies[i]);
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
