// The menus on a board, driven by key bytes only and read back from the LCD,
// the device log and the panel.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// Which of rows 0 to 2 starts dark: the cursor row is drawn inverse.
int inverse_row(const Board& board)
{
    std::string frame = board.read("lcd");
    int row = -1;
    for (int r = 0; r < 3 && frame.size() == 640; r++)
        if ((unsigned char)frame[r * 160] == 0xFF)
            row = row == -1 ? r : 9;
    return row;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

const std::string kBar = " OK           DOWN        UP          RETURN";
// The idle home screen: title, rule, clock, and the blank bar.
// The home screen drawn whole: its rule, the date, no info line.
bool is_home_drawn(const std::vector<std::string>& rows)
{
    return is_home(rows) && rows[1].find("----------") != std::string::npos &&
           rows[2].find(" 2026 ") != std::string::npos && rows[3].empty();
}
const std::vector<std::string> kMainMenu = {"  CONFERENCE AUDIO SETUP", " DICTATION AUDIO SETUP", " SECURITY OPTIONS",
                                            kBar};

TEST(MenuEndToEnd, MainMenuIsWalkedWithTheBarKeysAndReturnClimbsHome)
{
    Board board;
    board.start();
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));
    ASSERT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);

    struct Step {
        std::string key;
        std::vector<std::string> rows;
        int cursor_row;
    } steps[] = {
        {"\x88", kMainMenu, 0},
        {"@", {" CONFERENCE AUDIO SETUP", "  DICTATION AUDIO SETUP", " SECURITY OPTIONS", kBar}, 1},
        {"@@", {" SECURITY OPTIONS", "  NETWORK SETUP", " GENERAL SETUP", kBar}, 1},
        {"@", {" NETWORK SETUP", "  GENERAL SETUP", " INFO", kBar}, 1},
        {"@", {" NETWORK SETUP", " GENERAL SETUP", "  INFO", kBar}, 2},
        {"@", kMainMenu, 0},
        {"$", {" NETWORK SETUP", " GENERAL SETUP", "  INFO", kBar}, 2},
        {"$", {" NETWORK SETUP", "  GENERAL SETUP", " INFO", kBar}, 1},
    };
    for (auto& s : steps) {
        board.keys(s.key);
        ASSERT_TRUE(wait_lcd(board, s.rows)) << "after " << s.key << ":\n" << shown(board);
        EXPECT_EQ(inverse_row(board), s.cursor_row) << "after " << s.key;
    }

    // Return on the main menu goes home; the menu key opens and closes it.
    board.keys("%");
    ASSERT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_lcd(board, kMainMenu));
    board.keys("\x88");
    EXPECT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);
}

TEST(MenuEndToEnd, IdleMenuTimesOutHomeAndTheBacklightFollowsTheScreen)
{
    // 20 board seconds pass in each real second.
    const int kRate = 20;
    Board board({"--clock-rate", std::to_string(kRate)});
    board.start();
    // 10 s after start-up on the home screen the backlight goes off.
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_ctrl write B"));

    auto pressed = std::chrono::steady_clock::now();
    board.keys("\x88");
    ASSERT_TRUE(board.wait_for("syslog", "(0x88)"));
    ASSERT_TRUE(wait_lcd(board, kMainMenu));
    std::string devices = board.read("devices");
    EXPECT_NE(devices.find("/dev/lcd_ctrl write A", devices.find("/dev/lcd_ctrl write B")), std::string::npos);

    // The menu stays, backlight on, for 200 board seconds at least: from
    // before the key to the first frame that is no longer the menu, which a
    // busy PC only makes longer. The devices are read before each frame
    // that still shows the menu.
    std::string on_menu;
    ASSERT_TRUE(wait_until(
        [&] {
            std::string now = board.read("devices");
            if (lcd_text(board) != kMainMenu)
                return true;
            on_menu = std::move(now);
            return false;
        },
        std::chrono::seconds(60)))
        << shown(board);
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count() * kRate;
    EXPECT_GE(held, 200) << "the menu went after " << held << " board s:\n" << shown(board);
    EXPECT_EQ(count_of(on_menu, "/dev/lcd_ctrl write B"), 1u);

    // At 300 s the menu climbs home, and the backlight goes off there.
    ASSERT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);
    EXPECT_TRUE(wait_until([&] { return count_of(board.read("devices"), "/dev/lcd_ctrl write B") >= 2; },
                           std::chrono::seconds(60)))
        << "awaited the backlight off on the home screen";
    EXPECT_EQ(count_of(board.read("devices"), "/dev/lcd_ctrl write B"), 2u);
}

// The timeout climbs from a page to the main menu at the entry it was opened
// from, drawn as cleanly as Return draws it.
TEST(MenuEndToEnd, PageTimesOutToTheMainMenuAtItsEntry)
{
    Board board({"--clock-rate", "50"});
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);
    const std::vector<std::string> kAtGeneral = {" NETWORK SETUP", "  GENERAL SETUP", " INFO", kBar};
    board.keys("\x88@@@@");
    ASSERT_TRUE(wait_lcd(board, kAtGeneral)) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_lcd(board, [&](const std::vector<std::string>& rows) { return rows != kAtGeneral; }))
        << shown(board);
    ASSERT_TRUE(wait_lcd(board, kAtGeneral)) << shown(board);
    EXPECT_EQ(inverse_row(board), 1);
}

TEST(MenuEndToEnd, StandbyKeepsNotificationsForLaterAndWakesOnAKey)
{
    Board board({"--clock-rate", "10"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));
    ASSERT_TRUE(wait_lcd(board, is_home_drawn));

    board.keys("Q");
    ASSERT_TRUE(board.wait_for("devices", "LCD_CTRL_NORMAL"));
    ASSERT_TRUE(wait_lcd(board, {"", "", "", ""}));
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_ctrl write B"));

    // Standby reads a key at a time: the notifications are read there
    // before the key that wakes the device, and what they drew would stand
    // in the history between the blank screen and "Wake up".
    board.keys("\xDE\xF0");
    board.keys("5");
    ASSERT_TRUE(wait_lcd(board, is_home_drawn)) << shown(board);

    // "Standby", the blank screen, "Wake up", then home again.
    std::vector<std::string> frames = lcd_text(board, "lcd.frames");
    std::vector<std::string> seen;
    for (size_t i = 0; i + 3 < frames.size(); i += 5) {
        std::string text = frames[i] + "|" + frames[i + 1] + "|" + frames[i + 2] + "|" + frames[i + 3];
        if (seen.empty() || seen.back() != text)
            seen.push_back(text);
    }
    auto at = std::find(seen.begin(), seen.end(), "|STANDBY||");
    std::string all;
    for (auto& text : seen)
        all += text + "\n";
    ASSERT_NE(at, seen.end()) << all;
    ASSERT_GE(seen.end() - at, 4) << all;
    EXPECT_EQ(at[1], "|||");
    EXPECT_EQ(at[2], "|WAKE UP||");
    EXPECT_EQ(at[3].substr(0, at[3].find('|')), "              CONFERENCE MODE");

    std::string devices = board.read("devices");
    size_t off = devices.find("/dev/lcd_ctrl write B", devices.find("LCD_CTRL_NORMAL"));
    EXPECT_NE(devices.find("/dev/lcd_ctrl write A", off), std::string::npos);
    // The key that woke the device did nothing else; the notifications
    // read in standby reached the dispatcher afterwards.
    ASSERT_TRUE(board.wait_for("syslog", "(0xf0)"));
    std::string syslog = board.read("syslog");
    EXPECT_NE(syslog.find("(0x51)"), std::string::npos);
    EXPECT_NE(syslog.find("(0xde)"), std::string::npos);
    EXPECT_EQ(syslog.find("(0x35)"), std::string::npos);
}

struct LedCase {
    const char* pcName;
    const char* pcPreset;  // the mode stored at the start
    bool bSpeaker;         // its preset's internal speaker
};

void PrintTo(const LedCase& c, std::ostream* os)
{
    *os << c.pcName;
}

class IdleLed : public ::testing::TestWithParam<LedCase> {};

// At the start the LED and the monitor key follow the preset's internal
// speaker; the first 'M' turns the LED the other way.
TEST_P(IdleLed, ShowsTheMonitorSpeakerFromTheStart)
{
    const LedCase& c = GetParam();
    const std::string on = c.bSpeaker ? "1" : "0", off = c.bSpeaker ? "0" : "1";
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "MODE")) << shown(board);
    board.stop();
    board_sql(
        board, "zq_settings.db",
        std::string("update zq_settings set value='") + c.pcPreset + "' where section='general' and key='preset'");
    // What the first start showed is gone with it.
    unlink(board.path("panel").c_str());
    unlink(board.path("lcd").c_str());
    board.start();
    ASSERT_TRUE(wait_shown(board, "MODE")) << shown(board);
    ASSERT_TRUE(board.wait_for("panel", "led " + on)) << board.read("panel");
    // Some runs of the LED task, every half second: while the home screen's
    // clock runs on by 3 s the LED stays as the speaker is.
    ASSERT_TRUE(wait_clock(board, 3));
    std::string panel = board.read("panel");
    EXPECT_NE(panel.find("led " + on), std::string::npos) << panel;

    board.keys("M");
    EXPECT_TRUE(board.wait_for("panel", "led " + off)) << board.read("panel");
    // The LED task keeps what the monitor key set.
    ASSERT_TRUE(wait_clock(board, 3));
    EXPECT_NE(board.read("panel").find("led " + off), std::string::npos);
    board.keys("M");
    EXPECT_TRUE(board.wait_for("panel", "led " + on));
}

INSTANTIATE_TEST_SUITE_P(Presets, IdleLed,
                         ::testing::Values(LedCase{"SpeakerOff", "1", false}, LedCase{"SpeakerOn", "2", true}),
                         [](const auto& i) { return std::string(i.param.pcName); });

}  // namespace
