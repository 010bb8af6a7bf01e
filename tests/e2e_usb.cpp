// The USB export by keys only: a recording copied to the board's stick from
// its information page, and the USB queue, read back from the stick, the
// LCD, the catalogue and the mounts.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "audio_check.h"
#include "e2e.h"

namespace {

// The stick's name of a recording: its start time as the browser shows it,
// each colon an underscore.
std::string stick_name(const std::string& sRecording)
{
    std::string s = browser_text(sRecording);
    for (char& c : s)
        c = c == ':' ? '_' : c;
    return s;
}

bool stick_mounted(Board& board)
{
    return proc_file("/proc/" + std::to_string(board.recorder_pid()) + "/mounts").find(" /mnt/usbfs ") !=
           std::string::npos;
}

// Waits for the end of an export: the stick unmounted after "Writing FAT...".
bool export_ended(Board& board)
{
    return wait_until([&] { return any_frame_shows(board, "WRITING FAT...") && !stick_mounted(board); });
}

TEST(UsbEndToEnd, LatestRecordingGoesToTheStickByKeys)
{
    Board board({"--mic", "tone:1000:-12", "--clock-rate", "3", "--usb", "16384"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    // Past the preset's minimum length of 5 s, or the recording is not kept.
    ASSERT_TRUE(record_for(board, 5));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    auto names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    const std::string sRecording = slurp(board_dir(board, "/recordings/") + names[0]);
    const std::string sPort = board_dir(board, "/.hostboard/board/usb-port/");
    const std::string sOnStick = sPort + stick_name(names[0]);

    // "-> USB" on the information page's bar.
    board.keys("$");
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "COPY TO USB . . ."));
    EXPECT_TRUE(any_frame_shows(board, "BUSY COPYING..."));
    EXPECT_TRUE(any_frame_shows(board, ")   100%"));
    EXPECT_TRUE(any_frame_shows(board, "DO NOT REMOVE MEMORYSTICK"));
    EXPECT_EQ(slurp(sOnStick), sRecording) << sOnStick;
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    // No stick in the port.
    board.set_config("usb=0");
    std::remove(board.path("lcd.frames").c_str());
    board.keys("$");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "NO VALID MEMORY STICK FOUND"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    EXPECT_FALSE(any_frame_shows(board, "WRITING FAT..."));

    // A stick with less room than the recording: the message, and only an
    // empty file of its name.
    board.set_config("usb=1");
    std::remove(sOnStick.c_str());
    struct statvfs rStick;
    ASSERT_EQ(statvfs(sPort.c_str(), &rStick), 0);
    size_t uiFree = size_t(rStick.f_bavail) * rStick.f_frsize;
    std::ofstream(sPort + "filler", std::ios::binary) << std::string(uiFree - sRecording.size() / 2, 'f');
    std::remove(board.path("lcd.frames").c_str());
    board.keys("$");
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "NOT ENOUGH SPACE ON MEMORY STICK.")) << shown(board);
    EXPECT_EQ(slurp(sOnStick), "");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    // The copy runs without the stop key: pressed meanwhile it waits in the
    // key pipe, the stick gets the whole recording, and the key takes effect
    // after it (the stop key leaves the page for the home screen).
    std::remove(sOnStick.c_str());
    std::remove((sPort + "filler").c_str());
    std::remove(board.path("lcd.frames").c_str());
    board.keys("$");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "COPY TO USB . . ."); })) << shown(board);
    board.keys("S");
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_EQ(slurp(sOnStick), sRecording);
    EXPECT_FALSE(any_frame_shows(board, "ABORTING"));
    EXPECT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);

    // The stick's files stay in the state folder.
    board.stop();
    EXPECT_EQ(slurp(board.path("usb/") + stick_name(names[0])), sRecording);
}

// The USB queue: catalogue rows placed with their queue positions.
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
    for (char& c : s)
        c = char(rGen());
    return s;
}

void queue_row(Board& board, const std::string& sFile, int iPosition, time_t tStart = time(nullptr))
{
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_duration, rec_timestamp, rec_removed, listusb) "
              "values ('/recordings/" +
                  sFile + "', 5, " + std::to_string(tStart) + ", 0, " + std::to_string(iPosition) + ")");
}

// Starts the board with the files of kQueue on its disk and a stick; the
// stick's folder.
std::string start_with_files(Board& board)
{
    board.set_config("lcd_history=1");
    EXPECT_TRUE(boot_home(board));
    // After the boot, which would give files without a row rows of their own.
    for (const Queued& q : kQueue)
        std::ofstream(board.path("board/fs/recordings/") + q.pcFile, std::ios::binary) << random_bytes(q.uiSize);
    return board_dir(board, "/.hostboard/board/usb-port/");
}

// An entry of the browser, neither the newest nor the latest recording,
// copied from its information page: only it on the stick, byte for byte,
// and the page shown again.
TEST(UsbEndToEnd, BrowserEntryGoesToTheStickByKeys)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    const std::string sPort = start_with_files(board);
    for (int i = 0; i < 3; i++)
        queue_row(board, kQueue[i].pcFile, 0, 1266576696 + 86400 * i);

    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, "  SUN 21 FEB 2010 12:13:14.MP3")) << shown(board);
    board.keys("@");
    ASSERT_TRUE(wait_shown(board, "  SAT 20 FEB 2010 11:12:13.WAV")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "-> USB")) << shown(board);
    board.keys("$");
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "COPY TO USB . . ."));
    EXPECT_EQ(slurp(sPort + kQueue[1].pcOnStick), random_bytes(kQueue[1].uiSize));
    EXPECT_EQ(command_output("ls '" + sPort + "'"), std::string(kQueue[1].pcOnStick) + "\n");
    EXPECT_TRUE(wait_shown(board, "-> USB")) << shown(board);
}

// Needs the USB queue page and its "USB" action of the recordings browser
// (list_show, list_dousb), and list_dousb asking "Empty USB List?" only when
// usb_write_list gives 0; enabled where those are in.
TEST(UsbQueueEndToEnd, QueueGoesToTheStickAndIsOfferedForEmptyingOnlyWhenAllCopied)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    const std::string sPort = start_with_files(board);
    for (int i = 0; i < 3; i++)
        queue_row(board, kQueue[i].pcFile, i + 1);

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

    // A queue whose second file is gone: it is named, the others are copied,
    // and the queue stays, not offered for emptying.
    board_sql(board, "tarnwell.db", "delete from zq80_recordings");
    for (const Queued& q : kQueue)
        std::remove((sPort + q.pcOnStick).c_str());
    const int kPositions[] = {1, 3, 4};
    for (int i = 0; i < 3; i++)
        queue_row(board, kQueue[i].pcFile, kPositions[i]);
    queue_row(board, "220210000000.mp3", 2);
    std::remove(board.path("lcd.frames").c_str());
    board.keys("\x85");
    ASSERT_TRUE(wait_shown(board, "02-MON 22 FEB 2010")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "COPY TO MEMORY STICK FAILED."); })) << shown(board);
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, lcd_upper(stick_name("220210000000.mp3"))));
    EXPECT_FALSE(any_frame_shows(board, "EMPTY USB LIST?"));
    for (const Queued& q : kQueue)
        EXPECT_EQ(slurp(sPort + q.pcOnStick), random_bytes(q.uiSize)) << q.pcOnStick;
    EXPECT_FALSE(std::ifstream(sPort + stick_name("220210000000.mp3")).good());
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings where listusb > 0"), "4");
}

// A queued row that is no recording (a text file another computer left, a
// row without a file name) is shown in its queue under its name, so the
// delete key takes it out; the USB and the CD queue alike. The export then
// copies the rest and offers the queue for emptying.
TEST(UsbQueueEndToEnd, RowsThatAreNoRecordingAreShownAndTakenOut)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    const std::string sPort = start_with_files(board);
    std::ofstream(board.path("board/fs/recordings/notes.txt")) << "agenda";
    for (const char* pcColumn : {"listusb", "listcd"}) {
        const std::string sColumn = pcColumn;
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_timestamp, rec_removed, " + sColumn +
                      ") values ('/recordings/" + kQueue[0].pcFile +
                      "', 1266576696, 0, 1), "
                      "('/recordings/notes.txt', 1266576697, 0, 2), (NULL, 1266576698, 0, 3)");
    }
    for (const char* pcKey : {"\x86", "\x85"}) {
        const std::string sColumn = pcKey[0] == '\x86' ? "listcd" : "listusb";
        SCOPED_TRACE(sColumn);
        board.keys(pcKey);
        ASSERT_TRUE(wait_shown(board, "02-NOTES.TXT")) << shown(board);
        EXPECT_TRUE(wait_shown(board, "03-")) << shown(board);
        board.keys("@\x84");  // "Down", the delete key
        ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& now) {
            return now.size() == 4 && now[0].find("01-FRI 19 FEB 2010") != std::string::npos &&
                   now[1].find("02-") != std::string::npos && now[2].find("NOTES.TXT") == std::string::npos;
        })) << shown(board);
        board.keys("@\x84");
        ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& now) {
            return now.size() == 4 && now[0].find("01-FRI 19 FEB 2010") != std::string::npos &&
                   now[1].find("02-") == std::string::npos;
        })) << shown(board);
        EXPECT_EQ(board_sql(board, "tarnwell.db", "select rec_filename from zq80_recordings where " + sColumn + " > 0"),
                  "/recordings/" + std::string(kQueue[0].pcFile));
        if (sColumn == "listcd") {
            board.keys("%");  // "Return"
            ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
        }
    }
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "EMPTY USB LIST?")) << shown(board);
    EXPECT_EQ(slurp(sPort + kQueue[0].pcOnStick), random_bytes(kQueue[0].uiSize));
}

// Files copied onto the recorder by hand: listed and exported under their
// own names, capitals and all, and a file of that name already on the stick
// stays as it was.
TEST(UsbQueueEndToEnd, HandCopiedFilesKeepTheirNamesAndReplaceNothing)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    mkdir(board.path("usb").c_str(), 0755);
    std::ofstream(board.path("usb/xa.wav"), std::ios::binary) << "not this recording";
    const std::string sPort = start_with_files(board);
    for (const char* pcName : {"UPPER.MP3", "xa.wav"})
        std::ofstream(board.path("board/fs/recordings/") + pcName, std::ios::binary) << random_bytes(50000);
    queue_row(board, kQueue[0].pcFile, 1);
    queue_row(board, "UPPER.MP3", 2);
    queue_row(board, "xa.wav", 3);

    board.keys("\x85");
    ASSERT_TRUE(wait_shown(board, "02-UPPER.MP3")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "EMPTY USB LIST?")) << shown(board);
    EXPECT_EQ(slurp(sPort + kQueue[0].pcOnStick), random_bytes(kQueue[0].uiSize));
    EXPECT_EQ(slurp(sPort + "UPPER.MP3"), random_bytes(50000));
    EXPECT_EQ(slurp(sPort + "xa.wav"), "not this recording");
    EXPECT_EQ(slurp(sPort + "xa (2).wav"), random_bytes(50000));
}

// The stick pulled after the first file of three: the failure and its
// reason are shown, the queue stays and is not offered for emptying, and no
// file on the stick bears the name of the recording that did not arrive.
// Put back, the stick takes the queue under the recordings' own names.
TEST(UsbQueueEndToEnd, PulledStickIsNoCopyDone)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    board.set_config("usb_pull_after=2");
    const std::string sPort = start_with_files(board);
    for (int i = 0; i < 3; i++)
        queue_row(board, kQueue[i].pcFile, i + 1);

    board.keys("\x85");
    ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "NO SUCH DEVICE"); })) << shown(board);
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "COPY TO MEMORY STICK FAILED."));
    EXPECT_FALSE(any_frame_shows(board, "EMPTY USB LIST?"));
    EXPECT_EQ(slurp(sPort + kQueue[0].pcOnStick), random_bytes(kQueue[0].uiSize));
    EXPECT_FALSE(std::ifstream(sPort + kQueue[1].pcOnStick).good());
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select count(*) from zq80_recordings where listusb > 0"), "3");

    board.set_config("usb_pull_after=0");
    board.set_config("usb=1");
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "EMPTY USB LIST?")) << shown(board);
    std::string sExpected;
    for (const Queued& q : kQueue) {
        EXPECT_EQ(slurp(sPort + q.pcOnStick), random_bytes(q.uiSize)) << q.pcOnStick;
        sExpected += std::string(q.pcOnStick) + "\n";
    }
    EXPECT_EQ(command_output("ls '" + sPort + "'"), sExpected);
}

// A link in the recordings to a file of the board's own, and a row whose
// path leads out of the recordings: each is refused by name, and nothing of
// it reaches the stick.
TEST(UsbQueueEndToEnd, OnlyRecordingsReachTheStick)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    const std::string sPort = start_with_files(board);
    std::ofstream(board.path("board/fs/root/secret.mp3")) << "secret";
    ASSERT_EQ(symlink("/root/secret.mp3", board.path("board/fs/recordings/outside.mp3").c_str()), 0);
    mkdir(board.path("board/fs/recordings/mp3").c_str(), 0755);
    const std::pair<const char*, const char*> kRefused[] = {
        {"outside.mp3", "OUTSIDE.MP3"},
        {"mp3/../../root/secret.mp3", "MP3_.._.._ROOT_SECRET.MP3"},
    };
    for (const auto& r : kRefused) {
        board_sql(board, "tarnwell.db", "delete from zq80_recordings");
        queue_row(board, r.first, 1);
        std::remove(board.path("lcd.frames").c_str());
        board.keys("\x85");
        std::string sEntry = "01-" + std::string(r.first).substr(0, 9);
        std::transform(sEntry.begin(), sEntry.end(), sEntry.begin(), ::toupper);
        ASSERT_TRUE(wait_shown(board, sEntry)) << shown(board);
        board.keys("!");
        ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "COPY TO MEMORY STICK FAILED."); })) << shown(board);
        ASSERT_TRUE(export_ended(board)) << shown(board);
        EXPECT_TRUE(any_frame_shows(board, r.second)) << r.first;
        EXPECT_TRUE(any_frame_shows(board, "OPERATION NOT PERMITTED")) << r.first;
        EXPECT_FALSE(any_frame_shows(board, "100%")) << r.first;
        EXPECT_FALSE(any_frame_shows(board, "EMPTY USB LIST?")) << r.first;
        EXPECT_EQ(command_output("ls -A '" + sPort + "'"), "") << r.first;
    }
}

// Files another program put on the disk before a boot get their rows there,
// measured by their own headers as their information pages are: a 60 s mono
// WAV at 8 kHz, and 12.5 s of stereo MPEG at 128 kbit/s behind bytes that hold
// a false frame header. The long name keeps its kind in the list and on the
// stick.
TEST(UsbEndToEnd, ForeignFilesAreMeasuredByTheirHeadersAndKeepTheirKind)
{
    Board board({"--clock-rate", "3", "--usb", "16384"});
    board.set_config("lcd_history=1");
    const std::string sFs = board.path("board/fs/recordings/");
    std::filesystem::create_directories(sFs);
    const std::string sWav = sFs + "110210120000.wav";
    const std::string sMp3 = sFs + "100210120000 minutes of the board meeting in the hall.mp3";
    ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 -e signed '" + sWav + "' synth 60 sine 440 2>&1").c_str()), 0);
    std::string sFuzz = random_bytes(8000);
    for (char& c : sFuzz)
        c = c == '\xFF' ? '\0' : c;
    const std::string sMade = board.dir() + "/made.mp2";
    ASSERT_EQ(system(("sox -n -r 44100 -c 2 -C 128 '" + sMade + "' synth 12.5 sine 440 sine 660 2>&1").c_str()), 0);
    const std::string sMpeg = std::string("\xFF\xFD\x40\xC0", 4) + sFuzz + slurp(sMade);  // "64k", no frame follows
    std::ofstream(sMp3, std::ios::binary) << sMpeg;
    ASSERT_TRUE(boot_home(board));
    const std::string sPort = board_dir(board, "/.hostboard/board/usb-port/");
    EXPECT_EQ(
        board_sql(board, "tarnwell.db", "select rec_duration, rec_stereo from zq80_recordings order by rec_timestamp"),
        "12|1\n60|0");

    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, lcd_upper(browser_text("110210120000.wav")))) << shown(board);
    ASSERT_TRUE(wait_shown(board, lcd_upper(browser_text("100210120000.mp3")))) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "DURATION: 00:01:00")) << shown(board);
    EXPECT_TRUE(wait_lcd(board, [](const std::vector<std::string>& now) {
        return now.size() == 4 && now[2].find("BITRATE: 128KBPS") != std::string::npos &&
               now[2].find("STEREO") == std::string::npos;
    })) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "SELECT")) << shown(board);
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "DURATION: 00:00:12")) << shown(board);
    EXPECT_TRUE(wait_shown(board, "BITRATE: 128KBPS STEREO")) << shown(board);
    board.keys("$");
    ASSERT_TRUE(export_ended(board)) << shown(board);
    EXPECT_EQ(slurp(sPort + stick_name("100210120000.mp3")), sMpeg);
}

}  // namespace
