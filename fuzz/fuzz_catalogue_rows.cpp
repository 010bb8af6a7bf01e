// Catalogue rows as another program, a damaged disk or an older version may
// have left them (any value of any type in any column), read back by the
// browser's loaders, the queues, the newest-recording lookups and the
// start-up's pass over unfinished rows.
//
// Input: rows, each a byte of which columns it sets, then for each set
// column a type byte and its value (a length byte and that many bytes).
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "filelists.h"
#include "fuzz.h"
#include "list.h"
#include "menu_declarations.h"
#include "paths.h"
#include "sqlite.h"

namespace {

const char* const kColumns[] = {"rec_id",   "rec_filename", "rec_duration", "rec_timestamp", "rec_removed", "rec_marks",
                                "listplay", "listusb",      "listcd",       "rec_bitrate",   "rec_stereo",  "rec_type"};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr int kMaxRows = 24;

void bind_value(sqlite3_stmt* prStmt, int iIndex, FuzzInput& rIn)
{
    uint8_t ucType = rIn.byte();
    size_t uiLen = std::min<size_t>(rIn.byte(), rIn.uiSize);
    std::string sValue((const char*)rIn.pucData, uiLen);
    rIn.pucData += uiLen;
    rIn.uiSize -= uiLen;
    long long llValue = 0;
    for (unsigned char c : sValue)
        llValue = (long long)((unsigned long long)llValue << 8 | c);
    switch (ucType % 5) {
    case 0: sqlite3_bind_null(prStmt, iIndex); break;
    case 1: sqlite3_bind_int64(prStmt, iIndex, llValue); break;
    case 2: sqlite3_bind_double(prStmt, iIndex, (double)llValue / 7.0); break;
    case 3: sqlite3_bind_blob(prStmt, iIndex, sValue.data(), (int)sValue.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_text(prStmt, iIndex, sValue.data(), (int)sValue.size(), SQLITE_TRANSIENT); break;
    }
}

void write_rows(FuzzInput& rIn)
{
    sqlite3* pDb = nullptr;
    FUZZ_CHECK(sqlite3_open(SQL_RECORDINGS_DB, &pDb) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(pDb, "DELETE FROM zq80_recordings;", nullptr, nullptr, nullptr) == SQLITE_OK);
    for (int iRow = 0; iRow < kMaxRows && rIn.uiSize > 0; iRow++) {
        unsigned uiSet = (unsigned)rIn.byte() << 8 | rIn.byte();
        std::string sNames, sMarks;
        for (int i = 0; i < kColumnCount; i++) {
            if (!(uiSet & (1u << i)))
                continue;
            sNames += std::string(sNames.empty() ? "" : ", ") + kColumns[i];
            sMarks += sMarks.empty() ? "?" : ", ?";
        }
        std::string sSql = sNames.empty() ? "INSERT INTO zq80_recordings DEFAULT VALUES;"
                                          : "INSERT INTO zq80_recordings (" + sNames + ") VALUES (" + sMarks + ");";
        sqlite3_stmt* prStmt = nullptr;
        FUZZ_CHECK(sqlite3_prepare_v2(pDb, sSql.c_str(), -1, &prStmt, nullptr) == SQLITE_OK);
        int iIndex = 1;
        for (int i = 0; i < kColumnCount; i++)
            if (uiSet & (1u << i))
                bind_value(prStmt, iIndex++, rIn);
        sqlite3_step(prStmt);  // a repeated id is refused: that row is not there
        sqlite3_finalize(prStmt);
    }
    sqlite3_close(pDb);
}

// Every entry the browser shows came from a row, with its text and path;
// each shown name is one the LCD can draw.
void check_browser(int iLoaded)
{
    FUZZ_CHECK(iLoaded == menu_browser.list_length);
    FUZZ_CHECK(iLoaded >= 0 && iLoaded <= kMaxRows);
    tNode* prNode = menu_browser.start;
    for (int i = 0; i < iLoaded; i++, prNode = prNode->next) {
        FUZZ_CHECK(prNode != nullptr && prNode->name != nullptr && prNode->path != nullptr);
        fl_shown_name(prNode->path);
    }
    if (iLoaded > 0)
        menu_browser.show_menu();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    FuzzInput rIn{pucData, uiSize};
    write_rows(rIn);

    check_browser(load_masked_filelist(RECORDINGS_DIR, nullptr));
    check_browser(filelist_load_masked(RECORDINGS_DIR, "order by rec_id", nullptr));
    tSearchInfo rInfo;
    memset(&rInfo, SEARCH_ANY, sizeof rInfo);
    rInfo.ucRecycleBin = 0;
    check_browser(filelist_load_quoted(RECORDINGS_DIR, rInfo, nullptr));
    rInfo.ucRecycleBin = 1;
    check_browser(filelist_load_quoted(RECORDINGS_DIR, rInfo, nullptr));
    rInfo.ucRecycleBin = 0;
    rInfo.cDay = 17;
    rInfo.cMonth = 12;
    rInfo.cYear = 26;
    check_browser(filelist_load_quoted(RECORDINGS_DIR, rInfo, nullptr));

    for (tListType eList : {LIST_PLAY, LIST_USB, LIST_CD}) {
        int iShown = list_show(eList);
        FUZZ_CHECK(iShown >= 0 && iShown <= kMaxRows + 1);
    }
    list_renumber_all();

    const char* pcLatest = sqlite_get_latest_rec();
    FUZZ_CHECK(pcLatest != nullptr);
    sqlite_get_latest_recid();
    std::vector<tUnfinishedRec> vUnfinished = sqlite_get_unfinished_recordings();
    FUZZ_CHECK(vUnfinished.size() <= (size_t)kMaxRows);
    std::vector<std::string> vPaths;
    sqlite_get_recording_paths(&vPaths);
    FUZZ_CHECK(vPaths.size() <= (size_t)kMaxRows);
    return 0;
}
