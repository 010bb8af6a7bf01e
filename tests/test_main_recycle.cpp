/*
 * Runs the recordings browser's recycle bin end to end. Each test fills the catalogue database and
 * the /recordings tree through the Bin fixture, loads a listing with search_load, puts the
 * browser's cursor on one entry with select, and calls the handler the menu would call. Each
 * result is checked in three places: the bytes on disk, the row's rec_removed value, and the
 * browser's state. Judging by the counts asserted here, argument 6 lists the recordings outside
 * the bin and 5 lists those in it. Confirmed actions go through bottom_menu_confirm, whose first
 * entry is Yes.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "filelists.h"
#include "list.h"
#include "menu.h"
#include "menu_declarations.h"
#include "recycle.h"
#include "search.h"

extern std::string latest_recording;

namespace {

std::string content(const std::string& sPath)
{
    std::ifstream in(sPath);
    if (!in)
        return "<none>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds an SQL string literal by doubling each single quote, so it's becomes 'it''s' and kOdd can
// be stored and matched.
std::string quoted(const std::string& s)
{
    std::string sOut;
    for (char c : s)
        sOut += c == '\'' ? std::string("''") : std::string(1, c);
    return "'" + sOut + "'";
}

class Bin : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        mkdir("/recordings/trash", 0755);
        // With every byte set to 0xFF, a field that reads 0 after a load, such as ucRecycleBin,
        // was written by search_load and was not left over from zeroed memory.
        memset(&rSearchInfo, 255, sizeof rSearchInfo);
        iScrollPosLast = 0;
    }

    // A recording: its file (unless bFile is false) and its row.
    void add(const std::string& sPath, int iRemoved, int iStart, bool bFile = true, int iListPlay = 0)
    {
        // Each file holds its own path as its text, so content() can later show which file ended
        // up where after a move.
        if (bFile)
            std::ofstream(sPath) << sPath;
        raw_sql(kCatalogueDb,
                "INSERT INTO zq80_recordings (rec_filename, rec_timestamp, rec_removed, listplay) VALUES (" +
                    quoted(sPath) + ", " + std::to_string(iStart) + ", " + std::to_string(iRemoved) + ", " +
                    std::to_string(iListPlay) + ");");
    }

    std::string row(const std::string& sPath)
    {
        // Returns rec_removed for this path; the tests expect "<no row>" when no row matches.
        return raw_one(kCatalogueDb,
                       "SELECT rec_removed FROM zq80_recordings WHERE rec_filename = " + quoted(sPath) + ";");
    }

    // The browser's cursor on the entry of this path.
    void select(const std::string& sPath)
    {
        menu_browser.rewind();
        // Advances at most list_length times, so the assertion below fails if no entry has this
        // path.
        for (int i = 0; i < menu_browser.list_length && sPath != menu_browser.current->path; i++)
            menu_browser.advance(nullptr);
        ASSERT_EQ(sPath, menu_browser.current->path);
    }
};

// A name no shell must ever see, and one far shorter than a date name.
const std::string kOdd = "it's a $(touch owned) `touch owned` name.mp3";
const std::string kShort = "a.wav";

TEST_F(Bin, IntoTheBinAndBackFileAndRowTogether)
{
    add("/recordings/010110120000.mp3", 0, 100);
    add("/recordings/trash/020110120000.mp3", 1, 50);
    // Each name goes to the bin and back, and its row and file are then removed so that the next
    // name starts from the same two recordings.
    for (const std::string& sName : {kOdd, kShort}) {
        SCOPED_TRACE(sName);
        add("/recordings/" + sName, 0, 200);
        ASSERT_EQ(search_load((void*)6), 2);
        select("/recordings/" + sName);
        latest_recording = "/recordings/" + sName;

        delete_recording(nullptr);
        // delete_recording only asks for confirmation: it opens menu_options_first, whose second
        // entry repeats the selected entry's name.
        EXPECT_EQ(current_menu, &menu_options_first);
        EXPECT_EQ(menu_options_first.start->next->name, std::string(menu_browser.current->name));
        bottom_menu_confirm.rewind();
        bottom_menu_confirm.current->handler(nullptr);  // Yes
        EXPECT_EQ(content("/recordings/trash/" + sName), "/recordings/" + sName);
        EXPECT_EQ(access(("/recordings/" + sName).c_str(), F_OK), -1);
        // The row follows the file to its path in the bin, and latest_recording moves with it.
        EXPECT_EQ(row("/recordings/trash/" + sName), "1");
        EXPECT_EQ(latest_recording, "/recordings/trash/" + sName);
        EXPECT_EQ(current_menu, &menu_browser);
        EXPECT_EQ(menu_browser.list_length, 1);

        // The bin now holds the moved file and 020110120000.mp3.
        ASSERT_EQ(search_load((void*)5), 2);
        select("/recordings/trash/" + sName);
        recycle_get(nullptr);
        EXPECT_EQ(content("/recordings/" + sName), "/recordings/" + sName);
        EXPECT_EQ(row("/recordings/" + sName), "0");
        EXPECT_EQ(latest_recording, "/recordings/" + sName);
        EXPECT_EQ(menu_browser.list_length, 1);
        // Removing the restored recording keeps the outside listing at two for the next name's
        // search_load.
        raw_sql(kCatalogueDb,
                "DELETE FROM zq80_recordings WHERE rec_filename = " + quoted("/recordings/" + sName) + ";");
        unlink(("/recordings/" + sName).c_str());
    }

    // After the loop only 020110120000.mp3 is left in the bin, and emptying it removes its file
    // and its row together.
    ASSERT_EQ(search_load((void*)5), 1);
    recycle_delete(nullptr);
    bottom_menu_confirm.rewind();
    bottom_menu_confirm.current->handler(nullptr);
    EXPECT_EQ(access("/recordings/trash/020110120000.mp3", F_OK), -1);
    EXPECT_EQ(row("/recordings/trash/020110120000.mp3"), "<no row>");
    EXPECT_EQ(current_menu, &menudummy);  // the bin is empty
    // kOdd's $(touch owned) and backticks leave no "owned" in the journal as long as no shell
    // expanded the name.
    for (auto& line : board_lines("journal"))
        EXPECT_EQ(line.find("owned"), std::string::npos) << line;
}

// A move that cannot be made leaves the file, the row and the other folder's
// file of the same name as they were, and logs why.
TEST_F(Bin, FailedMoveChangesNothing)
{
    // Three ways a move can fail: 030 finds another file already in the bin, 040 has a row but no
    // file, and the /tmp recording lies outside /recordings.
    add("/recordings/010110120000.mp3", 0, 100);
    add("/recordings/030110120000.mp3", 0, 300);
    std::ofstream("/recordings/trash/030110120000.mp3") << "older";
    add("/recordings/040110120000.mp3", 0, 400, false);
    add("/tmp/050110120000.mp3", 0, 500);
    struct {
        const char* pcPath;
        const char* pcLog;
    } kCases[] = {
        {"/recordings/030110120000.mp3", "err ERR: rename /recordings/030110120000.mp3: File exists"},
        {"/recordings/040110120000.mp3", "err ERR: rename /recordings/040110120000.mp3: No such file or directory"},
        {"/tmp/050110120000.mp3", "err ERR: move /tmp/050110120000.mp3: Invalid argument"},
    };
    for (const auto& c : kCases) {
        const char* pcPath = c.pcPath;
        SCOPED_TRACE(pcPath);
        // The count stays at four because none of the earlier cases moved anything.
        ASSERT_EQ(search_load((void*)6), 4);
        select(pcPath);
        std::string sBefore = content(pcPath);
        // Each failed move logs exactly one error line, and that line gives the error's reason.
        EXPECT_EQ(count_prefix(logged_by([] { recycle_put(nullptr); }), c.pcLog), 1u);
        EXPECT_EQ(content(pcPath), sBefore);
        EXPECT_EQ(row(pcPath), "0");
        EXPECT_EQ(current_menu, &menu_browser);
    }
    EXPECT_EQ(content("/recordings/trash/030110120000.mp3"), "older");
}

// A bin row whose file never reached the bin is restored where its file lies;
// one whose path outside the bin has a row already is dropped, so that the
// file keeps one row; with no file anywhere the row stays in the bin.
TEST_F(Bin, RestoreTakesTheFileWhereItLies)
{
    add("/recordings/010110120000.mp3", 0, 100);
    add("/recordings/trash/020110120000.mp3", 1, 200, false);
    std::ofstream("/recordings/020110120000.mp3") << "audio";
    add("/recordings/trash/030110120000.mp3", 1, 300, false);
    // The file outside the bin listed again with a row of its own.
    add("/recordings/trash/040110120000.mp3", 1, 400, false);
    add("/recordings/040110120000.mp3", 0, 400);
    // The file in the bin, a row without its file where it goes back to.
    add("/recordings/trash/050110120000.mp3", 1, 500);
    add("/recordings/050110120000.mp3", 0, 500, false);
    struct {
        const char* pcName;
        const char* pcContent;
    } kCases[] = {
        {"020110120000.mp3", "audio"},
        {"040110120000.mp3", "/recordings/040110120000.mp3"},
        {"050110120000.mp3", "/recordings/trash/050110120000.mp3"},
    };
    // The bin rows are 020, 030, 040 and 050. Each case takes one out, so search_load returns
    // iInBin before the decrement and list_length equals iInBin after it.
    int iInBin = 4;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pcName);
        const std::string sBin = std::string("/recordings/trash/") + c.pcName,
                          sOut = std::string("/recordings/") + c.pcName;
        ASSERT_EQ(search_load((void*)5), iInBin--);
        select(sBin);
        recycle_get(nullptr);
        EXPECT_EQ(row(sBin), "<no row>");
        EXPECT_EQ(
            raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings WHERE rec_removed = 0 AND rec_filename = " +
                                      quoted(sOut) + ";"),
            "1");
        // 020 keeps the "audio" file that was already outside, 040 keeps the outside file, and 050
        // brings its file out of the bin.
        EXPECT_EQ(content(sOut), c.pcContent);
        EXPECT_EQ(access(sBin.c_str(), F_OK), -1);
        EXPECT_EQ(menu_browser.list_length, iInBin);
    }

    // 030 has no file in either place, so its row stays in the bin and no row appears outside.
    select("/recordings/trash/030110120000.mp3");
    recycle_get(nullptr);
    EXPECT_EQ(row("/recordings/trash/030110120000.mp3"), "1");
    EXPECT_EQ(row("/recordings/030110120000.mp3"), "<no row>");
}

// The row goes only with its file; the queues close up behind it.
TEST_F(Bin, DeleteForGoodOnlyWhatIsGone)
{
    // The listplay values run from 1 to 4, and keep.mp3 is marked removed even though it lies
    // outside the bin.
    add("/recordings/trash/010110120000.mp3", 1, 100, true, 1);
    add("/recordings/trash/020110120000.mp3", 1, 200, false, 2);
    add("/recordings/keep.mp3", 1, 300, true, 3);
    add("/recordings/030110120000.mp3", 0, 50, true, 4);
    struct {
        const char* pcPath;
        bool bGone;
    } kCases[] = {
        {"/recordings/trash/010110120000.mp3", true},
        {"/recordings/trash/020110120000.mp3", true},
        {"/recordings/keep.mp3", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pcPath);
        ASSERT_GT(search_load((void*)5), 0);
        select(c.pcPath);
        latest_recording = c.pcPath;
        auto vsLogged = logged_by([] { delete_doit(nullptr); });
        // "Operation not permitted" is logged only for keep.mp3, the entry outside the trash
        // folder.
        EXPECT_EQ(count_prefix(vsLogged, "err ERR: delete " + std::string(c.pcPath) + ": Operation not permitted"),
                  c.bGone ? 0u : 1u);
        // When the entry goes, latest_recording moves to 030110120000.mp3, the one recording left
        // outside the bin.
        EXPECT_EQ(latest_recording, c.bGone ? "/recordings/030110120000.mp3" : c.pcPath);
        EXPECT_EQ(row(c.pcPath) == "<no row>", c.bGone);
        // 020 never had a file, so its path is absent whether or not the entry goes.
        EXPECT_EQ(access(c.pcPath, F_OK) != 0, c.bGone || std::string(c.pcPath).find("020") != std::string::npos);
    }
    // The listplay values close up: keep.mp3 goes from 3 to 1 and 030110120000.mp3 from 4 to 2.
    EXPECT_EQ(raw_sql(kCatalogueDb, "SELECT rec_filename, listplay FROM zq80_recordings ORDER BY listplay;"),
              (std::vector<std::string>{"/recordings/keep.mp3|1", "/recordings/030110120000.mp3|2"}));
}

// The reload after a playback or a change: never past the list's end, and
// an empty browser shows home rather than nothing.
TEST_F(Bin, ReloadKeepsThePlaceAndNeverAnEmptyList)
{
    menu_browser.clear();
    EXPECT_EQ(search_load((void*)0), 0);
    EXPECT_EQ(search_load((void*)4), 0);
    // With no rows, current_menu falls back to menudummy instead of showing an empty browser.
    EXPECT_EQ(current_menu, &menudummy);

    for (int i = 1; i <= 3; i++)
        add("/recordings/0" + std::to_string(i) + "0110120000.mp3", 0, i);
    add("/recordings/trash/090110120000.mp3", 1, 9);
    // A scroll position of 7 lies past the three entries, so the cursor is clamped to the last
    // one.
    iScrollPosLast = 7;
    EXPECT_EQ(search_load((void*)6), 3);
    EXPECT_EQ(menu_browser.current, menu_browser.last);
    EXPECT_EQ(rSearchInfo.ucRecycleBin, 0);
    // A scroll position of 1 puts the cursor on the second entry, start->next.
    iScrollPosLast = 1;
    EXPECT_EQ(search_load((void*)0), 3);
    EXPECT_EQ(menu_browser.current, menu_browser.start->next);
    EXPECT_EQ(search_load((void*)5), 1);
    EXPECT_EQ(rSearchInfo.ucRecycleBin, 1);
    // Every entry in the bin listing gets recycle_delete as its delete handler.
    EXPECT_EQ(menu_browser.current->delete_, recycle_delete);
}

}  // namespace
