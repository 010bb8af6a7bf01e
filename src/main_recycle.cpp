#include "recycle.h"

int recycle_get(void*) { return 0; }
int recycle_delete(void*) { return 0; }
