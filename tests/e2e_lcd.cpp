// What the LCD shows at start-up and after a crash, read with lcd-text.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

TEST(LcdEndToEnd, StartUpShowsInitializingThenACrashShowsTheMessageAndReboots)
{
    Board board;
    board.set_config("lcd_history=1");
    board.start();
    // The VU bars are reset as the last step of start-up.
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));

    // The first frame with text: "Initializing" centred on line 1.
    std::vector<std::string> frames = lcd_text(board, "lcd.frames");
    size_t first = 0;
    while (first < frames.size() && (trim(frames[first]).empty() || frames[first] == "--"))
        first++;
    ASSERT_LT(first, frames.size());
    EXPECT_EQ(first % 5, 1u) << "text first appears on line 1";
    EXPECT_EQ(trim(frames[first]), "INITIALIZING");

    std::string all = board.read("lcd.frames");
    std::string frame = all.substr((first / 5) * 640, 640);
    int from = -1, to = -1;
    for (int x = 0; x < 160; x++)
        if (frame[160 + x]) {
            if (from < 0)
                from = x;
            to = x;
        }
    // Centred within columns 1 to 159.
    EXPECT_LE(std::abs((from - 1) - (159 - to)), 1) << from << " " << to;

    // The child reaper comes right after the fatal-signal handler (ASan catches SIGSEGV from the start).
    ASSERT_TRUE(board.wait_handler(SIGCHLD));
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    EXPECT_GE(board.wait_exit(), 0) << "the board ends";

    // The board's own tool, as a person reads the frame.
    std::vector<std::string> rows =
        lines_of(command_output(std::string(BUILD_DIR) + "/sim/lcd-text " + board.path("lcd")));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(trim(rows[0]), "INTERNAL PROGRAM ERROR:");
    EXPECT_EQ(trim(rows[1]), "SEGMENTATION FAULT");
    EXPECT_EQ(trim(rows[2]), "REBOOTING SYSTEM");
    bool rebooted = false;
    for (const std::string& line : lines_of(board.read("journal")))
        rebooted = rebooted || line == "reboot";
    EXPECT_TRUE(rebooted);
}

}  // namespace
