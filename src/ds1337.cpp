#include "ds1337.h"

int sync_from_ds1337() { return -1; }
