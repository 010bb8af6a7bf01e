// The LCD's frame node, opened on first use.
#include "lcd_if.h"

#include <fcntl.h>
#include <unistd.h>

#include "paths.h"

int iFdFbLcd = -1;
int iFdVu = -1;

int lcd_open()
{
    if (iFdFbLcd < 0)
        iFdFbLcd = open(LCD_FB_NODE, O_RDWR | O_SYNC);
    return iFdFbLcd;
}

// While the node cannot be opened every call tries again.
int lcd_write(const void* pvBuffer, size_t uiCount)
{
    if (lcd_open() < 0)
        return -1;
    return (int)write(iFdFbLcd, pvBuffer, uiCount);
}
