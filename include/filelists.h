#ifndef FILELISTS_H
#define FILELISTS_H

// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

#endif
