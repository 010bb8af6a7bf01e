#include "access.h"

void crypto_failure(const char*, const char*, int (*)(void*)) {}
int security_password_check(void*) { return 0; }
