#include "filelists.h"

int load_cd() { return 0; }
std::string fl_translate(const char* pcName) { return pcName != nullptr ? pcName : ""; }
