// The disk watchdog of a recording, the file-system sizes and the warning beep.
#ifndef DISKSPACE_H
#define DISKSPACE_H

// Free KiB at or below which the watchdog warns, and stops the recording.
#define DISK_WARN_KIB 0x1FFFFu
#define DISK_STOP_KIB 0x1FFFu

typedef struct {
    short sInterval;          // watchdog calls between two warning checks
    short sCounter;           // the check runs when it is 0
    unsigned int uiDiskFree;  // KiB free at the start, lowered by the WAV capture
} tDiskSpaceInfo;

extern tDiskSpaceInfo rDiskInfo;
extern int check_diskspace_tid;

unsigned int disk_free(const char* prPath);
unsigned int disk_size(const char* prPath);
int check_diskspace(void* pArg);
void do_beep();

#endif
