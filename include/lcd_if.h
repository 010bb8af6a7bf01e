// The LCD's frame node and the VU bar's request.
#ifndef LCD_IF_H
#define LCD_IF_H

#include <stddef.h>

// VU bar display: the value itself is the argument, not a pointer.
#define LCD_VU_CTRL 0x8004FE1AUL

extern int iFdFbLcd;
extern int iFdVu;

int lcd_open();
int lcd_write(const void* pvBuffer, size_t uiCount);

#endif
