// The service menu behind the fast-forward key of the main menu and the CD
// burn options page, on one board as a maintainer uses them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e.h"

namespace {

bool row_shows(const Board& board, const std::string& text)
{
    return wait_lcd(board, [&](const std::vector<std::string>& rows) {
        for (auto& r : rows)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    });
}

TEST(ServiceMenuEndToEnd, LogLevelEmptyingFactoryDefaultsAndBurnOptions)
{
    Board board({"--cd", "--clock-rate", "10"});
    board.start();
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    board.keys("G");
    ASSERT_TRUE(wait_shown(board, "FACTORY DEFAULTS")) << shown(board);

    // Logging, Logging level, 9, OK: in the daemon and stored.
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "LOGGING LEVEL")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "LOG LEVEL")) << shown(board);
    board.keys("9!");
    ASSERT_TRUE(wait_shown(board, "FACTORY DEFAULTS")) << shown(board);
    EXPECT_TRUE(wait_until([&] { return board.read("board/keypad_d.level") == "9\n"; }));
    EXPECT_EQ(setting(board, "logging", "level"), "9");

    // Emptying: no rows, no files.
    const std::string files[] = {"/recordings/a.mp3", "/recordings/b.wav"};
    for (auto& f : files) {
        std::ofstream(board_dir(board, f)) << "audio";
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_duration) values ('" + f + "', 5)");
    }
    board.keys("@@@!");
    ASSERT_TRUE(wait_shown(board, "SURE TO GO EMTY RECORDINGS DB")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(board.wait_for("journal", "/root/main_program/empty_recordings.sh"));
    ASSERT_TRUE(wait_shown(board, "FACTORY DEFAULTS")) << shown(board);
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings"), "0");
    for (auto& f : files)
        EXPECT_NE(access(board_dir(board, f).c_str(), F_OK), 0) << f;

    // Factory defaults: the default level again, in the daemon too.
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "SURE TO GO FACTORY DEFAULTS")) << shown(board);
    board.keys("!");
    EXPECT_TRUE(wait_until([&] { return setting(board, "logging", "level") == "6"; }));
    EXPECT_TRUE(wait_until([&] { return board.read("board/keypad_d.level") == "6\n"; }));
    ASSERT_TRUE(wait_shown(board, "FACTORY DEFAULTS")) << shown(board);

    // Return goes home; the burn options page from the main menu.
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    board.keys("@@@@!");
    ASSERT_TRUE(row_shows(board, "✓ ASK BEFORE BURNING")) << shown(board);
    board.keys("@!");
    EXPECT_TRUE(row_shows(board, "✓ BURN AUDIO CD'S")) << shown(board);
    EXPECT_TRUE(row_shows(board, "○ ASK BEFORE BURNING")) << shown(board);
    EXPECT_EQ(setting(board, "cd", "burn_options"), "2");
}

}  // namespace
