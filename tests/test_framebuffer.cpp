/*
 * Tests drawing text into fast_textbuffer: four lines of 160 bytes, where each byte is one pixel
 * column with pixel row 0 in the low bit, drawn from a font of six column bytes per character.
 * Helpers read columns back or decode a line to text through lcd::decode_line, and the fixture
 * clears the buffer before each test. Strings steer the layout with control codes: 0x01 centres,
 * 0x02 tabs to column 49, 0x03 underlines the next character, and a line break moves down one
 * line. The 640 bytes reach the board's display through fb_print and are read back with
 * board_state. assert_lcd is checked to hold its message for three seconds.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "fnt_tarn_little.h"
#include "framebuffer.h"
#include "lcd_decode.h"

namespace {

// The glyph columns as they land in the buffer (pixel row 0 stays blank).
std::vector<unsigned char> drawn(unsigned char ucChar)
{
    // Font columns are shifted up one bit and stop at the first empty column, so the trailing
    // separator is left out: 'A', with columns 0x1E, 0x05, 0x05, 0x1E, gives 0x3C, 0x0A, 0x0A,
    // 0x3C.
    std::vector<unsigned char> v;
    for (int i = 0; i < 6 && font[ucChar * 6 + i]; i++)
        v.push_back((unsigned char)(font[ucChar * 6 + i] << 1));
    return v;
}

std::vector<unsigned char> columns(int iLine, int iFrom, int iCount)
{
    // Line iLine starts at byte iLine * 160; callers keep iFrom + iCount within 160.
    return std::vector<unsigned char>(&fast_textbuffer[iLine * 160 + iFrom],
                                      &fast_textbuffer[iLine * 160 + iFrom + iCount]);
}

// Returns -1 when the line has no set pixel; last_set below does the same scan from the right.
int first_set(int iLine)
{
    for (int x = 0; x < 160; x++)
        if (fast_textbuffer[iLine * 160 + x])
            return x;
    return -1;
}

int last_set(int iLine)
{
    for (int x = 159; x >= 0; x--)
        if (fast_textbuffer[iLine * 160 + x])
            return x;
    return -1;
}

std::string line_text(int iLine)
{
    return lcd::decode_line(&fast_textbuffer[iLine * 160]);
}

class FramebufferTest : public ::testing::Test {
protected:
    void SetUp() override { fast_text_cls(); }
};

TEST_F(FramebufferTest, FixedGlyphRows)
{
    const std::vector<std::pair<unsigned char, std::vector<unsigned char>>> rows = {
        {'A', {0x1E, 0x05, 0x05, 0x1E, 0, 0}},   {'0', {0x0E, 0x19, 0x15, 0x13, 0x0E, 0}},
        {'1', {0x01, 0x1F, 0, 0, 0, 0}},         {'!', {0x17, 0, 0, 0, 0, 0}},
        {22, {0x08, 0x10, 0x08, 0x04, 0x02, 0}}, {26, {0x1B, 0x15, 0, 0, 0, 0}},
        {28, {0x11, 0x11, 0, 0, 0, 0}},
    };
    for (auto& [c, cols] : rows)
        EXPECT_EQ(std::vector<unsigned char>(&font[c * 6], &font[c * 6 + 6]), cols) << int(c);
    // Lower-case letters share, byte for byte, the upper-case glyphs 32 codes below them.
    for (int c = 'a'; c <= 'z'; c++)
        EXPECT_EQ(memcmp(&font[c * 6], &font[(c - 32) * 6], 6), 0) << char(c);
    // Codes 0 to 17 are control codes and take no width.
    for (int c = 0; c <= 17; c++)
        EXPECT_EQ(character_pixel_width((unsigned char)c), 0);
}

TEST_F(FramebufferTest, CentringNormalStartsWithinTheColumnsAfterTheStart)
{
    memset(&fast_textbuffer[160], 0x55, 160);  // the line is cleared first
    int iWidth = string_pixel_width("Initializing", 0);
    EXPECT_EQ(iWidth, 53);
    // The returned 13 counts the 0x01 along with the twelve letters.
    EXPECT_EQ(fast_l_printf(1, 1, "\x01Initializing"), 13);
    // Normal centring uses the columns right of x: with x = 1, 1 + (159 - 53) / 2 = 54, so the
    // text covers columns 54 to 106.
    int iStart = 1 + (159 - iWidth) / 2;
    EXPECT_EQ(first_set(1), iStart);
    EXPECT_EQ(last_set(1), iStart + iWidth - 1);
    EXPECT_EQ(columns(1, iStart, 3), drawn('I'));
    EXPECT_EQ(fast_textbuffer[160 + iStart - 1], 0);
    // Decoding turns the 54 blank columns ahead of the text into (54 + 1) / 3 = 18 spaces.
    EXPECT_EQ(line_text(1), std::string(size_t((iStart + 1) / 3), ' ') + "INITIALIZING");
}

TEST_F(FramebufferTest, CentringInverseUsesTheFullWidthAndDarkensTheLine)
{
    fast_l_printf_inv(1, 1, "\x01Initializing");
    // Inverse centring ignores x and centres on all 160 columns: (160 - 53) / 2 = 53.
    int iStart = (160 - 53) / 2;
    for (int x = 0; x < 160; x++)
        ASSERT_TRUE(fast_textbuffer[160 + x] & 1) << x;
    EXPECT_EQ(fast_textbuffer[160 + iStart - 1], 0xFF);
    EXPECT_EQ(fast_textbuffer[160 + iStart], (unsigned char)~drawn('I')[0]);
    EXPECT_NE(line_text(1).find("INITIALIZING"), std::string::npos);

    // Wider than the display: starts left of column 0, those characters are lost.
    fast_text_cls();
    std::string sLong = "\x01" + std::string(40, 'W');
    fast_l_printf_inv(0, 2, sLong.c_str());
    // Forty W's are wider than 160 columns, so the start falls left of column 0 and column 0 is
    // still drawn inverted.
    EXPECT_EQ(fast_textbuffer[320], 0xFF);
}

TEST_F(FramebufferTest, CentringIgnoredWithNothingWideEnoughToCentre)
{
    struct Case {
        const char* pcText;
        std::string sShown;
    };
    for (const Case& c : {Case{"\x01!", "!"}, Case{"\x01\nB", "B"}, Case{"\x01\x02", ""}}) {
        fast_text_cls();
        fast_textbuffer[159] = 0x22;  // a cleared line would lose it
        fast_l_printf(0, 0, c.pcText);
        EXPECT_EQ(fast_textbuffer[159], 0x22) << c.pcText;
        if (c.sShown == "!") {
            // The exclamation mark stays at column 0, uncentred, followed by its blank separator.
            EXPECT_EQ(columns(0, 0, 2), (std::vector<unsigned char>{0x2E, 0x00}));
        } else if (!c.sShown.empty()) {
            EXPECT_EQ(line_text(1), c.sShown);
        }
    }
}

TEST_F(FramebufferTest, TabPadsToColumn49)
{
    // Filling with 0x40 shows which columns the tab writes as blank.
    memset(fast_textbuffer, 0x40, sizeof fast_textbuffer);
    fast_l_printf(0, 0,
                  "AB\x02"
                  "C");
    EXPECT_EQ(columns(0, 0, 4), drawn('A'));
    // A and B end at column 8, and the tab clears columns 9 to 48 before C starts at 49.
    for (int x = 9; x < 49; x++)
        ASSERT_EQ(fast_textbuffer[x], 0) << x;
    EXPECT_EQ(columns(0, 49, 4), drawn('C'));

    // Already past column 48: nothing cleared, the text goes on where it is.
    fast_text_cls();
    std::string sLabel(12, 'M');
    fast_l_printf(0, 1,
                  (sLabel + "\x02"
                            "C")
                      .c_str());
    EXPECT_EQ(first_set(1), 0);
    // Twelve M's of six columns each end at 72, past the tab stop, so C follows directly at column
    // 72.
    EXPECT_EQ(columns(1, 12 * 6, 4), drawn('C'));

    fast_text_cls();
    fast_l_printf_inv(0, 2,
                      "\x02"
                      "C");
    // In inverse mode the tab's padding is drawn set: columns 0 to 48 are 0xFF.
    for (int x = 0; x < 49; x++)
        ASSERT_EQ(fast_textbuffer[320 + x], 0xFF) << x;
}

TEST_F(FramebufferTest, LowerCaseSpacesAndMeasuring)
{
    fast_l_printf(0, 0, "ab");
    fast_l_printf(0, 1, "AB");
    // Lower case draws the same columns as upper case.
    EXPECT_EQ(columns(0, 0, 10), columns(1, 0, 10));
    EXPECT_EQ(columns(0, 0, 10),
              (std::vector<unsigned char>{0x3C, 0x0A, 0x0A, 0x3C, 0x00, 0x3E, 0x2A, 0x2A, 0x14, 0x00}));
    EXPECT_EQ(string_pixel_width("AB", 0), 9);
    // With a second argument of 2, only the first two characters are measured, giving the 9 of AB:
    // 4, plus 1 separator, plus 4.
    EXPECT_EQ(string_pixel_width("ABC", 2), 9);
    EXPECT_EQ(string_pixel_width("", 0), 0);
    EXPECT_EQ(character_pixel_width(' '), 2);
    EXPECT_EQ(character_pixel_width(126), 0);
    EXPECT_EQ(effective_strlen("\x03"
                               "AB\x01"
                               "C"),
              2);
    EXPECT_EQ(effective_strlen("\x02"
                               "AB"),
              0);

    memset(&fast_textbuffer[320], 0xAA, 160);
    fast_l_printf(0, 2, "A B");
    // The 0xAA fill is overwritten with zeros there, so the gaps are drawn and not skipped.
    EXPECT_EQ(columns(2, 4, 4), (std::vector<unsigned char>{0, 0, 0, 0}));  // separator + 3 of space
    EXPECT_EQ(columns(2, 8, 4), drawn('B'));
    EXPECT_EQ(line_text(2).substr(0, 3), "A B");
}

TEST_F(FramebufferTest, NothingIsDrawnOffTheDisplay)
{
    EXPECT_EQ(fast_put_char(155, 0, 'A'), 0);
    EXPECT_EQ(fast_put_char(-1, 0, 'A'), 0);
    EXPECT_EQ(fast_put_char(0, 4, 'A'), 0);
    EXPECT_EQ(fast_put_char(0, 0, 17), 0);
    EXPECT_EQ(fast_put_char(0, 0, 200), 0);
    EXPECT_EQ(first_set(0), -1);
    EXPECT_EQ(fast_put_char(154, 0, 'A'), 5);
    EXPECT_EQ(columns(0, 154, 5), (std::vector<unsigned char>{0x3C, 0x0A, 0x0A, 0x3C, 0x00}));

    // More line breaks than lines: line 3 is the last one written.
    fast_text_cls();
    framebuffer_clear();
    EXPECT_EQ(fast_l_printf(0, 2, "A\nB\nC\nD \x02 E"), 11);
    EXPECT_EQ(line_text(2), "A");
    EXPECT_EQ(line_text(3), "B");
    // Drawing touches only the text buffer; framebuffer stays as framebuffer_clear left it.
    for (unsigned char uc : framebuffer)
        ASSERT_EQ(uc, 0);
}

TEST_F(FramebufferTest, AdvancesOfSymbolsAndSixColumnGlyphs)
{
    // dB: the small d with its separator, then B.
    fast_l_printf(0, 0,
                  "\x1F"
                  "B");
    // Code 31 is the small d; one blank column separates it from B.
    std::vector<unsigned char> vD = drawn(31);
    EXPECT_EQ(columns(0, 0, (int)vD.size()), vD);
    EXPECT_EQ(fast_textbuffer[vD.size()], 0);
    EXPECT_EQ(columns(0, (int)vD.size() + 1, 4), drawn('B'));
    EXPECT_EQ(line_text(0), "dB");

    // A slider: cells join two columns each, no gaps.
    fast_l_printf(0, 1, "\x1B\x1A\x1A\x1C\x1C");
    // These cells are two columns each with no separator, so the five cells fill columns 0 to 9,
    // and column 10 is blank.
    EXPECT_EQ(columns(1, 0, 11),
              (std::vector<unsigned char>{0x08, 0x3E, 0x36, 0x2A, 0x36, 0x2A, 0x22, 0x22, 0x22, 0x22, 0x00}));

    EXPECT_EQ(fast_put_char(0, 2, 24), 5);
    EXPECT_EQ(fast_put_char(0, 2, 'A'), 5);
    // The returns are advances: five for 24 and for A, glyph plus separator, but two for 26, which
    // has no separator.
    EXPECT_EQ(fast_put_char(0, 2, 26), 2);
}

TEST_F(FramebufferTest, UnderlineAndInverseGlyphs)
{
    fast_l_printf(0, 0,
                  "\x03"
                  "A");
    // Underline sets the bottom bit 0x80 in every column of the glyph, its separator included.
    EXPECT_EQ(columns(0, 0, 5), (std::vector<unsigned char>{0xBC, 0x8A, 0x8A, 0xBC, 0x80}));
    fast_l_printf(0, 1, "\x03 B");
    // The space's first column is underlined, and B after it, at column 3, is drawn plain.
    EXPECT_EQ(columns(1, 0, 1), (std::vector<unsigned char>{0x80}));
    EXPECT_EQ(columns(1, 3, 4), drawn('B'));
    EXPECT_EQ(fast_l_printf(0, 2, "A\x03"), 2);  // a trailing 0x03 is ignored

    EXPECT_EQ(fast_put_char_inv(0, 3, 'A'), 5);
    // Inverse flips the shifted glyph and its separator: 0x3C becomes 0xC3, and the separator
    // becomes 0xFF.
    EXPECT_EQ(columns(3, 0, 5), (std::vector<unsigned char>{0xC3, 0xF5, 0xF5, 0xC3, 0xFF}));
    EXPECT_EQ(line_text(3), "A");
}

TEST_F(FramebufferTest, EveryGlyphReadsBackWithTheDecoder)
{
    // Every code from 18 to 125 except the space and the double quote is drawn between two A's
    // three ways: plain, underlined along with the first A, and inverted. Each must decode to the
    // decoder's own text for that code.
    for (int c = 18; c <= 125; c++) {
        if (c == ' ' || c == '"')
            continue;
        for (int iMode = 0; iMode < 3; iMode++) {
            fast_text_cls();
            std::string sText = std::string(iMode == 1 ? "\x03"
                                                         "A\x03"
                                                       : "A") +
                                char(c) + "A";
            if (iMode == 2)
                fast_l_printf_inv(0, 0, sText.c_str());
            else
                fast_l_printf(0, 0, sText.c_str());
            EXPECT_EQ(line_text(0), "A" + lcd::glyph_text((unsigned char)c) + "A") << c << " mode " << iMode;
        }
    }
    fast_text_cls();
    fast_l_printf(0, 0,
                  "\x01Level -12 \x1F"
                  "B");
    fast_l_printf(0, 1,
                  "Menu\x02"
                  "Value: 3");
    EXPECT_NE(line_text(0).find("LEVEL -12 dB"), std::string::npos);
    EXPECT_EQ(line_text(1).substr(0, 4), "MENU");
    EXPECT_NE(line_text(1).find("VALUE: 3"), std::string::npos);
}

TEST_F(FramebufferTest, SendingAndClearing)
{
    fast_l_printf(0, 0, "Hello");
    // fb_print returns 640, the four lines of 160 bytes sent to the display.
    EXPECT_EQ(fb_print(), 640);
    EXPECT_EQ(lcd::decode(board_state("lcd"))[0], "HELLO");

    // lcd_clear blanks both the display and the text buffer.
    lcd_clear();
    EXPECT_EQ(board_state("lcd"), std::string(640, '\0'));
    EXPECT_EQ(first_set(0), -1);

    fast_l_printf(0, 0, "Hello");
    // fb_init blanks the display without sending the text drawn before it.
    fb_init();
    EXPECT_EQ(board_state("lcd"), std::string(640, '\0'));
}

// Installing any handler makes SIGCHLD interrupt a sleep, which its default action of being
// ignored would not.
void no_op(int) {}

// A child that ends meanwhile (a job, a server) interrupts the sleep: the
// recorder reaps its children in a SIGCHLD handler.
TEST_F(FramebufferTest, AssertLcdShowsTheMessageForThreeSecondsWhateverChildEnds)
{
    for (bool bChildEnds : {false, true}) {
        SCOPED_TRACE(bChildEnds);
        struct sigaction rReap = {}, rBefore = {};
        rReap.sa_handler = no_op;
        rReap.sa_flags = SA_RESTART;
        // The previous action is saved so it can be restored after each pass.
        sigaction(SIGCHLD, &rReap, &rBefore);
        pid_t iChild = -1;
        if (bChildEnds) {
            iChild = fork();
            // _exit keeps the child from running the test framework's exit handlers.
            if (iChild == 0) {
                usleep(300000);
                _exit(0);
            }
        }
        auto rStart = std::chrono::steady_clock::now();
        assert_lcd(
            "\x01"
            "Done");
        auto rTook = std::chrono::steady_clock::now() - rStart;
        if (iChild > 0)
            waitpid(iChild, nullptr, 0);
        sigaction(SIGCHLD, &rBefore, nullptr);
        // Three seconds must pass even when the child's end interrupts the wait after 0.3 seconds.
        EXPECT_GE(rTook, std::chrono::seconds(3));
        EXPECT_NE(lcd::decode(board_state("lcd"))[1].find("DONE"), std::string::npos);
    }
}

}  // namespace
