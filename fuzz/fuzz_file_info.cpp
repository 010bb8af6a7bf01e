// The information page's measuring of a file, compressed or WAV.
#include <string>

#include "fileinfo.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    FuzzInput rIn{pucData, uiSize};
    const char* pcFile = rIn.byte() & 1 ? "/recordings/fuzz.wav" : "/recordings/fuzz.mp3";
    fuzz_write_file(pcFile, rIn.pucData, rIn.uiSize);
    int iSeconds = recording_seconds(pcFile);
    // A length from the bytes at a bit rate of a byte a second or more.
    FUZZ_CHECK(iSeconds >= -1);
    FUZZ_CHECK(iSeconds == -1 || (unsigned long long)iSeconds <= rIn.uiSize);
    return 0;
}
