// Texts put into a shell command line, each as one argument.
#ifndef SHELL_QUOTE_H
#define SHELL_QUOTE_H

#include <stddef.h>

#include <string>

// Text for a shell command line as one single-quoted argument, a quote
// inside written '\''. 0, or -1 with pcOut empty when the quoted text and
// its NUL do not fit uiSize bytes; a command must not run with it then.
int shell_quote(char* pcOut, size_t uiSize, const char* pcText);
// The same into *psOut, sized to fit (empty on -1).
int shell_quote(std::string* psOut, const char* pcText);
// The bytes shell_quote needs at most for a text of n characters.
#define SHELL_QUOTED(n) (4 * (n) + 3)

#endif
