// The real-time clock: setting its time and date, and the system clock taken from it.
#include "ds1337.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "log_report.h"
#include "paths.h"

static int rtc_write(unsigned long ulRequest, unsigned int uiWord, const char* pcName)
{
    int iFd = open(RTC_NODE, O_RDWR);

    if (iFd < 0) {
        logCallFailed(pcName, "open " RTC_NODE);
        return -1;
    }
    int iResult = ioctl(iFd, ulRequest, &uiWord);
    // The chip refuses values it cannot hold; the clock then keeps its old time.
    if (iResult < 0)
        logCallFailed(pcName, pcName);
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

static bool rtc_leap_year(int iYear)
{
    return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
}

// A chip that lost its battery reads back whatever its registers hold; such a
// value must not be normalised into some other date.
static bool rtc_valid(const struct tm& rTime)
{
    static const int aiDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (rTime.tm_hour > 23 || rTime.tm_min > 59 || rTime.tm_sec > 59)
        return false;
    if (rTime.tm_mon < 0 || rTime.tm_mon > 11 || rTime.tm_mday < 1)
        return false;
    int iDays = aiDays[rTime.tm_mon];
    if (rTime.tm_mon == 1 && rtc_leap_year(rTime.tm_year + 1900))
        iDays = 29;
    return rTime.tm_mday <= iDays;
}

// The clock chip holds local time. A chip that does not answer leaves the
// system clock alone rather than setting it to a made-up date.
int sync_from_ds1337()
{
    int iFd = open(RTC_NODE, O_RDWR);
    if (iFd < 0)
        return -1;

    unsigned int uiTime = 0;
    unsigned int uiDate = 0;
    if (ioctl(iFd, DS1337_GET_TIME, &uiTime) < 0 || ioctl(iFd, DS1337_GET_DATE, &uiDate) < 0) {
        logCallFailed("sync_from_ds1337", "sync_from_ds1337");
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
    if (!rtc_valid(rTime)) {
        syslog(LOG_ERR, "ERR: sync_from_ds1337 the clock holds no valid date (%u.%u.%u %u:%u:%u)", word_byte(uiDate, 0),
               word_byte(uiDate, 1), word_byte(uiDate, 2), word_byte(uiTime, 0), word_byte(uiTime, 1),
               word_byte(uiTime, 2));
        close(iFd);
        return -1;
    }

    struct timeval rNow;
    rNow.tv_sec = mktime(&rTime);
    rNow.tv_usec = 0;
    if (rNow.tv_sec == (time_t)-1 || settimeofday(&rNow, nullptr) < 0) {
        logCallFailed("settimeofday", "settimeofday");
        close(iFd);
        return -1;
    }
    syslog(LOG_INFO, "time synced with DS1337");
    close(iFd);
    return 0;
}
