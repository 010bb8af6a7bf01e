/*
 * Shared helpers of the fuzz targets: writing and reading whole files, one-time board setup, and
 * the check that an output name is its input name or that name numbered. fuzz_board_once acts only
 * on its first call, so the bDatabases given then decides for the whole process.
 */
#include "fuzz.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern int dsp_fd;

void fuzz_write_file(const char* pcPath, const uint8_t* pucData, size_t uiSize)
{
    // O_TRUNC replaces any earlier content, so the file holds exactly these bytes.
    int iFd = open(pcPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FUZZ_CHECK(iFd >= 0);
    // A partial write carries on from where it stopped; a write of zero or fewer bytes aborts
    // through FUZZ_CHECK.
    while (uiSize > 0) {
        ssize_t n = write(iFd, pucData, uiSize);
        FUZZ_CHECK(n > 0);
        pucData += n;
        uiSize -= (size_t)n;
    }
    close(iFd);
}

std::string fuzz_read_file(const char* pcPath)
{
    std::ifstream rIn(pcPath, std::ios::binary);
    // A missing file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(rIn)), std::istreambuf_iterator<char>());
}

void fuzz_board_once(bool bDatabases)
{
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    // Playback as fast as the program writes it; the device is opened after.
    std::ofstream("/.hostboard/board/config", std::ios::app) << "dsp_realtime=0\n";
    // The device is opened here only if nothing opened it earlier.
    if (dsp_fd < 0)
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
    if (bDatabases) {
        // In memory: every setting a target stores is a commit, and a commit's
        // sync on a busy disk would take most of a run's time.
        FUZZ_CHECK(mount("fuzz_db", "/var/sqlite_db", "tmpfs", 0, "size=32m") == 0);
        FUZZ_CHECK(system("/root/main_program/db_create >/dev/null 2>&1") == 0);
    }
}

bool fuzz_numbered_from(const std::string& sOut, const std::string& sName)
{
    if (sOut == sName)
        return true;
    size_t uiDot = sName.rfind('.');
    // The extension starts at the last dot; a name without a dot or starting with one, like ".a",
    // is treated as having no extension.
    if (uiDot == std::string::npos || uiDot == 0)
        uiDot = sName.size();
    std::string sHead = sName.substr(0, uiDot), sTail = sName.substr(uiDot);
    if (sOut.size() < sHead.size() + sTail.size() + 4 || sOut.compare(0, sHead.size(), sHead) != 0 ||
        sOut.compare(sOut.size() - sTail.size(), sTail.size(), sTail) != 0)
        return false;
    std::string sMid = sOut.substr(sHead.size(), sOut.size() - sHead.size() - sTail.size());
    // The part between head and extension must be " (" followed by digits without a leading zero
    // and then ")".
    if (sMid.size() < 4 || sMid.compare(0, 2, " (") != 0 || sMid.back() != ')' || sMid[2] == '0' ||
        strspn(sMid.c_str() + 2, "0123456789") != sMid.size() - 3)
        return false;
    // Numbering starts at 2: "a (2).mp3" and "a (10).mp3" pass for "a.mp3", but "a (1).mp3" fails.
    return sMid.size() > 4 || sMid[2] >= '2';
}
