/*
 * Checks the recording queues held in the catalogue database, where each queue is a column
 * (listplay, listusb, listcd) that stores a position starting at 1. list_show fills menu_browser
 * with one entry per queued row, names it with its numbered place, and stores the rec_id in its
 * data. The Queues fixture seeds rows with SQL, reads the stored order back, and walks the
 * browser. Each test can then compare what is shown with what is stored after key moves, deletes,
 * appends and renumbering. It also checks the keys and menus that list_show binds, and that a view
 * older than the catalogue disturbs nothing.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "db_fixture.h"
#include "filelists.h"
#include "keymap.h"
#include "lcd_decode.h"
#include "list.h"
#include "menu.h"
#include "menu_declarations.h"
#include "playmode.h"

namespace {

class Queues : public FreshDatabases {
protected:
    // iRows recordings, rec_id 1..iRows, queued in the column in id order.
    void queue(int iRows, const char* pcColumn = "listplay")
    {
        // The recursive CTE yields 1..iRows, so rec_id and position match. i % 28 + 1 keeps the
        // file name's two-digit field within 01..28, so 300 rows repeat file names.
        raw_sql(kCatalogueDb, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(iRows) + ") INSERT INTO zq80_recordings (rec_id, rec_filename, " +
                                  pcColumn +
                                  ") SELECT i, printf('/recordings/%02d0110120000.mp3', i % 28 + 1), i FROM n;");
    }

    // rec_ids in queue order, and whether the positions are 1..n.
    std::vector<int> order(const char* pcColumn = "listplay")
    {
        std::string c = pcColumn;
        std::vector<int> v;
        int iWant = 1;
        // raw_sql gives each row as "rec_id|position". Positions must run 1, 2, 3 with no gap or
        // twin.
        for (auto& row : raw_sql(kCatalogueDb, "SELECT rec_id, " + c + " FROM zq80_recordings WHERE " + c +
                                                   " > 0 ORDER BY " + c + ";")) {
            size_t uiBar = row.find('|');
            EXPECT_EQ(std::stoi(row.substr(uiBar + 1)), iWant++) << "positions have a gap or a twin";
            v.push_back(std::stoi(row.substr(0, uiBar)));
        }
        return v;
    }

    // The browser's rec_ids, checking that the prefixes count from 01.
    std::vector<int> shown()
    {
        // Prefixes use %02d, so entry 1 shows "01-" and entry 150 shows "150-"; data carries the
        // rec_id as a pointer.
        std::vector<int> v;
        const tNode* p = menu_browser.start;
        for (int i = 0; i < menu_browser.list_length; i++, p = p->next) {
            char acPrefix[16];
            snprintf(acPrefix, sizeof acPrefix, "%02d-", i + 1);
            EXPECT_EQ(std::string(p->name).substr(0, strlen(acPrefix)), acPrefix) << p->name;
            v.push_back((int)(intptr_t)p->data);
        }
        return v;
    }

    // Rewind then advance, so the cursor sits on entry iIndex and scroll_pos equals it.
    void select(int iIndex)
    {
        menu_browser.rewind();
        for (int i = 0; i < iIndex; i++)
            menu_browser.advance(nullptr);
    }
};

TEST_F(Queues, MovesKeepTheViewAndTheStoredOrderAlike)
{
    struct {
        int iRows;
        int iCursor;
        char cKey;
        bool bMoves;
        std::vector<int> vOrder;
    } kCases[] = {
        {4, 2, '2', true, {1, 3, 2, 4}},  {4, 0, '8', true, {2, 1, 3, 4}},  {4, 0, '2', false, {1, 2, 3, 4}},
        {4, 3, '8', false, {1, 2, 3, 4}}, {4, 1, '5', false, {1, 2, 3, 4}}, {2, 1, '2', true, {2, 1}},
        {1, 0, '8', false, {1}},
    };
    // Key '2' moves the selected entry one place toward the front ({4,2}: 1,2,3,4 becomes 1,3,2,4)
    // and '8' one place toward the back. At either end, or with '5', the key returns 0 and nothing
    // moves.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.iRows) + " rows, entry " + std::to_string(c.iCursor) + " key " + c.cKey);
        raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings;");
        queue(c.iRows);
        ASSERT_EQ(list_show(LIST_PLAY), c.iRows);
        select(c.iCursor);
        const tNode* prSelected = menu_browser.current;
        EXPECT_EQ(list_handlekey(c.cKey) != 0, c.bMoves);
        EXPECT_EQ(shown(), c.vOrder);
        EXPECT_EQ(order(), c.vOrder);
        EXPECT_EQ(menu_browser.current, prSelected);
    }
}

// Removing rec 2 must move rec 3..300 up to places 2..299, keeping the three-digit positions
// contiguous.
TEST_F(Queues, DeletePastTwoHundredFiftyFourLeavesNoGap)
{
    queue(300);
    ASSERT_EQ(list_show(LIST_PLAY), 300);
    select(1);
    list_delete(nullptr);
    std::vector<int> vWant;
    for (int i = 1; i <= 300; i++)
        if (i != 2)
            vWant.push_back(i);
    EXPECT_EQ(order(), vWant);
    EXPECT_EQ(shown(), vWant);
    EXPECT_EQ(current_menu, &menu_browser);

    // The entry at place 150 moves with three-digit neighbours.
    select(149);
    EXPECT_NE(list_handlekey('2'), 0);
    std::swap(vWant[148], vWant[149]);
    EXPECT_EQ(order(), vWant);
    EXPECT_EQ(shown(), vWant);
}

// The view may be older than the catalogue: rows dequeued or removed behind
// its back neither come back nor take another entry with them.
TEST_F(Queues, StaleEntriesChangeNothing)
{
    // Rec 2 is dequeued and rec 3 deleted after the view was built. Deleting the view's entry for
    // rec 2 leaves 1 and 4 at places 1 and 2.
    queue(4);
    ASSERT_EQ(list_show(LIST_PLAY), 4);
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET listplay = 0 WHERE rec_id = 2;");
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings WHERE rec_id = 3;");
    select(1);
    list_delete(nullptr);
    EXPECT_EQ(order(), (std::vector<int>{1, 4}));
    EXPECT_EQ(shown(), (std::vector<int>{1, 4}));

    ASSERT_EQ(list_show(LIST_PLAY), 2);
    // Rec 1 leaves the queue behind the view's back, so '2' on rec 4 returns 0. order() still
    // needs rec 4 at place 1, so the stored queue is closed up anyway.
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET listplay = 0 WHERE rec_id = 1;");
    select(1);
    EXPECT_EQ(list_handlekey('2'), 0);
    EXPECT_EQ(order(), (std::vector<int>{4}));
}

TEST_F(Queues, RemovedRowsCloseUpEveryQueue)
{
    queue(5, "listusb");
    // 6 - rec_id queues listcd in reverse, rec 5 first. After rows 2 and 3 go, renumbering closes
    // up both columns.
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET listcd = 6 - rec_id;");
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings WHERE rec_id IN (2, 3);");
    EXPECT_EQ(list_renumber_all(), 0);
    EXPECT_EQ(order("listusb"), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(order("listcd"), (std::vector<int>{5, 4, 1}));
}

TEST_F(Queues, AppendOnlyWhatExists)
{
    queue(2);
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_id, rec_filename) VALUES (7, '/recordings/x.mp3');");
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings WHERE rec_id = 1;");
    std::string sBefore = board_state("lcd");
    // Rec 9 does not exist and 0 is no rec_id, so neither is queued nor changes the display. Rec 2
    // keeps place 2 because nothing renumbers here.
    list_append(LIST_PLAY, 9);
    list_append(LIST_PLAY, 0);
    EXPECT_EQ(board_state("lcd"), sBefore);
    EXPECT_EQ(raw_sql(kCatalogueDb, "SELECT rec_id, listplay FROM zq80_recordings WHERE listplay > 0;"),
              std::vector<std::string>{"2|2"});

    // Appending an existing row closes the queue up (rec 2 to place 1) and puts rec 7 at place 2,
    // which the second display line reports.
    list_append(LIST_PLAY, 7);
    EXPECT_EQ(order(), (std::vector<int>{2, 7}));
    std::string sShown = lcd::decode(board_state("lcd"))[1];
    EXPECT_EQ(sShown.substr(sShown.find_first_not_of(' ')), "ADDED TO PLAY QUEUE(2)");
}

TEST_F(Queues, ShowBindsThePlayKeyAndClearEmptiesTheUsbQueue)
{
    queue(3, "listusb");
    // A non-empty queue binds the play key to play_db_recording and the first bottom entry to
    // list_dousb.
    EXPECT_EQ(list_show(LIST_USB), 3);
    EXPECT_EQ(transport_key.pse_handler, play_db_recording);
    EXPECT_EQ(bottom_menu_undef.start->handler, list_dousb);
    EXPECT_EQ(current_menu, &menu_browser);

    // No stick in the port: the copy fails, the queue stays and is shown again,
    // without the question that would empty it.
    std::vector<int> vQueued = order("listusb");
    list_dousb(nullptr);
    EXPECT_EQ(current_menu, &menu_browser);
    EXPECT_EQ(order("listusb"), vQueued);
    // Clearing empties the column and leaves the browser for menudummy.
    list_clear(nullptr);
    EXPECT_EQ(order("listusb"), std::vector<int>{});
    EXPECT_EQ(current_menu, &menudummy);

    // An empty queue returns 0, binds play back to play_latest_recording, and does not switch
    // menus.
    EXPECT_EQ(list_show(LIST_USB), 0);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    EXPECT_EQ(current_menu, &menudummy);
}

// A queued row that is no recording (a file of another kind, a row without
// a file name) is shown in its queue, so the delete key takes it out.
TEST_F(Queues, RowsThatAreNoRecordingAreShownAndTakenOut)
{
    for (const char* pcColumn : {"listusb", "listcd"}) {
        SCOPED_TRACE(pcColumn);
        raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings;");
        queue(1, pcColumn);
        // Row 10 has a file that is not a recording and row 11 has no file name, at places 2 and
        // 3.
        raw_sql(kCatalogueDb, std::string("INSERT INTO zq80_recordings (rec_id, rec_filename, ") + pcColumn +
                                  ") VALUES (10, '/recordings/notes.txt', 2), (11, NULL, 3);");
        tListType eList = std::string(pcColumn) == "listusb" ? LIST_USB : LIST_CD;
        ASSERT_EQ(list_show(eList), 3);
        EXPECT_EQ(shown(), (std::vector<int>{1, 10, 11}));
        // The name is the place prefix followed by the file name without its directory.
        EXPECT_STREQ(menu_browser.start->next->name, "02-notes.txt");
        for (int iRecId : {10, 11}) {
            // Each delete takes the entry at place 2: first rec 10, then rec 11, which has moved
            // up into that place.
            select(1);
            EXPECT_EQ(menu_browser.current->delete_, list_delete);
            menu_browser.current->delete_(nullptr);
            std::vector<int> vWant = {1};
            if (iRecId == 10)
                vWant.push_back(11);
            EXPECT_EQ(shown(), vWant);
        }
        EXPECT_EQ(order(pcColumn), (std::vector<int>{1}));
    }
}

}  // namespace
