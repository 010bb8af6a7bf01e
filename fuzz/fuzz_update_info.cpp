// The update description file (zq80.ini from a stick, a disc or the web
// server) and what the update takes from it.
#include <ctype.h>
#include <string.h>

#include "fuzz.h"
#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    FILE* prFile = fmemopen((void*)pucData, uiSize, "r");
    if (prFile == nullptr)
        return 0;
    tUpdateInfo rInfo;
    int iRead = update_read_info(prFile, &rInfo);
    fclose(prFile);
    FUZZ_CHECK(iRead == 0 || iRead == -1);
    if (iRead != 0)
        return 0;
    // Three numbers of digits; a plain archive name; a digest of 64 lower-case digits or none.
    int iNumbers = 0;
    char* pcAt = rInfo.acVersion;
    FUZZ_CHECK(strspn(pcAt, "0123456789.") == strlen(pcAt));
    int aiVersion[3];
    for (int& iNumber : aiVersion) {
        pcAt = update_version(pcAt, &iNumber);
        FUZZ_CHECK(iNumber >= 0);
        iNumbers++;
    }
    FUZZ_CHECK(*pcAt == '\0' && iNumbers == 3);
    update_is_newer(aiVersion[0], aiVersion[1], aiVersion[2]);
    FUZZ_CHECK(rInfo.acFile[0] == '\0' || update_plain_name(rInfo.acFile));
    FUZZ_CHECK(strchr(rInfo.acFile, '/') == nullptr && rInfo.acFile[0] != '.');
    size_t uiDigest = strlen(rInfo.acDigest);
    FUZZ_CHECK(uiDigest == 0 || uiDigest == UPDATE_DIGEST_HEX);
    FUZZ_CHECK(strspn(rInfo.acDigest, "0123456789abcdef") == uiDigest);
    return 0;
}
