// The list class: ring, cursor, handler arguments, reordering and drawing.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "linkedlist.h"
#include "menu.h"

namespace {

// Set by record_arg: the last argument it received and how many calls it has had. Both outlive a
// test, so tests reset them before reading.
void* pvSeen;
int iCalls;
// The fixed 7 lets a test see that execute hands back its handler's return value.
int record_arg(void* pv)
{
    pvSeen = pv;
    iCalls++;
    return 7;
}

// Names run from 'A' upwards, so a count of 3 gives entries A, B, C in that order, each running
// record_arg.
void fill(linkedlist& rList, int iCount)
{
    rList.clear();
    for (int i = 0; i < iCount; i++)
        rList.add(std::string(1, char('A' + i)).c_str(), record_arg);
}

// Stops after list_length steps because the ring never reaches null, so 3 entries give "ABC" and
// an empty list gives "".
std::string names(linkedlist& rList)
{
    std::string s;
    tNode* p = rList.start;
    for (int i = 0; p && i < rList.list_length; i++, p = p->next)
        s += p->name;
    return s;
}

// Both directions of the ring agree with start, last and the length.
void expect_ring(linkedlist& rList)
{
    // An empty list has no ring to walk, so only start is checked.
    if (rList.list_length == 0) {
        EXPECT_EQ(rList.start, nullptr);
        return;
    }
    EXPECT_EQ(rList.last->next, rList.start);
    EXPECT_EQ(rList.start->prev, rList.last);
    tNode* p = rList.start;
    // Walking exactly list_length links forward must land on start again, and every node's next
    // must point back to it; a wrong length or a broken link fails here.
    for (int i = 0; i < rList.list_length; i++, p = p->next)
        EXPECT_EQ(p->next->prev, p);
    EXPECT_EQ(p, rList.start);
}

// Builds the expected frame with the plain drawing calls on a cleared buffer, so it can be
// compared byte for byte with what a list method draws.
std::vector<unsigned char> frame_of(const std::function<void()>& draw)
{
    fast_text_cls();
    draw();
    return std::vector<unsigned char>(fast_textbuffer, fast_textbuffer + LCD_FRAME_SIZE);
}

// Copies without clearing first, so bytes a method failed to overwrite (the 0xAA fill below) still
// show up.
std::vector<unsigned char> current_frame()
{
    return std::vector<unsigned char>(fast_textbuffer, fast_textbuffer + LCD_FRAME_SIZE);
}

// Empty and null names are not added. Entries without an explicit argument get their place as it:
// null for the first, then 1 and 2, while the fourth gets the pointer passed to add.
TEST(LinkedList, AddNumbersTheHandlerArgumentsAndExecuteFallsBack)
{
    linkedlist rList;
    rList.add("", record_arg);       // ignored
    rList.add(nullptr, record_arg);  // ignored
    rList.add("first", record_arg);
    rList.add("second", record_arg);
    rList.add("third", record_arg);
    int iRow = 42;
    rList.add("browse", record_arg, nullptr, nullptr, "/recordings/x.mp3", &iRow);
    ASSERT_EQ(rList.list_length, 4);
    EXPECT_EQ(rList.current, rList.last);
    EXPECT_STREQ(rList.last->path, "/recordings/x.mp3");
    EXPECT_EQ(rList.start->path, nullptr);

    struct {
        int iPos;
        void* pvExpected;
    } aCases[] = {{0, nullptr}, {1, (void*)1}, {2, (void*)2}, {3, &iRow}};
    for (auto& c : aCases) {
        rList.rewind();
        for (int i = 0; i < c.iPos; i++)
            rList.advance(nullptr);
        // The sentinel would survive if the handler never ran.
        pvSeen = (void*)-1;
        // The handler sees its entry's own argument, never the 99 given to execute.
        EXPECT_EQ(rList.execute((void*)99), 7);
        EXPECT_EQ(pvSeen, c.pvExpected) << "entry " << c.iPos;
    }
    // The first entry's null argument falls back to its data.
    rList.rewind();
    rList.current->data = &iRow;
    rList.execute(nullptr);
    EXPECT_EQ(pvSeen, &iRow);

    // add leaves the cursor on the new entry, so execute runs it with its explicit argument.
    rList.add("coded", record_arg, (void*)0x20);
    rList.execute(nullptr);
    EXPECT_EQ(pvSeen, (void*)0x20);
}

// With no cursor, or with an entry that has no handler, execute returns 0 and calls nothing.
TEST(LinkedList, ExecuteWithoutCursorOrHandlerRunsNothing)
{
    linkedlist rList;
    iCalls = 0;
    EXPECT_EQ(rList.execute(nullptr), 0);
    rList.add("text only", nullptr);
    EXPECT_EQ(rList.execute(nullptr), 0);
    EXPECT_EQ(iCalls, 0);
}

// Global so that its handler can reach the list it belongs to.
linkedlist rSelfBuilt;
int rebuild_self(void*)
{
    // Clears and refills the very list whose entry is being executed; the test expects execute to
    // come back with 3 and the list to hold A and B.
    fill(rSelfBuilt, 2);
    return 3;
}

TEST(LinkedList, HandlerMayRebuildItsOwnList)
{
    rSelfBuilt.clear();
    rSelfBuilt.add("rebuild", rebuild_self);
    EXPECT_EQ(rSelfBuilt.execute(nullptr), 3);
    EXPECT_EQ(names(rSelfBuilt), "AB");
}

// From the first entry, back wraps to the last with scroll_pos 3 (length 4 minus 1), and advance
// from the last wraps to 0.
TEST(LinkedList, CursorWrapsBothWaysWithItsIndex)
{
    linkedlist rList;
    fill(rList, 4);
    rList.rewind();
    rList.back(nullptr);
    EXPECT_EQ(rList.current, rList.last);
    EXPECT_EQ(rList.scroll_pos, 3);
    rList.advance(nullptr);
    EXPECT_EQ(rList.current, rList.start);
    EXPECT_EQ(rList.scroll_pos, 0);
    rList.advance(nullptr);
    rList.advance(nullptr);
    EXPECT_STREQ(rList.current->name, "C");
    EXPECT_EQ(rList.scroll_pos, 2);

    linkedlist rEmpty;
    EXPECT_EQ(rEmpty.advance(nullptr), 0);
    EXPECT_EQ(rEmpty.back(nullptr), 0);
    EXPECT_EQ(rEmpty.scroll_pos, 0);
}

// count returns the length but moves the cursor to the last entry while scroll_pos stays 0.
TEST(LinkedList, CountLeavesTheCursorOnTheLastEntry)
{
    linkedlist rList;
    EXPECT_EQ(rList.count(), 0);
    fill(rList, 5);
    rList.rewind();
    EXPECT_EQ(rList.count(), 5);
    EXPECT_EQ(rList.current, rList.last);
    EXPECT_EQ(rList.scroll_pos, 0);
}

// clear resets pointers and length but keeps scroll_pos (2 here). A second clear is harmless, and
// a new entry forms a one-node ring with a null argument.
TEST(LinkedList, ClearEmptiesAndTheListIsReused)
{
    linkedlist rList;
    fill(rList, 3);
    rList.advance(nullptr);
    rList.advance(nullptr);
    int iPos = rList.scroll_pos;
    rList.clear();
    EXPECT_EQ(rList.start, nullptr);
    EXPECT_EQ(rList.last, nullptr);
    EXPECT_EQ(rList.current, nullptr);
    EXPECT_EQ(rList.list_length, 0);
    EXPECT_EQ(rList.scroll_pos, iPos);
    rList.clear();
    rList.add("again", record_arg);
    EXPECT_EQ(rList.list_length, 1);
    EXPECT_EQ(rList.start->next, rList.start);
    EXPECT_EQ(rList.start->pvFncData, nullptr);
}

// Directions 0 and 1 are tried, plus 5 as an unknown one; iResult is swap's return value.
struct SwapCase {
    int iLength;
    int iCursor;
    int iDirection;
    int iResult;
    const char* pcOrder;
};

class Swap : public ::testing::TestWithParam<SwapCase> {};

// After a swap the cursor stays on the moved node, and scroll_pos keeps its old value although the
// entry's place changed.
TEST_P(Swap, MovesTheCursorEntry)
{
    const SwapCase& c = GetParam();
    linkedlist rList;
    fill(rList, c.iLength);
    rList.rewind();
    for (int i = 0; i < c.iCursor; i++)
        rList.advance(nullptr);
    tNode* prMoved = rList.current;
    int iPos = rList.scroll_pos;
    EXPECT_EQ(rList.swap(c.iDirection), c.iResult);
    EXPECT_EQ(names(rList), c.pcOrder);
    EXPECT_EQ(rList.current, prMoved);
    EXPECT_EQ(rList.scroll_pos, iPos);
    expect_ring(rList);
}

// Direction 0 swaps with the previous entry ({3,2,0}: ABC becomes ACB) and 1 with the next. No
// move returns 0: an empty or one-entry list, the first entry going back, the last going forward,
// or direction 5. A move returns 1 in a two-entry list and 2 in longer ones.
INSTANTIATE_TEST_SUITE_P(Cases, Swap,
                         ::testing::Values(SwapCase{0, 0, 0, 0, ""}, SwapCase{1, 0, 1, 0, "A"},
                                           SwapCase{3, 0, 0, 0, "ABC"}, SwapCase{3, 2, 1, 0, "ABC"},
                                           SwapCase{3, 1, 5, 0, "ABC"}, SwapCase{2, 0, 1, 1, "BA"},
                                           SwapCase{2, 1, 0, 1, "BA"}, SwapCase{3, 2, 0, 2, "ACB"},
                                           SwapCase{3, 0, 1, 2, "BAC"}, SwapCase{4, 1, 0, 2, "BACD"},
                                           SwapCase{4, 2, 1, 2, "ABDC"}, SwapCase{5, 2, 0, 2, "ACBDE"}));

// Which entry each row shows ('-' untouched), the cursor's row in capitals.
struct WindowCase {
    int iLength;
    int iCursor;
    const char* pcRows;
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, ShowsThreeRowsAroundTheCursor)
{
    const WindowCase& c = GetParam();
    linkedlist rList;
    fill(rList, c.iLength);
    rList.rewind();
    for (int i = 0; i < c.iCursor; i++)
        rList.advance(nullptr);

    // Plain rows print the name from column 3; the cursor row prints two spaces and the name
    // inverted from column 0.
    auto expected = frame_of([&] {
        for (int iRow = 0; iRow < 3; iRow++) {
            char ch = c.pcRows[iRow];
            if (ch == '-')
                continue;
            if (ch >= 'a')
                fast_l_printf(3, iRow, std::string(1, char(ch - 'a' + 'A')).c_str());
            else
                fast_l_printf_inv(0, iRow, ("  " + std::string(1, ch)).c_str());
        }
    });
    auto drawn = frame_of([&] { rList.show_menu(); });
    EXPECT_EQ(drawn, expected) << c.pcRows;
}

// The window does not run past the end: with 5 entries and the cursor on D the rows show C, D, E,
// and with the cursor on E still C, D, E.
INSTANTIATE_TEST_SUITE_P(Cases, Window,
                         ::testing::Values(WindowCase{0, 0, "---"}, WindowCase{1, 0, "A--"}, WindowCase{2, 0, "Ab-"},
                                           WindowCase{2, 1, "aB-"}, WindowCase{3, 0, "Abc"}, WindowCase{3, 1, "aBc"},
                                           WindowCase{3, 2, "abC"}, WindowCase{5, 3, "cDe"}, WindowCase{5, 4, "cdE"}));

// Row 3 holds the bottom bar, so show_menu must leave its 0x55 bytes untouched.
TEST(LinkedList, ShowMenuLeavesRowThreeAlone)
{
    linkedlist rList;
    fill(rList, 1);
    fast_text_cls();
    memset(fast_textbuffer + 3 * LCD_COLUMNS, 0x55, LCD_COLUMNS);
    rList.show_menu();
    for (int i = 0; i < LCD_COLUMNS; i++)
        ASSERT_EQ(fast_textbuffer[3 * LCD_COLUMNS + i], 0x55);
}

// Labels go on row 3 at columns 0, 43, 85 and 130, always from start whatever the cursor.
TEST(LinkedList, BarClearsTheBufferAndDrawsFourLabels)
{
    linkedlist rBar;
    rBar.add(" Ok  ", record_arg);
    rBar.add(" Down", record_arg);
    rBar.add("  Up ", record_arg);
    rBar.add("return", record_arg);
    auto expected = frame_of([] {
        fast_l_printf(0, 3, " Ok  ");
        fast_l_printf(43, 3, " Down");
        fast_l_printf(85, 3, "  Up ");
        fast_l_printf(130, 3, "return");
    });
    memset(fast_textbuffer, 0xAA, LCD_FRAME_SIZE);
    // Moving the cursor first shows that show_bot_menu resets current to start and wipes the 0xAA
    // fill.
    rBar.advance(nullptr);
    rBar.show_bot_menu();
    EXPECT_EQ(current_frame(), expected);
    EXPECT_EQ(rBar.current, rBar.start);

    // A short bar repeats its labels around the ring.
    linkedlist rShort;
    rShort.add("X", record_arg);
    rShort.add("Y", record_arg);
    expected = frame_of([] {
        fast_l_printf(0, 3, "X");
        fast_l_printf(43, 3, "Y");
        fast_l_printf(85, 3, "X");
        fast_l_printf(130, 3, "Y");
    });
    EXPECT_EQ(frame_of([&] { rShort.show_bot_menu(); }), expected);

    // An empty bar still clears the whole buffer to zeros.
    linkedlist rEmpty;
    memset(fast_textbuffer, 0xAA, LCD_FRAME_SIZE);
    rEmpty.show_bot_menu();
    EXPECT_EQ(current_frame(), std::vector<unsigned char>(LCD_FRAME_SIZE, 0));
}

// A 2000-character name is cut to MSG_SIZE - 1 characters in msg, the first two of them spaces.
TEST(LinkedList, OverlongNameIsCutToTheScratchLine)
{
    linkedlist rList;
    std::string sLong(2000, 'W');
    rList.add(sLong.c_str(), record_arg);
    rList.show_menu();
    EXPECT_EQ(strlen(msg), size_t(MSG_SIZE - 1));
    EXPECT_EQ(std::string(msg, 2), "  ");
}

TEST(LinkedList, DownAndUpMoveTheCurrentMenu)
{
    linkedlist rList;
    fill(rList, 3);
    rList.rewind();
    // advance_list and back_list act on current_menu; it is reset to null because rList goes out
    // of scope, and with null they return 0.
    current_menu = &rList;
    EXPECT_EQ(advance_list(nullptr), 0);
    EXPECT_EQ(rList.scroll_pos, 1);
    EXPECT_EQ(back_list(nullptr), 0);
    EXPECT_EQ(back_list(nullptr), 0);
    EXPECT_EQ(rList.current, rList.last);
    current_menu = nullptr;
    EXPECT_EQ(advance_list(nullptr), 0);
}

}  // namespace
