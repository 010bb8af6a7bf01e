// The recordings browser on a board, by keys only: the date search, the play
// queue and the recycle bin, over rows and files placed in the catalogue.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// The home screen without an info line.
bool is_quiet_home(const std::vector<std::string>& rows)
{
    return is_home(rows) && rows[3].empty();
}

std::string quoted(const std::string& s)
{
    std::string sOut;
    for (char c : s)
        sOut += c == '\'' ? std::string("''") : std::string(1, c);
    return "'" + sOut + "'";
}

// Statements go through a file: a path with "$(...)" must not meet a shell.
std::string sql(Board& board, const std::string& statement)
{
    std::string file = board.dir() + "/browse.sql";
    std::ofstream(file) << statement << "\n";
    std::string out = command_output("sqlite3 -cmd '.timeout 10000' " +
                                     board.path("board/fs/var/sqlite_db/tarnwell.db") + " < " + file);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A recording made at this local board time: its file and its row.
void place(Board& board, const std::string& name, const char* local)
{
    std::ofstream(board_dir(board, "/recordings/") + name) << name;
    struct tm tm = {};
    strptime(local, "%Y-%m-%d %H:%M", &tm);
    tm.tm_isdst = -1;
    sql(board, "INSERT INTO zq80_recordings (rec_filename, rec_timestamp, rec_duration) VALUES (" +
                   quoted("/recordings/" + name) + ", " + std::to_string((long)mktime(&tm)) + ", 60);");
}

std::string row_of(Board& board, const std::string& path)
{
    return sql(board, "SELECT rec_removed FROM zq80_recordings WHERE rec_filename = " + quoted(path) + ";");
}

const std::string kOdd = "it's a $(touch owned) `touch owned`.mp3";
// A name that holds no start time is shown as it stands, cut at the LCD's edge.
const std::string kOddName = "IT'S A $(TOUCH";
const std::string kOddRow = "  IT'S A $(TOUCH OWNED) `TOUCH OWNED";

TEST(BrowseEndToEnd, SearchQueueAndRecycleBinByKeys)
{
    // The recorder's own zone, for the rows' start times.
    setenv("TZ", "GMT-1,GMT-2", 1);
    tzset();
    Board board({"--clock-rate", "20"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);

    place(board, "190210105136.mp3", "2010-02-19 10:51");
    place(board, "150110233000.wav", "2010-01-15 23:30");
    place(board, "160110003000.mp3", "2010-01-16 00:30");
    place(board, kOdd, "2010-03-01 09:00");
    ASSERT_EQ(sql(board, "SELECT count(*) FROM zq80_recordings;"), "4");

    // The first search offers the board's date of today, as home shows it.
    struct tm today = {};
    ASSERT_NE(strptime(lcd_text(board)[2].c_str(), " %a %d %b %Y", &today), nullptr) << shown(board);
    char box[16];
    strftime(box, sizeof box, "%d-%m-%y", &today);
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    EXPECT_TRUE(wait_shown(board, box)) << shown(board);

    // Month and year: newest first; the 23:30 recording stays on its day.
    board.keys("*0110!");
    ASSERT_TRUE(wait_lcd(board, {"  SAT 16 JAN 2010 00:30:00.MP3", " FRI 15 JAN 2010 23:30:00.WAV", "",
                                 "SELECT     DOWN        UP           RETURN"}))
        << shown(board);

    // Return reopens the box with the last date; an exact day.
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "**-01-10")) << shown(board);
    board.keys("150110!");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows[0] == "  FRI 15 JAN 2010 23:30:00.WAV" && rows[1].empty();
    })) << shown(board);

    // Nothing on that day: the message and the box again; CANCEL goes home.
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "15-01-10"));
    board.keys("030710!");
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "NOTHING FOUND IN THE RECORDING DB"); }));
    ASSERT_TRUE(wait_shown(board, "03-07-10")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);

    // Every recording; three of them queued in an order of our own.
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "03-07-10"));
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, kOddRow)) << shown(board);
    board.keys("\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 1 where"));
    board.keys("@@@\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 2 where"));
    board.keys("$\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 3 where"));
    board.keys("$$$\x87");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "ALREADY IN PLAY QUEUE"); })) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "ADDED TO PLAY QUEUE(3)"));
    ASSERT_TRUE(wait_shown(board, "SELECT ")) << shown(board);

    board.keys("%%");
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);
    board.keys("\x87");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows[0].rfind("  01-" + kOddName, 0) == 0 && rows[1] == " 02-FRI 15 JAN 2010 23:30:00.WAV" &&
               rows[2] == " 03-SAT 16 JAN 2010 00:30:00.MP3" &&
               rows[3] == "PLAY        DOWN        UP           RETURN";
    })) << shown(board);
    // The third one up, then the second (it) out of the queue.
    board.keys("@@2");
    ASSERT_TRUE(wait_shown(board, "  02-SAT 16 JAN 2010 00:30:00.MP3")) << shown(board);
    board.keys("\x84");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows[0].rfind("  01-" + kOddName, 0) == 0 && rows[1] == " 02-FRI 15 JAN 2010 23:30:00.WAV" &&
               rows[2].empty() && rows[3] == "PLAY        DOWN        UP           RETURN";
    })) << shown(board);
    EXPECT_EQ(sql(board, "SELECT rec_filename FROM zq80_recordings WHERE listplay > 0 ORDER BY listplay;"),
              "/recordings/" + kOdd + "\n/recordings/150110233000.wav");
    // Play: neither file holds audio, so the queue ends at home once its
    // last entry is refused (home shows between the two as well).
    board.keys("!");
    ASSERT_TRUE(board.wait_for("syslog", "/recordings/150110233000.wav cannot be played"));
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);

    // The odd name into the bin: the question, then file and row moved.
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON"));
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, kOddRow)) << shown(board);
    board.keys("\x84");
    ASSERT_TRUE(wait_shown(board, "SURE TO DELETE?")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "  FRI 19 FEB 2010 10:51:36.MP3")) << shown(board);
    EXPECT_EQ(access((board_dir(board, "/recordings/trash/") + kOdd).c_str(), F_OK), 0);
    EXPECT_EQ(access((board_dir(board, "/recordings/") + kOdd).c_str(), F_OK), -1);
    EXPECT_EQ(row_of(board, "/recordings/trash/" + kOdd), "1");

    // The bin from home lists it; its information page restores it.
    board.keys("%%");
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);
    board.keys("\x84");
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows[0] == kOddRow && rows[1].empty() && rows[3].rfind("INFO ", 0) == 0;
    })) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "RESTORE")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "NOTHING IN THE RECYCLE BIN"));
    EXPECT_EQ(row_of(board, "/recordings/" + kOdd), "0");
    EXPECT_EQ(access((board_dir(board, "/recordings/") + kOdd).c_str(), F_OK), 0);

    // Into the bin again and out of it for good.
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON"));
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, kOddRow));
    board.keys("\x84");
    ASSERT_TRUE(wait_shown(board, "SURE TO DELETE?"));
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "  FRI 19 FEB 2010 10:51:36.MP3"));
    board.keys("%%\x84");
    ASSERT_TRUE(wait_shown(board, "INFO ")) << shown(board);
    board.keys("\x84");
    ASSERT_TRUE(wait_shown(board, "SURE TO DELETE?"));
    board.keys("!");
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);
    EXPECT_EQ(row_of(board, "/recordings/trash/" + kOdd), "");
    EXPECT_EQ(access((board_dir(board, "/recordings/trash/") + kOdd).c_str(), F_OK), -1);
    // Out of the play queue too, which closed up behind it.
    EXPECT_EQ(sql(board, "SELECT rec_filename, listplay FROM zq80_recordings WHERE listplay > 0;"),
              "/recordings/150110233000.wav|1");

    EXPECT_EQ(board.read("journal").find("owned"), std::string::npos) << board.read("journal");
    EXPECT_EQ(access(board_dir(board, "/root/main_program/owned").c_str(), F_OK), -1);
}

// The keys of the file information page work for every listed file: a
// compressed file without the recorder's own tag goes into the USB and the
// play queue and to the CD queue by "-> CD"; the page of a WAV without audio
// and of a FIFO says that the file cannot be read, and its keys work too.
TEST(BrowseEndToEnd, InformationPageKeysWorkForEveryFile)
{
    Board board({"--clock-rate", "20", "--cd"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_quiet_home)) << shown(board);
    const std::string sDir = board_dir(board, "/recordings/");
    std::string sFrames;
    while (sFrames.size() < 160000)
        sFrames += std::string("\xFF\xFD\x80\xC0", 4) + std::string(413, '\0');
    std::ofstream(sDir + "UPPER.MP3", std::ios::binary) << sFrames;
    std::ofstream(sDir + "short.wav", std::ios::binary)
        << std::string("RIFF\x24\0\0\0WAVEfmt ", 16) << std::string(28, '\0');
    ASSERT_EQ(mkfifo((sDir + "pipe.wav").c_str(), 0644), 0);
    sql(board,
        "INSERT INTO zq80_recordings (rec_filename, rec_timestamp, rec_duration) VALUES "
        "('/recordings/UPPER.MP3', 1300000003, 10), ('/recordings/short.wav', 1300000002, 0), "
        "('/recordings/pipe.wav', 1300000001, 0);");

    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(wait_shown(board, "  UPPER.MP3")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "DURATION: 00:00:10")) << shown(board);
    board.keys("\x85");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "ADDED TO USB QUEUE(1)"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "-> CD")) << shown(board);
    board.keys("\x87");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "ADDED TO PLAY QUEUE(1)"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "-> CD")) << shown(board);
    board.keys("@");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "ADDED TO CD QUEUE(1)"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "-> CD")) << shown(board);
    EXPECT_EQ(sql(board,
                  "SELECT listusb, listplay, listcd FROM zq80_recordings WHERE rec_filename = "
                  "'/recordings/UPPER.MP3';"),
              "1|1|1");

    for (const char* pcName : {"SHORT.WAV", "PIPE.WAV"}) {
        SCOPED_TRACE(pcName);
        board.keys("%@!");  // back to the list, the next file's page
        ASSERT_TRUE(wait_lcd(board, [&](const std::vector<std::string>& rows) {
            return rows.size() == 4 && rows[0].find(pcName) != std::string::npos &&
                   rows[1].find("ERROR READING FILE") != std::string::npos;
        })) << shown(board);
        board.keys("\x85");
        ASSERT_TRUE(wait_until([&] {
            return any_frame_shows(board, pcName[0] == 'S' ? "ADDED TO USB QUEUE(2)" : "ADDED TO USB QUEUE(3)");
        })) << shown(board);
        ASSERT_TRUE(wait_shown(board, "-> CD")) << shown(board);
    }
    EXPECT_EQ(sql(board, "SELECT rec_filename FROM zq80_recordings WHERE listusb > 0 ORDER BY listusb;"),
              "/recordings/UPPER.MP3\n/recordings/short.wav\n/recordings/pipe.wav");
}

}  // namespace
