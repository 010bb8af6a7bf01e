// MMC packet commands to the CD drive.
#ifndef MMC_INT_H
#define MMC_INT_H

#include <linux/cdrom.h>

// Sends one MMC packet command (its command bytes already set in cgc) to the
// CD drive; the request's result, -1 on failure.
int mmc_execute(int iFd, struct cdrom_generic_command* prCgc, unsigned char* pucBuffer, int iLen, int iDirection,
                int iTimeout);
// Reads a reply whose length the drive announces in its first two bytes,
// limited to cgc's buffer length.
int mmc_execute_clean(int iFd, struct cdrom_generic_command rCgc);
// READ DISC INFORMATION: byte 2 of the block (disc status, state of the
// last session, erasable), or -1.
int mmc_get_disk_info(int iFd);

#endif
