// Settings changed, held or damaged by other programs of the device, on a
// board: what the recorder applies, refuses, logs and shows.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

// Another program's write transaction on the settings file, held until
// released, as the web interface holds it while it writes.
class SettingsHold {
public:
    explicit SettingsHold(const Board& board) : marker_(board.path("held"))
    {
        pipe_ = popen(("sqlite3 " + board.path("board/fs/var/sqlite_db/zq_settings.db") + " > " + marker_).c_str(),
                      "w");
        fputs("BEGIN EXCLUSIVE;\n.print held\n", pipe_);
        fflush(pipe_);
    }
    ~SettingsHold() { release(); }
    bool held(const Board& board) const { return board.wait_for("held", "held"); }
    void release()
    {
        if (!pipe_) return;
        fputs("COMMIT;\n", pipe_);
        pclose(pipe_);
        pipe_ = nullptr;
    }

private:
    std::string marker_;
    FILE* pipe_ = nullptr;
};

TEST(SettingsEndToEnd, PassOnAHeldFileKeepsTheSettingsInForce)
{
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    {
        SettingsHold hold(board);
        ASSERT_TRUE(hold.held(board));
        board.keys("$");
        ASSERT_TRUE(board.wait_for("syslog", "ERR: settings cannot be read"));
        ASSERT_TRUE(board.wait_for("syslog", "(0x24)"));
    }
    EXPECT_EQ(count_lines(board.read("syslog"), "ERR: settings cannot be read"), 1u);
    // The next recording is made with the preset in force: 128 kbit/s stereo
    // from the external microphone.
    board.keys("R");
    ASSERT_TRUE(board.wait_for("syslog", "Initialize MP3 recording")) << board.read("syslog");
    EXPECT_TRUE(board.wait_for("syslog", "Initialize MP3 recording (44100,128,2,")) << board.read("syslog");
    EXPECT_TRUE(board.wait_for("panel", "mixer_recsrc mic"));
}

TEST(SettingsEndToEnd, UdpServerSwitchedOffIsStopped)
{
    Board board;
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    ASSERT_TRUE(change_setting(board, "network", "udpctrl_ip", "10.0.0.5"));
    ASSERT_TRUE(change_setting(board, "network", "udpctrl", "1"));
    ASSERT_TRUE(board.wait_for("board/udpserver", "udpserver -c 10.0.0.5 -p 3333"));
    ASSERT_EQ(board.read("journal").find("killall udpserver"), std::string::npos);

    ASSERT_TRUE(change_setting(board, "network", "udpctrl", "0"));
    EXPECT_TRUE(board.wait_for("journal", "killall udpserver"));
}

}  // namespace
