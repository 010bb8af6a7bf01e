#include "search.h"

int search_load(void*) { return 0; }
int return_cd(void*) { return 0; }
int search_recordings_wrapper(void*) { return 0; }
