#include "filelists.h"

int load_cd() { return 0; }
