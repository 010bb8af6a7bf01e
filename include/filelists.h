#ifndef FILELISTS_H
#define FILELISTS_H

#include <string>
#include <vector>

#include "linkedlist.h"

// The date filter of the recordings browser; 255 means any. Only day, month,
// year and the recycle-bin flag select rows.
typedef struct {
    unsigned char cDay;
    unsigned char cMonth;
    unsigned char cYear;        // two digits, 20YY
    unsigned char cHour;
    unsigned char cMin;
    unsigned char cSec;
    unsigned char ucRecycleBin; // non-zero: list the recycle bin
} tSearchInfo;

#define SEARCH_ANY 255

// Number of the next browser entry's "%02d-" prefix; 0: no prefixes.
extern int iCount;

// Every loader empties menu_browser, adds one entry per recording, puts the
// cursor on the first entry and returns the number of entries.
// Rows of "SELECT * from zq80_recordings " + pcCondition, numbered from 01.
int filelist_load_masked(const char* pcPath, const char* pcCondition, tMenuHandler pfDelete);
// The recycle bin, the rows of a date, or the 50 newest; no numbers.
int filelist_load_quoted(const char* pcPath, tSearchInfo rInfo, tMenuHandler pfDelete);
// Every row, newest first; the numbering goes on from the last load.
int load_masked_filelist(const char* pcPath, tMenuHandler pfDelete);
int load_filelist(const char* pcPath);
// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

// The text shown for a recording's file name (DDMMYYhhmmss...): its local
// start time as "%a %d %b %Y %H:%M:%S", then ".mp3" or ".wav".
std::string fl_translate(const char* pcName);
// The text shown for a catalogue path: fl_translate of the file name after
// the recycle bin or the recordings folder.
std::string fl_shown_name(const char* pcPath);
// The names in order, each that repeats an earlier one (letter case aside,
// as on a FAT stick) with " (2)", " (3)" ... before its extension.
std::vector<std::string> fl_unique_names(const std::vector<std::string>& vsNames);
// 1 when the path itself (a link is not followed) is a directory.
int check_dir(const char* pcPath);

#endif
