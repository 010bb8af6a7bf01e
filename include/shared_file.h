// Files other programs share, opened and made without being held by them.
#ifndef SHARED_FILE_H
#define SHARED_FILE_H

#include <stdio.h>

#include <string>

// Files that other programs can put in place (/tmp, /recordings, sticks,
// discs): opened for reading without waiting, and only as a regular file,
// with links refused too when bNoFollow. The descriptor (blocking again), or
// -1 with errno, EINVAL for something that is no regular file; bReport logs
// an "ERR: " line for anything but a missing file (0 in a signal handler).
int shared_file_open(const char* pcPath, int bNoFollow, int bReport);
// The same as a stdio stream for reading, reported.
FILE* shared_file_fopen(const char* pcPath, int bNoFollow);
// Makes way for a shell command's output file: what stands there and is no
// regular file is removed. 0, or -1 when something stays in the way.
int shared_file_clear(const char* pcPath, int bReport);
// A file written for other programs (/tmp), created or emptied, never
// through a link and without waiting: what stands there and is no regular
// file is removed first. The descriptor, or -1 (reported).
int shared_file_create(const char* pcPath);

// A file to export: a regular file, no link itself, whose real path lies
// inside pcFolder (the recordings, or the disc's folder). Opened as
// shared_file_open does; the descriptor, with the real path in rsReal, or
// -1 with errno: EPERM for a link or a file elsewhere, EINVAL for what is no
// regular file. A refusal is logged with the path.
int export_file_open(const char* pcPath, const char* pcFolder, std::string& rsReal);

#endif
