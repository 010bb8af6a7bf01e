#include "access.h"

void crypto_failure(const char*, const char*, int (*)(void*)) {}
