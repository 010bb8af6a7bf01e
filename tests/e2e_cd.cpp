// The CD writer's tools on a board: disc information, blanking, eject and
// the stop key, driven by key bytes and read back from the LCD, the journal
// and the drive's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const std::string kCdList = "\x86";
const std::string kDrive = "/dev/cdroms/cdrom0 state ";

bool rows_have(const std::vector<std::string>& rows, const std::vector<std::string>& texts)
{
    for (const std::string& t : texts) {
        bool found = false;
        for (const std::string& r : rows)
            found = found || r.find(t) != std::string::npos;
        if (!found)
            return false;
    }
    return true;
}

std::string last_drive_state(const Board& board)
{
    std::string last;
    for (const std::string& l : lines_of(board.read("devices")))
        if (l.rfind(kDrive, 0) == 0)
            last = l.substr(kDrive.size());
    return last;
}

TEST(CdEndToEnd, InfoBlankEjectAndStopOnTheToolsPage)
{
    // At the PC's pace: the drive's spin-up below lasts the 20 s the stop
    // key has to come in, and the tools keep their limits.
    Board board({"--cd", "written-rw"});
    board.set_config("lcd_history=1");
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);

    // The CD-list key with an empty queue opens the tools page.
    board.keys(kCdList);
    ASSERT_TRUE(wait_lcd(board, [](auto& rows) {
        return rows_have(rows, {"INFO", "BLANK", "EJECT", "RETURN"});
    })) << shown(board);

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

namespace {

// Recordings placed on the board with their catalogue rows and CD list places.
struct OnBoard {
    const char* pcFile;
    const char* pcOnDisc;  // the queue's name of it
    int iSeconds;
};

const OnBoard kRecordings[] = {
    {"190210105136.wav", "Fri 19 Feb 2010 10:51:36.wav", 1},
    {"200210111213.mp3", "Sat 20 Feb 2010 11:12:13.mp3", 2},
    {"210210121314.wav", "Sun 21 Feb 2010 12:13:14.wav", 1},
};

void queue_row(Board& board, const OnBoard& rRec, int iPosition)
{
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_duration, rec_timestamp, rec_removed, listcd) "
              "values ('/recordings/" +
                  std::string(rRec.pcFile) + "', " + std::to_string(rRec.iSeconds) + ", 1000, 0, " +
                  std::to_string(iPosition) + ")");
}

// Journal lines from the mark on that begin with one of the prefixes, in order.
std::vector<std::string> commands(const Board& board, size_t uiFrom, const std::vector<std::string>& vsPrefixes)
{
    std::vector<std::string> vs;
    auto vsJournal = lines_of(board.read("journal"));
    for (size_t i = uiFrom; i < vsJournal.size(); i++)
        for (const std::string& p : vsPrefixes)
            if (vsJournal[i].rfind(p, 0) == 0)
                vs.push_back(vsJournal[i]);
    return vs;
}

std::vector<std::string> disc_files(const Board& board)
{
    std::vector<std::string> vs;
    for (const auto& e : std::filesystem::directory_iterator(board.path("board/disc")))
        if (e.path().filename() != "TRANS.TBL")
            vs.push_back(e.path().filename().string());
    std::sort(vs.begin(), vs.end());
    return vs;
}

// Waits for the question that ends a burn. The tools run at the PC's pace,
// however loaded, and the recorder's own time limits bound them: an error
// the recorder logs ends the wait at once.
testing::AssertionResult burnt(const Board& board)
{
    size_t uiErrors = count_lines(board.read("syslog"), "err ERR: ");
    bool bShown = wait_until(
        [&] {
            return rows_have(lcd_text(board), {"BURN OTHER CD?"}) ||
                   count_lines(board.read("syslog"), "err ERR: ") > uiErrors;
        },
        std::chrono::minutes(4));
    if (bShown && rows_have(lcd_text(board), {"BURN OTHER CD?"}))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "awaited the end of the burn; the LCD shows:\n"
                                       << shown(board) << "\nthe log:\n"
                                       << board.read("syslog");
}

TEST(CdEndToEnd, DataSessionsAndAnAudioCdOfTheCdList)
{
    // The board's clock at the PC's pace: the burns' tools run on the PC, and
    // the recorder's time limits for them, scaled down by a fast clock, were
    // a measure of how busy the PC was.
    Board board({"--cd", "blank-r"});
    board.set_config("lcd_history=1");
    const std::string sFs = board.path("board/fs/recordings/");
    // The image of a burn that a power cut ended goes at the next start.
    std::filesystem::create_directories(sFs + "tmp");
    std::ofstream(sFs + "tmp/cdimage.raw") << "left";
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);
    const std::string sImage = board_dir(board, "/recordings/tmp/") + "cdimage.raw";
    EXPECT_FALSE(std::filesystem::exists(sImage));
    // After the boot, which would give files without a row rows of their own.
    write_wav(sFs + kRecordings[0].pcFile, 2, 44100, std::vector<short>(2 * 44100, 800));
    ASSERT_EQ(system(("sox -n -r 48000 -c 1 -t mp2 '" + sFs + kRecordings[1].pcFile + "' synth 2 sine 440").c_str()),
              0);
    write_wav(sFs + kRecordings[2].pcFile, 2, 44100, std::vector<short>(2 * 44100, -800));
    queue_row(board, kRecordings[0], 1);
    queue_row(board, kRecordings[1], 2);

    // First session, left open, with a typed label.
    size_t uiMark = lines_of(board.read("journal")).size();
    board.keys(kCdList);
    ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    board.keys("!");  // Burn
    ASSERT_TRUE(wait_shown(board, "BURN CD")) << shown(board);
    board.keys("@");  // Data
    ASSERT_TRUE(wait_shown(board, "START MULTI SESSION?")) << shown(board);
    board.keys("@");  // YES
    ASSERT_TRUE(wait_shown(board, "CD LABEL")) << shown(board);
    board.keys("23");
    ASSERT_TRUE(wait_shown(board, "AD")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(burnt(board));
    for (const char* pcText : {"GENERATING ISO CD-FS", "100%DONE", "BURNING......", "TRACK  1 (", "FIXATING"})
        EXPECT_TRUE(any_frame_shows(board, pcText)) << pcText;
    auto vsRun = commands(board, uiMark, {"rm -f /recordings/tmp/cd_queue", "du ", "mkisofs", "cdrecord dev="});
    ASSERT_EQ(vsRun.size(), 4u) << board.read("journal");
    EXPECT_EQ(
        vsRun[0],
        "rm -f /recordings/tmp/cd_queue/* /recordings/tmp/cd_queue/.[!.]* /recordings/tmp/cd_queue/..?* > /dev/null");
    EXPECT_EQ(vsRun[1], "du -Lm /recordings/tmp/cd_queue/ > /tmp/.tmp");
    EXPECT_NE(vsRun[2].find(" -V 'ad' "), std::string::npos) << vsRun[2];
    EXPECT_EQ(vsRun[3],
              "cdrecord dev=ATAPI:/dev/cdroms/cdrom0 -v -tao -gracetime=2 -driveropts=burnfree -multi "
              "-data /recordings/tmp/cdimage.raw");
    EXPECT_EQ(disc_files(board), (std::vector<std::string>{kRecordings[0].pcOnDisc, kRecordings[1].pcOnDisc}));
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(slurp(board.path("board/disc/") + kRecordings[i].pcOnDisc), slurp(sFs + kRecordings[i].pcFile));
    EXPECT_FALSE(std::filesystem::exists(sImage)) << "the image outlives its burn";
    // The sessions: start block, blocks, label.
    std::string sSession = lines_of(board.read("board/disc.sessions")).back();
    EXPECT_EQ(sSession.substr(sSession.rfind(' ')), " ad") << sSession;

    // A further session with one more recording, closing the disc.
    queue_row(board, kRecordings[2], 3);
    // Return and the CD list again; a slow board may have left the result
    // page for the home screen on its time-out already.
    auto cd_list_again = [&] {
        if (!is_home(lcd_text(board))) {
            board.keys("%");
            EXPECT_TRUE(
                wait_lcd(board, [](auto& rows) { return is_home(rows) || rows_have(rows, {"01-FRI 19 FEB 2010"}); }))
                << "awaited the home screen or the CD list:\n"
                << shown(board);
        }
        board.keys(kCdList);
    };
    cd_list_again();
    ASSERT_TRUE(wait_shown(board, "03-SUN 21 FEB 2010")) << shown(board);
    board.keys("!@");
    ASSERT_TRUE(wait_shown(board, "CONTINUE MULTI SESSION?")) << shown(board);
    board.keys("$");  // NO
    ASSERT_TRUE(wait_shown(board, "CD LABEL")) << shown(board);
    uiMark = lines_of(board.read("journal")).size();
    board.keys("!");
    ASSERT_TRUE(burnt(board));
    vsRun = commands(board, uiMark, {"mkisofs", "cdrecord dev="});
    ASSERT_EQ(vsRun.size(), 2u);
    EXPECT_NE(vsRun[0].find("-V 'ZQ' -hide-joliet-trans-tbl -o /recordings/tmp/cdimage.raw -C `cdrecord -msinfo "
                            "dev=ATAPI:/dev/cdroms/cdrom0` -M ATAPI:/dev/cdroms/cdrom0"),
              std::string::npos)
        << vsRun[0];
    EXPECT_EQ(vsRun[1],
              "cdrecord dev=ATAPI:/dev/cdroms/cdrom0 -v -tao -gracetime=2 -driveropts=burnfree -eject "
              "-data /recordings/tmp/cdimage.raw");
    EXPECT_EQ(disc_files(board),
              (std::vector<std::string>{kRecordings[0].pcOnDisc, kRecordings[1].pcOnDisc, kRecordings[2].pcOnDisc}));
    EXPECT_EQ(slurp(board.path("board/disc/") + kRecordings[2].pcOnDisc), slurp(sFs + kRecordings[2].pcFile));
    EXPECT_EQ(lines_of(board.read("board/disc.sessions")).size(), 2u);
    EXPECT_EQ(last_drive_state(board), "ejects=1 lock=0 tray=open");

    // A blank disc in: the audio CD, the compressed recording converted once.
    board.set_config("disc=blank-r");
    std::ofstream(board.path("board/cdrom")) << "ejects=2\nlock=0\ntray=closed\n";
    uiMark = lines_of(board.read("journal")).size();
    cd_list_again();
    ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    board.keys("!!");  // Burn, Audio
    ASSERT_TRUE(burnt(board));
    EXPECT_TRUE(any_frame_shows(board, "CONVERTING RECORDING"));
    EXPECT_TRUE(any_frame_shows(board, "CONVERTING :"));
    EXPECT_TRUE(any_frame_shows(board, "BURNING AUDIO CD"));
    EXPECT_EQ(commands(board, uiMark, {"sox "}).size(), 1u);
    const std::string sAudio = board.path("board/audio/");
    EXPECT_EQ(slurp(sAudio + "01.wav"), slurp(sFs + kRecordings[0].pcFile));
    EXPECT_EQ(slurp(sAudio + "03.wav"), slurp(sFs + kRecordings[2].pcFile));
    // CD audio: 44100 stereo frames of 4 bytes a second.
    int iFrames = count_frames(slurp(sFs + kRecordings[1].pcFile));
    double dMp3Seconds = iFrames * 1152 / 48000.0;
    double dCdrSeconds = slurp(sAudio + "02.cdr").size() / (44100.0 * 4);
    EXPECT_NEAR(dCdrSeconds, dMp3Seconds, 0.05);
    EXPECT_NEAR(dCdrSeconds, kRecordings[1].iSeconds, 0.1);
}

// A CD tool that hangs (its answer a FIFO nobody writes): the stop key ends
// it within a few seconds with "Aborting", the disc stays as it was, and a
// record key pressed while it hung starts nothing afterwards.
TEST(CdEndToEnd, StopKeyEndsAHangingToolAndTheKeysPressedMeanwhileAreGone)
{
    // At the PC's pace, as the burns above: the queue's tools stay within
    // their limits, the hanging one is ended by the stop key and not by its
    // silence limit, and "a few seconds" are the board's.
    Board board({"--cd", "blank-r"});
    board.set_config("lcd_history=1");
    const std::string sFs = board.path("board/fs/recordings/");
    std::filesystem::create_directories(sFs);
    board.start();
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);
    write_wav(sFs + kRecordings[0].pcFile, 2, 44100, std::vector<short>(2 * 44100, 800));
    ASSERT_EQ(system(("sox -n -r 48000 -c 1 -t mp2 '" + sFs + kRecordings[1].pcFile + "' synth 2 sine 440").c_str()),
              0);
    queue_row(board, kRecordings[0], 1);
    queue_row(board, kRecordings[1], 2);
    const std::vector<std::string> vsBefore = recordings(board);

    // Keys from the CD list, each with the text awaited before the next.
    typedef std::vector<std::pair<std::string, const char*>> Steps;
    const Steps kDataBurn = {
        {"!", "BURN CD"}, {"@", "START MULTI SESSION?"}, {"@", "CD LABEL"}, {"23", "AD"}, {"!", ""}};
    struct {
        const char* pcAnswer;  // board/answers/NAME.status made a FIFO
        const char* pcTool;    // its line in the journal
        Steps vSteps;
        const char* pcCaption;
    } aCases[] = {
        {"mkisofs", "mkisofs ", kDataBurn, "GENERATING ISO CD-FS"},
        {"cdrecord.write", "cdrecord dev=", kDataBurn, "BURNING......"},
        {"sox", "sox ", {{"!", "BURN CD"}, {"!", ""}}, "CONVERTING RECORDING"},
    };
    board.keys(kCdList);
    ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcAnswer);
        const std::string sFifo = board.path("board/answers/") + c.pcAnswer + ".status";
        ASSERT_EQ(mkfifo(sFifo.c_str(), 0644), 0);
        const size_t uiMark = lines_of(board.read("journal")).size();
        std::remove(board.path("lcd.frames").c_str());
        for (auto& rStep : c.vSteps) {
            board.keys(rStep.first);
            if (*rStep.second) {
                ASSERT_TRUE(wait_shown(board, rStep.second)) << shown(board);
            }
        }
        ASSERT_TRUE(wait_until([&] { return commands(board, uiMark, {c.pcTool}).size() == 1; }))
            << board.read("journal");
        ASSERT_TRUE(wait_shown(board, c.pcCaption)) << shown(board);
        board.keys("R");
        board.keys("S");
        EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "ABORTING"); }, std::chrono::seconds(10)))
            << shown(board);
        ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
        std::remove(sFifo.c_str());
        // A record key left over would have been dispatched before this one.
        board.keys("!");
        ASSERT_TRUE(wait_shown(board, "BURN CD")) << shown(board);
        EXPECT_EQ(recordings(board), vsBefore);
        EXPECT_FALSE(any_frame_shows(board, "STARTING RECORDING"));
        EXPECT_FALSE(any_frame_shows(board, "SOMETHING WENT WRONG"));
        EXPECT_FALSE(std::filesystem::exists(board.path("board/disc.sessions")));
        board.keys("%");
        ASSERT_TRUE(wait_shown(board, "01-FRI 19 FEB 2010")) << shown(board);
    }
}

}  // namespace
