#include "fileinfo.h"

void show_file_info(std::string, int) {}
