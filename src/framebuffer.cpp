#include "framebuffer.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

unsigned char fast_textbuffer[640];
unsigned char framebuffer[640];

static int iFdFrame = -1;

void fast_text_cls() { memset(fast_textbuffer, 0, sizeof fast_textbuffer); }

int fb_print() {
    if (iFdFrame < 0) iFdFrame = open("/dev/fb_lcd", O_RDWR);
    if (iFdFrame < 0) return -1;
    return (int)write(iFdFrame, fast_textbuffer, sizeof fast_textbuffer);
}

void fb_init() {
    fast_text_cls();
    fb_print();
}

void lcd_clear() {
    fast_text_cls();
    memset(framebuffer, 0, sizeof framebuffer);
    if (iFdFrame < 0) iFdFrame = open("/dev/fb_lcd", O_RDWR);
    if (iFdFrame >= 0) (void)!write(iFdFrame, framebuffer, sizeof framebuffer);
}

// Glyph drawing comes with the font; until then texts only take their place.
int fast_l_printf(int, int, const char* pcText) { return (int)strlen(pcText); }
int fast_l_printf_inv(int, int, const char* pcText) { return (int)strlen(pcText); }

void assert_lcd(const char* pcMessage) {
    fast_text_cls();
    fast_l_printf(1, 1, pcMessage);
    fb_print();
    sleep(3);
}
