#ifndef FILELISTS_H
#define FILELISTS_H

// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

#include <string>

// The text shown for a recording's file name.
std::string fl_translate(const char* pcName);
int load_filelist(const char* pcPath);
// 1 when the path itself (a link is not followed) is a directory.
int check_dir(const char* pcPath);

#endif
