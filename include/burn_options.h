#ifndef BURN_OPTIONS_H
#define BURN_OPTIONS_H

// The page that chooses what the CD export burns.
int menu_burn_options_wrapper(void* pArg);

#endif
