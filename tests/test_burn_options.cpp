// The CD burn options page: the tick on the choice in force, the choice
// stored and in force at once, the cursor back on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn_options.h"
#include "config_fixture.h"
#include "list_fixture.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "write_cd.h"

namespace {

// The first character of each choice entry: kTick marks the choice in force, kCircle marks the
// others.
const char kTick = 22, kCircle = 21;

std::vector<std::string> names(const linkedlist& rList)
{
    std::vector<std::string> v;
    for (auto& e : entries_of(rList))
        v.push_back(e.first);
    return v;
}

// The page's four expected entry names: the three choices with their marks, then Tools last.
std::vector<std::string> page(char cData, char cAudio, char cAsk)
{
    return {std::string(1, cData) + " Burn data cd's", std::string(1, cAudio) + " Burn audio cd's",
            std::string(1, cAsk) + " Ask before burning", "Tools"};
}

class BurnOptions : public FreshDatabases {};

TEST_F(BurnOptions, PageTicksOnlyTheChoiceInForceAndLeadsToTheTools)
{
    struct Case {
        unsigned char ucValue;
        std::vector<std::string> vPage;
    } cases[] = {
        {1, page(kTick, kCircle, kCircle)},   {2, page(kCircle, kTick, kCircle)},
        {4, page(kCircle, kCircle, kTick)},   {0, page(kCircle, kCircle, kCircle)},
        {3, page(kCircle, kCircle, kCircle)}, {255, page(kCircle, kCircle, kCircle)},
    };
    // Only 1, 2 and 4 tick an entry. 3 ticks neither data nor audio, so the value is matched whole
    // and not as bits, and 0 or 255 tick nothing.
    for (const Case& c : cases) {
        config.burn_options = c.ucValue;
        // An entry put in the browser list beforehand must be gone once the page is built.
        menu_browser.add("a recording", doetniks);
        menu_burn_options_wrapper(nullptr);
        EXPECT_EQ(names(menu_options_second), c.vPage) << int(c.ucValue);
        EXPECT_EQ(current_menu, &menu_options_second);
        EXPECT_EQ(current_bottom, &bottom_menu_toggleselect);
        // The cursor starts on the first entry, and the last entry leads to the tools page.
        EXPECT_EQ(current_menu->current, menu_options_second.start);
        EXPECT_EQ(menu_options_second.last->handler, cdw_tools_wrapper);
        // the tools page tells by the empty browser list where its Return goes
        EXPECT_EQ(menu_browser.count(), 0);
    }
}

TEST_F(BurnOptions, ChoiceIsStoredTickedAndUnderTheCursor)
{
    struct Case {
        int (*pfSet)(void*);
        const char* pcStored;
        int iEntry;
    } cases[] = {
        {set_burn_options_audio, "2", 1},
        {set_burn_options_ask, "4", 2},
        {set_burn_options_data, "1", 0},
    };
    // Each set function stores its value as text under cd/burn_options, puts it in config and
    // rebuilds the page with the tick and cursor on its entry. After the first case, each case
    // changes the choice left by the one before.
    for (const Case& c : cases) {
        menu_burn_options_wrapper(nullptr);
        c.pfSet(nullptr);
        unsigned char ucValue = (unsigned char)std::stoi(c.pcStored);
        EXPECT_EQ(stored_setting("cd", "burn_options"), c.pcStored);
        EXPECT_EQ(config.burn_options, ucValue);
        std::vector<std::string> vNames = names(menu_options_second);
        ASSERT_EQ(vNames.size(), 4u);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(vNames[(size_t)i][0], i == c.iEntry ? kTick : kCircle) << c.pcStored;
        ASSERT_EQ(current_menu, &menu_options_second);
        EXPECT_EQ(current_menu->current->name, vNames[(size_t)c.iEntry]);
    }
}

// A choice that cannot be stored is not taken: the page still ticks the old one.
TEST_F(BurnOptions, ChoiceNotStoredKeepsTheOneInForce)
{
    // With the stored row deleted, storing fails: config keeps 4, the page still ticks "Ask before
    // burning", and one error line is logged.
    config.burn_options = 4;
    raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='cd' AND key='burn_options'");
    auto lines = logged_by([] { set_burn_options_data(nullptr); });
    EXPECT_EQ(config.burn_options, 4);
    EXPECT_EQ(names(menu_options_second), page(kCircle, kCircle, kTick));
    EXPECT_EQ(count_prefix(lines, "err ERR: setting cd/burn_options not stored"), 1u);
}

}  // namespace
