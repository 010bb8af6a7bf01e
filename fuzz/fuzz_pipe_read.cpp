// A CD tool's output (cdrecord, mkisofs, sox) through doPipeRead and its
// progress callback, with the buffer each caller gives.
#include <string.h>

#include <string>

#include "framebuffer.h"
#include "fuzz.h"
#include "lcd_decode.h"
#include "write_cd.h"

namespace {

struct Tool {
    tPipeCallBack pfCallBack;
    int iBufLen;
    const char* pcRow;  // what row 2 shows, when anything
};

const Tool arTools[] = {
    {cdCallBackBurnAudio, 40, nullptr},
    {cdCallBackMkIsoFs, 60, nullptr},
    {cdCallBackSox, 80, "CONVERTING : "},
};

struct Run {
    const Tool* prTool;
    intptr_t iArg;
};

int checked(void* pvRun, char* pcBuffer)
{
    Run* prRun = static_cast<Run*>(pvRun);
    size_t uiLen = strnlen(pcBuffer, prRun->prTool->iBufLen);
    FUZZ_CHECK(uiLen < (size_t)prRun->prTool->iBufLen);
    std::string sGiven(pcBuffer, uiLen);
    int iKept = prRun->prTool->pfCallBack((void*)prRun->iArg, pcBuffer);
    // What it keeps is the end of what it was given, at the buffer's start.
    FUZZ_CHECK(iKept >= 0 && (size_t)iKept <= uiLen);
    FUZZ_CHECK(iKept <= prRun->prTool->iBufLen - 2);
    if (iKept > 0)
        FUZZ_CHECK(sGiven.compare(uiLen - iKept, iKept, pcBuffer, iKept) == 0);
    std::string sRow = lcd::decode(std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE))[2];
    sRow.erase(0, sRow.find_first_not_of(' '));
    if (prRun->prTool->pcRow != nullptr && !sRow.empty()) {
        FUZZ_CHECK(sRow.rfind(prRun->prTool->pcRow, 0) == 0);
        size_t uiAt = strlen(prRun->prTool->pcRow);
        FUZZ_CHECK(sRow.size() >= uiAt + 3 &&
                   sRow.substr(uiAt, 3).find_first_not_of("0123456789") == std::string::npos);
    }
    return iKept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    FuzzInput rIn{pucData, uiSize};
    uint8_t ucSelect = rIn.byte();
    Run rRun{&arTools[ucSelect % 3], (intptr_t)(ucSelect / 3 % 8) * 60};
    fuzz_write_file("/tmp/tool.out", rIn.pucData, rIn.uiSize);
    fast_text_cls();
    char acCommand[160] = "cat /tmp/tool.out";
    FUZZ_CHECK(doPipeRead(acCommand, checked, &rRun, acCommand, rRun.prTool->iBufLen, 0) == 0);
    return 0;
}
