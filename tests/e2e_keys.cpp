// The key dispatcher and the home screen on a board, driven by key bytes
// only and read back from the LCD, the settings and the board's files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

std::string run(const std::string& cmd)
{
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

std::string shown(const Board& board)
{
    return run(std::string(BUILD_DIR) + "/sim/lcd-text " + board.path("lcd"));
}

bool wait_shown(const Board& board, const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (shown(board).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string setting(const Board& board, const std::string& key)
{
    std::string out = run("sqlite3 " + board.path("board/fs/var/sqlite_db/zq_settings.db") +
                          " \"select value from zq_settings where section='network' and key='" + key + "'\"");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(KeysEndToEnd, HomeScreenShowsTheModeAndTheMenuKeyTogglesTheMainMenu)
{
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    EXPECT_NE(shown(board).find("-----"), std::string::npos) << shown(board);

    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE AUDIO SETUP")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
}

TEST(KeysEndToEnd, DhcpResultIsStoredAndTheFileRemovedAFailureIsPosted)
{
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);

    std::string file = "/proc/" + std::to_string(board.recorder_pid()) + "/root/tmp/dhcp.set";
    {
        std::ofstream out(file);
        out << "10.1.2.3\n255.255.255.0\n10.1.2.1\n10.1.2.53\n10.1.2.54\n";
    }
    board.keys("\xF0");
    ASSERT_TRUE(wait_shown(board, "10.1.2.3")) << shown(board);
    EXPECT_EQ(setting(board, "ip_address"), "10.1.2.3");
    EXPECT_EQ(setting(board, "ip_subnet"), "255.255.255.0");
    EXPECT_EQ(setting(board, "ip_gateway"), "10.1.2.1");
    EXPECT_EQ(setting(board, "primary_dns"), "10.1.2.53");
    EXPECT_EQ(setting(board, "secondary_dns"), "10.1.2.54");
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
    EXPECT_EQ(setting(board, "ip_address"), "10.1.2.3");
    EXPECT_TRUE(board.wait_for("syslog", "ERR: dhcp.set ip_address"));
}

TEST(KeysEndToEnd, DhcpFailedByteIsPostedOnTheInfoLine)
{
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\xF1");
    ASSERT_TRUE(wait_shown(board, "DHCP FAILED")) << shown(board);
}

TEST(KeysEndToEnd, TemperatureKeyShowsTheSensorText)
{
    Board board;
    board.set_config("temperature=41.5");
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("@");
    ASSERT_TRUE(wait_shown(board, "41.5")) << shown(board);
}

}  // namespace
