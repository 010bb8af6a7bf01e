#include "filelists.h"

int load_cd() { return 0; }
std::string fl_translate(const char* pcName) { return pcName != nullptr ? pcName : ""; }

int load_filelist(const char*) { return 0; }
int check_dir(const char*) { return 1; }
