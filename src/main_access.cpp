#include "access.h"

int security_password_check(void*) { return 0; }
