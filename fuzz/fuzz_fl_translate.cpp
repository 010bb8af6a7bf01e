// A recording's file name (any name a stick, a disc or the FTP side brings)
// to its display text, which also names its link in the CD queue.
#include <ctype.h>
#include <string.h>

#include <string>

#include "filelists.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    std::string sName((const char*)pucData, uiSize);
    std::string sText = fl_translate(sName.c_str());
    // "Www DD Mmm YYYY HH:MM:SS" and the kind; nothing that makes a path.
    std::string sExt = sText.size() > 24 ? sText.substr(24) : "";
    FUZZ_CHECK(sText.size() == 24 || sExt == ".mp3" || sExt == ".wav");
    const char* pcShape = "aaa dd aaa dddd dd:dd:dd";
    for (size_t i = 0; i < 24; i++) {
        unsigned char c = (unsigned char)sText[i];
        FUZZ_CHECK(pcShape[i] == 'a' ? isalpha(c) : pcShape[i] == 'd' ? isdigit(c) : c == (unsigned char)pcShape[i]);
    }
    FUZZ_CHECK(atoi(sText.c_str() + 4) >= 1 && atoi(sText.c_str() + 4) <= 31);
    FUZZ_CHECK(atoi(sText.c_str() + 16) < 24 && atoi(sText.c_str() + 19) < 60 && atoi(sText.c_str() + 22) < 60);
    return 0;
}
