// File checks that unit and end-to-end tests share.
#ifndef TESTS_FILES_H
#define TESTS_FILES_H

#include <sys/stat.h>

#include <string>

// Whether anything (file, folder, device node) is at the path.
inline bool exists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

#endif
