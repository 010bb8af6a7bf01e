#include "menu.h"

#include <syslog.h>

#include "numpad.h"
#include "timer.h"

linkedlist* current_menu = nullptr;
linkedlist* current_bottom = nullptr;

timer menu_timer(300, default_menu_wrapper);
timer lcd_timer(10, lcd_backlight_off);

int menu_show(linkedlist& rList, linkedlist& rBar) {
    current_menu = &rList;
    current_bottom = &rBar;
    menu_timer.reset(300);
    return 0;
}

// The key dispatcher takes over here; until then a key is only logged.
int default_menu_task_wrapper(void*) {
    int iKey = keyboard.getche();
    if (iKey) syslog(LOG_INFO, "key 0x%02X", iKey);
    return 0;
}

int default_menu_wrapper(void*) { return 0; }
int flash_rec_led_wrapper(void*) { return 0; }
int update_lcd(void*) { return 0; }
int lcd_backlight_on() { return 0; }
int lcd_backlight_off(void*) { return 0; }
