// The LCD control node: backlight, record/speaker LED, inverted video.
#ifndef LCD_CTRL_H
#define LCD_CTRL_H

#include <stddef.h>

// Requests on /dev/lcd_ctrl, each with a pointer to a 32-bit word.
#define LCD_CTRL_INVERT 0x8004FE06UL
#define LCD_CTRL_NORMAL 0x8004FE07UL

extern int iFdLcdCtrl;
extern int bklight_state;
extern int spkled_state;

int lcd_ctrl_write(const void* pvBuffer, size_t uiCount);
int lcd_ctrl_do(unsigned long ulRequest, void* pvArg);
int backlight(int iState);
int spkled(int iState);
int lcd_invert();
int lcd_normal();

#endif
