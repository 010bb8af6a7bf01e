// Unit-test helpers: key presses and the LCD's text rows.
#include "panel_fixture.h"

#include <gtest/gtest.h>

#include "framebuffer.h"
#include "lcd_decode.h"
#include "numpad.h"

void press(const std::string& sKeys)
{
    for (char c : sKeys)
        ASSERT_EQ(keyboard.press_key((unsigned char)c), 0);
}

std::string lcd_rows()
{
    std::string sRows;
    for (const std::string& s : lcd::decode(std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE)))
        sRows += s + "\n";
    return sRows;
}
