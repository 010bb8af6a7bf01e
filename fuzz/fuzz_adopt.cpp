// Start-up's adoption of files another program left in the recordings
// folder: any names (a start time or none, extensions in any case, dots,
// blanks), any bytes, beside rows the catalogue already has.
//
// Input: up to four files, each a name byte count, the name, a content
// byte count and the content; a byte then says which of them already have
// a row, the next which are given one in the recycle bin instead.
#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "fuzz.h"
#include "paths.h"
#include "record.h"
#include "sqlite.h"

namespace {

constexpr int kFiles = 4;

std::string take(FuzzInput& rIn, size_t uiMost)
{
    size_t uiLen = std::min<size_t>({(size_t)rIn.byte(), rIn.uiSize, uiMost});
    std::string s((const char*)rIn.pucData, uiLen);
    rIn.pucData += uiLen;
    rIn.uiSize -= uiLen;
    return s;
}

void empty_folder(const char* pcDir)
{
    DIR* prDir = opendir(pcDir);
    if (prDir == nullptr)
        return;
    while (struct dirent* prEntry = readdir(prDir)) {
        std::string sPath = pcDir + std::string(prEntry->d_name);
        struct stat rSt;
        if (lstat(sPath.c_str(), &rSt) == 0 && S_ISREG(rSt.st_mode))
            unlink(sPath.c_str());
    }
    closedir(prDir);
}

void sql(const std::string& sStatement)
{
    sqlite3* pDb = nullptr;
    FUZZ_CHECK(sqlite3_open(SQL_RECORDINGS_DB, &pDb) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(pDb, sStatement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(pDb);
}

std::vector<std::string> rows()
{
    std::vector<std::string> v;
    FUZZ_CHECK(sqlite_get_recording_paths(&v) == 0);
    return v;
}

// A recording's kind by its last extension, in any case.
bool recording_name(const std::string& sName)
{
    size_t uiDot = sName.rfind('.');
    if (uiDot == 0 || uiDot == std::string::npos)
        return false;
    const char* pcExt = sName.c_str() + uiDot + 1;
    return strcasecmp(pcExt, "wav") == 0 || strcasecmp(pcExt, "mp3") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    empty_folder(RECORDINGS_DIR);
    empty_folder(RECYCLE_DIR);
    sql("DELETE FROM zq80_recordings;");
    FuzzInput rIn{pucData, uiSize};
    std::vector<std::string> vNames;
    for (int i = 0; i < kFiles && rIn.uiSize > 0; i++) {
        std::string sName = take(rIn, 200);
        std::string sContent = take(rIn, 255);
        // what a folder can hold: no slash, no zero byte, not . or ..
        for (char& c : sName)
            if (c == '/' || c == '\0')
                c = '_';
        if (sName.empty() || sName == "." || sName == ".." ||
            std::find(vNames.begin(), vNames.end(), sName) != vNames.end())
            continue;
        std::string sPath = RECORDINGS_DIR + sName;
        fuzz_write_file(sPath.c_str(), (const uint8_t*)sContent.data(), sContent.size());
        vNames.push_back(sName);
    }
    uint8_t ucKnown = rIn.byte(), ucBin = rIn.byte();
    std::set<std::string> sKnown;
    for (size_t i = 0; i < vNames.size(); i++) {
        std::string sPath = RECORDINGS_DIR + vNames[i];
        if (ucBin & (1u << i))
            sPath = RECYCLE_DIR + vNames[i];
        else if (!(ucKnown & (1u << i)))
            continue;
        char* pcSql = sqlite3_mprintf("INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('%q', 1);",
                                      sPath.c_str());
        sql(pcSql);
        sqlite3_free(pcSql);
        sKnown.insert(sPath);
    }
    size_t uiBefore = rows().size();

    adopt_recordings();

    std::vector<std::string> vAfter = rows();
    std::multiset<std::string> sAfter(vAfter.begin(), vAfter.end());
    // Only paths of the recordings folder are added, each once.
    FUZZ_CHECK(vAfter.size() >= uiBefore);
    for (const std::string& s : sAfter) {
        FUZZ_CHECK(sAfter.count(s) == 1);
        FUZZ_CHECK(sKnown.count(s) == 1 || s.compare(0, strlen(RECORDINGS_DIR), RECORDINGS_DIR) == 0);
    }
    // Every recording found gets a row, where it lies or in the bin its row names.
    for (size_t i = 0; i < vNames.size(); i++) {
        if (!recording_name(vNames[i]))
            continue;
        std::string sHere = RECORDINGS_DIR + vNames[i], sBin = RECYCLE_DIR + vNames[i];
        FUZZ_CHECK(sAfter.count(sHere) == 1 || sAfter.count(sBin) == 1);
    }
    return 0;
}
