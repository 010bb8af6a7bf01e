#include "ds1337.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

static int rtc_write(unsigned long ulRequest, unsigned int uiWord, const char* pcName)
{
    int iFd = open("/dev/time", O_RDWR);

    if (iFd < 0) {
        syslog(LOG_ERR, "ERR: %s %s", pcName, strerror(errno));
        perror("open /dev/time");
        return -1;
    }
    int iResult = ioctl(iFd, ulRequest, &uiWord);
    close(iFd);
    return iResult;
}

int settime(unsigned char ucHour, unsigned char ucMinute, unsigned char ucSecond)
{
    return rtc_write(DS1337_SET_TIME, ucSecond | ucMinute << 8 | ucHour << 16, "settime");
}

int setdate(unsigned char ucDay, unsigned char ucMonth0, unsigned char ucYear1900)
{
    return rtc_write(DS1337_SET_DATE, ucDay | (ucMonth0 + 1) << 8 | ucYear1900 << 16, "setdate");
}

static unsigned int word_byte(unsigned int uiWord, int iByte)
{
    return (uiWord >> (8 * iByte)) & 0xFF;
}

// The clock chip holds local time. A chip that does not answer leaves the
// system clock alone rather than setting it to a made-up date.
int sync_from_ds1337()
{
    int iFd = open("/dev/time", O_RDWR);
    if (iFd < 0)
        return -1;

    unsigned int uiTime = 0;
    unsigned int uiDate = 0;
    if (ioctl(iFd, DS1337_GET_TIME, &uiTime) < 0 || ioctl(iFd, DS1337_GET_DATE, &uiDate) < 0) {
        syslog(LOG_ERR, "ERR: sync_from_ds1337 %s", strerror(errno));
        perror("sync_from_ds1337");
        close(iFd);
        return -1;
    }

    struct tm rTime;
    memset(&rTime, 0, sizeof rTime);
    rTime.tm_hour = (int)word_byte(uiTime, 0);
    rTime.tm_min = (int)word_byte(uiTime, 1);
    rTime.tm_sec = (int)word_byte(uiTime, 2);
    rTime.tm_mday = (int)word_byte(uiDate, 0);
    rTime.tm_mon = (int)word_byte(uiDate, 1) - 1;
    rTime.tm_year = (int)word_byte(uiDate, 2) + 100;
    rTime.tm_isdst = 0;

    struct timeval rNow;
    rNow.tv_sec = mktime(&rTime);
    rNow.tv_usec = 0;
    if (rNow.tv_sec == (time_t)-1 || settimeofday(&rNow, nullptr) < 0) {
        syslog(LOG_ERR, "ERR: settimeofday %s", strerror(errno));
        perror("settimeofday");
        close(iFd);
        return -1;
    }
    syslog(LOG_INFO, "time synced with DS1337");
    close(iFd);
    return 0;
}
