// The file information step, and a recording's length as it measures it.
#ifndef FILEINFO_H
#define FILEINFO_H

#include <string>

// Shows a file's information page; after a recording (insert_in_db 1) it
// completes the recording's catalogue row or discards a too short one.
void show_file_info(std::string file, int insert_in_db);
// A recording's length in whole seconds as its page measures it; -1 when the
// file cannot be read or its length found.
int recording_seconds(const std::string& file);
// Length (-1 when not found), bit rate in bit/s and stereo flag as the page
// measures them, and the marks its final tag lists (0 without one); -1 when
// the file cannot be read.
int recording_measure(const std::string& file, int* piSeconds, int* piBitrate, int* piStereo, int* piMarks = nullptr);
// 1 when the last information page shown was of this file and said that it
// cannot be read; a play from that page does not say it again.
int file_info_told_unread(const std::string& file);

#endif
