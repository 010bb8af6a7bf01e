// Log lines: a failing system call's report and escaped outside text.
#include "log_report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

// One byte of a log line: its escape, or the byte itself.
static const char *log_escape_of(unsigned char uc, char acEscape[5])
{
    if (uc == '\\')
        return "\\\\";
    if (uc == '\n')
        return "\\n";
    if (uc == '\r')
        return "\\r";
    if (uc == '\t')
        return "\\t";
    if (uc < 0x20 || uc == 0x7F) {
        snprintf(acEscape, 5, "\\x%02x", uc);
    } else {
        acEscape[0] = (char)uc;
        acEscape[1] = '\0';
    }
    return acEscape;
}

std::string logEscaped(const char *pcText)
{
    std::string sOut;
    char acEscape[5];

    for (; pcText && *pcText; pcText++)
        sOut += log_escape_of((unsigned char)*pcText, acEscape);
    return sOut;
}

size_t logEscapeText(char *pcOut, size_t iSize, const char *pcText)
{
    size_t iPos = 0;

    if (iSize == 0)
        return 0;
    for (; pcText && *pcText; pcText++) {
        char acEscape[5];
        const char *pcPut = log_escape_of((unsigned char)*pcText, acEscape);
        size_t iLen = strlen(pcPut);
        if (iPos + iLen >= iSize)
            break;  // cut before an escape, never inside one
        memcpy(pcOut + iPos, pcPut, iLen);
        iPos += iLen;
    }
    pcOut[iPos] = '\0';
    return iPos;
}

void logCallFailed(const char *pcName, const char *pcPerror)
{
    int iErr = errno;

    syslog(LOG_ERR, "ERR: %s %s", pcName, strerror(iErr));
    if (pcPerror) {
        errno = iErr;
        perror(pcPerror);
    }
    errno = iErr;
}
