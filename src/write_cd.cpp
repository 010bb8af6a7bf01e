#include "write_cd.h"

int cdw_write_latest_to_cd(void*) { return 0; }
int cd_info() { return -1; }
int cdw_tools_wrapper(void*) { return 0; }

int cd_write_list(linkedlist*) { return 0; }
