// MMC packet commands to the CD drive, and its disc information.
#include "mmc_int.h"

#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#define MMC_READ_DISC_INFORMATION 0x51
#define MMC_SENSE_SIZE 64
#define MMC_DISC_INFO_SIZE 32

int mmc_execute(int iFd, struct cdrom_generic_command* prCgc, unsigned char* pucBuffer, int iLen, int iDirection,
                int iTimeout)
{
    // The driver writes at most the standard sense record; the rest is spare.
    unsigned char aucSense[MMC_SENSE_SIZE];
    memset(aucSense, 0, sizeof aucSense);

    // Bytes 7 and 8 of the command carry the transfer length, high byte first: a length of 32
    // gives 0x00 and 0x20.
    prCgc->timeout = iTimeout;
    prCgc->buffer = pucBuffer;
    prCgc->buflen = iLen;
    prCgc->data_direction = (unsigned char)iDirection;
    prCgc->sense = (struct request_sense*)aucSense;
    prCgc->quiet = 1;
    prCgc->cmd[7] = (unsigned char)((iLen >> 8) & 0xFF);
    prCgc->cmd[8] = (unsigned char)(iLen & 0xFF);

    int iRet = ioctl(iFd, CDROM_SEND_PACKET, prCgc);
    // The sense buffer ends with this frame.
    prCgc->sense = nullptr;
    if (iRet == -1)
        perror("ioctl");
    return iRet;
}

// The command is taken by value, so the caller's copy keeps its fields; the buffer must hold at
// least the four header bytes.
int mmc_execute_clean(int iFd, struct cdrom_generic_command rCgc)
{
    int iSize = (int)rCgc.buflen;
    unsigned char* pucBuffer = rCgc.buffer;
    if (pucBuffer == nullptr || iSize < 4)
        return -1;

    // A first pass reads only the header to learn how much data the drive has.
    int iRet = mmc_execute(iFd, &rCgc, pucBuffer, 4, CGC_DATA_READ, 600);
    if (iRet < 0)
        return iRet;
    // The length is big-endian in bytes 0 and 1, and is capped at the buffer: a reported 40 with a
    // 32-byte buffer reads 32.
    int iLen = pucBuffer[0] * 256 + pucBuffer[1];
    if (iLen > iSize)
        iLen = iSize;
    return mmc_execute(iFd, &rCgc, pucBuffer, iLen, CGC_DATA_READ, 600);
}

int mmc_get_disk_info(int iFd)
{
    struct cdrom_generic_command rCgc;
    unsigned char aucInfo[MMC_DISC_INFO_SIZE];

    // Zeroed so the command bytes not set here go to the drive as zero.
    memset(&rCgc, 0, sizeof rCgc);
    memset(aucInfo, 0, sizeof aucInfo);
    rCgc.cmd[0] = MMC_READ_DISC_INFORMATION;
    rCgc.buffer = aucInfo;
    rCgc.buflen = sizeof aucInfo;

    if (mmc_execute_clean(iFd, rCgc) < 0)
        return -1;
    // Byte 2 of the returned information, or -1 when either pass failed.
    return aucInfo[2];
}
