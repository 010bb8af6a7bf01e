#include "linkedlist.h"

int linkedlist::rewind() { return 0; }
void linkedlist::show_menu() {}
