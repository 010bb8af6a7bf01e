// The USB queue copied to the board's stick by keys: catalogue rows placed
// with their queue positions, the files read back from the stick.
#include <gtest/gtest.h>

#include <time.h>

#include <fstream>
#include <random>
#include <string>

#include "audio_check.h"
#include "e2e.h"

namespace {

struct Queued {
    const char* pcFile;
    const char* pcOnStick;
    size_t uiSize;
};

const Queued kQueue[] = {
    {"190210105136.mp3", "Fri 19 Feb 2010 10_51_36.mp3", 300000},
    {"200210111213.wav", "Sat 20 Feb 2010 11_12_13.wav", 200000},
    {"210210121314.mp3", "Sun 21 Feb 2010 12_13_14.mp3", 100000},
};

std::string random_bytes(size_t uiSize)
{
    std::mt19937 rGen(uiSize);
    std::string s(uiSize, 0);
    for (char& c : s) c = char(rGen());
    return s;
}

bool stick_mounted(Board& board)
{
    return proc_file("/proc/" + std::to_string(board.recorder_pid()) + "/mounts").find(" /mnt/usbfs ") !=
           std::string::npos;
}

void queue_row(Board& board, const std::string& sFile, int iPosition)
{
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_duration, rec_timestamp, rec_removed, listusb) "
              "values ('/recordings/" + sFile + "', 5, " + std::to_string(time(nullptr)) + ", 0, " +
                  std::to_string(iPosition) + ")");
}

// Needs the USB queue page and its "USB" action of the recordings browser
// (list_show, list_dousb), and list_dousb asking "Empty USB List?" only when
// usb_write_list gives 0; enabled where those are in.
TEST(UsbQueueEndToEnd, DISABLED_QueueGoesToTheStickAndIsOfferedForEmptyingOnlyWhenAllCopied)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    board.set_config("lcd_history=1");
    for (const Queued& q : kQueue)
        std::ofstream(board.path("board/fs/recordings/") + q.pcFile, std::ios::binary) << random_bytes(q.uiSize);
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    for (int i = 0; i < 3; i++) queue_row(board, kQueue[i].pcFile, i + 1);
    const std::string sPort = board_dir(board, "/.hostboard/board/usb-port/");

    board.keys("\x85");
    ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "EMPTY USB LIST?")) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "WRITING FAT..."));
    EXPECT_FALSE(stick_mounted(board));
    for (const Queued& q : kQueue)
        EXPECT_EQ(slurp(sPort + q.pcOnStick), random_bytes(q.uiSize)) << q.pcOnStick;
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings where listusb > 0"), "0");

    // A queue whose second file is gone: the first is copied, the rest not,
    // and the queue stays, not offered for emptying.
    board_sql(board, "tarnwell.db", "delete from zq80_recordings");
    for (const Queued& q : kQueue) std::remove((sPort + q.pcOnStick).c_str());
    const int kPositions[] = {1, 3, 4};
    for (int i = 0; i < 3; i++) queue_row(board, kQueue[i].pcFile, kPositions[i]);
    queue_row(board, "220210000000.mp3", 2);
    std::remove(board.path("lcd.frames").c_str());
    board.keys("\x85");
    ASSERT_TRUE(wait_shown(board, "02-MON 22 FEB 2010")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "COPY TO MEMORY STICK FAILED."); })) << shown(board);
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "WRITING FAT...") && !stick_mounted(board); }));
    EXPECT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    EXPECT_FALSE(any_frame_shows(board, "EMPTY USB LIST?"));
    EXPECT_EQ(slurp(sPort + kQueue[0].pcOnStick), random_bytes(kQueue[0].uiSize));
    EXPECT_FALSE(std::ifstream(sPort + kQueue[1].pcOnStick).good());
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings where listusb > 0"), "4");
}

}  // namespace
