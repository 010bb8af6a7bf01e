// The entry boxes driven by key bytes, read back from what they return, the
// LCD and the clock chip's requests.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "panel_fixture.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "numpad.h"
#include "user_input_box.h"
#include "wait.h"

namespace {

// Only leading spaces are stripped; an empty or all-space string gives "" and trailing spaces
// stay.
std::string trimmed(const std::string& s)
{
    size_t uiFrom = s.find_first_not_of(' ');
    return uiFrom == std::string::npos ? "" : s.substr(uiFrom);
}

// A row of the text buffer, as the LCD shows it.
std::string row(int iLine)
{
    // Decodes the in-memory text buffer, LCD_COLUMNS bytes per row, as drawn; it need not be what
    // the board has received.
    return lcd::decode_line(&fast_textbuffer[iLine * LCD_COLUMNS]);
}

std::string lcd_row(int iLine)
{
    std::string sFrame = board_state("lcd");
    // Until the board holds a complete frame this returns "", so wait_until callers keep polling
    // instead of reading a partial frame.
    return sFrame.size() == LCD_FRAME_SIZE ? lcd::decode(sFrame)[iLine] : "";
}

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keys left unread by an earlier test are drained so they cannot feed this test's box.
        while (keyboard.key_is_pressed())
            keyboard.getche();
    }
};

// What the text box returns for a start text and the keys typed into it.
struct TextCase {
    tTypeInputStr eType;
    int iMax;
    const char* pcStart;
    const char* pcKeys;
    int iResult;
    const char* pcText;
};

std::string text_case_name(const ::testing::TestParamInfo<TextCase>& info)
{
    // Indexing by eType relies on the enum's order matching these five names; the case index keeps
    // names unique.
    static const char* const apcType[] = {"Number", "Alpha", "AlphaSpace", "Email", "Date"};
    return std::string(apcType[info.param.eType]) + "_" + std::to_string(info.index);
}

class TextBox : public BoxTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextBox, KeysGiveTheText)
{
    const TextCase& c = GetParam();
    char acText[128];
    // Every byte past the start text is 'x', so a text written without its terminator would show
    // up as trailing x's in EXPECT_STREQ.
    memset(acText, 'x', sizeof acText);
    strcpy(acText, c.pcStart);
    // The keys are queued before the box opens, so it reads them without waiting.
    press(c.pcKeys);
    EXPECT_EQ(input_box_str(nullptr, acText, sizeof acText, 0, c.iMax, c.eType), c.iResult);
    EXPECT_STREQ(acText, c.pcText);
    // A box that stopped before its closing key would leave the rest of the keys in the queue.
    EXPECT_FALSE(keyboard.key_is_pressed()) << "the box reads up to its closing key";
}

// In the cases, taps on one key cycle its letters and then its digit: 222 gives c, 2222 gives 2,
// and 22222 wraps to a. Another key takes the pending letter. Typing replaces the character under
// the cursor, as <<9 on "ab" gives "wb". '@' erases, and '%' cancels and leaves the text
// unchanged. At the maximum the cursor stays on the last character, so 12345 with a maximum of 4
// gives 1235. In date boxes '*' blanks a field to "**", and a start that is no date becomes
// "**-**-**".
INSTANTIATE_TEST_SUITE_P(
    MultiTap, TextBox,
    ::testing::Values(
        TextCase{INPUTSTR_ALPHA, 16, "", "!", 1, ""}, TextCase{INPUTSTR_ALPHA, 16, "", "222!", 1, "c"},
        TextCase{INPUTSTR_ALPHA, 16, "", "2222!", 1, "2"}, TextCase{INPUTSTR_ALPHA, 16, "", "22222!", 1, "a"},
        TextCase{INPUTSTR_ALPHA, 16, "", "23!", 1, "ad"}, TextCase{INPUTSTR_ALPHA, 16, "", "00!", 1, "0"},
        TextCase{INPUTSTR_ALPHA, 16, "", "11!", 1, "."}, TextCase{INPUTSTR_ALPHA, 16, "", "77779999!", 1, "sz"},
        TextCase{INPUTSTR_ALPHA, 16, "", "*!", 1, "@"}, TextCase{INPUTSTR_ALPHA, 16, "", "***!", 1, "@"},
        TextCase{INPUTSTR_ALPHA, 16, "", "2***3!", 1, "a@d"},
        // the cursor keys take the pending letter first
        TextCase{INPUTSTR_ALPHA, 16, "", "23@!", 1, "a"}, TextCase{INPUTSTR_ALPHA, 16, "", "23<<4!", 1, "gd"},
        TextCase{INPUTSTR_ALPHA, 16, "", "23<<$44!", 1, "ah"}, TextCase{INPUTSTR_ALPHA, 16, "ab", "@@@!", 1, ""},
        TextCase{INPUTSTR_ALPHA, 16, "ab", "<<9!", 1, "wb"}, TextCase{INPUTSTR_ALPHA, 3, "", "2345!", 1, "adj"},
        TextCase{INPUTSTR_ALPHA, 16, "old", "23%", 0, "old"}, TextCase{INPUTSTR_ALPHASPACE, 16, "", "***!", 1, " "},
        TextCase{INPUTSTR_ALPHASPACE, 16, "", "2***3!", 1, "a d"}, TextCase{INPUTSTR_EMAIL, 64, "", "*!", 1, "@"},
        TextCase{INPUTSTR_EMAIL, 64, "", "**!", 1, "."}, TextCase{INPUTSTR_EMAIL, 64, "", "***!", 1, "@"},
        TextCase{INPUTSTR_EMAIL, 64, "", "2*3*!", 1, "a@d."}, TextCase{INPUTSTR_EMAIL, 64, "a@b", "*!", 1, "a@b."},
        TextCase{INPUTSTR_EMAIL, 64, "a@b", "<<*!", 1, "a@b"}, TextCase{INPUTSTR_NUMBER, 4, "", "12345!", 1, "1235"},
        TextCase{INPUTSTR_NUMBER, 4, "", "1234@!", 1, "1234"}, TextCase{INPUTSTR_NUMBER, 4, "", "1234@9!", 1, "1294"},
        TextCase{INPUTSTR_NUMBER, 4, "", "12<<5!", 1, "52"}, TextCase{INPUTSTR_NUMBER, 4, "", "*#A!", 1, ""},
        TextCase{INPUTSTR_NUMBER, 4, "12", "3!", 1, "123"}, TextCase{INPUTSTR_NUMBER, 4, "12", "@!", 1, "1"},
        TextCase{INPUTSTR_NUMBER, 1, "3", "7!", 1, "7"}, TextCase{INPUTSTR_NUMBER, 1, "3", "78!", 1, "8"},
        TextCase{INPUTSTR_NUMBER, 4, "0000", "%", 0, "0000"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "!", 1, "05-06-07"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "*!", 1, "**-06-07"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "***!", 1, "**-**-**"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "*<<7!", 1, "07-06-07"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "*<<7$4!", 1, "07-46-07"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "311299!", 1, "31-12-99"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "31129988!", 1, "31-12-98"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "$$$$$$*!", 1, "05-06-**"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "$$@@2!", 1, "25-06-07"},
        TextCase{INPUTSTR_DATE, 8, "**-**-**", "5$7!", 1, "05-07-**"},
        TextCase{INPUTSTR_DATE, 8, "garbage", "!", 1, "**-**-**"},
        TextCase{INPUTSTR_DATE, 8, "05-06-07", "12%", 0, "05-06-07"}),
    text_case_name);

// The box takes the caller's maximum, up to the longest field a caller has
// (128, the mail subject); a longer text is cut. Nothing lands beyond the
// caller's maximum or its buffer.
TEST_F(BoxTest, LongTextsAreCutToTheBoxAndTheCallersBuffer)
{
    struct {
        int iMax;
        size_t uiStart;
        const char* pcKeys;
        size_t uiWant;
    } aCases[] = {
        {64, 64, "!", 64},    {128, 100, "!", 100},
        {200, 150, "!", 128}, {64, 10, "1111111111111111111111111111111111111111111111111111111111111!", 64},
        {4, 6, "!", 4},       {4, 6, "9!", 4},
        {0, 0, "12!", 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.iMax);
        // The buffer is pre-filled with '#', so any byte written past the maximum stands out
        // against the copy taken before.
        std::vector<char> vcBuffer(300, '#');
        std::string sStart(c.uiStart, '5');
        memcpy(vcBuffer.data(), sStart.c_str(), sStart.size() + 1);
        std::vector<char> vcBefore = vcBuffer;
        press(c.pcKeys);
        ASSERT_EQ(input_box_str(nullptr, vcBuffer.data(), vcBuffer.size(), 0, c.iMax, INPUTSTR_NUMBER), 1);
        EXPECT_EQ(strlen(vcBuffer.data()), c.uiWant);
        // Bytes past index iMax, that is, beyond the longest text and its terminator, must match
        // the copy taken before the call.
        EXPECT_TRUE(std::equal(vcBuffer.begin() + c.iMax + 1, vcBuffer.end(), vcBefore.begin() + c.iMax + 1));
    }
    // A buffer smaller than the maximum bounds the text all the same.
    std::vector<char> vcSmall(16, '#');
    vcSmall[0] = '\0';
    press("1111111111!");
    // The buffer size of 8 bounds the text below the maximum of 64: at most 7 digits plus the
    // terminator, with bytes 8 to 15 untouched.
    ASSERT_EQ(input_box_str(nullptr, vcSmall.data(), 8, 0, 64, INPUTSTR_NUMBER), 1);
    EXPECT_STREQ(vcSmall.data(), "1111111");
    EXPECT_EQ(std::string(vcSmall.begin() + 8, vcSmall.end()), std::string(8, '#'));
    char acShort[8] = "1234567";
    press("!");
    // A date needs 8 characters plus the terminator, so a maximum of 4 or a buffer of 8 bytes
    // returns 0 and leaves the text as it was.
    EXPECT_EQ(input_box_str(nullptr, acShort, sizeof acShort, 8, 4, INPUTSTR_DATE), 0) << "no room for a date";
    EXPECT_STREQ(acShort, "1234567");
    EXPECT_EQ(input_box_str(nullptr, acShort, sizeof acShort, 8, 8, INPUTSTR_DATE), 0) << "a buffer short of a date";
    EXPECT_STREQ(acShort, "1234567");
}

// Types the first keys, waits until the entry row shows their letter, lets
// the board's clock run on and types the rest.
std::string tap_wait_tap(const std::string& sFirst, const std::string& sShown, int iMs, const std::string& sRest)
{
    std::thread rTyper([&] {
        press(sFirst);
        EXPECT_TRUE(wait_until([&] { return trimmed(lcd_row(1)) == sShown; }, std::chrono::seconds(20))) << lcd_row(1);
        set_wall_ms(wall_ms() + iMs);
        press(sRest);
    });
    char acText[20] = "";
    input_box_str(nullptr, acText, sizeof acText, 0, 16, INPUTSTR_ALPHA);
    rTyper.join();
    return acText;
}

TEST_F(BoxTest, ALetterIsTakenAfterAPauseOfThreeSeconds)
{
    // After the pause the first 'a' is taken, so the next tap starts a new letter instead of
    // cycling to 'b', giving "aa". Likewise "22" and a pause give "bb".
    EXPECT_EQ(tap_wait_tap("2", "A", 3000, "2!"), "aa");
    EXPECT_EQ(tap_wait_tap("22", "B", 3000, "22!"), "bb");
    EXPECT_EQ(tap_wait_tap("2", "A", 3000, "@!"), "") << "taken, then erased";
}

TEST_F(BoxTest, PageShowsTitleTextAndTheBarOfItsMaximum)
{
    struct {
        tTypeInputStr eType;
        int iMax;
        const char* pcStart;
        std::vector<std::string> vsRows;
    } aCases[] = {
        {INPUTSTR_ALPHA, 16, "abc", {"PASSWORD", "ABC", "", "OK <<< >>> CANCEL"}},
        {INPUTSTR_NUMBER, 1, "3", {"PASSWORD", "3", "", "OK CANCEL"}},
        {INPUTSTR_DATE, 8, "05-06-07", {"PASSWORD", "(DD-MM-YY)", "05-06-07", "OK <<< >>> CANCEL"}},
    };
    // The cases show the page's layout. The title row is in upper case. With a maximum of 1 the
    // bar drops the cursor arrows. A date box puts its format hint on row 1 and the date on row 2.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pcStart);
        char acText[20];
        strcpy(acText, c.pcStart);
        char acTitle[] = "\x01Password";
        // The cancel key is queued first, so the box draws its page and returns at once, and the
        // rows are read as it left them.
        press("%");
        input_box_str(acTitle, acText, sizeof acText, 0, c.iMax, c.eType);
        std::vector<std::string> vsRows;
        for (int i = 0; i < 4; i++) {
            std::string s = trimmed(row(i));
            // Runs of spaces are folded to one, so the comparison ignores column placement.
            for (size_t p; (p = s.find("  ")) != std::string::npos;)
                s.erase(p, 1);
            vsRows.push_back(s);
        }
        EXPECT_EQ(vsRows, c.vsRows);
        EXPECT_EQ((unsigned char)fast_textbuffer[0], 0xFF) << "the title is inverse";
    }
}

// Columns of row 1 that carry the underline bit.
std::vector<int> underlined()
{
    // This reads row 1 one byte per column and takes each byte with bit 0x80 set as underlined.
    std::vector<int> v;
    for (int x = 0; x < LCD_COLUMNS; x++)
        if (fast_textbuffer[LCD_COLUMNS + x] & 0x80)
            v.push_back(x);
    return v;
}

TEST_F(BoxTest, RefreshUnderlinesTheCharacterAtTheCursorOnAClearedRow)
{
    char acText[] = "AB";
    // The buffer is filled with 0xFF, so the cleared part of row 1 and the untouched row 0 can be
    // told apart.
    memset(fast_textbuffer, 0xFF, sizeof fast_textbuffer);
    ibRefreshCursor(30, 1, 0, false, acText);
    EXPECT_TRUE(underlined().empty());
    EXPECT_EQ(trimmed(row(1)), "AB");
    // Every column before the text's start column, 30, must be cleared to zero.
    for (int x = 0; x < 30; x++)
        ASSERT_EQ(fast_textbuffer[LCD_COLUMNS + x], 0) << x;
    EXPECT_EQ(fast_textbuffer[0], 0xFF) << "other rows stay";

    // The test takes each character to occupy its glyph width plus one spacing column.
    int iWidthA = character_pixel_width('A') + 1;
    ibRefreshCursor(30, 1, 0, true, acText);
    std::vector<int> v = underlined();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front(), 30);
    // The underline at cursor 0 starts at column 30 and ends before the next character's column.
    EXPECT_LT(v.back(), 30 + iWidthA);

    ibRefreshCursor(30, 1, 1, true, acText);
    v = underlined();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front(), 30 + iWidthA);

    ibRefreshCursor(30, 1, 2, true, acText);
    v = underlined();
    // A cursor just past the text underlines a blank after 'B'.
    ASSERT_FALSE(v.empty()) << "an underlined blank behind the text";
    EXPECT_GE(v.front(), 30 + iWidthA + character_pixel_width('B'));
    // The board's LCD must hold exactly the buffer just drawn, so each refresh also sends the
    // frame.
    EXPECT_EQ(board_state("lcd"), std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE));
}

// The mark blinks once a second while the box waits.
TEST_F(BoxTest, CursorBlinksWhileTheBoxWaits)
{
    std::thread rTyper([] {
        // The first wait needs a frame that differs and is not empty, which marks the box's first
        // drawing. The second change comes with no key pressed, so only the blink can cause it.
        // The closing key is sent whether or not the waits succeed, so the box always returns.
        std::string sFirst = board_state("lcd");
        EXPECT_TRUE(wait_until([&] { return board_state("lcd") != sFirst && !board_state("lcd").empty(); },
                               std::chrono::seconds(20)));
        std::string sShown = board_state("lcd");
        EXPECT_TRUE(wait_until([&] { return board_state("lcd") != sShown; }, std::chrono::seconds(20)));
        press("!");
    });
    char acText[20] = "ab";
    EXPECT_EQ(input_box_str(nullptr, acText, sizeof acText, 0, 16, INPUTSTR_ALPHA), 1);
    rTyper.join();
}

// Configuration and DHCP bytes typed into an open box act once it closes.
TEST_F(BoxTest, NotificationsWaitUntilTheBoxCloses)
{
    // The literal is split because a hex escape takes every following hex digit, so "\xDE2" or
    // "\xF03" would each read as one longer escape.
    press(
        "\xDE"
        "2\xF0"
        "3\xF1!");
    char acText[20] = "";
    EXPECT_EQ(input_box_str(nullptr, acText, sizeof acText, 0, 16, INPUTSTR_ALPHA), 1);
    EXPECT_STREQ(acText, "ad");
    std::vector<int> v;
    for (int i = 0; i < 4; i++)
        v.push_back(keyboard.getche());
    // Notification bytes come back in their typing order, and a 0 afterwards shows that the typed
    // letters were not left in the queue.
    EXPECT_EQ(v, (std::vector<int>{0xDE, 0xF0, 0xF1, 0}));

    unsigned char aucIp[4] = {10, 0, 0, 1};
    char acTitle[] = "IP Address";
    press("\xF0%");
    ip_field(acTitle, aucIp, true, 254);
    EXPECT_EQ(keyboard.getche(), 0xF0);
    press("\xDE%");
    time_field(acTitle, nullptr);
    EXPECT_EQ(keyboard.getche(), 0xDE);
}

// ---- the address box ----

struct IpCase {
    const char* pcName;
    unsigned char aucStart[4];
    bool bEdit;
    unsigned short uiMax;
    const char* pcKeys;
    unsigned char aucWant[4];
    bool bWrongShown;
};

class IpBox : public BoxTest, public ::testing::WithParamInterface<IpCase> {};

TEST_P(IpBox, KeysGiveTheAddress)
{
    const IpCase& c = GetParam();
    // With lcd_history=1 the board keeps every frame in lcd.frames, so a message shown only
    // briefly is still found.
    board_set_config("lcd_history=1");
    unsigned char aucIp[4];
    memcpy(aucIp, c.aucStart, 4);
    char acTitle[] = "IP Address";
    press(c.pcKeys);
    // ip_field returns 0 in every case, cancel included; only aucIp tells the outcome.
    EXPECT_EQ(ip_field(acTitle, aucIp, c.bEdit, c.uiMax), 0);
    EXPECT_EQ(std::vector<int>(aucIp, aucIp + 4), std::vector<int>(c.aucWant, c.aucWant + 4));
    std::string sFrames = board_state("lcd.frames");
    bool bWrong = false;
    // Frames are walked in LCD_FRAME_SIZE steps, and a trailing partial frame is skipped.
    for (size_t i = 0; i + LCD_FRAME_SIZE <= sFrames.size(); i += LCD_FRAME_SIZE)
        bWrong =
            bWrong || lcd::decode(sFrames.substr(i, LCD_FRAME_SIZE))[1].find("WRONG IP ADDRESS") != std::string::npos;
    EXPECT_EQ(bWrong, c.bWrongShown);
    EXPECT_FALSE(keyboard.key_is_pressed());
}

// Twelve digits fill the four three-digit cells; further digits overwrite the last digit, so in
// LastCellTakesFurtherDigits "001" becomes 002 and then 003. OK on 255 with a maximum of 254, on
// all zeros, or on 999 shows the warning and keeps editing, from the first cell as "$$$!1!" shows:
// the '1' turns 000 into 100. Cancel then keeps the start address.
INSTANTIATE_TEST_SUITE_P(
    Addresses, IpBox,
    ::testing::Values(
        IpCase{"Unchanged", {192, 168, 1, 2}, true, 254, "!", {192, 168, 1, 2}, false},
        IpCase{"Typed", {0, 0, 0, 0}, true, 254, "010000000007!", {10, 0, 0, 7}, false},
        IpCase{"LastCellTakesFurtherDigits", {10, 0, 0, 1}, true, 254, "00000000000123!", {0, 0, 0, 3}, false},
        IpCase{"CursorMoves", {10, 0, 0, 1}, true, 254, "$$$$$$$$$$$<@F2!", {10, 0, 0, 21}, false},
        IpCase{"MaskTakes255", {0, 0, 0, 0}, true, 255, "255255255000!", {255, 255, 255, 0}, false},
        IpCase{"AddressRefuses255", {192, 168, 1, 1}, true, 254, "$$$$$$$$$255!%", {192, 168, 1, 1}, true},
        IpCase{"AllZeroRefused", {0, 0, 0, 0}, true, 255, "!%", {0, 0, 0, 0}, true},
        IpCase{"ThreeDigitsAbove255Refused", {0, 0, 0, 0}, true, 300, "999!%", {0, 0, 0, 0}, true},
        IpCase{"EditingGoesOnFromTheFirstCellAfterARefusal", {0, 0, 0, 0}, true, 255, "$$$!1!", {100, 0, 0, 0}, true},
        IpCase{"CancelKeepsIt", {10, 0, 0, 1}, true, 254, "999%", {10, 0, 0, 1}, false},
        IpCase{"ShownOnlyIgnoresDigitsAndOk", {10, 0, 0, 1}, false, 254, "99$9!%", {10, 0, 0, 1}, false}),
    [](const auto& i) { return std::string(i.param.pcName); });

TEST_F(BoxTest, AddressPageShowsTheDigitsAndTheBarOfItsMode)
{
    unsigned char aucIp[4] = {192, 168, 1, 2};
    char acTitle[] = "IP Address";
    for (bool bEdit : {true, false}) {
        press("%");
        ip_field(acTitle, aucIp, bEdit, 254);
        EXPECT_EQ(trimmed(row(0)), "IP ADDRESS");
        // Each octet is shown as three digits with leading zeros.
        EXPECT_EQ(trimmed(row(1)), "192.168.001.002");
        EXPECT_EQ(trimmed(row(3)).substr(0, 3), bEdit ? "OK " : "<<<");
        EXPECT_EQ(row(3).substr(row(3).size() - 6), bEdit ? "CANCEL" : "RETURN");
    }
}

// ---- the date and time box ----

std::vector<std::string> clock_requests()
{
    std::vector<std::string> v;
    for (const std::string& s : board_lines("devices"))
        if (s.rfind("/dev/time DS1337_SET", 0) == 0)
            v.push_back(s);
    return v;
}

// Years are two-digit years from 2000, since tm_year counts from 1900; tm_isdst of -1 lets mktime
// work out daylight saving itself.
time_t local(int iDay, int iMonth, int iYear, int iHour, int iMin, int iSec)
{
    struct tm rTm = {};
    rTm.tm_mday = iDay;
    rTm.tm_mon = iMonth - 1;
    rTm.tm_year = iYear + 100;
    rTm.tm_hour = iHour;
    rTm.tm_min = iMin;
    rTm.tm_sec = iSec;
    rTm.tm_isdst = -1;
    return mktime(&rTm);
}

struct TimeCase {
    const char* pcName;
    const char* pcKeys;
    int aiWant[6];  // day, month, year, hour, minute, second; day 0: refused
};

class TimeBox : public BoxTest, public ::testing::WithParamInterface<TimeCase> {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        // The box starts from the board's clock: 15-03-26 08:09.
        set_wall_ms((int64_t)local(15, 3, 26, 8, 9, 42) * 1000);
    }
};

TEST_P(TimeBox, KeysSetTheClockChipOrNothing)
{
    const TimeCase& c = GetParam();
    press(c.pcKeys);
    char acTitle[] = "Date/Time (DD-MM-YY  HH:MM:SS)";
    time_t rResult = time_field(acTitle, nullptr);
    int64_t llAfter = wall_ms();
    const int* w = c.aiWant;
    if (w[0] == 0) {
        EXPECT_EQ(rResult, -1);
        EXPECT_TRUE(clock_requests().empty());
    } else {
        EXPECT_EQ(rResult, local(w[0], w[1], w[2], w[3], w[4], w[5]));
        char acDate[64], acTime[64];
        // The date request packs the day in the low byte, the month in the next and the year plus
        // 100 in the third: 19-02-10 gives 0x6E0213. The time request packs second, minute and
        // hour the same way: 13:45:30 gives 0xD2D1E.
        snprintf(acDate, sizeof acDate, "/dev/time DS1337_SET_DATE 0x%X", w[0] | w[1] << 8 | (w[2] + 100) << 16);
        snprintf(acTime, sizeof acTime, "/dev/time DS1337_SET_TIME 0x%X", w[5] | w[4] << 8 | w[3] << 16);
        EXPECT_EQ(clock_requests(), (std::vector<std::string>{acDate, acTime}));
        char acChip[32];
        snprintf(acChip, sizeof acChip, "20%02d-%02d-%02d %02d:%02d:%02d", w[2], w[1], w[0], w[3], w[4], w[5]);
        // Only 18 characters are compared, leaving the seconds' last digit free to tick on the
        // chip.
        EXPECT_EQ(board_panel("rtc").substr(0, 18), std::string(acChip).substr(0, 18));
    }
    // The program's own clock is the caller's business.
    EXPECT_LT(llAfter - (int64_t)local(15, 3, 26, 8, 9, 42) * 1000, 20000);
    EXPECT_FALSE(keyboard.key_is_pressed());
}

// AsShown gets second 0, not 42, from a bare OK. Further digits overwrite the seconds' last digit,
// so 30, then 6 and 7, gives 37. Right from the last digit wraps to the day's first digit, and
// left from the first wraps to the seconds' last. '#' moves right one place, so 9 turns day 15
// into 19. 29-02-24 passes, while impossible dates and times are refused.
INSTANTIATE_TEST_SUITE_P(
    Dates, TimeBox,
    ::testing::Values(TimeCase{"AsShown", "!", {15, 3, 26, 8, 9, 0}},
                      TimeCase{"AllTyped", "190210134530!", {19, 2, 10, 13, 45, 30}},
                      TimeCase{"LastCellTakesFurtherDigits", "19021013453067!", {19, 2, 10, 13, 45, 37}},
                      TimeCase{"RightFromTheLastCellWraps", "$$$$$$$$$$$$2!", {25, 3, 26, 8, 9, 0}},
                      TimeCase{"LeftFromTheFirstCellWraps", "<5!", {15, 3, 26, 8, 9, 5}},
                      TimeCase{"OtherKeysMoveRight", "#9!", {19, 3, 26, 8, 9, 0}},
                      TimeCase{"LeapDay", "290224000000!", {29, 2, 24, 0, 0, 0}},
                      TimeCase{"ThirtiethOfFebruary", "300205100000!", {0}},
                      TimeCase{"TwentyNinthOfFebruaryOfACommonYear", "290225100000!", {0}},
                      TimeCase{"DayZero", "000125100000!", {0}}, TimeCase{"MonthThirteen", "011325100000!", {0}},
                      TimeCase{"HourTwentyFour", "010125240000!", {0}}, TimeCase{"SecondSixty", "010125235960!", {0}},
                      TimeCase{"Cancel", "1902%", {0}}),
    [](const auto& i) { return std::string(i.param.pcName); });

TEST_F(BoxTest, ClockChipThatRefusesIsNoSuccess)
{
    // With rtc_fail=1 the chip refuses, and even an OK returns -1; a null title is accepted.
    board_set_config("rtc_fail=1");
    press("!");
    EXPECT_EQ(time_field(nullptr, nullptr), -1);
}

}  // namespace
