// df's output for the stick, as the USB export reads its free space.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz.h"
#include "write_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    FILE* prFile = fmemopen((void*)pucData, uiSize, "r");
    if (prFile == nullptr)
        return 0;
    unsigned long ulFree = usb_df_free_kib(prFile);
    fclose(prFile);
    if (ulFree == 0)
        return 0;
    // A number the output holds as such, after its first line.
    std::string sText((const char*)pucData, uiSize);
    size_t uiLine = sText.find('\n');
    FUZZ_CHECK(uiLine != std::string::npos);
    FUZZ_CHECK(sText.find(std::to_string(ulFree), uiLine) != std::string::npos);
    return 0;
}
