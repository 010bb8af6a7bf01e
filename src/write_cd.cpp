#include "write_cd.h"

int cdw_write_latest_to_cd(void*) { return 0; }
