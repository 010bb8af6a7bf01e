// The home screen after a recording, the remote-control lines and the
// notifications of other programs, on a board driven by keys, lines and files only.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

bool row_has(const std::vector<std::string>& rows, size_t row, const std::string& text)
{
    return rows.size() > row && rows[row].find(text) != std::string::npos;
}

TEST(HomeEndToEnd, IdleScreenReturnsAfterARecordingWhateverTheTitleNumber)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "button", "0"));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    // Shorter than the minimum length: discarded, the home screen stays.
    board.keys("S");
    ASSERT_TRUE(board.wait_for("syslog", "(0x53)"));
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return row_has(rows, 0, "CONFERENCE MODE") && row_has(rows, 1, "-----");
    })) << shown(board);
    // The clock runs.
    std::string clock = lcd_text(board)[2];
    EXPECT_TRUE(wait_lcd(board, [&](const std::vector<std::string>& rows) {
        return rows.size() == 4 && rows[2] != clock && rows[2].find(':') != std::string::npos;
    })) << shown(board);
}

TEST(SerialEndToEnd, ReleasingBothLinesWhilePausedStopsAndPlaysNothing)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "serial", "1"));
    board.set_config("mixer_status=1");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    board.set_config("mixer_status=3");
    ASSERT_TRUE(wait_shown(board, "PAUSED RECORDING")) << shown(board);

    board.set_config("mixer_status=0");
    ASSERT_TRUE(board.wait_for("syslog", "(0xd3)"));
    // A key of no meaning after the stop: once it is read, whatever that
    // poll injected has been read too.
    board.keys("z");
    ASSERT_TRUE(board.wait_for("syslog", "(0x7a)"));
    std::string log = board.read("syslog");
    std::string after_stop = log.substr(log.rfind("(0xd3)"));
    EXPECT_EQ(after_stop.find("(0xd0)"), std::string::npos) << after_stop;
}

// Whether the recording's clock on the home screen has reached the seconds.
bool recorded_for(const Board& board, int seconds)
{
    return wait_lcd(board, [&](const std::vector<std::string>& rows) {
        if (rows.size() < 3)
            return false;
        int h, m, s;
        return sscanf(rows[2].c_str(), " %d:%d:%d", &h, &m, &s) == 3 && (h * 60 + m) * 60 + s >= seconds;
    });
}

// A configuration change that came during a recording waits while the file
// information page of that recording shows: the page keeps its bar and the
// stop key that leaves it.
TEST(HomeEndToEnd, ChangeDuringARecordingWaitsForTheFileInformationPage)
{
    Board board({"--clock-rate", "10"});
    ASSERT_TRUE(boot_home(board));
    // Every recording is kept, however slowly a loaded machine encodes it.
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(change_setting(board, "general", "lcd_invert", "1"));
    ASSERT_TRUE(recorded_for(board, 7)) << shown(board);
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    // The waiting pass is asked for again on the page, as the web pages
    // would; once the notification is taken, a pass that did not wait would
    // have run.
    ASSERT_TRUE(notify_settings(board));
    std::vector<std::string> rows = lcd_text(board);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[2].find("BITRATE"), std::string::npos) << shown(board);
    EXPECT_NE(rows[3].find("E-MAIL"), std::string::npos) << shown(board);
    EXPECT_NE(rows[3].find("RETURN"), std::string::npos) << shown(board);
    EXPECT_EQ(board.read("devices").find("LCD_CTRL_INVERT"), std::string::npos);

    board.keys("S");
    EXPECT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    EXPECT_TRUE(board.wait_for("devices", "LCD_CTRL_INVERT"));
}

// With no cable seen, the address key checks the cable: during a recording
// the check (eth0 down and up, the network applied again) waits for its end.
TEST(HomeEndToEnd, CableCheckAskedForDuringARecordingWaitsForItsEnd)
{
    Board board({"--clock-rate", "10"});
    ASSERT_TRUE(boot_home(board));
    board.stop();
    board_sql(board, "zq_settings.db", "update zq_settings set value='10.0.0.2' where key='ip_address'");
    // Every recording is kept, however slowly a loaded machine encodes it.
    board_sql(board, "zq_settings.db", "update zq_settings set value='0' where key='min_length'");
    std::ofstream(board.path("board/cable")) << "unplugged\n";
    unlink(board.path("lcd").c_str());
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(board.wait_for("journal", "dmesg -c"));

    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    size_t from = board.read("journal").size();
    board.keys("!z");
    ASSERT_TRUE(board.wait_for("syslog", "(0x7a)"));
    ASSERT_TRUE(recorded_for(board, 3)) << shown(board);
    EXPECT_EQ(board.read("journal").find("ifconfig eth0", from), std::string::npos)
        << board.read("journal").substr(from);

    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    EXPECT_TRUE(wait_until([&] {
        std::string journal = board.read("journal");
        size_t down = journal.find("ifconfig eth0 down", from);
        return down != std::string::npos && journal.find("ifconfig eth0 up", down) != std::string::npos;
    })) << board.read("journal").substr(from);
}

struct ModalCase {
    const char* pcName;
    const char* pcEnter;  // the key that opens the loop
    const char* pcShown;  // what it shows
    const char* pcLeave;  // the key that ends it
    bool bArchive;        // an update archive waits
};

class NotificationInModalLoop : public ::testing::TestWithParam<ModalCase> {};

TEST_P(NotificationInModalLoop, ActsOnceTheLoopEnds)
{
    const ModalCase& c = GetParam();
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(dhcp_on(board));
    if (c.bArchive)
        std::ofstream(board_dir(board, "/recordings/zq80.tar.gz")) << "archive";
    board.keys(c.pcEnter);
    ASSERT_TRUE(wait_shown(board, c.pcShown)) << shown(board);

    std::string file = board_dir(board, "/tmp/dhcp.set");
    std::ofstream(file) << "10.1.2.3\n255.255.255.0\n10.1.2.1\n10.1.2.53\n10.1.2.54\n";
    // The key pipe keeps the order: the loop reads the result before the key that ends it.
    board.keys("\xF0");
    board.keys(c.pcLeave);

    auto stored = [&] {
        return board_sql(board, "zq_settings.db",
                         "select value from zq_settings where section='network' and key='ip_address'") == "10.1.2.3";
    };
    EXPECT_TRUE(wait_until(stored)) << board.read("syslog");
    EXPECT_TRUE(wait_until([&] { return access(file.c_str(), F_OK) != 0; }));
}

INSTANTIATE_TEST_SUITE_P(Loops, NotificationInModalLoop,
                         ::testing::Values(ModalCase{"Standby", "Q", "STANDBY", "5", false},
                                           ModalCase{"UpdateQuestion", "\x88", "INSTALL THE UPDATE?", "%", true}),
                         [](const auto& i) { return std::string(i.param.pcName); });

}  // namespace
