// The CD writer's tools on a board: disc information, blanking, eject and
// the stop key, driven by key bytes and read back from the LCD, the journal
// and the drive's log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const std::string kCdList = "\x86";
const std::string kDrive = "/dev/cdroms/cdrom0 state ";

bool rows_have(const std::vector<std::string>& rows, const std::vector<std::string>& texts)
{
    for (const std::string& t : texts) {
        bool found = false;
        for (const std::string& r : rows) found = found || r.find(t) != std::string::npos;
        if (!found) return false;
    }
    return true;
}

std::string last_drive_state(const Board& board)
{
    std::string last;
    for (const std::string& l : lines_of(board.read("devices")))
        if (l.rfind(kDrive, 0) == 0) last = l.substr(kDrive.size());
    return last;
}

bool is_home(const std::vector<std::string>& rows) { return rows.size() == 4 && rows[0] == "              CONFERENCE MODE"; }

TEST(CdEndToEnd, InfoBlankEjectAndStopOnTheToolsPage)
{
    Board board({"--clock-rate", "20", "--cd", "written-rw"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);

    // The CD-list key with an empty queue opens the tools page.
    board.keys(kCdList);
    ASSERT_TRUE(wait_lcd(board, [](auto& rows) { return rows_have(rows, {"INFO", "BLANK", "EJECT", "RETURN"}); }))
        << shown(board);

    board.keys("!");  // Ok on "Info"
    ASSERT_TRUE(wait_lcd(board, [](auto& rows) {
        return rows_have(rows, {"CD TYPE", ": 2", "CD SIZE", ": 702 MB", "CD FREE", ": 409 MB"});
    })) << shown(board);
    board.keys("%");  // return
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);

    board.keys(kCdList);
    ASSERT_TRUE(wait_lcd(board, [](auto& rows) { return rows_have(rows, {"BLANK"}); })) << shown(board);
    board.keys("@!");  // Down to "Blank", Ok
    EXPECT_TRUE(board.wait_for("journal",
                               "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 blank=fast -gracetime=2 -eject 2>/dev/null"));
    EXPECT_TRUE(wait_until([&] { return last_drive_state(board) == "ejects=1 lock=0 tray=open"; }))
        << last_drive_state(board);
    EXPECT_TRUE(any_frame_shows(board, "BLANKING"));
    EXPECT_NE(board.read("board/config").find("disc=blank-rw"), std::string::npos);
    board.keys("%");
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);

    // Another disc in, tray closed: Eject opens it.
    board.set_config("disc=data-closed");
    std::ofstream(board.path("board/cdrom")) << "ejects=1\nlock=0\ntray=closed\n";
    board.keys(kCdList);
    ASSERT_TRUE(wait_lcd(board, [](auto& rows) { return rows_have(rows, {"INFO", "EJECT"}); })) << shown(board);
    EXPECT_FALSE(rows_have(lcd_text(board), {"BLANK"})) << shown(board);
    board.keys("@!");  // Down to "Eject", Ok
    EXPECT_TRUE(wait_until([&] { return last_drive_state(board) == "ejects=2 lock=0 tray=open"; }))
        << last_drive_state(board);
    board.keys("%");
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);

    // The stop key while the drive spins up: the check is aborted and
    // gives no disc, so no tools page.
    std::ofstream(board.path("board/cdrom")) << "ejects=2\nlock=0\ntray=closed\n";
    board.set_config("cd_spinup_ms=20000");
    board.keys(kCdList);
    ASSERT_TRUE(wait_shown(board, "CHECKING CD")) << shown(board);
    board.keys("S");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "ABORTING"); })) << shown(board);
    EXPECT_TRUE(wait_lcd(board, is_home)) << shown(board);
}

}  // namespace
