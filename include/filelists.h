#ifndef FILELISTS_H
#define FILELISTS_H

// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

int load_filelist(const char* pcPath);
// 1 when the path itself (a link is not followed) is a directory.
int check_dir(const char* pcPath);

#endif
