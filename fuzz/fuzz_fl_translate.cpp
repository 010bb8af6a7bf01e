// A recording's file name (any name a stick, a disc or the FTP side brings)
// to its display text, which also names its link in the CD queue.
#include <string.h>
#include <time.h>

#include <string>

#include "filelists.h"
#include "fuzz.h"

// The start time the twelve digits name, carried over as the calendar does
// (a 13th month is January of the next year), as shown.
static std::string shown_time(const char* pcDigits)
{
    auto field = [&](int i) { return (pcDigits[i] - '0') * 10 + (pcDigits[i + 1] - '0'); };
    struct tm rTm;
    memset(&rTm, 0, sizeof rTm);
    rTm.tm_mday = field(0);
    rTm.tm_mon = field(2) - 1;
    rTm.tm_year = 100 + field(4);
    rTm.tm_hour = field(6);
    rTm.tm_min = field(8);
    rTm.tm_sec = field(10);
    time_t t = timegm(&rTm);
    struct tm rShown;
    gmtime_r(&t, &rShown);
    char acText[64];
    FUZZ_CHECK(strftime(acText, sizeof acText, "%a %d %b %Y %H:%M:%S", &rShown) == 24);
    return acText;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    // The name as the C string the callers pass.
    std::string sName((const char*)pucData, uiSize);
    const char* pcName = sName.c_str();
    std::string sText = fl_translate(pcName);
    bool bTime = strspn(pcName, "0123456789") >= 12;
    if (!bTime) {
        // As it stands, but for control characters: none reaches the LCD.
        FUZZ_CHECK(sText.size() == strlen(pcName));
        for (size_t i = 0; i < sText.size(); i++) {
            unsigned char c = (unsigned char)pcName[i];
            FUZZ_CHECK(sText[i] == (c < 0x20 || c == 0x7F ? '_' : pcName[i]));
        }
        return 0;
    }
    // The time, then the kind or nothing: nothing of the name that makes a path.
    FUZZ_CHECK(sText.compare(0, 24, shown_time(pcName)) == 0);
    std::string sExt = sText.substr(24);
    FUZZ_CHECK(sExt.empty() || sExt == ".mp3" || sExt == ".wav");
    return 0;
}
