#ifndef ACCESS_H
#define ACCESS_H

// The crypto-card problem page; soft key 1 runs retry.
void crypto_failure(const char* pcLine1, const char* pcLine2, int (*retry)(void*));
// Asks for the menu password: 1 when it matches, 0 otherwise or on CANCEL.
int security_password_check(void* pArg);

#endif
