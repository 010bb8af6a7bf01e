#include "access.h"

#include "home.h"

// Until the problem page exists, its first line goes to the info line.
void crypto_failure(const char* pcLine1, const char*, int (*)(void*)) { update_info(0, 20, 20, pcLine1); }
int security_password_check(void*) { return 0; }
