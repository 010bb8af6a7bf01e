// Reading files that other programs write: the shared folders, sticks, discs.
#include "shared_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "log_report.h"

// A FIFO there would hold the whole program up at a blocking open; a folder
// or a device is nothing to read either.
int shared_file_open(const char* pcPath, int bNoFollow, int bReport)
{
    int iFd = open(pcPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (bNoFollow ? O_NOFOLLOW : 0));
    int iErr = errno;
    if (iFd >= 0) {
        struct stat rSt;
        int iFlags = -1;
        if (fstat(iFd, &rSt) != 0)
            iErr = errno;
        else if (!S_ISREG(rSt.st_mode))
            iErr = EINVAL;
        else if ((iFlags = fcntl(iFd, F_GETFL)) < 0 || fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK) < 0)
            iErr = errno;
        else
            return iFd;
        close(iFd);
    } else if (bNoFollow && iErr == ELOOP) {
        iErr = EINVAL;
    }
    if (bReport && iErr == EINVAL) {
        syslog(LOG_ERR, "ERR: %s is not a regular file", logEscaped(pcPath).c_str());
    } else if (bReport && iErr != ENOENT) {
        std::string sName = logEscaped(pcPath);
        errno = iErr;
        logCallFailed(sName.c_str(), pcPath);
    }
    errno = iErr;
    return -1;
}

FILE* shared_file_fopen(const char* pcPath, int bNoFollow)
{
    int iFd = shared_file_open(pcPath, bNoFollow, 1);
    if (iFd < 0)
        return nullptr;
    FILE* prFile = fdopen(iFd, "r");
    if (prFile == nullptr) {
        int iErr = errno;
        syslog(LOG_ERR, "ERR: %s %s", logEscaped(pcPath).c_str(), strerror(iErr));
        close(iFd);
        errno = iErr;
    }
    return prFile;
}

// An open for writing would wait at a FIFO for its reader, and would write
// through a link.
int shared_file_create(const char* pcPath)
{
    if (shared_file_clear(pcPath, 1) != 0)
        return -1;
    int iFd = open(pcPath, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    int iErr = errno;
    if (iFd >= 0) {
        struct stat rSt;
        if (fstat(iFd, &rSt) == 0 && S_ISREG(rSt.st_mode))
            return iFd;
        close(iFd);
        iErr = EINVAL;
    }
    // Something was put in its place since the clear.
    if (iErr == EINVAL || iErr == ELOOP || iErr == ENXIO) {
        syslog(LOG_ERR, "ERR: %s is not a regular file", logEscaped(pcPath).c_str());
    } else {
        std::string sName = logEscaped(pcPath);
        errno = iErr;
        logCallFailed(sName.c_str(), pcPath);
    }
    errno = iErr;
    return -1;
}

// The shell's redirect would wait at a FIFO, and would write through a link.
int shared_file_clear(const char* pcPath, int bReport)
{
    struct stat rSt;
    if (lstat(pcPath, &rSt) != 0 || S_ISREG(rSt.st_mode))
        return 0;
    int iResult = unlink(pcPath);
    int iErr = errno;
    if (bReport && iResult == 0) {
        syslog(LOG_ERR, "ERR: %s was not a regular file, removed", logEscaped(pcPath).c_str());
    } else if (bReport) {
        syslog(LOG_ERR, "ERR: %s is not a regular file and stays: %s", logEscaped(pcPath).c_str(), strerror(iErr));
    }
    return iResult == 0 ? 0 : -1;
}

// Real paths compared, so that neither a link (of the file or of a folder on
// its way) nor ".." leads an export to a file outside its folder.
int export_file_open(const char* pcPath, const char* pcFolder, std::string& rsReal)
{
    rsReal.clear();
    struct stat rLink;
    if (lstat(pcPath, &rLink) == 0 && S_ISLNK(rLink.st_mode)) {
        syslog(LOG_ERR, "ERR: export %s: a link, not taken", logEscaped(pcPath).c_str());
        errno = EPERM;
        return -1;
    }
    int iFd = shared_file_open(pcPath, 1, 1);
    if (iFd < 0)
        return -1;
    char* pcFolderReal = realpath(pcFolder, nullptr);
    char* pcReal = realpath(pcPath, nullptr);
    size_t uiFolder = pcFolderReal != nullptr ? strlen(pcFolderReal) : 0;
    struct stat rOpen, rReal;
    bool bInside = pcFolderReal != nullptr && pcReal != nullptr && strncmp(pcReal, pcFolderReal, uiFolder) == 0 &&
                   pcReal[uiFolder] == '/' && fstat(iFd, &rOpen) == 0 && lstat(pcReal, &rReal) == 0 &&
                   S_ISREG(rReal.st_mode) && rReal.st_dev == rOpen.st_dev && rReal.st_ino == rOpen.st_ino;
    if (bInside)
        rsReal = pcReal;
    free(pcFolderReal);
    free(pcReal);
    if (bInside)
        return iFd;
    close(iFd);
    syslog(LOG_ERR, "ERR: export %s: not a file of %s, not taken", logEscaped(pcPath).c_str(), pcFolder);
    errno = EPERM;
    return -1;
}
