// Texts put into a shell command line, each as one argument.
#include "shell_quote.h"

#include <string.h>

#include <vector>

// One single-quoted shell argument; a quote inside becomes '\''.
int shell_quote(char* pcOut, size_t uiSize, const char* pcText)
{
    size_t uiPos = 0;

    if (uiSize < 3) {
        if (uiSize)
            pcOut[0] = '\0';
        return -1;
    }
    pcOut[uiPos++] = '\'';
    for (; *pcText; pcText++) {
        size_t uiChar = *pcText == '\'' ? 4 : 1;
        // Room for this character, the closing quote and the NUL.
        if (uiPos + uiChar + 2 > uiSize) {
            pcOut[0] = '\0';
            return -1;
        }
        if (uiChar == 4)
            memcpy(pcOut + uiPos, "'\\''", 4);
        else
            pcOut[uiPos] = *pcText;
        uiPos += uiChar;
    }
    pcOut[uiPos++] = '\'';
    pcOut[uiPos] = '\0';
    return 0;
}

int shell_quote(std::string* psOut, const char* pcText)
{
    std::vector<char> vcOut(SHELL_QUOTED(strlen(pcText)));
    int iResult = shell_quote(vcOut.data(), vcOut.size(), pcText);
    psOut->assign(iResult == 0 ? vcOut.data() : "");
    return iResult;
}
