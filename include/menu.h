#ifndef MENU_H
#define MENU_H

#include "linkedlist.h"

extern linkedlist* current_menu;
extern linkedlist* current_bottom;

int menu_show(linkedlist& rList, linkedlist& rBar);
int default_menu_task_wrapper(void* pArg);
int default_menu_wrapper(void* pArg);
int flash_rec_led_wrapper(void* pArg);
int update_lcd(void* pArg);
int lcd_backlight_on();
int lcd_backlight_off(void* pArg);

#endif
