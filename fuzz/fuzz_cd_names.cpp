// The names a data CD's files get: the CD queue's entries (catalogue paths
// of any bytes, files or none) linked into the queue folder by their shown
// names, beside the files an earlier session left on the disc; and the
// disc's own names as the CD browser lists them.
//
// Input: a byte choosing how many of the names are entries (1 to 6) and a
// byte saying which of those have a file; then names separated by a zero
// byte. The entries are paths under the recordings; the names after them
// are files on the disc, each holding the bytes of the entry of its bit in
// the next byte, or its own name.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "filelists.h"
#include "fuzz.h"
#include "linkedlist.h"
#include "menu_declarations.h"
#include "paths.h"
#include "write_cd.h"

namespace {

constexpr size_t kMaxEntries = 6;
constexpr size_t kMaxNames = 12;
const char* const kDisc = "/.hostboard/board/disc/";
// A file outside the recordings that an entry's path may lead to.
const char* const kOutside = "/tmp/fuzz_cd_outside.mp3";

bool same(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool plain_name(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.size() <= NAME_MAX;
}

std::vector<std::string> names_in(const char* pcDir)
{
    std::vector<std::string> vs;
    FUZZ_CHECK(fl_folder_names(pcDir, vs) == 0);
    return vs;
}

void empty_folder(const char* pcDir)
{
    for (const std::string& s : names_in(pcDir)) {
        std::string sPath = pcDir + s;
        struct stat rSt;
        if (lstat(sPath.c_str(), &rSt) == 0 && !S_ISDIR(rSt.st_mode))
            unlink(sPath.c_str());
    }
}

// The file a path leads to, links followed; false when there is none.
bool file_id(const std::string& sPath, struct stat* prSt)
{
    return stat(sPath.c_str(), prSt) == 0 && S_ISREG(prSt->st_mode);
}

// The shown name the queue gives an entry: its name in the recordings as
// the browser shows it, one name inside the folder.
std::string shown_in_queue(const std::string& sPath)
{
    std::string s = fl_shown_name(sPath.c_str());
    std::replace(s.begin(), s.end(), '/', '_');
    return s;
}

void once()
{
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    fuzz_write_file(kOutside, (const uint8_t*)"outside", 7);
    mkdir(kDisc, 0755);
    mkdir(RECORDINGS_TMP_FOLDER, 0755);
    mkdir(CD_QUEUE_FOLDER, 0755);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    once();
    FuzzInput rIn{pucData, uiSize};
    size_t uiEntries = 1 + rIn.byte() % kMaxEntries;
    uint8_t ucWithFile = rIn.byte(), ucSameBytes = rIn.byte();
    std::vector<std::string> vNames;
    std::string sAll((const char*)rIn.pucData, rIn.uiSize);
    for (size_t uiFrom = 0; uiFrom <= sAll.size() && vNames.size() < kMaxNames;) {
        size_t uiEnd = std::min(sAll.find('\0', uiFrom), sAll.size());
        vNames.push_back(sAll.substr(uiFrom, uiEnd - uiFrom));
        uiFrom = uiEnd + 1;
    }
    uiEntries = std::min(uiEntries, vNames.size());

    for (const char* pcDir : {RECORDINGS_DIR, kDisc, CD_QUEUE_DIR})
        empty_folder(pcDir);
    linkedlist rQueue;
    std::vector<std::string> vPaths;
    for (size_t i = 0; i < uiEntries; i++) {
        std::string sPath = RECORDINGS_DIR + vNames[i];
        if ((ucWithFile >> i & 1) && plain_name(vNames[i]))
            fuzz_write_file(sPath.c_str(), (const uint8_t*)sPath.data(), sPath.size());
        vPaths.push_back(sPath);
        rQueue.add("entry", nullptr, nullptr, nullptr, sPath.c_str(), (void*)(intptr_t)i);
    }
    std::vector<std::string> vOnDisc;
    for (size_t i = uiEntries; i < vNames.size(); i++) {
        const std::string& s = vNames[i];
        if (!plain_name(s) || std::find(vOnDisc.begin(), vOnDisc.end(), s) != vOnDisc.end())
            continue;
        const std::string& sBytes = (ucSameBytes >> (i % 8) & 1) ? vPaths[i % uiEntries] : s;
        fuzz_write_file((kDisc + s).c_str(), (const uint8_t*)sBytes.data(), sBytes.size());
        vOnDisc.push_back(s);
    }

    // A further session: the queue named against what the disc holds.
    FUZZ_CHECK(mount(CD_NODE, CD_MOUNT_FOLDER, "iso9660", MS_RDONLY, nullptr) == 0);
    std::vector<std::string> vQueued;
    int iFilled = cd_fill_queue(&rQueue, vQueued, CD_MOUNT_DIR);
    FUZZ_CHECK(iFilled == 0 || iFilled == -1);
    if (iFilled == 0) {
        FUZZ_CHECK(vQueued.size() == uiEntries);
        FUZZ_CHECK(names_in(CD_QUEUE_DIR).size() == uiEntries);
        for (size_t i = 0; i < uiEntries; i++) {
            const std::string& sName = vQueued[i];
            FUZZ_CHECK(plain_name(sName));
            for (size_t j = 0; j < i; j++)
                FUZZ_CHECK(!same(sName, vQueued[j]));
            // Only a file of the recordings reaches the disc, as itself.
            struct stat rLinked, rEntry;
            std::string sLink = CD_QUEUE_DIR + sName;
            FUZZ_CHECK(file_id(sLink, &rLinked) && file_id(vPaths[i], &rEntry));
            FUZZ_CHECK(rLinked.st_ino == rEntry.st_ino && rLinked.st_dev == rEntry.st_dev);
            char* pcReal = realpath(sLink.c_str(), nullptr);
            FUZZ_CHECK(pcReal != nullptr && strncmp(pcReal, RECORDINGS_DIR, strlen(RECORDINGS_DIR)) == 0);
            free(pcReal);
            // Its shown name, or that numbered; or a name the disc has
            // already, for a file of the same bytes alone.
            bool bOnDisc = false;
            for (const std::string& sThere : vOnDisc)
                if (same(sName, sThere)) {
                    FUZZ_CHECK(sName == sThere);
                    FUZZ_CHECK(fl_same_file(vPaths[i].c_str(), (CD_MOUNT_DIR + sThere).c_str()) == 1);
                    bOnDisc = true;
                }
            FUZZ_CHECK(bOnDisc || fuzz_numbered_from(sName, shown_in_queue(vPaths[i])));
        }
        // A re-burn names the queue as the burn did.
        std::vector<std::string> vAgain;
        FUZZ_CHECK(cd_queue_names(&rQueue, vAgain, CD_MOUNT_DIR) == 0);
        FUZZ_CHECK(vAgain == vQueued);
    }
    FUZZ_CHECK(umount(CD_MOUNT_FOLDER) == 0);

    // The next burn, of the entries but the first: the folder holds its
    // links alone, whatever the last one left.
    linkedlist rNext;
    for (size_t i = 1; i < uiEntries; i++)
        rNext.add("entry", nullptr, nullptr, nullptr, vPaths[i].c_str(), (void*)(intptr_t)i);
    std::vector<std::string> vNext;
    if (cd_fill_queue(&rNext, vNext) == 0) {
        std::vector<std::string> vIn = names_in(CD_QUEUE_DIR);
        std::sort(vIn.begin(), vIn.end());
        std::sort(vNext.begin(), vNext.end());
        FUZZ_CHECK(vIn == vNext);
    }

    // The CD browser: the disc's playable files, shown printable, by their paths.
    int iListed = load_cd();
    std::set<std::string> sPlayable;
    for (const std::string& s : vOnDisc)
        if (fl_known_extension(s.c_str()) || fl_file_kind(s.c_str()) == FILE_KIND_CDA)
            sPlayable.insert(s);
    FUZZ_CHECK(iListed == (int)sPlayable.size());
    int i = 0;
    for (tNode* prNode = menu_browser.start; prNode != nullptr && i < iListed; prNode = prNode->next, i++) {
        FUZZ_CHECK(prNode->path != nullptr && strncmp(prNode->path, CD_MOUNT_DIR, strlen(CD_MOUNT_DIR)) == 0);
        std::string sName = prNode->path + strlen(CD_MOUNT_DIR);
        FUZZ_CHECK(sPlayable.count(sName) == 1);
        FUZZ_CHECK(prNode->name != nullptr && fl_printable(sName.c_str()) == prNode->name);
    }
    menu_browser.clear();
    return 0;
}
