// The CD burn options page: data CD, audio CD, or ask each time.
#ifndef BURN_OPTIONS_H
#define BURN_OPTIONS_H

// What the CD export burns (burn_options of config).
#define BURN_OPTIONS_DATA 1
#define BURN_OPTIONS_AUDIO 2
#define BURN_OPTIONS_ASK 4

// The page that chooses what the CD export burns; its "Tools" entry opens
// the CD tools page.
int menu_burn_options_wrapper(void* pArg);
// Each stores its choice and shows the page again, the cursor on it.
int set_burn_options_data(void* pArg);
int set_burn_options_audio(void* pArg);
int set_burn_options_ask(void* pArg);

#endif
