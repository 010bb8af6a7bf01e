// The menu engine: showing pages, Return and timeout climbing, Ok/Select,
// the backlight rule, the LED task and standby.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "audio_mix.h"
#include "framebuffer.h"
#include "keymap.h"
#include "lcd_ctrl.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "playmode.h"
#include "settings.h"
#include "timer.h"

namespace {

// Every count_call bumps iCalls and stores its argument in pvSeen, so a test can tell whether a
// menu entry's handler ran and which pointer it was given.
int iCalls;
void* pvSeen;
// Returns 5, a value the menu code does not produce on its own, so a 5 coming back from
// execute_top_fp shows the entry handler's result is passed through unchanged.
int count_call(void* pv)
{
    iCalls++;
    pvSeen = pv;
    return 5;
}

// Refills rList with iCount entries named "entry 0", "entry 1" and so on. All of them run
// count_call except the first, which takes pfFirst. The climb tests use that first handler to
// decide what kind of page the second level is.
void page(linkedlist& rList, int iCount, tMenuHandler pfFirst = count_call)
{
    rList.clear();
    for (int i = 0; i < iCount; i++)
        rList.add(("entry " + std::to_string(i)).c_str(), i == 0 ? pfFirst : count_call);
}

// Leaves the cursor iPos entries past the first. For example, put_cursor(main_menu, 3) marks the
// fourth entry as the one a Return should come back to.
void put_cursor(linkedlist& rList, int iPos)
{
    rList.rewind();
    for (int i = 0; i < iPos; i++)
        rList.advance(nullptr);
}

// Snapshots the whole text frame buffer, so a drawing can be compared byte for byte with another
// drawing or with what the board received.
std::vector<unsigned char> buffer()
{
    return std::vector<unsigned char>(fast_textbuffer, fast_textbuffer + LCD_FRAME_SIZE);
}

// Returns the last line of the board's device log, or an empty string when nothing has been
// written, so a missing write never matches an expected command.
std::string last_device_line()
{
    auto lines = board_lines("devices");
    return lines.empty() ? "" : lines.back();
}

class Menu : public ::testing::Test {
protected:
    // Every test starts idle on the home screen with freshly built fixed lists, because playmode,
    // the current page and the transport keys are globals shared by all tests.
    void SetUp() override
    {
        playmode = PLAYMODE_IDLE;
        menu_init_main();
        menu_show(menudummy, bottom_menu_default);
    }
};

TEST_F(Menu, ShowMakesThePageCurrentAndDrawsBarThenList)
{
    page(menu_options_second, 4);
    put_cursor(menu_options_second, 2);
    // A stale deadline beforehand means the checks below pass only if menu_show re-armed the
    // timer, here to about 300 s from now (299 allows for the seconds rounding down).
    menu_timer.reset(-5);
    menu_show(menu_options_second, bottom_menu_toggleselect);

    EXPECT_EQ(current_menu, &menu_options_second);
    EXPECT_EQ(current_bottom, &bottom_menu_toggleselect);
    // Showing a page puts its cursor back on the first entry, even though put_cursor left it on
    // the third.
    EXPECT_EQ(menu_options_second.current, menu_options_second.start);
    EXPECT_FALSE(menu_timer.shot);
    EXPECT_GE(menu_timer.time_end, mono_ms() / 1000 + 299);

    // Drawing the bar and then the list by hand must give the same bytes, so menu_show draws in
    // that order and draws nothing else.
    auto drawn = buffer();
    bottom_menu_toggleselect.show_bot_menu();
    menu_options_second.show_menu();
    EXPECT_EQ(drawn, buffer());
}

TEST_F(Menu, HomeScreenDoesNotRearmTheTimeout)
{
    // Showing the home screen leaves an already armed timeout as it was, so the deadline keeps
    // running instead of being pushed back.
    menu_timer.reset(-5);
    int iDeadline = menu_timer.time_end;
    menu_show(menudummy, bottom_menu_default);
    EXPECT_EQ(menu_timer.time_end, iDeadline);
}

TEST_F(Menu, FastForwardOpensTheServiceMenuOnlyFromTheMainMenu)
{
    menu_show(main_menu, bottom_menu_scrollselect);
    EXPECT_EQ(transport_key.ffd_handler, menu_hidden_show);
    // The file info page leaves the fast-forward key as it finds it, whether that is
    // menu_hidden_show from the main menu or some other handler, while a setup page clears it.
    menu_show(menu_file_info, bottom_menu_choose_save);
    EXPECT_EQ(transport_key.ffd_handler, menu_hidden_show);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    EXPECT_EQ(transport_key.ffd_handler, nullptr);
    transport_key.ffd_handler = count_call;
    menu_show(menu_file_info, bottom_menu_choose_save);
    EXPECT_EQ(transport_key.ffd_handler, count_call);
}

// A playback's fast forward stays on its home screen and its volume page,
// and only while it plays.
TEST_F(Menu, PlaybackKeepsItsFastForwardOnItsOwnPages)
{
    // Each case sets a playmode, shows a page over a fast-forward handler already in place, and
    // says whether that handler must survive.
    struct Case {
        int iPlaymode;
        linkedlist* prList;
        bool bKept;
    } aCases[] = {
        {PLAYMODE_PLAYING, &menudummy, true},
        {PLAYMODE_PLAYING, &menu_volume_slider, true},
        {PLAYMODE_PLAYING, &menu_browser, false},
        {PLAYMODE_PLAY_PAUSED, &menudummy, false},
        {PLAYMODE_IDLE, &menudummy, false},
        {PLAYMODE_IDLE, &menu_volume_slider, false},
        {PLAYMODE_RECORDING, &menu_volume_slider, false},
    };
    for (const Case& c : aCases) {
        playmode = c.iPlaymode;
        transport_key.ffd_handler = count_call;
        menu_show(*c.prList, bottom_menu_default);
        EXPECT_EQ(transport_key.ffd_handler, c.bKept ? count_call : nullptr) << c.iPlaymode;
    }
    // playmode is global and the Led fixture has no SetUp that resets it, so each test that
    // changes it sets it back to idle itself.
    playmode = PLAYMODE_IDLE;
}

// One Return from prFrom is expected to land on prTo, with bar prBar and the cursor at iCursor.
struct ClimbCase {
    const char* pcName;
    linkedlist* prFrom;
    tMenuHandler pfSecondFirst;  // first handler of the second-level page
    linkedlist* prTo;
    linkedlist* prBar;
    int iCursor;  // cursor on the page shown
};

// Adds the Menu SetUp to the parameterised climb, so every case starts from the home screen.
class Climb : public Menu, public ::testing::WithParamInterface<ClimbCase> {};

TEST_P(Climb, ReturnStepsUpOneLevel)
{
    const ClimbCase& c = GetParam();
    // The pages form a four-level chain. Their cursors, 3 on the main menu and 2 on the second
    // level, show whether a climb returns to the entry it came from.
    page(main_menu, 6);
    put_cursor(main_menu, 3);
    page(menu_options_second, 5, c.pfSecondFirst);
    put_cursor(menu_options_second, 2);
    page(menu_options_third, 3);
    page(menu_options_quad, 2);
    // Setting current_menu directly instead of calling menu_show skips menu_show's side effects,
    // so only default_menu_wrapper can produce what is checked below.
    current_menu = c.prFrom;
    current_bottom = &bottom_menu_return;
    // Cleared so the check below proves the climb bound the play key again while idle.
    transport_key.pse_handler = nullptr;

    EXPECT_EQ(default_menu_wrapper(nullptr), 0);
    EXPECT_EQ(current_menu, c.prTo);
    EXPECT_EQ(current_bottom, c.prBar);
    EXPECT_EQ(current_menu->scroll_pos, c.iCursor);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    // The result is on the LCD at once.
    std::string sLcd = board_state("lcd");
    EXPECT_EQ(std::vector<unsigned char>(sLcd.begin(), sLcd.end()), buffer());
}

// The two third-level cases differ only in the second level's first handler. With settings_time
// the second page comes back with the scroll bar and the cursor on 0; otherwise it comes back with
// the select bar and the cursor still on 2. Every page off the setup chain, and the home screen
// itself, returns home.
INSTANTIATE_TEST_SUITE_P(
    Cases, Climb,
    ::testing::Values(
        ClimbCase{"quad", &menu_options_quad, count_call, &menu_options_third, &bottom_menu_scrollselect, 0},
        ClimbCase{"third_general", &menu_options_third, settings_time, &menu_options_second, &bottom_menu_scrollselect,
                  0},
        ClimbCase{"third_toggle", &menu_options_third, count_call, &menu_options_second, &bottom_menu_toggleselect, 2},
        ClimbCase{"second", &menu_options_second, count_call, &main_menu, &bottom_menu_scrollselect, 3},
        ClimbCase{"main", &main_menu, count_call, &menudummy, &bottom_menu_default, 0},
        ClimbCase{"browser", &menu_browser, count_call, &menudummy, &bottom_menu_default, 0},
        ClimbCase{"file_info", &menu_file_info, count_call, &menudummy, &bottom_menu_default, 0},
        ClimbCase{"slider", &menu_volume_slider, count_call, &menudummy, &bottom_menu_default, 0},
        ClimbCase{"home", &menudummy, count_call, &menudummy, &bottom_menu_default, 0}),
    [](const ::testing::TestParamInfo<ClimbCase>& i) { return std::string(i.param.pcName); });

TEST_F(Menu, ReturnUnderTheAudioSetupPageRebuildsItAndKeepsTheCursor)
{
    page(menu_options_second, 5, settings_min_len);
    put_cursor(menu_options_second, 4);
    page(menu_options_third, 2);
    current_menu = &menu_options_third;
    current_bottom = &bottom_menu_return;
    // Zeroed so that the 4 checked below can only come from the climb recording the second page's
    // cursor.
    iScrollPosLast = 0;
    default_menu_wrapper(nullptr);
    EXPECT_EQ(iScrollPosLast, 4);
    // the page was built again from the settings, cursor at the index it left
    ASSERT_EQ(current_menu, &menu_options_second);
    // The first entry's name shows the second page was rebuilt from the settings, not just shown
    // again with the "entry" names that page() gave it.
    EXPECT_EQ(std::string(menu_options_second.start->name).rfind("Minumum Recording length", 0), 0u);
    EXPECT_EQ(menu_options_second.scroll_pos, 4);
}

TEST_F(Menu, ReturnWhileBusyLeavesThePlayKeyAlone)
{
    // While recording, Return still climbs but leaves the play key's handler in place.
    playmode = PLAYMODE_RECORDING;
    transport_key.pse_handler = count_call;
    page(menu_options_second, 2);
    current_menu = &menu_options_second;
    default_menu_wrapper(nullptr);
    EXPECT_EQ(current_menu, &main_menu);
    EXPECT_EQ(transport_key.pse_handler, count_call);
    playmode = PLAYMODE_IDLE;
}

// Going home from a page keeps a recording or playback with its keys.
TEST_F(Menu, HomeWhileBusyKeepsTheActivityAndItsKeys)
{
    for (int iMode : {PLAYMODE_PLAYING, PLAYMODE_PLAY_PAUSED, PLAYMODE_RECORDING, PLAYMODE_REC_PAUSED}) {
        SCOPED_TRACE(iMode);
        playmode = iMode;
        // All seven transport key handlers are preset, so any one that going home resets shows up.
        tMenuHandler* apSlots[] = {&transport_key.plus_handler, &transport_key.min_handler, &transport_key.rec_handler,
                                   &transport_key.rev_handler,  &transport_key.stp_handler, &transport_key.pse_handler,
                                   &transport_key.fwd_handler};
        for (tMenuHandler* p : apSlots)
            *p = count_call;
        page(menu_file_info, 2);
        menu_show(menu_file_info, bottom_menu_return);
        default_menu_wrapper(nullptr);
        EXPECT_EQ(current_menu, &menudummy);
        EXPECT_EQ(playmode, iMode);
        for (tMenuHandler* p : apSlots)
            EXPECT_EQ(*p, count_call);
    }
    playmode = PLAYMODE_IDLE;
}

TEST_F(Menu, TimeoutClimbsOneLevelPerExpiry)
{
    page(menu_options_second, 3);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    // reset(-1) makes the timer expire at once, so each run() performs exactly one timeout climb.
    menu_timer.reset(-1);
    menu_timer.run();
    EXPECT_EQ(current_menu, &main_menu);
    // Showing the main menu re-armed the timeout.
    EXPECT_EQ(menu_timer.run(), 0);
    menu_timer.reset(-1);
    menu_timer.run();
    EXPECT_EQ(current_menu, &menudummy);
}

TEST_F(Menu, OkRunsTheCursorEntryWithItsOwnArgumentOnly)
{
    page(menu_options_second, 3);
    int iData = 1;
    // Both the entry's own data and the pointer given to execute_top_fp are ignored. The handler
    // sees null for entry 0 and (void*)2 for entry 2, while iScrollPosLast records the cursor
    // index.
    menu_options_second.start->data = &iData;
    menu_show(menu_options_second, bottom_menu_toggleselect);
    iCalls = 0;
    // Seeded with a non-null pointer, so a null afterwards proves the handler stored it.
    pvSeen = &iCalls;
    EXPECT_EQ(execute_top_fp(&iData), 5);
    EXPECT_EQ(pvSeen, nullptr);
    EXPECT_EQ(iScrollPosLast, 0);

    skip_current(2);
    EXPECT_EQ(execute_top_fp(nullptr), 5);
    EXPECT_EQ(pvSeen, (void*)2);
    EXPECT_EQ(iScrollPosLast, 2);
    EXPECT_EQ(iCalls, 2);

    // A null handler or an empty list gives 0 without calling anything, as the unchanged iCalls
    // shows.
    menu_options_second.current->handler = nullptr;
    EXPECT_EQ(execute_top_fp(nullptr), 0);
    menu_options_second.clear();
    EXPECT_EQ(execute_top_fp(nullptr), 0);
    EXPECT_EQ(iCalls, 2);
}

TEST_F(Menu, SkipCurrentMovesForwardOnly)
{
    page(menu_options_second, 4);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    // Zero and negative counts leave the cursor where it is. Then 5 steps on a 4-entry list end on
    // index 1, which is what wrapping round gives (5 mod 4 = 1).
    skip_current(0);
    skip_current(-3);
    EXPECT_EQ(menu_options_second.scroll_pos, 0);
    skip_current(5);
    EXPECT_EQ(menu_options_second.scroll_pos, 1);
}

TEST_F(Menu, BacklightGoesOffOnlyOnTheHomeScreen)
{
    lcd_backlight_on(nullptr);
    EXPECT_EQ(last_device_line(), "/dev/lcd_ctrl write A");
    page(menu_options_second, 2);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    // On a setup page, an expired backlight timer keeps the light on, writes nothing to the device
    // and re-arms for about 10 s (9 allows for rounding).
    lcd_timer.reset(-1);
    lcd_timer.run();
    EXPECT_EQ(bklight_state, 1);
    EXPECT_EQ(last_device_line(), "/dev/lcd_ctrl write A");
    EXPECT_GE(lcd_timer.time_end, mono_ms() / 1000 + 9);

    // Only back on the home screen does expiry switch the light off, with its own device command.
    menu_show(menudummy, bottom_menu_default);
    lcd_timer.reset(-1);
    lcd_timer.run();
    EXPECT_EQ(bklight_state, 0);
    EXPECT_EQ(last_device_line(), "/dev/lcd_ctrl write B");
}

// Sets the playmode, the mute flag and the starting LED state, then records the LED after each of
// three task runs as a string of digits.
struct LedCase {
    int iPlaymode;
    int iMute;
    int iLedBefore;
    const char* pcAfterRuns;  // LED after each of three runs
};

// A plain fixture without the Menu SetUp, since these cases need only playmode, mute and the LED.
class Led : public ::testing::TestWithParam<LedCase> {};

TEST_P(Led, FollowsTheActivity)
{
    const LedCase& c = GetParam();
    playmode = c.iPlaymode;
    mute_state = c.iMute;
    spkled(c.iLedBefore);
    std::string sSeen;
    for (int i = 0; i < 3; i++) {
        flash_rec_led_wrapper(nullptr);
        sSeen += char('0' + spkled_state);
    }
    EXPECT_EQ(sSeen, c.pcAfterRuns);
    // The board's panel must show the LED state left by the last run.
    EXPECT_NE(board_state("panel").find(std::string("led ") + sSeen.back()), std::string::npos);
    playmode = PLAYMODE_IDLE;
}

// A paused recording toggles the LED on each run, so starting lit gives "010". Mute lights the LED
// while idle but darkens it while playing, and a paused playback keeps it off.
INSTANTIATE_TEST_SUITE_P(Cases, Led,
                         ::testing::Values(LedCase{PLAYMODE_PLAYING, 0, 1, "111"},
                                           LedCase{PLAYMODE_PLAYING, 1, 0, "000"},
                                           LedCase{PLAYMODE_RECORDING, 0, 0, "111"},
                                           LedCase{PLAYMODE_REC_PAUSED, 0, 1, "010"},
                                           LedCase{PLAYMODE_IDLE, 1, 0, "111"}, LedCase{PLAYMODE_IDLE, 0, 1, "000"},
                                           LedCase{PLAYMODE_PLAY_PAUSED, 0, 1, "000"}));

TEST_F(Menu, StandbyRefusedUnlessIdle)
{
    // A refusal must leave the device log untouched, so no command at all is sent for any busy
    // mode.
    std::string sBefore = board_state("devices");
    for (int iMode : {PLAYMODE_PLAYING, PLAYMODE_PLAY_PAUSED, PLAYMODE_RECORDING, PLAYMODE_REC_PAUSED}) {
        playmode = iMode;
        EXPECT_EQ(do_sleep(nullptr), -1);
    }
    playmode = PLAYMODE_IDLE;
    EXPECT_EQ(board_state("devices"), sBefore);
}

class Standby : public Menu, public ::testing::WithParamInterface<bool> {};

// 0x5E and other bytes above 0x9F are dropped; the first other byte wakes the
// device and is consumed, the next one stays for the dispatcher, followed by
// the notification bytes read meanwhile.
TEST_P(Standby, WaitsForAWakeUpKey)
{
    bool bHome = GetParam();
    page(menu_options_second, 2);
    // The parameter picks whether sleep starts from the home screen or from a setup page.
    if (!bHome)
        menu_show(menu_options_second, bottom_menu_toggleselect);
    lcd_backlight_on(nullptr);
    for (int uc : {0xDE, 0xF0, 0x5E, 0xA0, int('5'), int('7')})
        keyboard.press_key(uc);

    EXPECT_EQ(do_sleep(nullptr), 0);

    EXPECT_EQ(keyboard.getche(), '7');
    EXPECT_EQ(keyboard.getche(), 0xDE);
    EXPECT_EQ(keyboard.getche(), 0xF0);
    // 0 means the key queue is empty again.
    EXPECT_EQ(keyboard.getche(), 0);
    auto devices = board_lines("devices");
    std::vector<std::string> backlight;
    bool bNormal = false;
    for (auto& l : devices) {
        // substr(20) keeps the letter after "/dev/lcd_ctrl write ", which is 20 characters long.
        if (l == "/dev/lcd_ctrl write A" || l == "/dev/lcd_ctrl write B")
            backlight.push_back(l.substr(20));
        if (l.find("LCD_CTRL_NORMAL") != std::string::npos)
            bNormal = true;
    }
    EXPECT_TRUE(bNormal);
    // From home the light goes A, then B on entering sleep, then A on waking. From a setup page no
    // B is written, so sleep leaves the light on there.
    std::vector<std::string> expected =
        bHome ? std::vector<std::string>{"A", "B", "A"} : std::vector<std::string>{"A", "A"};
    EXPECT_EQ(backlight, expected);
    // Re-armed before the 3-s "Wake up" message.
    EXPECT_GE(lcd_timer.time_end, mono_ms() / 1000 + 6);

    // Drawing the message by hand must match the last frame sent, so "Wake up" at row 1, column 1
    // on a cleared screen is the final display.
    fast_text_cls();
    fast_l_printf(1, 1, "Wake up");
    std::string sLcd = board_state("lcd");
    EXPECT_EQ(std::vector<unsigned char>(sLcd.begin(), sLcd.end()), buffer());
}

INSTANTIATE_TEST_SUITE_P(Screens, Standby, ::testing::Values(true, false), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "Home" : "SetupPage");
});

TEST_F(Menu, RefreshDrawsTheListOverTheLastBarAndSendsIt)
{
    page(menu_options_second, 3);
    menu_show(menu_options_second, bottom_menu_toggleselect);
    auto shown = buffer();
    // Moving the cursor without redrawing leaves the buffer stale until update_lcd draws the list
    // and sends it.
    menu_options_second.advance(nullptr);
    update_lcd(nullptr);
    auto sent = board_state("lcd");
    EXPECT_NE(std::vector<unsigned char>(sent.begin(), sent.end()), shown);
    // Row 3 keeps the bar.
    EXPECT_EQ(std::vector<unsigned char>(sent.begin() + 3 * LCD_COLUMNS, sent.end()),
              std::vector<unsigned char>(shown.begin() + 3 * LCD_COLUMNS, shown.end()));
}

}  // namespace
