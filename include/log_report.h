// Log lines: a failing system call's report and escaped outside text.
#ifndef ZQ80_LOG_REPORT_H
#define ZQ80_LOG_REPORT_H

#include <stddef.h>

#include <string>

// Text from the files for a log line: control characters and the backslash
// become escapes (\n, \x1b, \\), so that a value cannot start a line of its
// own. Cut to fit pcOut; returns the length written.
size_t logEscapeText(char *pcOut, size_t iSize, const char *pcText);
// The same, whole: for a name or path in a log line.
std::string logEscaped(const char *pcText);

// A failing system call: "ERR: pcName <error text>" to syslog, then perror
// of pcPerror (none when null), both with the call's errno, which the caller
// still has afterwards.
void logCallFailed(const char *pcName, const char *pcPerror);

#endif
