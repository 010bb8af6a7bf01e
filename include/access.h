// The menu password check and the crypto-card problem page.
#ifndef ACCESS_H
#define ACCESS_H

#include <stddef.h>

// The stored form of a menu password: its MD5 digest as 32 lower-case hex
// digits and a terminator (uiSize at least 33). 0, or -1 when it cannot be made.
int password_digest(const char* pcText, char* pcHex, size_t uiSize);

// The crypto-card problem page; soft key 1 runs retry.
void crypto_failure(const char* pcLine1, const char* pcLine2, int (*retry)(void*));
// Asks for the menu password: 1 when it matches, 0 otherwise or on CANCEL.
int security_password_check(void* pArg);

#endif
