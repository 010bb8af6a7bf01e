// cdrecord's table of contents, as /tmp/toc.txt holds it, and the disc sizes
// read from it.
#include <string.h>

#include "fuzz.h"
#include "write_cd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    FILE* prFile = fmemopen((void*)pucData, uiSize, "r");
    if (prFile == nullptr)
        return 0;
    memset(&rCDInfo, 0xA5, sizeof rCDInfo);
    FUZZ_CHECK(cd_parse_toc(prFile, &rCDInfo) == 0);
    fclose(prFile);
    FUZZ_CHECK(rCDInfo.uiType <= 2);
    FUZZ_CHECK(cd_capacity_mb() == (uint32_t)((uint64_t)rCDInfo.uiLeadOut * 2048 >> 20));
    FUZZ_CHECK(cd_free_mb() <= cd_capacity_mb());
    // Without a lead-out line nothing was read from the disc.
    if (memmem(pucData, uiSize, "lead out", 8) == nullptr)
        FUZZ_CHECK(rCDInfo.uiLeadOut == 0);
    return 0;
}
