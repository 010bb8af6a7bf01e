#include "filelists.h"

#include <string.h>
#include <time.h>

int load_cd() { return 0; }

// The display text of a recording, which the export uses for its file names.

static int fl_two_digits(const char* pcName, size_t uiAt)
{
    int iValue = 0;
    for (size_t i = uiAt; i < uiAt + 2 && pcName[i] >= '0' && pcName[i] <= '9'; i++)
        iValue = iValue * 10 + (pcName[i] - '0');
    return iValue;
}

std::string fl_translate(const char* pcName)
{
    if (pcName == nullptr)
        pcName = "";
    size_t uiLen = strnlen(pcName, 12);
    struct tm rTm;
    memset(&rTm, 0, sizeof rTm);
    rTm.tm_mday = uiLen > 0 ? fl_two_digits(pcName, 0) : 0;
    rTm.tm_mon = (uiLen > 2 ? fl_two_digits(pcName, 2) : 0) - 1;
    rTm.tm_year = (uiLen > 4 ? fl_two_digits(pcName, 4) : 0) + 100;
    rTm.tm_hour = uiLen > 6 ? fl_two_digits(pcName, 6) : 0;
    rTm.tm_min = uiLen > 8 ? fl_two_digits(pcName, 8) : 0;
    rTm.tm_sec = uiLen > 10 ? fl_two_digits(pcName, 10) : 0;
    // The name holds the local time itself: normalised as universal time it
    // gets its weekday without any zone shift.
    time_t rTime = timegm(&rTm);
    struct tm rNorm;
    if (gmtime_r(&rTime, &rNorm) == nullptr)
        rNorm = rTm;
    char acText[100];
    if (strftime(acText, sizeof acText, "%a %d %b %Y %H:%M:%S", &rNorm) == 0)
        acText[0] = 0;
    std::string sText = acText;
    if (strstr(pcName, "mp3"))
        sText += ".mp3";
    else if (strstr(pcName, "wav"))
        sText += ".wav";
    return sText;
}
