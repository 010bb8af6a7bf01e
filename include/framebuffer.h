// The LCD's text buffer and the text drawing into it.
#ifndef FRAMEBUFFER_H
#define FRAMEBUFFER_H

// The LCD's text buffer: 4 lines of 160 columns, one byte per column, bit 0
// the line's top pixel row. Index = line * 160 + column.
#define LCD_COLUMNS 160
#define LCD_LINES 4
#define LCD_FRAME_SIZE (LCD_COLUMNS * LCD_LINES)

// Control bytes in texts.
#define LCD_CENTER '\x01'
#define LCD_TAB '\x02'
#define LCD_UNDERLINE '\x03'
#define LCD_NEWLINE '\x0A'

extern unsigned char fast_textbuffer[LCD_FRAME_SIZE];
extern unsigned char framebuffer[LCD_FRAME_SIZE];

void fast_text_cls();
int fb_print();
void fb_init();
void lcd_clear();
void framebuffer_clear();
int fast_l_printf(int iColumn, int iLine, const char* pcText);
int fast_l_printf_inv(int iColumn, int iLine, const char* pcText);
// How long a message box stands.
#define MESSAGE_SECONDS 3
// The message box of the whole system: the text on row 1 for MESSAGE_SECONDS.
void assert_lcd(const char* pcMessage);
// A message on rows 1 to 3 (a null row stays empty) for iSeconds; nothing
// else runs meanwhile.
void message_rows(const char* pcRow1, const char* pcRow2, const char* pcRow3, int iSeconds);

int fast_put_char(int iColumn, int iLine, unsigned char ucChar);
int fast_put_char_underline(int iColumn, int iLine, unsigned char ucChar);
int fast_put_char_inv(int iColumn, int iLine, unsigned char ucChar);

int string_pixel_width(const char* pcText, int iMaxChars);
int character_pixel_width(unsigned char ucChar);
int effective_strlen(const char* pcText);

#endif
