// The names recordings are shown and exported by, from any path a
// catalogue row, a stick or a disc brings: the kind, the shown name of a
// path in the recordings or the bin, the stick's FAT names, the " (n)"
// that keeps an export's names apart, and the free name beside the files
// already on the stick or disc.
//
// Input: names separated by a zero byte; the first is also a catalogue
// path, the rest are on the stick (a file each, in a folder of its own).
#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filelists.h"
#include "fuzz.h"
#include "paths.h"
#include "write_usb.h"

namespace {

const char* const kThere = "/tmp/fuzz_names/";
constexpr size_t kMaxNames = 8;

bool same(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

void empty_there()
{
    mkdir(kThere, 0755);
    if (DIR* prDir = opendir(kThere)) {
        while (struct dirent* prEntry = readdir(prDir))
            if (strcmp(prEntry->d_name, ".") != 0 && strcmp(prEntry->d_name, "..") != 0)
                unlink((std::string(kThere) + prEntry->d_name).c_str());
        closedir(prDir);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    std::vector<std::string> vNames;
    std::string sAll((const char*)pucData, uiSize);
    for (size_t uiFrom = 0; uiFrom <= sAll.size() && vNames.size() < kMaxNames;) {
        size_t uiEnd = sAll.find('\0', uiFrom);
        if (uiEnd == std::string::npos)
            uiEnd = sAll.size();
        vNames.push_back(sAll.substr(uiFrom, uiEnd - uiFrom));
        uiFrom = uiEnd + 1;
    }

    // The kind comes from the last extension alone; a recording is an mp3 or a wav.
    for (const std::string& s : vNames) {
        tFileKind eKind = fl_file_kind(s.c_str());
        FUZZ_CHECK(fl_known_extension(s.c_str()) == (eKind == FILE_KIND_MP3 || eKind == FILE_KIND_WAV));
        size_t uiSlash = s.rfind('/'), uiDot = s.rfind('.');
        size_t uiBase = uiSlash == std::string::npos ? 0 : uiSlash + 1;
        if (eKind != FILE_KIND_OTHER)
            FUZZ_CHECK(uiDot != std::string::npos && uiDot > uiBase &&
                       same(s.substr(uiDot + 1), fl_kind_extension(eKind)));
        // what a stick takes: no ':' past the first character
        std::string sFat = translate_for_fat(s);
        FUZZ_CHECK(sFat.size() == s.size());
        FUZZ_CHECK(sFat.find(':', 1) == std::string::npos);
    }

    // The shown name of a path in the recordings and in the bin.
    const std::string& sFirst = vNames[0];
    for (const char* pcDir : {RECORDINGS_DIR, RECYCLE_DIR}) {
        std::string sPath = pcDir + sFirst;
        std::string sShown = fl_shown_name(sPath.c_str());
        bool bPlain =
            std::all_of(sFirst.begin(), sFirst.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '/'; });
        if (bPlain && strspn(sFirst.c_str(), "0123456789") < 12)
            FUZZ_CHECK(sShown == sFirst);
    }

    // An export's names: each kept apart from the earlier ones and the taken.
    std::vector<std::string> vTaken(vNames.begin() + long(vNames.size() / 2), vNames.end());
    std::vector<std::string> vOut = fl_unique_names(vNames, vTaken);
    FUZZ_CHECK(vOut.size() == vNames.size());
    for (size_t i = 0; i < vOut.size(); i++) {
        FUZZ_CHECK(fuzz_numbered_from(vOut[i], vNames[i]));
        for (size_t j = 0; j < i; j++)
            FUZZ_CHECK(!same(vOut[i], vOut[j]));
        for (const std::string& sTaken : vTaken)
            FUZZ_CHECK(!same(vOut[i], sTaken));
    }

    // The free name beside files already there; a file of the same bytes is that file.
    empty_there();
    std::vector<std::string> vThere;
    for (size_t i = 1; i < vNames.size(); i++) {
        const std::string& s = vNames[i];
        if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos || s.size() > 200)
            continue;
        fuzz_write_file((kThere + s).c_str(), (const uint8_t*)s.data(), s.size());
        vThere.push_back(s);
    }
    const char* pcSource = "/tmp/fuzz_names_source";
    fuzz_write_file(pcSource, (const uint8_t*)sFirst.data(), sFirst.size());
    bool bThere = false;
    std::string sFree = fl_free_name(sFirst, pcSource, {}, kThere, vThere, &bThere);
    FUZZ_CHECK(fuzz_numbered_from(sFree, sFirst) || bThere);
    if (bThere) {
        FUZZ_CHECK(std::find(vThere.begin(), vThere.end(), sFree) != vThere.end());
        FUZZ_CHECK(fl_same_file(pcSource, (kThere + sFree).c_str()) == 1);
    } else {
        for (const std::string& s : vThere)
            FUZZ_CHECK(!same(s, sFree));
    }
    return 0;
}
