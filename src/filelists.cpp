#include "filelists.h"

int load_cd() { return 0; }

int load_filelist(const char*) { return 0; }
int check_dir(const char*) { return 1; }
