// Settings changed, held or damaged by other programs of the device, on a
// board: what the recorder applies, refuses, logs and shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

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
