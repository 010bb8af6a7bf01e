// The key dispatcher and the home screen on a board, driven by key bytes
// only and read back from the LCD, the settings and the board's files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

std::string settings_sql(const Board& board, const std::string& sql)
{
    return board_sql(board, "zq_settings.db", sql);
}

TEST(KeysEndToEnd, HomeScreenShowsTheModeAndTheMenuKeyTogglesTheMainMenu)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    std::vector<std::string> rows = lcd_text(board);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[1].find("-------------------------"), std::string::npos) << shown(board);
    // The board's clock runs with the PC's here: weekday, day, month, year, time.
    char today[32];
    time_t now = time(nullptr);
    strftime(today, sizeof today, "%a %d %b %Y", localtime(&now));
    std::string day = today;
    for (char& c : day)
        c = (char)toupper((unsigned char)c);
    EXPECT_TRUE(std::regex_match(rows[2], std::regex(" +" + day + " \\d\\d:\\d\\d:\\d\\d *"))) << rows[2];

    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE AUDIO SETUP")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
}

TEST(KeysEndToEnd, DhcpResultIsStoredAndTheFileRemovedAFailureIsPosted)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(dhcp_on(board));

    std::string file = "/proc/" + std::to_string(board.recorder_pid()) + "/root/tmp/dhcp.set";
    {
        std::ofstream out(file);
        out << "10.1.2.3\n255.255.255.0\n10.1.2.1\n10.1.2.53\n10.1.2.54\n";
    }
    board.keys("\xF0");
    ASSERT_TRUE(wait_shown(board, "10.1.2.3")) << shown(board);
    EXPECT_EQ(setting(board, "network", "ip_address"), "10.1.2.3");
    EXPECT_EQ(setting(board, "network", "ip_subnet"), "255.255.255.0");
    EXPECT_EQ(setting(board, "network", "ip_gateway"), "10.1.2.1");
    EXPECT_EQ(setting(board, "network", "primary_dns"), "10.1.2.53");
    EXPECT_EQ(setting(board, "network", "secondary_dns"), "10.1.2.54");
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    // A text that is no address stores nothing and counts as a failure; its
    // priority-5 post shows only once the address text has gone.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown(board).find("10.1.2.3") != std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::ofstream out(file);
        out << "10.9.9.9; reboot\n255.255.255.0\n";
    }
    board.keys("\xF0");
    ASSERT_TRUE(wait_shown(board, "DHCP FAILED")) << shown(board);
    EXPECT_EQ(setting(board, "network", "ip_address"), "10.1.2.3");
    EXPECT_TRUE(board.wait_for("syslog", "ERR: dhcp.set ip_address"));

    // A lease without a second name server leaves it empty, as by default.
    {
        std::ofstream out(file);
        out << "10.1.2.4\n255.255.255.0\n10.1.2.1\n10.1.2.53\n\n";
    }
    board.keys("\xF0");
    ASSERT_TRUE(wait_shown(board, "10.1.2.4")) << shown(board) << board.read("syslog");
    EXPECT_EQ(setting(board, "network", "primary_dns"), "10.1.2.53");
    EXPECT_EQ(setting(board, "network", "secondary_dns"), "");

    // A line that starts with a zero byte has no newline to cut.
    {
        std::ofstream out(file);
        out << std::string("\0x\n255.255.255.0\n", 17);
    }
    board.keys("\xF0");
    auto refusals = [&] {
        std::string log = board.read("syslog");
        size_t n = 0;
        for (size_t at = log.find("ERR: dhcp.set ip_address"); at != std::string::npos;
             at = log.find("ERR: dhcp.set ip_address", at + 1))
            n++;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return refusals() == 2; })) << board.read("syslog");
    EXPECT_EQ(setting(board, "network", "ip_address"), "10.1.2.4");
}

TEST(KeysEndToEnd, DhcpFailedByteIsPostedOnTheInfoLine)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(dhcp_on(board));
    board.keys("\xF1");
    ASSERT_TRUE(wait_shown(board, "DHCP FAILED")) << shown(board);
}

TEST(KeysEndToEnd, TemperatureKeyShowsTheSensorText)
{
    Board board;
    board.set_config("temperature=41.5");
    ASSERT_TRUE(boot_home(board));
    board.keys("@");
    ASSERT_TRUE(wait_shown(board, "41.5")) << shown(board);
}

TEST(KeysEndToEnd, InfoTextKeepsItsLifetimeAndOnlyAnEqualOrHigherPriorityReplacesIt)
{
    Board board({"--clock-rate", "2"});
    board.set_config("lcd_history=1");
    board.set_config("temperature=41.5");
    ASSERT_TRUE(boot_home(board));
    settings_sql(board, "update zq_settings set value='10.7.7.7' where section='network' and key='ip_address'");

    board.keys("@");
    ASSERT_TRUE(wait_shown(board, "41.5")) << shown(board);
    board.keys("\xF1");  // priority 5: refused
    board.keys("!");     // priority 10: replaces
    ASSERT_TRUE(wait_shown(board, "10.7.7.7")) << shown(board);
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows.size() == 4 && rows[3].find("10.7.7.7") == std::string::npos;
    })) << shown(board);
    // A post that was only held back would show at the next redraws: the
    // home screen's clock runs on meanwhile.
    ASSERT_TRUE(wait_clock(board, 2));

    // The address showed for its ten seconds by the home screen's own clock.
    int first = -1, last = -1;
    for (auto& f : lcd_frames(board))
        if (f[3].find("10.7.7.7") != std::string::npos) {
            if (first < 0)
                first = clock_seconds(f[2]);
            last = clock_seconds(f[2]);
        }
    EXPECT_GE(last - first, 8);
    EXPECT_LE(last - first, 11);
    EXPECT_FALSE(any_frame_shows(board, "DHCP FAILED"));
}

TEST(KeysEndToEnd, SerialControlIgnoresTheRecordKeyButNotTheRemoteByte)
{
    Board board;
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "serial", "1"));

    board.keys("R");
    ASSERT_TRUE(board.wait_for("syslog", "(0x52)"));
    // The turns after the key, by the home screen's clock.
    ASSERT_TRUE(wait_clock(board, 2));
    EXPECT_EQ(board.read("journal").find("tc qdisc"), std::string::npos);
    EXPECT_FALSE(any_frame_shows(board, "STARTING RECORDING"));

    board.keys("\xD2");
    EXPECT_TRUE(board.wait_for("journal", "tc qdisc add dev eth0 root tbf rate 900kbps"));
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "STARTING RECORDING"); }));
}

// The stored digest is that of "be": 22 33 on the multi-tap keys.
TEST(KeysEndToEnd, MenuKeyAsksForThePasswordAndOpensOnlyForTheRightText)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "security", "password", "910955a907e739b81ec8855763108a29"));

    for (const char* wrong : {"223!", "!", "2233%"}) {
        SCOPED_TRACE(wrong);
        board.keys("\x88");
        ASSERT_TRUE(wait_shown(board, "PASSWORD")) << shown(board);
        board.keys(wrong);
        ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
        EXPECT_EQ(shown(board).find("CONFERENCE AUDIO SETUP"), std::string::npos) << shown(board);
    }

    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "PASSWORD")) << shown(board);
    board.keys("2233!");
    EXPECT_TRUE(wait_shown(board, "CONFERENCE AUDIO SETUP")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);

    // Without a password the menu key opens the menu at once.
    ASSERT_TRUE(change_setting(board, "security", "password", ""));
    board.keys("\x88");
    EXPECT_TRUE(wait_shown(board, "CONFERENCE AUDIO SETUP")) << shown(board);
}

}  // namespace
