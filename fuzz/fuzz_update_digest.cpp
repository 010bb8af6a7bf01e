// The checksum file beside an update archive (NAME.sha256), and the
// archive's check against it.
#include <string.h>

#include "fuzz.h"
#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    static const char acArchive[] = "an update archive\n";
    static bool bOnce = false;
    // Holds the first UPDATE_DIGEST_HEX characters of sha256sum's line, which is its hex digest.
    // Being static, the last byte stays zero, so strcmp can use it.
    static char acRealDigest[UPDATE_DIGEST_HEX + 1];
    if (!bOnce) {
        bOnce = true;
        fuzz_write_file("/tmp/update.tar", (const uint8_t*)acArchive, strlen(acArchive));
        FUZZ_CHECK(system("sha256sum /tmp/update.tar > /tmp/real.sha256") == 0);
        FILE* prReal = fopen("/tmp/real.sha256", "r");
        FUZZ_CHECK(prReal && fread(acRealDigest, 1, UPDATE_DIGEST_HEX, prReal) == UPDATE_DIGEST_HEX);
        fclose(prReal);
    }
    fuzz_write_file("/tmp/update.tar.sha256", pucData, uiSize);
    char acGot[UPDATE_DIGEST_HEX + 1];
    // The 'x' fill makes the strlen check catch a digest written without a terminating zero.
    memset(acGot, 'x', sizeof acGot);
    int iRead = update_beside_digest("/tmp/update.tar", acGot);
    FUZZ_CHECK(iRead == 1 || iRead == -1);
    // Only when a digest was read (1) is there anything further to check.
    if (iRead != 1)
        return 0;
    FUZZ_CHECK(strlen(acGot) == UPDATE_DIGEST_HEX && strspn(acGot, "0123456789abcdef") == UPDATE_DIGEST_HEX);
    // The digest read must be the input's first UPDATE_DIGEST_HEX characters, ignoring case.
    FUZZ_CHECK(strncasecmp((const char*)pucData, acGot, UPDATE_DIGEST_HEX) == 0);
    int iCheck = update_digest_check("/tmp/update.tar", acGot);
    // The check succeeds exactly when the digest read matches the one computed for the archive.
    FUZZ_CHECK(iCheck == (strcmp(acGot, acRealDigest) == 0 ? 0 : -1));
    return 0;
}
