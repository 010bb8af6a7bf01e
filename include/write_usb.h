// USB export: the stick mounted, the files copied, the stick unmounted.
#ifndef WRITE_USB_H
#define WRITE_USB_H

#include <stdio.h>

#include <string>

#include "paths.h"

class linkedlist;

// Worker results besides 0 (done) and the runner's own (zq80_clone.h).
#define USB_COPY_FAILED (-2)  // source, destination, space or the copy itself
#define USB_CD_FAILED (-3)    // the CD holding the source does not mount
#define USB_NO_STICK (-5)     // no stick to copy to (usb_write_list)

// Mounts the first usable stick on a host after iStartFromHost at
// USB_MOUNT_POINT; its host number (1 to 4), or 0 when none was found.
int mount_usb_stick(int iStartFromHost);
// Free KiB in df's output for one file system (-k): the fourth word of its
// second line, 0 when there is none or it is no number.
unsigned long usb_df_free_kib(FILE* prFile);
// A display text as a FAT file name: ':' after the first character becomes '_'.
std::string translate_for_fat(std::string s);

// Workers for zq80_clone, without a caption: mount the stick (iZQ80CloneRet
// the host, or 0), copy one file (pvData: its path, const char*), unmount.
int usb_open(void* pvData);
int usb_write(void* pvData);
int usb_close(void* pvData);

// Copies every entry's path of the list, going on after a file that fails
// while the stick is there; 0 only when each file was copied (the stick is
// unmounted in any case), else the first failure or USB_NO_STICK.
int usb_write_list(linkedlist* prUSBList);
// Copies the latest recording to a USB stick; 0, so that the page is redrawn.
int write_latest_to_usb(void* pArg);

#endif
