#include "write_cd.h"

#include <stdio.h>

#include "numpad.h"

#define KEY_STOP 'S'

int iPipeReadStatus = -1;

int doPipeRead(char* prFncExec, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer, int iBufLen)
{
    iPipeReadStatus = -1;
    if (prFncExec == nullptr || pcBuffer == nullptr || iBufLen < 2)
        return -1;
    FILE* prPipe = popen(prFncExec, "r");
    if (prPipe == nullptr)
        return -1;

    char* pcWrite = pcBuffer;
    int iRoom = iBufLen;
    int iStopped = 0;
    for (;;) {
        if ((keyboard.getche_modal() & 0xFF) == KEY_STOP) {
            iStopped = 1;
            break;
        }
        // At the end of the output the buffer holds only old text.
        if (fgets(pcWrite, iRoom, prPipe) == nullptr)
            break;
        int iKept = prCallBack != nullptr ? prCallBack(pvArg, pcBuffer) : 0;
        // Keep room for at least one byte and the NUL of the next read.
        if (iKept < 0)
            iKept = 0;
        if (iKept > iBufLen - 2)
            iKept = iBufLen - 2;
        pcWrite = pcBuffer + iKept;
        iRoom = iBufLen - iKept;
    }
    // Waits for the command; after a stop its next write fails.
    iPipeReadStatus = pclose(prPipe);
    keyboard.release_notifications();
    return iStopped ? -2 : 0;
}

int cdw_write_latest_to_cd(void*) { return 0; }
int cd_info() { return -1; }
int cdw_tools_wrapper(void*) { return 0; }
