// The recorder brought up on a board of its own, seen from outside.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "e2e.h"

namespace {

size_t index_of(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    if (from >= lines.size()) return std::string::npos;
    auto it = std::find_if(lines.begin() + long(from), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return it == lines.end() ? std::string::npos : size_t(it - lines.begin());
}

TEST(Startup, RunsItsStepsInOrderOnItsOwnBoard) {
    std::string links_before = command_output("ip -o link | cut -d: -f2 | sort");
    Board board;
    board.start();
    ASSERT_TRUE(board.wait_for("syslog", "CD Player Present : 0"));

    auto journal = lines_of(board.read("journal"));
    size_t daemon = index_of(journal, "./keypad_d");
    size_t down = index_of(journal, "ifconfig eth0 down");
    ASSERT_NE(daemon, std::string::npos);
    ASSERT_NE(down, std::string::npos);
    EXPECT_LT(daemon, down);

    auto syslog = lines_of(board.read("syslog"));
    ASSERT_FALSE(syslog.empty());
    EXPECT_EQ(syslog[0], "info Starting quimar (MAC:00:50:C2:4E:21:7A)");
    size_t stamp = index_of(syslog, "info Recorder main ");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_NE(syslog[stamp].find("from: main.cpp"), std::string::npos);
    EXPECT_LT(stamp, index_of(syslog, "CD Player Present : 0"));

    // The PC's network is not the board's.
    EXPECT_EQ(command_output("ip -o link | cut -d: -f2 | sort"), links_before);
    EXPECT_EQ(command_output("ip -o link | grep -ci 00:50:c2:4e:21:7a"), "0\n");
}

TEST(Startup, BoardWithACdDriveSeesIt) {
    Board board({"--cd"});
    board.start();
    EXPECT_TRUE(board.wait_for("syslog", "CD Player Present : 1"));
}

TEST(Startup, KeyBytesReachTheMenuEngine) {
    // With the board's clock fast the home screen's backlight soon goes off;
    // a key turns it on again.
    Board board({"--clock-rate", "10"});
    board.start();
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_ctrl write B"));
    board.keys(std::string("7\x85\xD2", 3));
    EXPECT_TRUE(board.wait_for("syslog", "info Keypressed 7 (0x37)"));
    EXPECT_TRUE(board.wait_for("syslog", "(0x85)"));
    EXPECT_TRUE(board.wait_for("syslog", "(0xd2)"));
    std::string devices = board.read("devices");
    EXPECT_NE(devices.find("/dev/lcd_ctrl write A", devices.find("/dev/lcd_ctrl write B")), std::string::npos);
}

TEST(Startup, SegmentationFaultRebootsTheBoard) {
    Board board;
    board.start();
    ASSERT_TRUE(board.wait_for("syslog", "CD Player Present"));
    // The child reaper comes right after the fatal-signal handler (ASan catches SIGSEGV from the start).
    ASSERT_TRUE(board.wait_handler(SIGCHLD));
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    EXPECT_EQ(board.wait_exit(), 0);
    EXPECT_NE(board.read("syslog").find("err !!!!ERR:Internal program error, rebooting system!!!"),
              std::string::npos);
    EXPECT_NE(board.read("journal").find("reboot\n"), std::string::npos);
    EXPECT_EQ(board.read("board/ended"), "reboot\n");
}

// A board whose reboot does not come, up to its fatal-signal handler.
bool start_without_reboot(Board& board) {
    board.set_answer("reboot", 1);
    board.start();
    // The child reaper comes right after the fatal-signal handler (ASan catches SIGSEGV from the start).
    return board.wait_for("syslog", "CD Player Present") && board.wait_handler(SIGCHLD);
}

// Waits for getty on the serial console, with children ending meanwhile.
bool console_taken_over(Board& board) {
    return wait_until([&] {
        board.signal_recorder(SIGCHLD);
        return board.read("board/console").find("getty -L ttyAM0 57600") != std::string::npos;
    });
}

TEST(Startup, WithoutARebootTheConsoleTakesOver) {
    // The board's reboot does not come: after 1000 board seconds the
    // recorder hands the serial console to getty.
    Board board({"--clock-rate", "500"});
    ASSERT_TRUE(start_without_reboot(board));
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    ASSERT_TRUE(board.wait_for("journal", "\nreboot\n"));
    // Children that end meanwhile do not cut the wait short: 1000 board
    // seconds are 2 s of the PC's at this rate; cut short, it ends at once.
    auto since_reboot = std::chrono::steady_clock::now();
    ASSERT_TRUE(console_taken_over(board));
    EXPECT_GE(std::chrono::steady_clock::now() - since_reboot, std::chrono::milliseconds(1000));
    // The console does not start with the handler's signals blocked.
    ASSERT_TRUE(board.wait_for("board/console", "getty blocked "));
    EXPECT_NE(board.read("board/console").find("getty blocked 0000000000000000\n"), std::string::npos)
        << board.read("board/console");
    auto journal = lines_of(board.read("journal"));
    // Start-up runs commands of its own; the hand-over follows the reboot.
    size_t reboot = index_of(journal, "reboot");
    ASSERT_NE(reboot, std::string::npos);
    size_t check = index_of(journal, "checkproc dhclient", reboot);
    size_t kill_daemon = index_of(journal, "killall keypad_d", reboot);
    size_t console = index_of(journal, "ps | grep \"/bin/sh --\" > /tmp/.tmp", reboot);
    size_t getty = index_of(journal, "/sbin/getty -L ttyAM0 57600", reboot);
    ASSERT_NE(getty, std::string::npos);
    EXPECT_LT(check, kill_daemon);
    EXPECT_LT(kill_daemon, console);
    EXPECT_LT(console, getty);
    // No DHCP client ran, so none was killed.
    EXPECT_EQ(index_of(journal, "killall dhclient", reboot), std::string::npos);
}

// Another program's FIFO at the console check's output file holds the
// hand-over up neither at the check's shell nor at its reading.
TEST(Startup, FifoAtTheConsoleChecksOutputDoesNotHoldTheConsoleUp) {
    Board board({"--clock-rate", "500"});
    ASSERT_TRUE(start_without_reboot(board));
    std::string fifo = board_dir(board, "/tmp/.tmp");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    EXPECT_TRUE(console_taken_over(board)) << board.read("journal");
}

TEST(Startup, RunPrintsItsUsageAndOptionsReplaceWhatAnEarlierBootGave) {
    std::string usage = command_output(std::string(SOURCE_DIR) + "/sim/run --help");
    EXPECT_EQ(usage.rfind("Starts the recorder on a host board", 0), 0u) << usage;
    EXPECT_NE(usage.find("--card "), std::string::npos) << usage;
    for (const std::string& line : lines_of(usage)) {
        EXPECT_EQ(line.find('#'), std::string::npos) << line;
        EXPECT_EQ(line.find("=$"), std::string::npos) << line;
        EXPECT_EQ(line.find("pipefail"), std::string::npos) << line;
    }

    Board board({"--clock-rate", "10", "--cd", "blank", "--card", "A"});
    board.start();
    ASSERT_TRUE(board.wait_for("syslog", "CD Player Present : 1"));
    board.stop();
    board.set_options({"--clock-rate", "20", "--cd"});
    board.start();
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "CD Player Present : 1") == 2; },
                           std::chrono::seconds(90)));
    auto config = lines_of(board.read("board/config"));
    std::sort(config.begin(), config.end());
    EXPECT_EQ(config, (std::vector<std::string>{"card=A", "cd=1", "clock_rate=20", "disc=none"}));
}

}  // namespace
