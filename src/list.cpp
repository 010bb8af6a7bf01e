#include "list.h"

int list_append(tListType, int) { return 0; }
int list_show(tListType) { return 0; }
int list_handlekey(char) { return 0; }
