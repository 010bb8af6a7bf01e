// The global menu lists and the main menu tree, filled in the language set.
#include "menu_declarations.h"

#include <libintl.h>

#include "burn_options.h"
#include "machine_struct.h"
#include "menu.h"
#include "preset.h"
#include "settings.h"
#include "write_cd.h"
#include "write_email.h"
#include "write_usb.h"

// Constructed in this order before main runs.
linkedlist main_menu;
linkedlist menu_volume_slider;
linkedlist bottom_menu_return;
linkedlist menu_options_first;
linkedlist menu_options_second;
linkedlist menu_options_third;
linkedlist menu_options_quad;
linkedlist bottom_menu_default;
linkedlist bottom_menu;
linkedlist bottom_menu_scrollselect;
linkedlist bottom_menu_toggleselect;
linkedlist bottom_menu_textscroll;
linkedlist bottom_menu_ip_field;
linkedlist bottom_menu_confirm;
linkedlist bottom_menu_undef;
linkedlist menu_browser;
linkedlist bottom_menu_choose_save;
linkedlist menu_file_info;
linkedlist menu_cd_misc_bottom;
linkedlist menu_cd_misc_top;
linkedlist menudummy;

// A bar whose labels are handed in as four name and handler pairs.
static void build_bar(linkedlist& rBar, const char* const apcLabels[4], const tMenuHandler apfHandlers[4])
{
    rBar.clear();
    for (int i = 0; i < 4; i++)
        rBar.add(apcLabels[i], apfHandlers[i]);
}

static void build_blank_bar(linkedlist& rBar, const char* pcLast, tMenuHandler pfLast)
{
    const char* apcLabels[4] = {" ", " ", " ", pcLast};
    const tMenuHandler apfHandlers[4] = {doetniks, doetniks, doetniks, pfLast};
    build_bar(rBar, apcLabels, apfHandlers);
}

static void build_select_bar(linkedlist& rBar, const char* pcFirst)
{
    const char* apcLabels[4] = {pcFirst,
                                // Fits soft key 2.
                                gettext(" Down"),
                                // Fits soft key 3.
                                gettext("  Up "),
                                // Fits soft key 4.
                                gettext("return")};
    const tMenuHandler apfHandlers[4] = {execute_top_fp, advance_list, back_list, default_menu_wrapper};
    build_bar(rBar, apcLabels, apfHandlers);
}

// The cursor stays on its entry: Return from a page puts it back there.
static void build_main_menu()
{
    int iCursor = main_menu.scroll_pos;
    main_menu.clear();
    main_menu.add(gettext("Conference Audio Setup"), conference_audio_setup_menu_wrapper);
    main_menu.add(gettext("Dictation Audio Setup"), dictation_audio_setup_menu_wrapper);
    main_menu.add(gettext("Security Options"), menu_security_options);
    main_menu.add(gettext("Network Setup"), menu_network_setup);
    if (config.cdsys_present)
        main_menu.add(gettext("CD Burn Options"), menu_burn_options_wrapper);
    main_menu.add(gettext("General Setup"), menu_setup_general);
    main_menu.add(gettext("Info"), menu_general_info);
    main_menu.rewind();
    for (int i = 0; i < iCursor && i < main_menu.list_length - 1; i++)
        main_menu.advance(nullptr);
}

void menu_init_main()
{
    build_main_menu();

    build_blank_bar(bottom_menu_default, " ", doetniks);
    // Fits soft key 1.
    build_select_bar(bottom_menu_scrollselect, gettext(" Ok  "));
    // Fits soft key 1.
    build_select_bar(bottom_menu_toggleselect, gettext(" Select  "));
    build_blank_bar(bottom_menu_textscroll, gettext("return"), menu_audio_setup);
    build_blank_bar(bottom_menu_return, gettext("return"), default_menu_wrapper);

    const char* apcIpField[4] = {// Fits soft key 1.
                                 gettext("Ok"), " <<", "   >>",
                                 // Fits soft key 4.
                                 gettext("Cancel")};
    const tMenuHandler apfIpField[4] = {default_menu_wrapper, doetniks, doetniks, default_menu_wrapper};
    build_bar(bottom_menu_ip_field, apcIpField, apfIpField);

    const char* apcConfirm[4] = {// Fits soft key 1.
                                 gettext("Yes"), "   ", "   ",
                                 // Fits soft key 4.
                                 gettext("      No")};
    const tMenuHandler apfConfirm[4] = {doetniks, doetniks, doetniks, doetniks};
    build_bar(bottom_menu_confirm, apcConfirm, apfConfirm);

    menudummy.clear();
    menudummy.add(gettext("\x01Quorvane"), doetniks);
    menudummy.add("                                                  ", doetniks);
    menudummy.add("                                                  ", doetniks);

    // Without a CD system the second key stays blank and does nothing.
    const char* apcSave[4] = {// Fits soft key 1.
                              gettext("E-Mail"),
                              // Fits soft key 2.
                              config.cdsys_present ? gettext("-> CD") : "     ",
                              // Fits soft key 3.
                              gettext("-> USB"),
                              // Fits soft key 4.
                              gettext("Quit")};
    const tMenuHandler apfSave[4] = {write_latest_to_email, config.cdsys_present ? cdw_write_latest_to_cd : doetniks,
                                     write_latest_to_usb, default_menu_wrapper};
    build_bar(bottom_menu_choose_save, apcSave, apfSave);
}
