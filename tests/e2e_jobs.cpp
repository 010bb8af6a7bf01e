// Outside commands that hang, on a loaded board: the settings pass's and the
// recording's own run as jobs, and the keys, the LCD and the capture go on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

// A busy loop on every core of the PC for as long as it lives.
class BusyLoops {
public:
    BusyLoops()
    {
        unsigned n = std::thread::hardware_concurrency();
        for (unsigned i = 0; i < (n ? n : 2); i++) {
            pid_t pid = fork();
            if (pid == 0) {
                for (volatile unsigned long u = 0;; u++) {
                }
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// The tool's answer never comes: it hangs until its job's time is up.
void hang_tool(Board& board, const std::string& tool)
{
    std::string fifo = board.path("board/answers/" + tool + ".status");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << fifo;
}

void hang_script(Board& board, const std::string& path)
{
    std::ofstream(board.path("board/fs" + path)) << "#!/bin/sh\nexec sleep 100000\n";
}

const char* const kStaticAddress =
    "ifconfig eth0 192.168.1.10 broadcast 192.168.1.255 netmask 255.255.255.0 txqueuelen 10 up > /dev/null";

// The record key right after Return on a recording's information page, and
// the menu key after the next: both are served while every command of the
// settings pass that Return started hangs.
TEST(JobsEndToEnd, PassWithEveryCommandHangingHoldsNeitherRecordNorMenuKey)
{
    Board board({"--mic", "tone:1000:-20", "--clock-rate", "5"});
    ASSERT_TRUE(boot_home(board));
    // Stored behind the recorder's back: the pass at Return applies them.
    for (const char* pcSet :
         {"ip_address='192.168.1.10'", "ip_subnet='255.255.255.0'", "ip_gateway='192.168.1.1'", "webserver='1'"}) {
        std::string sSet = pcSet;
        size_t uiEq = sSet.find('=');
        board_sql(board, "zq_settings.db",
                  "update zq_settings set value=" + sSet.substr(uiEq + 1) + " where section='network' and key='" +
                      sSet.substr(0, uiEq) + "'");
    }
    board_sql(board, "zq_settings.db", "update zq_settings set value='0' where key='min_length'");
    for (const char* pcTool : {"ifconfig", "route", "dmesg", "tc"})
        hang_tool(board, pcTool);
    hang_script(board, "/etc/init.d/S95rootfs_ro");
    hang_script(board, "/etc/init.d.disabled/S81httpd");

    BusyLoops load;
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(record_for(board, 1));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    board.keys("%");
    // The pass's first command is under way, and hangs.
    ASSERT_TRUE(board.wait_for("journal", kStaticAddress)) << board.read("journal");
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    // Served while that command still hangs, not once it was stopped. The
    // first recording's own tc job may be over its time by now on a slow PC.
    EXPECT_EQ(board.read("syslog").find(std::string(kStaticAddress) + ": no end within"), std::string::npos)
        << board.read("syslog");
    ASSERT_TRUE(record_for(board, 1));

    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    EXPECT_TRUE(wait_shown(board, "AUDIO SETUP")) << shown(board);
    // Seven commands hang, each up to its limit: some still do.
    EXPECT_LT(count_lines(board.read("syslog"), "no end within"), 7u) << board.read("syslog");

    // Each hanging command is ended at its limit, and the next follows.
    EXPECT_TRUE(board.wait_for("syslog", std::string("ERR: ") + kStaticAddress + ": no end within 30 s, stopped"));
    EXPECT_TRUE(board.wait_for("syslog", "ERR: route del default: no end within 30 s, stopped"));
}

// With TCP control on, a start script that hangs holds neither the capture
// nor the keys, and is ended at its limit while the recording goes on.
TEST(JobsEndToEnd, HangingStartScriptHoldsNeitherCaptureNorKeys)
{
    Board board({"--mic", "tone:1000:-20", "--clock-rate", "5"});
    ASSERT_TRUE(boot_home(board));
    board_sql(board, "zq_settings.db", "update zq_settings set value='0' where key='min_length'");
    board_sql(board, "zq_settings.db", "update zq_settings set value='4000' where key='tcpctrl_port'");
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_ip", "10.0.0.5"));
    hang_script(board, "/root/main_program/scripts/start_recording.sh");

    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(record_for(board, 3));
    EXPECT_EQ(board.read("syslog").find("start_recording.sh: no end within"), std::string::npos);
    EXPECT_TRUE(
        board.wait_for("syslog", "ERR: /root/main_program/scripts/start_recording.sh: no end within 30 s, stopped"));
    EXPECT_TRUE(record_for(board, 2));
    board.keys("S");
    EXPECT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    EXPECT_TRUE(board.wait_for("journal", "sh do_chown.sh '/recordings/"));
}

}  // namespace
