#ifndef LCD_IF_H
#define LCD_IF_H

// VU bar display: the value itself is the argument, not a pointer.
#define LCD_VU_CTRL 0x8004FE1AUL

int spkled(int iState);

#endif
