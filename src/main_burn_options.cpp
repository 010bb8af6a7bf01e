// The CD burn options page: what the CD export does with the CD queue.
#include "burn_options.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>

#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "settings.h"
#include "texts.h"
#include "write_cd.h"

#define BURN_LINE 64

typedef struct {
    unsigned char ucValue;
    const char* pcValue;
    const char* pcFormat;
    tMenuHandler pfSet;
} tBurnChoice;

static const tBurnChoice arBurnChoices[] = {
    {BURN_OPTIONS_DATA, "1", N_("%c Burn data cd's"), set_burn_options_data},
    {BURN_OPTIONS_AUDIO, "2", N_("%c Burn audio cd's"), set_burn_options_audio},
    {BURN_OPTIONS_ASK, "4", N_("%c Ask before burning"), set_burn_options_ask},
};

int menu_burn_options_wrapper(void*)
{
    char acLine[BURN_LINE];

    menu_options_second.clear();
    for (const tBurnChoice& rChoice : arBurnChoices) {
        snprintf(acLine, sizeof acLine, gettext(rChoice.pcFormat),
                 settings_mark(config.burn_options == rChoice.ucValue));
        menu_options_second.add(acLine, rChoice.pfSet);
    }
    menu_browser.clear();
    menu_options_second.add(gettext("Tools"), cdw_tools_wrapper);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    return 0;
}

// A choice that did not reach the settings is not taken: the page keeps
// showing the one in force, which the next start would read too.
static int set_burn_options(int iChoice)
{
    const tBurnChoice& rChoice = arBurnChoices[iChoice];

    if (store_setting("cd", "burn_options", rChoice.pcValue) == 0)
        config.burn_options = rChoice.ucValue;
    menu_burn_options_wrapper(nullptr);
    skip_current(iChoice);
    return 0;
}

int set_burn_options_data(void*)
{
    return set_burn_options(0);
}
int set_burn_options_audio(void*)
{
    return set_burn_options(1);
}
int set_burn_options_ask(void*)
{
    return set_burn_options(2);
}
