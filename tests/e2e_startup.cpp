// The recorder brought up on a board of its own, seen from outside.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "e2e.h"

namespace {

size_t index_of(const std::vector<std::string>& lines, const std::string& text, size_t from = 0)
{
    if (from >= lines.size())
        return std::string::npos;
    auto it = std::find_if(lines.begin() + long(from), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return it == lines.end() ? std::string::npos : size_t(it - lines.begin());
}

TEST(Startup, RunsItsStepsInOrderOnItsOwnBoard)
{
    std::string links_before = command_output("ip -o link | cut -d: -f2 | sort");
    Board board;
    board.start();
    ASSERT_TRUE(board.wait_for("syslog", "CD Player Present : 0"));
    // eth0 goes down as the first job of the loop.
    ASSERT_TRUE(board.wait_for("journal", "ifconfig eth0 down"));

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

TEST(Startup, BoardWithACdDriveSeesIt)
{
    Board board({"--cd"});
    board.start();
    EXPECT_TRUE(board.wait_for("syslog", "CD Player Present : 1"));
}

TEST(Startup, KeyBytesReachTheMenuEngine)
{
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

TEST(Startup, SegmentationFaultRebootsTheBoard)
{
    Board board;
    board.start();
    ASSERT_TRUE(board.wait_for("syslog", "CD Player Present"));
    // The child reaper comes right after the fatal-signal handler (ASan catches SIGSEGV from the start).
    ASSERT_TRUE(board.wait_handler(SIGCHLD));
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    EXPECT_EQ(board.wait_exit(), 0);
    EXPECT_NE(board.read("syslog").find("err !!!!ERR:Internal program error, rebooting system!!!"), std::string::npos);
    EXPECT_NE(board.read("journal").find("reboot\n"), std::string::npos);
    EXPECT_EQ(board.read("board/ended"), "reboot\n");
}

// A board whose reboot does not come, up to its fatal-signal handler.
bool start_without_reboot(Board& board)
{
    board.set_answer("reboot", 1);
    board.start();
    // The child reaper comes right after the fatal-signal handler (ASan catches SIGSEGV from the start).
    return board.wait_for("syslog", "CD Player Present") && board.wait_handler(SIGCHLD);
}

// Waits for getty on the serial console, with children ending meanwhile.
bool console_taken_over(Board& board)
{
    return wait_until([&] {
        board.signal_recorder(SIGCHLD);
        return board.read("board/console").find("getty -L ttyAM0 57600") != std::string::npos;
    });
}

TEST(Startup, WithoutARebootTheConsoleTakesOver)
{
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
TEST(Startup, FifoAtTheConsoleChecksOutputDoesNotHoldTheConsoleUp)
{
    Board board({"--clock-rate", "500"});
    ASSERT_TRUE(start_without_reboot(board));
    std::string fifo = board_dir(board, "/tmp/.tmp");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(board.signal_recorder(SIGSEGV));
    EXPECT_TRUE(console_taken_over(board)) << board.read("journal");
}

TEST(Startup, RunPrintsItsUsageAndOptionsReplaceWhatAnEarlierBootGave)
{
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

// The PC's processes: name, parent and start time by pid; zombies left out.
struct Proc {
    std::string comm;
    pid_t parent;
    std::string started;
};

std::map<pid_t, Proc> processes()
{
    std::map<pid_t, Proc> all;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t p = atoi(e->d_name);
        if (p <= 0)
            continue;
        std::string stat = proc_file("/proc/" + std::string(e->d_name) + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::vector<std::string> fields;  // from the state on
        std::istringstream rest(stat.substr(close + 2));
        for (std::string f; rest >> f;)
            fields.push_back(f);
        if (fields.size() < 20 || fields[0] == "Z")
            continue;
        all[p] = {stat.substr(open + 1, close - open - 1), (pid_t)atoi(fields[1].c_str()), fields[19]};
    }
    if (d)
        closedir(d);
    return all;
}

// Every process below pid.
std::map<pid_t, Proc> descendants(pid_t pid)
{
    std::map<pid_t, Proc> all = processes(), below;
    for (size_t before = SIZE_MAX; before != below.size();) {
        before = below.size();
        for (auto& [p, proc] : all)
            if (proc.parent == pid || below.count(proc.parent))
                below.emplace(p, proc);
    }
    return below;
}

bool any_alive(const std::map<pid_t, Proc>& which)
{
    std::map<pid_t, Proc> now = processes();
    for (auto& [p, proc] : which) {
        auto it = now.find(p);
        if (it != now.end() && it->second.started == proc.started)
            return true;
    }
    return false;
}

struct Starter {
    const char* name;
    const char* runs;  // the process that shows the board is up
};

void PrintTo(const Starter& s, std::ostream* os)
{
    *os << s.name;
}

class BoardEnds : public ::testing::TestWithParam<Starter> {};

// Killed from outside (a timeout, a CI limit), whatever started a board takes
// the board and everything in it along.
TEST_P(BoardEnds, WithWhateverStartedIt)
{
    const Starter& c = GetParam();
    char tmpl[] = "/tmp/e2e-ends.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string state = tmpl;
    const std::string sandbox = std::string(SOURCE_DIR) + "/sim/sandbox";
    const std::string bin = std::string(BUILD_DIR) + "/sim";
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a starter never outlives the test
        setpgid(0, 0);
        std::string name = c.name;
        if (name == "Launcher") {
            execl(sandbox.c_str(), "sandbox", "--state", state.c_str(), "--bin", bin.c_str(), "--", "sleep", "3600",
                  (char*)nullptr);
        } else if (name == "ShellAboveTheLauncher") {
            execl("/bin/sh", "sh", "-c", "\"$0\" --state \"$1\" --bin \"$2\" -- sleep 3600; exit 1", sandbox.c_str(),
                  state.c_str(), bin.c_str(), (char*)nullptr);
        } else {
            Board board;
            board.start();
            for (;;)
                pause();
        }
        _exit(127);
    }
    std::map<pid_t, Proc> board;
    std::string kept = state;  // the board's state folder, the starter's to remove
    bool up = wait_until([&] {
        board = descendants(starter);
        for (auto& [p, proc] : board)
            if (proc.comm == c.runs)
                return true;
        return false;
    });
    EXPECT_TRUE(up) << "no " << c.runs << " below the starter";
    for (auto& [p, proc] : board)
        if (proc.comm == "board-init") {
            std::istringstream in(proc_file("/proc/" + std::to_string(p) + "/cmdline"));
            std::vector<std::string> args;
            for (std::string a; std::getline(in, a, '\0');)
                args.push_back(a);
            if (args.size() > 2)
                kept = args[2];  // bash, the script, the state folder
        }
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    EXPECT_GE(board.size(), 4u);
    EXPECT_TRUE(wait_until([&] { return !any_alive(board); }, std::chrono::seconds(30)));
    std::string left;
    for (auto& [p, proc] : board)
        if (any_alive({{p, proc}})) {
            left += std::to_string(p) + " " + proc.comm + "\n";
            kill(p, SIGKILL);  // they would hold the suite's output open
        }
    EXPECT_EQ(left, "");
    (void)!system(("rm -rf " + state + " " + kept).c_str());
}

INSTANTIATE_TEST_SUITE_P(Starters, BoardEnds,
                         ::testing::Values(Starter{"Launcher", "sleep"}, Starter{"ShellAboveTheLauncher", "sleep"},
                                           Starter{"TestWithABoard", "recorder"}),
                         [](const ::testing::TestParamInfo<Starter>& i) { return std::string(i.param.name); });

}  // namespace
