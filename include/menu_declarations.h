// The global menu lists and the main menu tree.
#ifndef MENU_DECLARATIONS_H
#define MENU_DECLARATIONS_H

#include "linkedlist.h"

// Every screen of the user interface, reused page after page.
extern linkedlist main_menu;
extern linkedlist menu_volume_slider;
extern linkedlist bottom_menu_return;
extern linkedlist menu_options_first;
extern linkedlist menu_options_second;
extern linkedlist menu_options_third;
extern linkedlist menu_options_quad;
extern linkedlist bottom_menu_default;
extern linkedlist bottom_menu;
extern linkedlist bottom_menu_scrollselect;
extern linkedlist bottom_menu_toggleselect;
extern linkedlist bottom_menu_textscroll;
extern linkedlist bottom_menu_ip_field;
extern linkedlist bottom_menu_confirm;
extern linkedlist bottom_menu_undef;
extern linkedlist menu_browser;
extern linkedlist bottom_menu_choose_save;
extern linkedlist menu_file_info;
extern linkedlist menu_cd_misc_bottom;
extern linkedlist menu_cd_misc_top;
extern linkedlist menudummy;

// Fills the lists of fixed content in the language now set.
void menu_init_main();

#endif
