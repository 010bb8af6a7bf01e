#include "menu_declarations.h"

linkedlist menudummy;
linkedlist bottom_menu_default;

void menu_init_main() {}
