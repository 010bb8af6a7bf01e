// The disk watchdog of a recording, the file-system sizes and the warning beep.
#include "diskspace.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include "activity.h"
#include "audio_buffer.h"
#include "audio_mix.h"
#include "home.h"
#include "keymap.h"
#include "lcd_if.h"
#include "machine_struct.h"
#include "main.h"
#include "mp3m_encode.h"
#include "record.h"
#include "scheduler.h"
#include "shared_file.h"

tDiskSpaceInfo rDiskInfo = {200, 0, 0};
// -1 while no watchdog runs; check_diskspace puts it back to -1 when it returns -1 outside a
// recording.
int check_diskspace_tid = -1;

static unsigned int kib_of(unsigned long long ullBlocks, unsigned long long ullBlockSize)
{
    // For example, 3,000,000 blocks of 4096 bytes give 12,000,000 KiB; anything past the 32-bit
    // range reads as 0xFFFFFFFF.
    unsigned long long ullKib = ullBlocks * ullBlockSize / 1024;
    return ullKib > 0xFFFFFFFFULL ? 0xFFFFFFFFu : (unsigned int)ullKib;
}

unsigned int disk_free(const char* prPath)
{
    struct statfs rFs;
    // A path statfs cannot read reports 0 KiB.
    if (statfs(prPath, &rFs) != 0)
        return 0;
    return kib_of(rFs.f_bavail, rFs.f_bsize);
}

unsigned int disk_size(const char* prPath)
{
    struct statfs rFs;
    if (statfs(prPath, &rFs) != 0)
        return 0;
    return kib_of(rFs.f_blocks, rFs.f_bsize);
}

// Free KiB now: a compressed recording counts the frames it has written.
static unsigned int estimate_free()
{
    if (rOpenRecording.iMode == WAV_COMPRESSION)
        return rDiskInfo.uiDiskFree;
    // For example, 10000 frames of 418 bytes give 4,180,000 bytes, 4082 KiB taken off the free
    // space.
    unsigned long long ullUsed =
        (unsigned long long)rMP3rec_info.uilFrameNumber * (unsigned long long)rMP3rec_info.iFrameSize / 1024;
    // Written KiB above the stored free space give 0, not a wrapped value.
    return rDiskInfo.uiDiskFree > ullUsed ? (unsigned int)(rDiskInfo.uiDiskFree - ullUsed) : 0;
}

int check_diskspace(void*)
{
    // A pause keeps the watchdog: it serves the recording to its stop.
    if (playmode == PLAYMODE_REC_PAUSED)
        return 0;
    if (playmode != PLAYMODE_RECORDING) {
        check_diskspace_tid = -1;
        return -1;
    }
    unsigned int uiFree = estimate_free();
    // At least 1, so the modulo below never divides by zero.
    if (rDiskInfo.sInterval < 1)
        rDiskInfo.sInterval = 1;

    // The warning comes only on passes where the counter is 0, and each warning shortens the gap,
    // down to no less than 3 passes.
    if (rDiskInfo.sCounter == 0 && uiFree <= DISK_WARN_KIB) {
        syslog(LOG_INFO, "Disk almost full 0x%x", uiFree);
        do_beep();
        if (vu_tid >= 0 && def_task.tidexist(vu_tid)) {
            def_task.stop(vu_tid);
            vu_tid = -1;
            if (iFdVu >= 0)
                ioctl(iFdVu, LCD_VU_CTRL, 0);
        }
        if (rDiskInfo.sInterval > 3)
            rDiskInfo.sInterval--;
        // The translations are keyed by this text, spelling included: it stays as it is.
        update_info(0, 20, 10,
                    gettext("\x01"
                            "Disk allmost full"));
    }
    // With an interval of 5, the warning can come on passes 0, 5, 10 and so on.
    rDiskInfo.sCounter = (short)((rDiskInfo.sCounter + 1) % rDiskInfo.sInterval);

    // The stop check runs on every pass, whatever the counter.
    if (uiFree <= DISK_STOP_KIB) {
        syslog(LOG_INFO, "Stop recording, no more space");
        if (transport_key.stp_handler)
            transport_key.stp_handler(nullptr);
        update_info(0, 20, 100, gettext("\x01Recording stopped, disk full"));
        do_beep();
    }
    return 0;
}

void do_beep()
{
    bool bClose = false;
    // The device is opened only for the beep, and closed after it, when it was not already open.
    if (dsp_fd < 0) {
        open_dsp(44100, 2, 16);
        bClose = true;
    }
    if (dsp_fd >= 0) {
        int iFd = shared_file_open("watch.wav", 0, 1);
        if (iFd >= 0) {
            char acBeep[1024];
            // One read of up to 1 KiB of the file, played four times between unmuting and muting
            // the output.
            ssize_t n = read(iFd, acBeep, sizeof acBeep);
            restore_output();
            for (int i = 0; i < 4 && n > 0; i++)
                (void)!write(dsp_fd, acBeep, (size_t)n);
            mute_output();
            close(iFd);
        }
    }
    if (bClose)
        close_dsp();
}
