// The start-up repair of a WAV recording cut short: only the two sizes of
// its header change, to the whole sample frames the file holds.
#include <string.h>

#include <string>

#include "fuzz.h"
#include "wavehdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    const char* pcFile = "/recordings/fuzz.wav";
    fuzz_write_file(pcFile, pucData, uiSize);
    int iRepair = wav_file_repair(pcFile);
    std::string sAfter = fuzz_read_file(pcFile);
    std::string sBefore((const char*)pucData, uiSize);
    FUZZ_CHECK(iRepair == 0 || iRepair == -1);
    FUZZ_CHECK(sAfter.size() == uiSize);
    if (iRepair != 0) {
        FUZZ_CHECK(sAfter == sBefore);
        return 0;
    }
    FUZZ_CHECK(uiSize >= sizeof(tWaveHeader));
    tWaveHeader rHeader;
    memcpy(&rHeader, sAfter.data(), sizeof rHeader);
    FUZZ_CHECK(rHeader.nBlockAlign != 0);
    unsigned long long ullData = uiSize - sizeof rHeader;
    FUZZ_CHECK(rHeader.datasize <= ullData && ullData - rHeader.datasize < rHeader.nBlockAlign);
    FUZZ_CHECK(rHeader.datasize % rHeader.nBlockAlign == 0);
    FUZZ_CHECK(rHeader.size == rHeader.datasize + 36);
    // Everything but the two sizes as it was.
    for (size_t i = 0; i < uiSize; i++)
        if (!(i >= 4 && i < 8) && !(i >= 40 && i < 44))
            FUZZ_CHECK(sAfter[i] == sBefore[i]);
    return 0;
}
