// The fixed lists: main menu, soft-key bars, home placeholder, export bar.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "burn_options.h"
#include "list_fixture.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "preset.h"
#include "settings.h"
#include "write_cd.h"
#include "write_email.h"
#include "write_usb.h"

namespace {

// Builds the expected main menu. The CD burn entry sits between Network Setup and General Setup
// only when the CD system is present, giving 7 entries with it and 6 without.
Entries main_menu_with(bool bCd)
{
    Entries v = {{"Conference Audio Setup", conference_audio_setup_menu_wrapper},
                 {"Dictation Audio Setup", dictation_audio_setup_menu_wrapper},
                 {"Security Options", menu_security_options},
                 {"Network Setup", menu_network_setup}};
    if (bCd)
        v.emplace_back("CD Burn Options", menu_burn_options_wrapper);
    v.emplace_back("General Setup", menu_setup_general);
    v.emplace_back("Info", menu_general_info);
    return v;
}

class Fixed : public ::testing::TestWithParam<bool> {};

TEST_P(Fixed, MainMenuAndExportBarFollowTheCdSystem)
{
    bool bCd = GetParam();
    // config.cdsys_present must be set before menu_init_main, because the main menu and the export
    // bar are built from it at that point.
    config.cdsys_present = bCd;
    menu_init_main();
    EXPECT_EQ(entries_of(main_menu, true), main_menu_with(bCd));
    EXPECT_EQ(main_menu.current, main_menu.start);

    // Without a CD system, the bar's second slot is a five-space blank that runs doetniks, so Quit
    // keeps its place as the fourth key.
    Entries save = {{"E-Mail", write_latest_to_email},
                    bCd ? Entries::value_type{"-> CD", cdw_write_latest_to_cd} : Entries::value_type{"     ", doetniks},
                    {"-> USB", write_latest_to_usb},
                    {"Quit", default_menu_wrapper}};
    EXPECT_EQ(entries_of(bottom_menu_choose_save, true), save);
    // Restored because config is global and the other tests expect no CD system.
    config.cdsys_present = 0;
}

INSTANTIATE_TEST_SUITE_P(CdSystem, Fixed, ::testing::Values(false, true));

TEST(FixedLists, BarsAndHomeList)
{
    menu_init_main();
    struct {
        linkedlist* prBar;
        Entries entries;
    } aBars[] = {
        {&bottom_menu_default, {{" ", doetniks}, {" ", doetniks}, {" ", doetniks}, {" ", doetniks}}},
        {&bottom_menu_scrollselect,
         {{" Ok  ", execute_top_fp}, {" Down", advance_list}, {"  Up ", back_list}, {"return", default_menu_wrapper}}},
        {&bottom_menu_toggleselect,
         {{" Select  ", execute_top_fp},
          {" Down", advance_list},
          {"  Up ", back_list},
          {"return", default_menu_wrapper}}},
        {&bottom_menu_textscroll, {{" ", doetniks}, {" ", doetniks}, {" ", doetniks}, {"return", menu_audio_setup}}},
        {&bottom_menu_return, {{" ", doetniks}, {" ", doetniks}, {" ", doetniks}, {"return", default_menu_wrapper}}},
        {&bottom_menu_ip_field,
         {{"Ok", default_menu_wrapper}, {" <<", doetniks}, {"   >>", doetniks}, {"Cancel", default_menu_wrapper}}},
        {&bottom_menu_confirm, {{"Yes", doetniks}, {"   ", doetniks}, {"   ", doetniks}, {"      No", doetniks}}},
        {&menudummy, {{"\x01Quorvane", doetniks}, {std::string(50, ' '), doetniks}, {std::string(50, ' '), doetniks}}},
    };
    // Each list must hold exactly these labels and handlers in this order: four keys on every bar
    // and three lines on the home list.
    for (auto& b : aBars)
        EXPECT_EQ(entries_of(*b.prBar, true), b.entries);
}

TEST(FixedLists, RebuildingReplacesRatherThanGrows)
{
    // Two builds in a row must leave the same counts as one: 6 main entries (no CD system), 4 keys
    // on a bar and 3 home lines.
    menu_init_main();
    menu_init_main();
    EXPECT_EQ(main_menu.list_length, 6);
    EXPECT_EQ(bottom_menu_scrollselect.list_length, 4);
    EXPECT_EQ(menudummy.list_length, 3);
    // Lists of other pages stay empty until their page fills them.
    EXPECT_EQ(menu_browser.list_length, 0);
    EXPECT_EQ(bottom_menu.list_length, 0);
}

}  // namespace
