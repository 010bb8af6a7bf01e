#include "burn_options.h"

int menu_burn_options_wrapper(void*) { return 0; }
