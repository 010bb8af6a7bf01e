#ifndef MENU_DECLARATIONS_H
#define MENU_DECLARATIONS_H

#include "linkedlist.h"

extern linkedlist menudummy;
extern linkedlist bottom_menu_default;

void menu_init_main();

#endif
