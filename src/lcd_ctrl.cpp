// The LCD control node: backlight, record/speaker LED and inverted video.
#include "lcd_ctrl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "paths.h"

// The control node's descriptor, shared by every call here: -1 until an open succeeds, so while
// the node cannot be opened each call tries again.
int iFdLcdCtrl = -1;
// Each state records the last value asked for, set even when the write fails; the backlight starts
// on and the LED off.
int bklight_state = 1;
int spkled_state = 0;

static int lcd_ctrl_open()
{
    if (iFdLcdCtrl < 0)
        iFdLcdCtrl = open(LCD_CTRL_NODE, O_RDWR | O_SYNC);
    return iFdLcdCtrl;
}

int lcd_ctrl_write(const void* pvBuffer, size_t uiCount)
{
    if (lcd_ctrl_open() < 0)
        return -1;
    return (int)write(iFdLcdCtrl, pvBuffer, uiCount);
}

int lcd_ctrl_do(unsigned long ulRequest, void* pvArg)
{
    if (lcd_ctrl_open() < 0)
        return -1;
    return ioctl(iFdLcdCtrl, ulRequest, pvArg);
}

int backlight(int iState)
{
    // One byte per command: "A" turns the backlight on, "B" turns it off.
    int iResult = lcd_ctrl_write(iState ? "A" : "B", 1);

    bklight_state = iState;
    return iResult;
}

// The record/speaker LED.
int spkled(int iState)
{
    int iResult = lcd_ctrl_write(iState ? "C" : "D", 1);

    spkled_state = iState;
    return iResult;
}

int lcd_invert()
{
    int iWord = 0;

    return lcd_ctrl_do(LCD_CTRL_INVERT, &iWord);
}

int lcd_normal()
{
    int iWord = 0;

    return lcd_ctrl_do(LCD_CTRL_NORMAL, &iWord);
}
