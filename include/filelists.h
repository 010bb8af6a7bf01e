#ifndef FILELISTS_H
#define FILELISTS_H

#include <string>

// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

// The text shown for a recording's file name (DDMMYYhhmmss...): its local
// start time as "%a %d %b %Y %H:%M:%S", then ".mp3" or ".wav".
std::string fl_translate(const char* pcName);

#endif
