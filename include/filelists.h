// The recordings browser's loaders, and the names it shows recordings and copies by.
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
    unsigned char cYear;  // two digits, 20YY
    unsigned char cHour;
    unsigned char cMin;
    unsigned char cSec;
    unsigned char ucRecycleBin;  // non-zero: list the recycle bin
} tSearchInfo;

#define SEARCH_ANY 255

// Number of the next browser entry's "%02d-" prefix; 0: no prefixes.
extern int iNextEntryNumber;

// Every loader empties menu_browser, adds one entry per recording, puts the
// cursor on the first entry and returns the number of entries.
// Rows of "SELECT * from zq80_recordings " + pcCondition, numbered from 01,
// every one of them, whatever its file name (the queues).
int filelist_load_masked(const char* pcPath, const char* pcCondition, tMenuHandler pfDelete);
// The recycle bin, the rows of a date, or the 50 newest; no numbers.
int filelist_load_quoted(const char* pcPath, tSearchInfo rInfo, tMenuHandler pfDelete);
// Every row, newest first; the numbering goes on from the last load.
int load_masked_filelist(const char* pcPath, tMenuHandler pfDelete);
int load_filelist(const char* pcPath);
// Lists the playable files of a data CD in the browser; returns their count.
int load_cd();

// What a file is, judged by the last extension of its name alone, letter
// case aside: "x.mp3.wav" is a WAV file. A dot that begins the name (or
// none) gives no extension.
enum tFileKind { FILE_KIND_OTHER = 0, FILE_KIND_MP3, FILE_KIND_MP2, FILE_KIND_WAV, FILE_KIND_CDA };
tFileKind fl_file_kind(const char* pcName);
// The extension of a kind in lower case, "" for FILE_KIND_OTHER.
const char* fl_kind_extension(tFileKind eKind);

// A name as the LCD shows it and a stick or a disc takes it: each control
// character (a line break, the LCD's own control bytes) becomes '_'.
std::string fl_printable(const char* pcName);
// The text shown for a recording's file name (DDMMYYhhmmss...): its local
// start time as "%a %d %b %Y %H:%M:%S", then ".mp3" or ".wav" by its kind;
// a name without those twelve digits is shown as it stands, made printable.
std::string fl_translate(const char* pcName);
// The text shown for a catalogue path: fl_translate of the file name after
// the recycle bin or the recordings folder.
std::string fl_shown_name(const char* pcPath);
// The names in order, each that repeats an earlier one or one of vsTaken
// (letter case aside, as on a FAT stick) with " (2)", " (3)" ... before its
// extension.
std::vector<std::string> fl_unique_names(const std::vector<std::string>& vsNames,
                                         const std::vector<std::string>& vsTaken = {});
// Whether a path names a recording: an mp3 or a wav file by its kind.
bool fl_known_extension(const char* pcName);
// The names in a folder, without "." and ".."; -1 when it cannot be read.
int fl_folder_names(const char* pcDir, std::vector<std::string>& rvsNames);
// sName, or the first " (n)" of it, that is none of vsChosen and names no
// file of vsThere in pcFolder (letter case aside) other than one holding the
// bytes of pcPath: that file's name then, with *pbThere (when given) true.
std::string fl_free_name(const std::string& sName, const char* pcPath, const std::vector<std::string>& vsChosen,
                         const char* pcFolder, const std::vector<std::string>& vsThere, bool* pbThere);
// 1 when both are regular files of the same bytes.
int fl_same_file(const char* pcOne, const char* pcOther);
// 1 when the path itself (a link is not followed) is a directory.
int check_dir(const char* pcPath);

#endif
