// The LCD's text buffer: text drawn in the device's font, the buffer pushed to the display.
#include "framebuffer.h"

#include <libintl.h>
#include <string.h>

#include "fnt_tarn_little.h"
#include "lcd_if.h"
#include "timer.h"

// Keeps the display's text in fast_textbuffer, one byte per column and LCD_COLUMNS bytes per line,
// and lcd_write sends it to the display. Glyphs come from font, six column bytes per code.
// put_glyph writes one glyph in a drawing mode, and print_text walks a string, acting on control
// bytes for centring, tab, underline and new line. Drawing changes only the buffer, so fb_print
// must follow before anything shows. framebuffer is cleared by framebuffer_clear and sent by
// lcd_clear.
unsigned char fast_textbuffer[LCD_FRAME_SIZE];
unsigned char framebuffer[LCD_FRAME_SIZE];

// A glyph is drawn only where all six of its columns fit the line.
#define LAST_GLYPH_COLUMN (LCD_COLUMNS - 6)
#define FIRST_CODE 18
#define LAST_CODE 125
// Symbols up to this code have no separator column, so that cells join.
#define LAST_JOINED_CODE 28
// Text after 0x02 continues at this column.
#define TAB_COLUMN 49

enum { DRAW_NORMAL, DRAW_UNDERLINE, DRAW_INVERSE };

static int glyph_width(unsigned char ucChar)
{
    // A glyph's width is the count of its columns before its first zero column, at most six.
    const unsigned char* pucGlyph = &font[ucChar * 6];
    int iWidth = 0;

    while (iWidth < 6 && pucGlyph[iWidth] != 0)
        iWidth++;
    return iWidth;
}

// One column of a line; columns and lines off the display are not written.
static void put_column(int iColumn, int iLine, unsigned char ucByte)
{
    if (iColumn < 0 || iColumn >= LCD_COLUMNS || iLine < 0 || iLine >= LCD_LINES)
        return;
    fast_textbuffer[iLine * LCD_COLUMNS + iColumn] = ucByte;
}

static int put_glyph(int iColumn, int iLine, unsigned char ucChar, int iMode)
{
    if (iColumn < 0 || iColumn > LAST_GLYPH_COLUMN || iLine < 0 || iLine >= LCD_LINES)
        return 0;
    if (ucChar < FIRST_CODE || ucChar > LAST_CODE)
        return 0;

    const unsigned char* pucGlyph = &font[ucChar * 6];
    int iWidth = 0;
    for (int i = 0; i < 6; i++) {
        // The shift drops the glyph's bit 7 and clears bit 0. Underline sets bit 7, and inverse
        // flips all eight bits.
        unsigned char ucByte = (unsigned char)(pucGlyph[i] << 1);
        if (iMode == DRAW_UNDERLINE)
            ucByte |= 0x80;
        else if (iMode == DRAW_INVERSE)
            ucByte = (unsigned char)~ucByte;
        // The zero column that ends a glyph is written too, so it becomes the gap after the glyph.
        put_column(iColumn + i, iLine, ucByte);
        if (pucGlyph[i] == 0)
            break;
        iWidth++;
    }
    // For a four-column glyph, five columns are written. Codes above 28 advance 5, counting the
    // gap, while joined codes advance 4 so the next cell overwrites the gap. A full six-column
    // glyph advances 6, or 5 when joined.
    if (ucChar > LAST_JOINED_CODE)
        return iWidth + (iWidth < 6 ? 1 : 0);
    return iWidth < 6 ? iWidth : 5;
}

int fast_put_char(int iColumn, int iLine, unsigned char ucChar)
{
    return put_glyph(iColumn, iLine, ucChar, DRAW_NORMAL);
}

int fast_put_char_underline(int iColumn, int iLine, unsigned char ucChar)
{
    return put_glyph(iColumn, iLine, ucChar, DRAW_UNDERLINE);
}

int fast_put_char_inv(int iColumn, int iLine, unsigned char ucChar)
{
    return put_glyph(iColumn, iLine, ucChar, DRAW_INVERSE);
}

int character_pixel_width(unsigned char ucChar)
{
    if (ucChar == ' ')
        return 2;
    if (ucChar < FIRST_CODE || ucChar > LAST_CODE)
        return 0;
    return glyph_width(ucChar);
}

int string_pixel_width(const char* pcText, int iMaxChars)
{
    int iWidth = 0;
    int iCount = 0;

    for (const unsigned char* puc = (const unsigned char*)pcText; *puc; puc++) {
        if (iMaxChars != 0 && iCount == iMaxChars)
            break;
        iWidth += character_pixel_width(*puc);
        iCount++;
    }
    // One gap column is counted between each pair of characters: widths 4 and 5 give 4 + 5 + 1 =
    // 10. iMaxChars of 0 means no limit.
    return iCount > 0 ? iWidth + iCount - 1 : 0;
}

int effective_strlen(const char* pcText)
{
    int iCount = 0;
    int iUnderlines = 0;

    for (const unsigned char* puc = (const unsigned char*)pcText; *puc; puc++) {
        if (*puc == LCD_UNDERLINE)
            iUnderlines++;
        else if (*puc < FIRST_CODE || *puc > LAST_CODE)
            break;
        iCount++;
    }
    // Underline markers are counted and then taken back off, so only printable codes before the
    // first other byte remain.
    return iCount - iUnderlines;
}

static int floor_half(int iValue)
{
    // Rounds toward minus infinity: -3 gives -(4 / 2) = -2, the floor of -1.5.
    return iValue >= 0 ? iValue / 2 : -((1 - iValue) / 2);
}

static void fill_line(int iLine, unsigned char ucByte)
{
    if (iLine >= 0 && iLine < LCD_LINES)
        memset(&fast_textbuffer[iLine * LCD_COLUMNS], ucByte, LCD_COLUMNS);
}

static int print_text(int iX0, int iLine, const char* pcText, bool bInverse)
{
    const unsigned char* puc = (const unsigned char*)pcText;
    unsigned char ucBlank = bInverse ? 0xFF : 0x00;
    int iX = iX0;

    for (; *puc; puc++) {
        switch (*puc) {
        case LCD_CENTER: {
            const char* pcRest = (const char*)puc + 1;
            int iChars = effective_strlen(pcRest);
            // Nothing before the next control byte: there is nothing to centre.
            if (iChars == 0)
                break;
            int iWidth = string_pixel_width(pcRest, iChars);
            if (iWidth <= 1)
                break;
            fill_line(iLine, ucBlank);
            if (bInverse) {
                // Inverse text is centred across the whole line. Normal text is centred in the
                // room right of iX0 and never starts left of column 0.
                iX = floor_half(LCD_COLUMNS - iWidth);
            } else {
                iX = iX0 + floor_half(LCD_COLUMNS - iX0 - iWidth);
                if (iX < 0)
                    iX = 0;
            }
            break;
        }
        case LCD_TAB:
            // Blank columns are written up to the tab column. Past it, nothing is written and iX
            // is unchanged.
            for (; iX < TAB_COLUMN; iX++)
                put_column(iX, iLine, ucBlank);
            break;
        case LCD_UNDERLINE:
            // A marker at the end of the string is ignored. In inverse mode the marker is skipped,
            // and the next character is drawn inverse as usual.
            if (bInverse || puc[1] == 0)
                break;
            puc++;
            iX += fast_put_char_underline(iX, iLine, *puc);
            // An underlined space advances two extra columns but writes nothing into them.
            if (*puc == ' ')
                iX += 2;
            break;
        case LCD_NEWLINE:
            iLine++;
            iX = 0;
            // After a new line, centring uses the whole line again.
            iX0 = 0;
            break;
        default:
            iX += bInverse ? fast_put_char_inv(iX, iLine, *puc) : fast_put_char(iX, iLine, *puc);
            if (*puc == ' ') {
                // Blanking the two extra columns keeps an inverse space filled across its width.
                put_column(iX, iLine, ucBlank);
                put_column(iX + 1, iLine, ucBlank);
                iX += 2;
            }
            break;
        }
    }
    // The result is the byte count, control bytes included, not the drawn width.
    return (int)strlen(pcText);
}

int fast_l_printf(int iColumn, int iLine, const char* pcText)
{
    return print_text(iColumn, iLine, pcText, false);
}

int fast_l_printf_inv(int iColumn, int iLine, const char* pcText)
{
    return print_text(iColumn, iLine, pcText, true);
}

void fast_text_cls()
{
    memset(fast_textbuffer, 0, sizeof fast_textbuffer);
}

void framebuffer_clear()
{
    memset(framebuffer, 0, sizeof framebuffer);
}

int fb_print()
{
    return lcd_write(fast_textbuffer, sizeof fast_textbuffer);
}

void fb_init()
{
    fast_text_cls();
    fb_print();
}

void lcd_clear()
{
    fast_text_cls();
    // The cleared text buffer is not sent; framebuffer's contents are.
    lcd_write(framebuffer, sizeof framebuffer);
}

void message_rows(const char* pcRow1, const char* pcRow2, const char* pcRow3, int iSeconds)
{
    fast_text_cls();
    const char* apcRows[] = {pcRow1, pcRow2, pcRow3};
    for (int i = 0; i < 3; i++)
        if (apcRows[i] != nullptr)
            fast_l_printf(1, i + 1, apcRows[i]);
    fb_print();
    wait_seconds(iSeconds);
}

void assert_lcd(const char* pcMessage)
{
    message_rows(gettext(pcMessage), nullptr, nullptr, MESSAGE_SECONDS);
}
