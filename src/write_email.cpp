#include "write_email.h"

int write_latest_to_email(void*) { return 0; }
