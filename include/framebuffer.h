#ifndef FRAMEBUFFER_H
#define FRAMEBUFFER_H

// The LCD's text buffer: 4 lines of 160 columns, one byte per column.
extern unsigned char fast_textbuffer[640];
extern unsigned char framebuffer[640];

void fast_text_cls();
int fb_print();
void fb_init();
void lcd_clear();
int fast_l_printf(int iColumn, int iLine, const char* pcText);
int fast_l_printf_inv(int iColumn, int iLine, const char* pcText);
void assert_lcd(const char* pcMessage);

#endif
