// Drawing menus and soft-key bars, the inactivity return, standby, and the LED and LCD tasks.
#ifndef MENU_H
#define MENU_H

#include "linkedlist.h"

// The list on rows 0 to 2 and the soft-key bar on row 3.
extern linkedlist* current_menu;
extern linkedlist* current_bottom;
// Cursor index kept across a page rebuild.
extern int iScrollPosLast;

int menu_show(linkedlist& rList, linkedlist& rBar);
int default_menu_wrapper(void* pArg);
int execute_top_fp(void* pArg);
int skip_current(int iCount);
int doetniks(void* pArg);
// The backlight goes off this many seconds after the last key.
#define BACKLIGHT_TIMEOUT 10
int lcd_backlight_on(void* pArg);
int lcd_backlight_off(void* pArg);
int do_sleep(void* pArg);

// Scheduler tasks.
int default_menu_task_wrapper(void* pArg);
int flash_rec_led_wrapper(void* pArg);
int update_lcd(void* pArg);

#endif
