#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "board_fixture.h"
#include "panel_fixture.h"
#include "burn_options.h"
#include "config_fixture.h"
#include "db_fixture.h"
#include "filelists.h"
#include "linkedlist.h"
#include "menu.h"
#include "menu_declarations.h"
#include "framebuffer.h"
#include "held_clock.h"
#include "lcd_decode.h"
#include "mmc_int.h"
#include "numpad.h"
#include "pipe_runner.h"
#include "wait.h"
#include "write_cd.h"

namespace {

// What a callback saw, and what it asks to keep each time.
struct PipeSpy {
    std::vector<std::string> vsSeen;
    std::vector<int> viKeep;  // cycled; the last value repeats
    int iStopAfter = -1;      // press the stop key after this many calls
};

int spy_callback(void* pvArg, char* pcBuffer)
{
    PipeSpy* prSpy = static_cast<PipeSpy*>(pvArg);
    prSpy->vsSeen.emplace_back(pcBuffer);
    if ((int)prSpy->vsSeen.size() == prSpy->iStopAfter)
        keyboard.press_key('S');
    if (prSpy->viKeep.empty())
        return 0;
    size_t i = std::min(prSpy->vsSeen.size() - 1, prSpy->viKeep.size() - 1);
    return prSpy->viKeep[i];
}

class PipeReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        while (keyboard.key_is_pressed())
            keyboard.getche();
    }
    int run(const char* pcCommand, PipeSpy& rSpy, int iBufLen)
    {
        vcBuf.assign(iBufLen, '\0');
        sCommand = pcCommand;
        return doPipeRead(sCommand.data(), spy_callback, &rSpy, vcBuf.data(), iBufLen, 0);
    }
    std::string sCommand;
    std::vector<char> vcBuf;
};

TEST_F(PipeReadTest, LinesReachTheCallbackUntilTheOutputEnds)
{
    PipeSpy rSpy;
    EXPECT_EQ(run("printf 'one\\ntwo\\nthree'", rSpy, 40), 0);
    // No call for the stale buffer once the output has ended.
    EXPECT_EQ(rSpy.vsSeen, (std::vector<std::string>{"one\n", "two\n", "three"}));
    EXPECT_TRUE(WIFEXITED(iPipeReadStatus));
    EXPECT_EQ(WEXITSTATUS(iPipeReadStatus), 0);
}

TEST_F(PipeReadTest, KeptTextStaysInFrontAndTakesRoomFromTheNextRead)
{
    // 10-byte buffer: a read holds at most room - 1 bytes.
    struct Case {
        std::vector<int> viKeep;
        std::vector<std::string> vsSeen;
    } aCases[] = {
        {{0}, {"abcdefghi", "jklmnopqr", "st"}},
        {{3}, {"abcdefghi", "abcjklmno", "abcpqrst"}},
        // Asking for more than the buffer allows keeps iBufLen - 2 bytes.
        {{2, 100}, {"abcdefghi", "abjklmnop", "abjklmnoq", "abjklmnor", "abjklmnos", "abjklmnot"}},
        {{-5}, {"abcdefghi", "jklmnopqr", "st"}},
    };
    for (const Case& rCase : aCases) {
        PipeSpy rSpy;
        rSpy.viKeep = rCase.viKeep;
        EXPECT_EQ(run("printf abcdefghijklmnopqrst", rSpy, 10), 0);
        EXPECT_EQ(rSpy.vsSeen, rCase.vsSeen) << "keep " << rCase.viKeep.back();
    }
}

TEST_F(PipeReadTest, FailingCommandFinishesWithItsStatusExposed)
{
    PipeSpy rSpy;
    EXPECT_EQ(run("echo broken; exit 3", rSpy, 40), 0);
    EXPECT_EQ(rSpy.vsSeen, (std::vector<std::string>{"broken\n"}));
    ASSERT_TRUE(WIFEXITED(iPipeReadStatus));
    EXPECT_EQ(WEXITSTATUS(iPipeReadStatus), 3);
}

// Only a tool that exited with 0 ended well; the runner's own results stand.
TEST_F(PipeReadTest, ToolVerdictJoinsTheRunnersResult)
{
    const struct {
        const char* pcCommand;
        int iVerdict;
    } aCases[] = {
        {"echo fine", 0},
        {"echo broken; exit 3", PIPE_FAILED},
        {"kill -KILL $$", PIPE_FAILED},
    };
    for (const auto& rCase : aCases) {
        PipeSpy rSpy;
        EXPECT_EQ(pipe_tool_result(run(rCase.pcCommand, rSpy, 40)), rCase.iVerdict) << rCase.pcCommand;
    }
    for (int iRun : {PIPE_NOT_RUN, PIPE_STOPPED, PIPE_OVERRUN})
        EXPECT_EQ(pipe_tool_result(iRun), iRun);
}

TEST_F(PipeReadTest, StopKeyEndsAnEndlessCommand)
{
    PipeSpy rSpy;
    rSpy.iStopAfter = 3;
    EXPECT_EQ(run("yes progress", rSpy, 40), PIPE_STOPPED);
    EXPECT_EQ(rSpy.vsSeen.size(), 3u);
    // The tool ended on its next write into the closed pipe.
    EXPECT_TRUE(WIFSIGNALED(iPipeReadStatus) || WEXITSTATUS(iPipeReadStatus) != 0);
    EXPECT_FALSE(keyboard.key_is_pressed());
}

// The group the tool's shell wrote into /tmp/pipe_group has ended, every
// process of it.
bool group_gone()
{
    std::ifstream rFile("/tmp/pipe_group");
    pid_t iGroup = 0;
    if (!(rFile >> iGroup) || iGroup <= 0)
        return false;
    return wait_until([&] { return kill(-iGroup, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5));
}

// A tool that hangs, falls silent or runs too long is ended with all it
// started, also what ignores TERM; a tool that keeps talking may take longer
// than its silence limit.
TEST_F(PipeReadTest, ToolsPastTheirLimitsEndWithTheirWholeGroup)
{
    struct Case {
        const char* pcCommand;
        tPipeLimits rLimits;
        int iResult;
        int64_t llLeastMs;  // board time the run took at least
        size_t uiLeastSeen;
    } aCases[] = {
        {"echo started; trap '' TERM; sleep 100 & sleep 100", {1, 0, 1, 0}, PIPE_OVERRUN, 1000, 1},
        {"exec >&-; sleep 100", {1, 0, 1, 0}, PIPE_OVERRUN, 1000, 0},
        {"while :; do echo tick; sleep 0.2; done", {1, 1, 1, 0}, PIPE_OVERRUN, 1000, 3},
        {"for i in 1 2 3 4 5 6; do echo tick; sleep 0.3; done", {1, 0, 1, 0}, 0, 1500, 6},
    };
    // Far below the hundred seconds the tools would hold, on a busy machine too.
    const int64_t llMostMs = 20000;
    for (const Case& rCase : aCases) {
        SCOPED_TRACE(rCase.pcCommand);
        unlink("/tmp/pipe_group");
        PipeSpy rSpy;
        std::string sLine = std::string("echo $$ > /tmp/pipe_group; ") + rCase.pcCommand;
        char acBuf[40];
        int64_t llStart = mono_ms();
        EXPECT_EQ(pipe_run(sLine.c_str(), &rCase.rLimits, spy_callback, &rSpy, acBuf, sizeof acBuf), rCase.iResult);
        int64_t llTook = mono_ms() - llStart;
        EXPECT_GE(llTook, rCase.llLeastMs);
        EXPECT_LE(llTook, llMostMs);
        EXPECT_GE(rSpy.vsSeen.size(), rCase.uiLeastSeen);
        EXPECT_TRUE(group_gone());
        if (rCase.iResult == 0) {
            EXPECT_EQ(iPipeReadStatus, 0);
        }
    }
}

// Keys pressed while a tool hangs are the runner's: the stop key ends the
// tool at once where it may, the others are dropped, a notification stays
// for the dispatcher.
TEST_F(PipeReadTest, KeysDuringAHangingToolAreTheRunnersOwn)
{
    struct Case {
        tPipeLimits rLimits;
        int iResult;
    } aCases[] = {
        {{0, 0, 1, 0}, PIPE_STOPPED},
        {{0, 2, 0, 0}, PIPE_OVERRUN},
    };
    // Counted in sleeps: the clock may be held.
    auto fnWithin10s = [](const std::function<bool()>& fnDone) {
        for (int i = 0; i < 1000 && !fnDone(); i++)
            usleep(10000);
        return fnDone();
    };
    for (const Case& rCase : aCases) {
        SCOPED_TRACE(rCase.rLimits.bStopKey ? "stop key" : "no stop key");
        unlink("/tmp/pipe_group");
        // A time limit passes only once the runner has read the keys, however
        // slowly the tool and this thread start on a busy PC.
        std::optional<HeldClock> rHeld;
        if (rCase.rLimits.iWholeSeconds > 0)
            rHeld.emplace();
        std::thread rPress([&] {
            // The shell's id written whole, not only the file made: a stop
            // before the echo would leave the group unknown.
            if (!fnWithin10s([] {
                    std::ifstream rFile("/tmp/pipe_group");
                    std::string sLine;
                    return std::getline(rFile, sLine) && !rFile.eof() && !sLine.empty();
                }))
                return;
            for (unsigned char uc : {(unsigned char)'R', (unsigned char)NUMPAD_RECORD,
                                     (unsigned char)NUMPAD_RELOAD_CONFIG, (unsigned char)'S'})
                keyboard.press_key(uc);
            if (!rHeld)
                return;
            fnWithin10s([] {
                int iWaiting = 0;
                return ioctl(keyboard.pPollFD.fd, FIONREAD, &iWaiting) == 0 && iWaiting == 0;
            });
            step_clock(rCase.rLimits.iWholeSeconds * 1000LL);
        });
        char acBuf[40];
        int64_t llStart = mono_ms();
        EXPECT_EQ(pipe_run("echo $$ > /tmp/pipe_group; trap '' TERM; sleep 100", &rCase.rLimits, nullptr, nullptr,
                           acBuf, sizeof acBuf),
                  rCase.iResult);
        rPress.join();
        EXPECT_LE(mono_ms() - llStart, 20000);
        EXPECT_TRUE(group_gone());
        ASSERT_TRUE(keyboard.key_is_pressed());
        EXPECT_EQ(keyboard.getche(), NUMPAD_RELOAD_CONFIG);
        EXPECT_FALSE(keyboard.key_is_pressed());
    }
}

TEST_F(PipeReadTest, NoCommandOrNoRoomIsNotStarted)
{
    char acBuf[1];
    EXPECT_EQ(doPipeRead(nullptr, spy_callback, nullptr, acBuf, 1, 0), PIPE_NOT_RUN);
    char acCmd[] = "true";
    EXPECT_EQ(doPipeRead(acCmd, spy_callback, nullptr, acCmd, 1, 0), PIPE_NOT_RUN);
}

}  // namespace

namespace {

bool has_line(const std::vector<std::string>& vsLines, const std::string& sPrefix)
{
    return std::any_of(vsLines.begin(), vsLines.end(), [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
}

// The drive's tray, lock and eject count as the board keeps them.
std::string drive_state()
{
    std::string sState;
    for (const std::string& s : board_lines("board/cdrom"))
        sState += (sState.empty() ? "" : " ") + s;
    return sState;
}

// The rows of the frames sent to the LCD (with lcd_history=1) from a byte
// of the history on, a line each.
std::string lcd_frames_text(size_t uiFrom = 0)
{
    std::string sFrames = board_state("lcd.frames"), sRows;
    for (size_t i = uiFrom; i + LCD_FRAME_SIZE <= sFrames.size(); i += LCD_FRAME_SIZE)
        for (const std::string& sRow : lcd::decode(sFrames.substr(i, LCD_FRAME_SIZE)))
            sRows += sRow + "\n";
    return sRows;
}

// Whether a frame sent to the LCD showed the text.
bool lcd_frames_show(const std::string& sText)
{
    return lcd_frames_text().find(sText) != std::string::npos;
}

// The drive's last logged tray, lock and eject count.
std::string last_state()
{
    std::vector<std::string> vsDevices = board_lines("devices");
    for (size_t i = vsDevices.size(); i-- > 0;)
        if (vsDevices[i].rfind("/dev/cdroms/cdrom0 state ", 0) == 0)
            return vsDevices[i];
    return "";
}

class CdDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_set_config("cd=1");
        while (keyboard.key_is_pressed())
            keyboard.getche();
        memset(&rCDInfo, 0, sizeof rCDInfo);
    }
    void TearDown() override
    {
        if (iCDRom >= 0)
            close(iCDRom);
        iCDRom = -1;
    }
    static void set_tray(const char* pcState) { write_board("board/cdrom", std::string("tray=") + pcState + "\n"); }
    static void write_board(const std::string& sRel, const std::string& sText)
    {
        std::string sDir = "/.hostboard/" + sRel.substr(0, sRel.rfind('/'));
        ASSERT_EQ(system(("mkdir -p '" + sDir + "'").c_str()), 0);
        FILE* prFile = fopen(("/.hostboard/" + sRel).c_str(), "w");
        ASSERT_NE(prFile, nullptr);
        fputs(sText.c_str(), prFile);
        fclose(prFile);
    }
};

TEST_F(CdDriveTest, StatusCodePerDisc)
{
    struct Case {
        const char* pcConfig;  // the disc and any drive fault
        int iFirst;            // right after the disc went in
        int iAgain;
    } aCases[] = {
        {"disc=none", -1, -1},
        {"disc=blank-r", 0, 0},
        {"disc=blank-rw", 0, 0},
        {"disc=data-open", 101 + CD_MEDIA_CHANGED, 101},
        {"disc=data-closed", 101 + CD_SESSION_CLOSED, 101 + CD_SESSION_CLOSED},
        {"disc=written-rw", 101 + CD_SESSION_CLOSED, 101 + CD_SESSION_CLOSED},
        {"disc=audio", 100 + CD_SESSION_CLOSED, 100 + CD_SESSION_CLOSED},
        {"cd_drive_status=noinfo", 0, 0},
        {"cd_fail=drive_status", CD_DRIVE_ERROR, CD_DRIVE_ERROR},
        // Reopened once, then answered.
        {"cd_fail=drive_status_once", 101 + CD_MEDIA_CHANGED, 101},
        {"cd_fail=disc_status", -1, -1},
        // A disc without disc information counts as closed.
        {"cd_fail=mmc", 101 + CD_SESSION_CLOSED, 101 + CD_SESSION_CLOSED},
        {"cd_fail=media_changed", 101, 101},
    };
    int iSwap = 0;
    for (const Case& rCase : aCases) {
        // Every case a fresh disc: the tray went out and in.
        write_board("board/cdrom", "tray=closed\nejects=" + std::to_string(++iSwap) + "\n");
        board_set_config("disc=data-open");
        board_set_config("cd_fail=");
        board_set_config("cd_drive_status=");
        board_set_config(rCase.pcConfig);
        rCDInfo.uiLastTrack = 7;
        EXPECT_EQ(cd_present(), rCase.iFirst) << rCase.pcConfig;
        EXPECT_EQ(cd_present(), rCase.iAgain) << rCase.pcConfig;
        if (rCase.iFirst > 0 && (rCase.iFirst & CD_MEDIA_CHANGED)) {
            EXPECT_EQ(rCDInfo.uiLastTrack, 0u) << rCase.pcConfig;
        }
        EXPECT_GE(iCDRom, 0) << "the node stays open";
    }
}

TEST_F(CdDriveTest, TrayOpenAndEject)
{
    board_set_config("disc=data-closed");
    set_tray("open");
    EXPECT_EQ(cd_present(), -2);
    set_tray("closed");
    EXPECT_EQ(cd_present(), 101 + CD_SESSION_CLOSED);

    // A locked tray is unlocked first.
    ASSERT_EQ(ioctl(iCDRom, CDROM_LOCKDOOR, 1), 0);
    EXPECT_EQ(cd_myeject(nullptr), 0);
    EXPECT_EQ(iCDRom, -1);
    EXPECT_EQ(last_state(), "/dev/cdroms/cdrom0 state ejects=1 lock=0 tray=open");
    EXPECT_EQ(cd_present(), -2);
}

TEST_F(CdDriveTest, DiscInformationByteAndAnnouncedLength)
{
    struct Case {
        const char* pcDisc;
        const char* pcLen;
        int iByte;
    } aCases[] = {
        {"disc=blank-rw", "cd_mmc_len=32", 0x10},
        {"disc=data-closed", "cd_mmc_len=32", 0x0E},
        // A longer block is read only as far as the 32-byte buffer.
        {"disc=data-open", "cd_mmc_len=60", 0x01},
        {"disc=none", "cd_mmc_len=32", -1},
    };
    int iFd = open("/dev/cdroms/cdrom0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(iFd, 0);
    for (const Case& rCase : aCases) {
        board_set_config(rCase.pcDisc);
        board_set_config(rCase.pcLen);
        EXPECT_EQ(mmc_get_disk_info(iFd), rCase.iByte) << rCase.pcDisc << " " << rCase.pcLen;
    }
    close(iFd);
}

TEST(CdTocTest, ParsedWithinLinesAndStopsAtTheFirstEmptyLine)
{
    struct Case {
        const char* pcToc;
        uint32_t uiLeadOut, uiLastTrack;
        unsigned uiType;
    } aCases[] = {
        {"ATIP info from disk:\n  Is erasable\n  ATIP start of lead out: 359849 (79:59/74)\n"
         "track:lout lba:    150000 (   600000) 33:22:00 adr: 1 control: 4 mode: -1\n",
         359849, 150000, 2},
        {"ATIP info from disk:\n  Is not erasable\n  ATIP start of lead out: 336075 (74:43/00)\n", 336075, 0, 1},
        // Lines after the first empty one are not read.
        {"ATIP info from disk:\n\n  Is erasable\n  ATIP start of lead out: 1\n", 0, 0, 1},
        // A number right before "(" is taken whole; a cut line gives nothing.
        {"ATIP start of lead out: 359849(79:59/74)\ntrack:lout lba:\n", 359849, 0, 0},
        {"  lead out\n", 0, 0, 0},
        // Beyond 32 bits: no capacity rather than a wrapped one.
        {"ATIP start of lead out: 99999999999 (1)\r\n", 0, 0, 0},
        {"track:lout lba:    200000 (   800000)\r\n", 0, 200000, 0},
    };
    for (const Case& rCase : aCases) {
        FILE* prFile = fmemopen((void*)rCase.pcToc, strlen(rCase.pcToc), "r");
        ASSERT_NE(prFile, nullptr);
        tCDInfo rInfo;
        memset(&rInfo, 0xFF, sizeof rInfo);
        EXPECT_EQ(cd_parse_toc(prFile, &rInfo), 0);
        fclose(prFile);
        EXPECT_EQ(rInfo.uiLeadOut, rCase.uiLeadOut) << rCase.pcToc;
        EXPECT_EQ(rInfo.uiLastTrack, rCase.uiLastTrack) << rCase.pcToc;
        EXPECT_EQ(rInfo.uiType, rCase.uiType) << rCase.pcToc;
    }
}

TEST_F(CdDriveTest, InfoReadsTheDiscInformationAfterAChange)
{
    struct Case {
        const char* pcDisc;
        const char* pcBlocks;
        int iCode;
        unsigned uiType;
        uint32_t uiCapacityMb, uiFreeMb;
    } aCases[] = {
        {"disc=data-open", "cd_blocks=359849", 101, 1, 702, 409},
        {"disc=blank-rw", "cd_blocks=359849", 0, 2, 702, 702},
        {"disc=audio", "cd_blocks=359849", 100 + CD_SESSION_CLOSED, 0, 0, 0},
        // 4.7 GB: its bytes do not fit in 32 bits.
        {"disc=data-open", "cd_blocks=2298496", 101, 1, 4489, 4196},
    };
    for (const Case& rCase : aCases) {
        board_set_config(rCase.pcDisc);
        board_set_config(rCase.pcBlocks);
        EXPECT_EQ(cd_info(), rCase.iCode) << rCase.pcDisc;
        EXPECT_EQ(rCDInfo.uiType, rCase.uiType) << rCase.pcDisc;
        EXPECT_EQ(cd_capacity_mb(), rCase.uiCapacityMb) << rCase.pcDisc;
        EXPECT_EQ(cd_free_mb(), rCase.uiFreeMb) << rCase.pcDisc;
        EXPECT_EQ(iCDRom, -1) << "closed for the outside tool";
    }
    EXPECT_EQ(board_lines("journal").back(),
              "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 -toc > /tmp/toc.txt 2> /dev/null");
}

TEST_F(CdDriveTest, FailingCdrecordLeavesNoDiscInformation)
{
    board_set_config("disc=data-open");
    board_set_answer("cdrecord.toc", 255);
    rCDInfo.uiType = 2;
    EXPECT_EQ(cdw_atip_wrapper((void*)(intptr_t)-1), 255 << 8);
    EXPECT_EQ(rCDInfo.uiType, 0u);
    EXPECT_EQ(rCDInfo.uiLeadOut, 0u);
}

TEST_F(CdDriveTest, StopKeyWhileCheckingAborts)
{
    board_set_config("disc=data-closed");
    // Each drive status request takes half a second: the key comes first.
    board_set_config("cd_spinup_ms=500");
    keyboard.press_key('S');
    EXPECT_EQ(cd_info(), -1);
    EXPECT_NE(lcd_rows().find("ABORTING"), std::string::npos) << lcd_rows();
    EXPECT_EQ(cd_burn_ret, -1);
}

TEST_F(CdDriveTest, StopKeyEndsCdrecord)
{
    board_set_config("disc=written-rw");
    // The blank waits its grace time of 2 s before it starts.
    int iCode = CDW_CMD_BLANK;
    char acCaption[] =
        "\x01"
        "Blanking";
    keyboard.press_key('S');
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    EXPECT_EQ(cdw_start_clone(cdRecord, &iCode, acCaption, CD_STATE_RECORD_DONE), -1);
    // The stop may come before cdrecord runs: it is killed all the same.
    std::vector<std::string> journal = board_lines("journal");
    EXPECT_NE(std::find(journal.begin(), journal.end(), "killall cdrecord"), journal.end());
    EXPECT_EQ(cd_present(), 101 + CD_SESSION_CLOSED) << "not blanked";
}

// A cdrecord that ignores killall is ended by the runner's later rounds all
// the same, within its limit.
TEST_F(CdDriveTest, StopKeyEndsACdrecordThatIgnoresTheKill)
{
    ASSERT_EQ(system("mkdir -p /tmp/stubborn-cd"), 0);
    std::ofstream("/tmp/stubborn-cd/cdrecord") << "#!/bin/bash\ntrap '' TERM\nwhile :; do sleep 0.05; done\n";
    chmod("/tmp/stubborn-cd/cdrecord", 0755);
    std::string sPath = getenv("PATH");
    setenv("PATH", ("/tmp/stubborn-cd:" + sPath).c_str(), 1);
    int iCode = CDW_CMD_BLANK;
    char acCaption[] =
        "\x01"
        "Blanking";
    keyboard.press_key('S');
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    auto tStart = std::chrono::steady_clock::now();
    int iRet = cdw_start_clone(cdRecord, &iCode, acCaption, CD_STATE_RECORD_DONE);
    auto tTaken = std::chrono::steady_clock::now() - tStart;
    setenv("PATH", sPath.c_str(), 1);
    EXPECT_EQ(iRet, -1);
    EXPECT_EQ(iCDStopped, 1);
    EXPECT_LT(tTaken, std::chrono::seconds(15));
    EXPECT_EQ(process_count("cdrecord"), 0);
}

}  // namespace

namespace {

std::vector<std::string> names_of(linkedlist& rList)
{
    std::vector<std::string> vs;
    tNode* prNode = rList.start;
    for (int i = 0; i < rList.count(); i++, prNode = prNode->next)
        vs.emplace_back(prNode->name);
    return vs;
}

tMenuHandler last_handler(linkedlist& rList)
{
    return rList.last != nullptr ? rList.last->handler : nullptr;
}

class CdToolsTest : public CdDriveTest {
protected:
    void TearDown() override
    {
        menu_browser.clear();
        menu_options_second.clear();
        current_bottom = nullptr;
        CdDriveTest::TearDown();
    }
};

TEST_F(CdToolsTest, DiscEntriesFollowTheDisc)
{
    menu_browser.add("01-queued", nullptr);
    struct Case {
        const char* pcDisc;
        std::vector<std::string> vsEntries;
    } aCases[] = {
        {"disc=none", {"Clear CD-Queue"}},
        {"disc=blank-rw", {"Clear CD-Queue"}},
        {"disc=data-closed", {"Clear CD-Queue", "Info", "Eject"}},
        {"disc=written-rw", {"Clear CD-Queue", "Info", "Blank", "Eject"}},
    };
    for (const Case& rCase : aCases) {
        board_set_config(rCase.pcDisc);
        current_bottom = &bottom_menu_default;
        EXPECT_EQ(cdw_tools_wrapper(nullptr), 0);
        EXPECT_EQ(names_of(menu_options_second), rCase.vsEntries) << rCase.pcDisc;
        EXPECT_EQ(names_of(menu_options_third), (std::vector<std::string>{" Ok ", " Down", " Up ", "Return"}));
        EXPECT_EQ(last_handler(menu_options_third), cancel_action_2);
        EXPECT_EQ(current_menu, &menu_options_second);
    }
}

TEST_F(CdToolsTest, ReturnLeadsWhereThePageCameFrom)
{
    board_set_config("disc=data-closed");
    // From the burn options page.
    current_bottom = &bottom_menu_toggleselect;
    cdw_tools_wrapper(nullptr);
    EXPECT_EQ(names_of(menu_options_second), (std::vector<std::string>{"Clear CD-Queue", "Info", "Eject"}));
    EXPECT_EQ(last_handler(menu_options_third), menu_burn_options_wrapper);
    // Without a browser list: no queue entry, back to the home screen.
    current_bottom = &bottom_menu_default;
    cdw_tools_wrapper(nullptr);
    EXPECT_EQ(names_of(menu_options_second), (std::vector<std::string>{"Info", "Eject"}));
    EXPECT_EQ(last_handler(menu_options_third), cancel_action);
    // Nothing to offer: the page is not shown.
    board_set_config("disc=none");
    current_menu = &menudummy;
    cdw_tools_wrapper(nullptr);
    EXPECT_EQ(current_menu, &menudummy);
}

TEST_F(CdToolsTest, InfoPageShowsTypeSizeAndFree)
{
    board_set_config("disc=data-open");
    EXPECT_EQ(cdw_atip_wrapper(nullptr), 0);
    EXPECT_EQ(current_menu, &menu_cd_misc_top);
    EXPECT_EQ(names_of(menu_cd_misc_top),
              (std::vector<std::string>{"CD Type\x02: 1", "CD Size\x02: 702 MB", "CD Free\x02: 409 MB"}));
    EXPECT_EQ(names_of(bottom_menu), (std::vector<std::string>{"    ", " Down", "  Up ", "return"}));
    board_set_config("disc=audio");
    EXPECT_EQ(cdw_atip_wrapper(nullptr), 0);
    EXPECT_EQ(names_of(menu_cd_misc_top), (std::vector<std::string>{"CD Type\x02: 0"}));
}

struct BlankCase {
    const char* pcName;
    bool bFails;
    bool bCdList;
    std::vector<std::string> vsEntries;  // of the tools page shown after it
    const char* pcState;
};

// Blanks a written disc from the tools page and checks the page or screen
// that follows, the drive and whether the failure was shown.
void check_blank(const BlankCase& rCase)
{
    board_set_config("lcd_history=1");
    board_set_config("clock_rate=100");
    board_set_config("disc=written-rw");
    std::ofstream("/.hostboard/board/cdrom") << "ejects=0\nlock=0\ntray=closed\n";
    if (rCase.bFails)
        board_set_answer("cdrecord.blank", 1);
    menu_browser.clear();
    if (rCase.bCdList)
        menu_browser.add("01-queued", nullptr);
    unlink("/.hostboard/lcd.frames");
    unlink("/.hostboard/journal");
    current_menu = &menu_options_second;
    EXPECT_EQ(cdw_blank_wrapper(nullptr), 0);
    EXPECT_TRUE(has_line(board_lines("journal"),
                         "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 blank=fast -gracetime=2 -eject 2>/dev/null"))
        << rCase.pcName;
    EXPECT_EQ(drive_state(), rCase.pcState) << rCase.pcName;
    if (rCase.vsEntries.empty()) {
        EXPECT_EQ(current_menu, &menudummy) << rCase.pcName;
    } else {
        EXPECT_EQ(current_menu, &menu_options_second) << rCase.pcName;
        EXPECT_EQ(names_of(menu_options_second), rCase.vsEntries) << rCase.pcName;
    }
    EXPECT_EQ(lcd_frames_show("BLANKING FAILED"), rCase.bFails) << rCase.pcName;
    ASSERT_EQ(system("rm -f /.hostboard/board/answers/*"), 0);
}

TEST_F(CdToolsTest, BlankRunsCdrecordAndEjects)
{
    const BlankCase aCases[] = {
        // The disc is out: the page comes back without its disc entries.
        {"blanked", false, true, {"Clear CD-Queue"}, "ejects=1 lock=0 tray=open"},
        // Nothing left to offer: the home screen.
        {"no CD list", false, false, {}, "ejects=1 lock=0 tray=open"},
    };
    for (const BlankCase& rCase : aCases)
        check_blank(rCase);
    set_tray("closed");
    EXPECT_EQ(cd_present() & ~CD_MEDIA_CHANGED, 0) << "blank now";
}

TEST_F(CdToolsTest, FailedBlankSaysSoAndLeavesTheDiscIn)
{
    check_blank({"fails", true, true, {"Clear CD-Queue", "Info", "Blank", "Eject"}, "ejects=0 lock=0 tray=closed"});
}

TEST_F(CdToolsTest, QueueLinksAreMadeWithoutAShell)
{
    // The folders are made when missing.
    ASSERT_EQ(system("rm -rf /recordings/tmp"), 0);
    std::string sOdd = "/recordings/120324101500_$(touch x)\"'.mp3";
    linkedlist rList;
    rList.add("01-a", nullptr, nullptr, nullptr, sOdd.c_str(), nullptr);
    rList.add("02-b", nullptr, nullptr, nullptr, "/recordings/sub/dir.wav", nullptr);
    mkdir("/recordings/sub", 0755);
    std::ofstream(sOdd) << "a";
    std::ofstream("/recordings/sub/dir.wav") << "b";
    std::vector<std::string> vsNames;
    EXPECT_EQ(cd_fill_queue(&rList, vsNames), 0);
    EXPECT_EQ(vsNames.size(), 2u);
    // Each link, under the recording's shown name, points at the catalogue's path.
    std::set<std::string> targets;
    for (const auto& rEntry : std::filesystem::directory_iterator(CD_QUEUE_DIR)) {
        ASSERT_TRUE(rEntry.is_symlink()) << rEntry.path();
        EXPECT_EQ(rEntry.path().filename().string().find('/'), std::string::npos);
        targets.insert(std::filesystem::read_symlink(rEntry.path()).string());
    }
    EXPECT_EQ(targets, (std::set<std::string>{sOdd, "/recordings/sub/dir.wav"}));
    EXPECT_EQ(access("x", F_OK), -1);
    // A path from elsewhere has no place on the disc: the queue is refused.
    rList.add("03-c", nullptr, nullptr, nullptr, "/elsewhere/x.wav", nullptr);
    EXPECT_EQ(cd_fill_queue(&rList, vsNames), -1);
    EXPECT_EQ(errno, EINVAL);
    board_set_config("lcd_history=1");
    cd_queue_failed(errno);
    EXPECT_TRUE(lcd_frames_show("/ELSEWHERE/X.WAV"));
    // The next failure is no entry's: the last one's name is not shown again.
    size_t uiSeen = board_state("lcd.frames").size();
    EXPECT_EQ(cd_fill_queue(&rList, vsNames, "/no/such/disc"), -1);
    cd_queue_failed(errno);
    std::string sShown = lcd_frames_text(uiSeen);
    EXPECT_NE(sShown.find("NO SUCH FILE"), std::string::npos) << sShown;
    EXPECT_EQ(sShown.find("/ELSEWHERE"), std::string::npos) << sShown;

    // Only recordings: a link in the folder, or a path that leads out of
    // it, is refused by name, and the queue folder holds nothing of it.
    mkdir("/tmp/elsewhere", 0755);
    std::ofstream("/tmp/elsewhere/shadow.wav") << "secret";
    ASSERT_EQ(symlink("/tmp/elsewhere/shadow.wav", "/recordings/outside.mp3"), 0);
    for (const char* pcPath : {"/recordings/outside.mp3", "/recordings/sub/../../tmp/elsewhere/shadow.wav"}) {
        linkedlist rRefused;
        rRefused.add("01-a", nullptr, nullptr, nullptr, sOdd.c_str(), nullptr);
        rRefused.add("02-x", nullptr, nullptr, nullptr, pcPath, nullptr);
        uiSeen = board_state("lcd.frames").size();
        EXPECT_EQ(cd_fill_queue(&rRefused, vsNames), -1) << pcPath;
        EXPECT_EQ(errno, EPERM) << pcPath;
        cd_queue_failed(errno);
        sShown = lcd_frames_text(uiSeen);
        std::string sUpper = pcPath;
        std::transform(sUpper.begin(), sUpper.end(), sUpper.begin(), ::toupper);
        EXPECT_NE(sShown.find(sUpper.substr(0, 24)), std::string::npos) << sShown;
        for (const auto& rEntry : std::filesystem::directory_iterator(CD_QUEUE_DIR))
            EXPECT_EQ(std::filesystem::read_symlink(rEntry.path()).string(), sOdd) << pcPath;
    }
}

// A burn's queue folder holds its own links alone, whatever the names of
// the last burn's.
TEST_F(CdToolsTest, QueueFolderLeavesNothingOfTheLastBurn)
{
    std::ofstream("/recordings/.early.mp3") << "a";
    std::ofstream("/recordings/later.mp3") << "b";
    linkedlist rFirst, rNext;
    rFirst.add("01-a", nullptr, nullptr, nullptr, "/recordings/.early.mp3", nullptr);
    rFirst.add("02-b", nullptr, nullptr, nullptr, "/recordings/later.mp3", nullptr);
    rNext.add("01-b", nullptr, nullptr, nullptr, "/recordings/later.mp3", nullptr);
    std::vector<std::string> vsNames;
    ASSERT_EQ(cd_fill_queue(&rFirst, vsNames), 0);
    // and an audio burn's converted track
    std::ofstream(CD_QUEUE_DIR "..early.cdr") << "c";
    ASSERT_EQ(cd_fill_queue(&rNext, vsNames), 0);
    std::set<std::string> names;
    for (const auto& rEntry : std::filesystem::directory_iterator(CD_QUEUE_DIR))
        names.insert(rEntry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"later.mp3"}));
}

class CdQueueTest : public FreshDatabases {};

TEST_F(CdQueueTest, ClearingTheQueueEmptiesItAndGoesHome)
{
    raw_sql(kCatalogueDb,
            "INSERT INTO zq80_recordings (rec_filename, listcd) VALUES ('/recordings/a.mp3', 1);"
            "INSERT INTO zq80_recordings (rec_filename, listcd) VALUES ('/recordings/b.mp3', 2);"
            "INSERT INTO zq80_recordings (rec_filename, listcd) VALUES ('/recordings/c.mp3', 0);");
    menu_browser.add("01-a", nullptr);
    EXPECT_EQ(cdw_clear_queue(nullptr), 0);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings WHERE listcd <> 0;"), "0");
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings;"), "3");
    EXPECT_EQ(menu_browser.count(), 0);
    EXPECT_EQ(current_menu, &menudummy);
}

}  // namespace

namespace {

TEST_F(CdDriveTest, MountingShowsTheDiscFilesReadOnly)
{
    write_board("board/disc/120324101500.mp3", "frames");
    struct Case {
        const char* pcDisc;
        int iErrno;
    } aCases[] = {
        {"disc=none", ENOMEDIUM},
        {"disc=blank-r", EINVAL},
        {"disc=audio", EINVAL},
        {"disc=data-closed", 0},
    };
    for (const Case& rCase : aCases) {
        board_set_config(rCase.pcDisc);
        errno = 0;
        int iRet = mount("/dev/cdroms/cdrom0", "/mnt/cdrom/", "iso9660", MS_RDONLY, nullptr);
        EXPECT_EQ(iRet, rCase.iErrno ? -1 : 0) << rCase.pcDisc;
        if (iRet != 0) {
            EXPECT_EQ(errno, rCase.iErrno) << rCase.pcDisc;
        }
    }
    EXPECT_EQ(access("/mnt/cdrom/120324101500.mp3", R_OK), 0);
    EXPECT_EQ(open("/mnt/cdrom/new.wav", O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    // Once is enough.
    EXPECT_EQ(mount("/dev/cdroms/cdrom0", "/mnt/cdrom/", "iso9660", MS_RDONLY, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(umount("/mnt/cdrom"), 0);
    EXPECT_EQ(access("/mnt/cdrom/120324101500.mp3", F_OK), -1);
}

}  // namespace

namespace {

TEST_F(CdToolsTest, BurnPageLeadsToTheBurnsAndToolsAndBack)
{
    linkedlist rQueue;
    rQueue.add("01-a", nullptr);
    EXPECT_EQ(cd_write_list(&rQueue), 0);
    EXPECT_EQ(prGlobalCDList, &rQueue);
    EXPECT_EQ(current_menu, &menu_options_first);
    EXPECT_EQ(names_of(menu_options_first), (std::vector<std::string>{"-------------- Burn CD --------------"}));
    EXPECT_EQ(names_of(menu_options_quad), (std::vector<std::string>{"Audio", "Data", "Tools", "Return"}));
    std::vector<tMenuHandler> vpfBar;
    tNode* prNode = menu_options_quad.start;
    for (int i = 0; i < 4; i++, prNode = prNode->next)
        vpfBar.push_back(prNode->handler);
    EXPECT_EQ(vpfBar, (std::vector<tMenuHandler>{cd_burn_audio, cd_burn_data, cdw_tools_wrapper, cancel_action}));

    // Tools and its Return, back to this page.
    board_set_config("disc=data-closed");
    menu_browser.add("01-a", nullptr);
    cdw_tools_wrapper(nullptr);
    EXPECT_EQ(current_menu, &menu_options_second);
    last_handler(menu_options_third)(nullptr);
    EXPECT_EQ(current_menu, &menu_options_first);
    EXPECT_EQ(current_bottom, &menu_options_quad);
    cancel_action(nullptr);
    EXPECT_EQ(current_menu, &menu_browser);
}

}  // namespace

// Data and audio CD writing against the board's CD writer and its tools.
namespace {

TEST(CdBurnCallbackTest, ProgressTextsFromTheToolsOutput)
{
    struct Case {
        int (*pfCallBack)(void*, char*);
        intptr_t iArg;
        const char* pcChunk;
        int iKept;
        const char* pcRow2;  // null: row 2 untouched
    } aCases[] = {
        {cdCallBackMkIsoFs, 0, " 10.53% done, estimate finish", 0, "10%DONE"},
        {cdCallBackMkIsoFs, 0, "  5.2% done", 0, "05%DONE"},
        {cdCallBackMkIsoFs, 0, "Total extents actually written = 170", 0, nullptr},
        {cdCallBackMkIsoFs, 0, "no number %", 0, nullptr},
        {cdCallBackBurnAudio, 0, "Track 01:   12 of  300 MB written (fifo 100%)\rTrack 01:   13 of", 17,
         "TRACK  1 ( 12 MB OF 300 MB)"},
        // Cut in the next record's first word: kept to be joined with the next read.
        {cdCallBackBurnAudio, 0, "Track 01:    0 of    5 MB written.\rTrac", 4, "TRACK  1 (  0 MB OF   5 MB)"},
        {cdCallBackBurnAudio, 0, "Track 02:    0 of   30 MB", 0, nullptr},
        {cdCallBackBurnAudio, 0, "Track xx: written", 0, nullptr},
        {cdCallBackBurnAudio, 0, "\nFixating...\n", 0, "FIXATING"},
        {cdCallBackSox, 180, "Time: 01:30.50 [00:00.00] of 00:00.00 (  0.0%) Output Buffer: 1.2M", 0,
         "CONVERTING : 050 % DONE"},
        {cdCallBackSox, 0, "Time: 01:30.50 [00:00.00] of 00:00.00 Output Buffer", 0, nullptr},
        {cdCallBackSox, 60, "\rIn:50.0% 00:00:30.00 [00:00:30.00] Out:1.3M  [ -===|===- ]        Clip:0    ", 0,
         "CONVERTING : 050 % DONE"},
        {cdCallBackSox, 3600, "\rIn:99.5% 01:00:00.00 [00:00:00.02] Out:220k\rIn:100% 01:", 11,
         "CONVERTING : 100 % DONE"},
        // Longer than the catalogue says: no more than 100.
        {cdCallBackSox, 60, "\rIn:99.0% 00:01:08.40 [00:00:00.10] Out:3.0M", 0, "CONVERTING : 100 % DONE"},
        {cdCallBackSox, 60, "Time: 40000000:00.00 Out", 0, "CONVERTING : 100 % DONE"},
        {cdCallBackSox, 60, "\rIn:0.00% 99999999999999999999:00:00.00 [00:00:05.02] Out:0", 0,
         "CONVERTING : 100 % DONE"},
        {cdCallBackSox, 60, "Input File     : 'In: 1:2:3'", 0, nullptr},
    };
    for (const Case& rCase : aCases) {
        fast_text_cls();
        char acBuf[120];
        snprintf(acBuf, sizeof acBuf, "%s", rCase.pcChunk);
        EXPECT_EQ(rCase.pfCallBack((void*)rCase.iArg, acBuf), rCase.iKept) << rCase.pcChunk;
        if (rCase.iKept > 0) {
            EXPECT_EQ(std::string(acBuf), std::string(rCase.pcChunk).substr(strlen(rCase.pcChunk) - rCase.iKept));
        }
        std::string sRow2 = lcd::decode(std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE))[2];
        if (rCase.pcRow2 == nullptr) {
            EXPECT_EQ(sRow2.find_first_not_of(' '), std::string::npos) << rCase.pcChunk << ": " << sRow2;
        } else {
            EXPECT_NE(sRow2.find(rCase.pcRow2), std::string::npos) << rCase.pcChunk << ": " << sRow2;
        }
    }
}

// Row 2 each time it changed while a tool's output went through doPipeRead.
struct RowSpy {
    tPipeCallBack pfCallBack;
    void* pvArg;
    std::vector<std::string> vsRows;
};

int row_spy(void* pvSpy, char* pcBuffer)
{
    RowSpy* prSpy = static_cast<RowSpy*>(pvSpy);
    int iKept = prSpy->pfCallBack(prSpy->pvArg, pcBuffer);
    std::string sRow = lcd::decode(std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE))[2];
    sRow.erase(sRow.find_last_not_of(' ') + 1);
    sRow.erase(0, sRow.find_first_not_of(' '));
    if (!sRow.empty() && (prSpy->vsRows.empty() || prSpy->vsRows.back() != sRow))
        prSpy->vsRows.push_back(sRow);
    return iKept;
}

std::vector<std::string> rows_of(const std::string& sCommand, tPipeCallBack pfCallBack, intptr_t iArg, int iBufLen)
{
    fast_text_cls();
    RowSpy rSpy{pfCallBack, (void*)iArg, {}};
    std::vector<char> vcBuf(sCommand.begin(), sCommand.end());
    vcBuf.resize(std::max<size_t>(vcBuf.size(), iBufLen) + 1, '\0');
    EXPECT_EQ(doPipeRead(vcBuf.data(), row_spy, &rSpy, vcBuf.data(), iBufLen, 0), 0) << sCommand;
    return rSpy.vsRows;
}

TEST(CdBurnCallbackTest, RecordsCutByTheReadsAllCount)
{
    // cdrecord ends its records with '\r', sox begins them with it; the
    // records are longer than a read.
    std::ofstream("/tmp/cdrecord.out") << "Track 01:    0 of    5 MB written.\r"
                                          "Track 01:    5 of    5 MB written (fifo 100%) [buf  99%]   4.0x.\r\n"
                                          "Track 01: Total bytes read/written: 5242880/5242880 (2560 sectors).\n"
                                          "Fixating...\n";
    EXPECT_EQ(rows_of("cat /tmp/cdrecord.out", cdCallBackBurnAudio, 0, 40),
              (std::vector<std::string>{"TRACK  1 (  0 MB OF   5 MB)", "TRACK  1 (  5 MB OF   5 MB)", "FIXATING"}));
    std::string sSox = "\nInput File     : 'x.mp3'\n\n";
    for (char c : std::string("01234"))
        sSox += std::string("\rIn:0.00% 00:00:") + c + "0.00 [00:00:40.00] Out:0     [      |      ]        Clip:0    ";
    std::ofstream("/tmp/sox.out") << sSox << "\nDone.\n";
    EXPECT_EQ(rows_of("cat /tmp/sox.out", cdCallBackSox, 40, 80),
              (std::vector<std::string>{"CONVERTING : 000 % DONE", "CONVERTING : 025 % DONE", "CONVERTING : 050 % DONE",
                                        "CONVERTING : 075 % DONE", "CONVERTING : 100 % DONE"}));
}

TEST(CdBurnCallbackTest, ConversionProgressOfTheSystemsSox)
{
    ASSERT_EQ(system("sox -n -r 48000 -c 1 -t mp2 /tmp/long.mp3 synth 60 sine 440"), 0);
    std::vector<std::string> vsRows =
        rows_of("/usr/bin/sox -S /tmp/long.mp3 -t cdr /tmp/long.cdr 2>&1", cdCallBackSox, 60, 80);
    ASSERT_FALSE(vsRows.empty());
    EXPECT_EQ(vsRows.front(), "CONVERTING : 000 % DONE");
    EXPECT_GE(std::stoi(vsRows.back().substr(13, 3)), 95) << vsRows.back();
}

// A blank CD-R in the drive, a WAV and a compressed recording in the
// catalogue and the CD list.
class CdBurnTest : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        board_set_config("cd=1");
        board_set_config("disc=blank-r");
        board_set_config("clock_rate=200");
        while (keyboard.key_is_pressed())
            keyboard.getche();
        memset(&rCDInfo, 0, sizeof rCDInfo);
        mkdir("/recordings/tmp", 0755);
        write_wav(kWav, 2, 44100, std::vector<short>(2 * 44100, 1000));
        ASSERT_EQ(system(("sox -n -r 48000 -c 1 -t mp2 " + std::string(kMp3) + " synth 2 sine 440").c_str()), 0);
        add(kMp3, "2");
        add(kWav, "1");
        prGlobalCDList = &rList;
    }
    void TearDown() override
    {
        if (iCDRom >= 0)
            close(iCDRom);
        iCDRom = -1;
        prGlobalCDList = nullptr;
    }
    void add(const char* pcPath, const char* pcDuration)
    {
        raw_sql(kCatalogueDb,
                std::string("INSERT INTO zq80_recordings (rec_filename, rec_duration, listcd) VALUES ('") + pcPath +
                    "', " + pcDuration + ", 1);");
        int iId = std::stoi(raw_one(kCatalogueDb, "SELECT max(rec_id) FROM zq80_recordings;"));
        rList.add(pcPath, nullptr, nullptr, nullptr, pcPath, (void*)(intptr_t)iId);
    }
    static void link_queue(linkedlist& rQueue)
    {
        ASSERT_EQ(system("rm -rf /recordings/tmp/cd_queue"), 0);
        std::vector<std::string> vsNames;
        ASSERT_EQ(cd_fill_queue(&rQueue, vsNames), 0);
    }
    // cdrecord runs that got as far as writing.
    static int writes()
    {
        auto vsLog = board_lines("board/cdrecord.log");
        return (int)std::count_if(vsLog.begin(), vsLog.end(),
                                  [](const std::string& s) { return s.rfind("track 1 ", 0) == 0; });
    }
    static constexpr const char* kWav = "/recordings/190210105136.wav";
    static constexpr const char* kMp3 = "/recordings/200210111213.mp3";
    linkedlist rList;
};

TEST_F(CdBurnTest, DataBurnWritesTheQueueAsImageThenEndsOnTheResultPage)
{
    link_queue(rList);
    snprintf(acCDLabel, sizeof acCDLabel, "%s", "");
    EXPECT_EQ(start_burn_process(1), 0);
    EXPECT_EQ(names_of(menu_cd_misc_top), (std::vector<std::string>{"\x01----------- Question -----------",
                                                                    "\x01"
                                                                    "Empty CD-Queue or",
                                                                    "\x01"
                                                                    "burn other CD?"}));
    EXPECT_EQ(menu_cd_misc_bottom.start->next->handler, cd_burn_same_data);
    auto vsJournal = board_lines("journal");
    EXPECT_TRUE(has_line(vsJournal, "mkisofs -T -R -J -pad -f -r -l -v -V 'ZQ' -hide-joliet-trans-tbl"));
    EXPECT_TRUE(has_line(vsJournal,
                         "cdrecord dev=ATAPI:/dev/cdroms/cdrom0 -v -tao -gracetime=2 -driveropts=burnfree "
                         "-multi -data /recordings/tmp/cdimage.raw"));
    auto vsSessions = board_lines("board/disc.sessions");
    ASSERT_EQ(vsSessions.size(), 1u);
    EXPECT_EQ(vsSessions[0].substr(0, 2), "0 ");
    EXPECT_EQ(vsSessions[0].substr(vsSessions[0].size() - 3), " ZQ");
    EXPECT_EQ(slurp("/.hostboard/board/disc/Fri 19 Feb 2010 10:51:36.wav"), slurp(kWav));
    EXPECT_EQ(drive_state(), "ejects=0 lock=0 tray=closed");
    EXPECT_EQ(access(CD_IMAGE, F_OK), -1) << "the image stays on the recordings disk";

    // The same again, the disc not changed: it comes out, and the next
    // check finds the tray open.
    EXPECT_EQ(cd_burn_same_data(nullptr), 0);
    EXPECT_EQ(names_of(menu_cd_misc_top),
              (std::vector<std::string>{"----------- Information -----------", "\x01Please close CD tray"}));
    EXPECT_EQ(drive_state(), "ejects=1 lock=0 tray=open");
    // A blank disc in its place is written, its disc information read anew.
    board_set_config("disc=blank-r");
    std::ofstream("/.hostboard/board/cdrom") << "ejects=1\nlock=0\ntray=closed\n";
    EXPECT_EQ(cd_burn_same_data(nullptr), 0);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(names_of(menu_cd_misc_top)[2],
              "\x01"
              "burn other CD?");
    EXPECT_EQ(drive_state(), "ejects=1 lock=0 tray=closed");
}

TEST_F(CdBurnTest, DataBurnFailuresShowTheirTextAndNoResultPage)
{
    struct Case {
        const char* pcName;
        std::vector<std::string> vsConfig;
        const char* pcAnswer;              // a tool's scripted exit status 1
        std::vector<std::string> vsShown;  // on the LCD or the page
    } aCases[] = {
        {"too big",
         {"cd_blocks=1000"},
         nullptr,
         {"\x01"
          "CD Queue to big, multiple CD's"}},
        {"mkisofs fails", {}, "mkisofs", {"SOMETHING WENT WRONG", "MAKING ISO IMAGE"}},
        {"cdrecord fails", {}, "cdrecord.write", {"SOMETHING WENT WRONG", "BURNING CD"}},
        {"not writable", {"disc=audio"}, nullptr, {"\x01Please Insert writable CD"}},
    };
    link_queue(rList);
    for (const Case& rCase : aCases) {
        // More than the 30 MB to spare on a disc of 1 MB.
        if (rCase.vsConfig == std::vector<std::string>{"cd_blocks=1000"})
            std::ofstream("/recordings/tmp/cd_queue/big", std::ios::binary) << std::string(32 << 20, 'x');
        for (const std::string& s : rCase.vsConfig)
            board_set_config(s);
        if (rCase.pcAnswer != nullptr)
            board_set_answer(rCase.pcAnswer, 1);
        // An image of an earlier burn.
        std::ofstream(CD_IMAGE) << "stale";
        menu_cd_misc_top.clear();
        EXPECT_EQ(start_burn_process(1), 0);
        std::string sShown;
        for (const std::string& s : lcd::decode(board_state("lcd")))
            sShown += s + "\n";
        for (const std::string& s : names_of(menu_cd_misc_top))
            sShown += s + "\n";
        for (const std::string& s : rCase.vsShown)
            EXPECT_NE(sShown.find(s), std::string::npos) << rCase.pcName << ":\n" << sShown;
        EXPECT_EQ(sShown.find("burn other CD?"), std::string::npos) << rCase.pcName;
        EXPECT_EQ(access(CD_IMAGE, F_OK), -1) << rCase.pcName;
        EXPECT_EQ(writes(), 0) << rCase.pcName;
        EXPECT_NE(drive_state().find("lock=0"), std::string::npos) << rCase.pcName;
        board_set_config("cd_blocks=359849");
        board_set_config("disc=blank-r");
        ASSERT_EQ(system("rm -f /.hostboard/board/answers/*; rm -f /recordings/tmp/cd_queue/big"), 0);
    }
}

// Makes the board's tool, when its arguments hold sWhen, wait at its start
// until /tmp/pressed exists; /tmp/held tells that it waits. The tool itself
// is kept in rsReal; a tool the board does not stand in for (rsReal empty)
// does nothing once let go.
void hold_tool(const std::string& sTool, const std::string& sWhen, std::string& rsReal)
{
    std::string sPath = "/sbin/" + sTool;
    std::error_code rError;
    std::string sReal = rsReal = std::filesystem::read_symlink(sPath, rError).string();
    if (!rError) {
        ASSERT_EQ(unlink(sPath.c_str()), 0);
    }
    std::ofstream(sPath) << "#!/bin/sh\ncase \" $* \" in *'" << sWhen
                         << "'*) touch /tmp/held; while [ ! -e /tmp/pressed ]; do sleep 0.01; done ;; esac\nexec "
                         << (sReal.empty() ? "true" : sReal) << " \"$@\"\n";
    ASSERT_EQ(chmod(sPath.c_str(), 0755), 0);
}

// The stop key during a burn: "Aborting", the CD list again, the disc as it
// was and no image left.
class CdBurnStopTest : public CdBurnTest {
protected:
    void SetUp() override
    {
        CdBurnTest::SetUp();
        board_set_config("lcd_history=1");
        menu_browser.add("01-queued", nullptr);
    }
    void TearDown() override
    {
        menu_browser.clear();
        CdBurnTest::TearDown();
    }
    // Runs the job with the stop key pressed while sTool waits at the start
    // of a run whose arguments hold sWhen; without a tool, the key comes
    // first and the drive's status takes half a second to come.
    static void stop_during(const char* pcTool, const char* pcWhen, const std::function<void()>& rJob)
    {
        std::string sReal;
        if (pcTool != nullptr) {
            hold_tool(pcTool, pcWhen, sReal);
        } else {
            board_set_config("cd_spinup_ms=500");
            keyboard.press_key('S');
        }
        std::thread rPress([&] {
            if (pcTool == nullptr)
                return;
            while (access("/tmp/held", F_OK) != 0)
                usleep(1000);
            keyboard.press_key('S');
            std::ofstream("/tmp/pressed");
        });
        // With a blank frame shown the board keeps the next one even when
        // it is the one shown before.
        lcd_clear();
        unlink("/.hostboard/lcd.frames");
        std::ofstream("/.hostboard/board/cdrom") << "ejects=0\nlock=0\ntray=closed\n";
        current_menu = &menu_cd_misc_top;
        rJob();
        rPress.join();
        board_set_config("cd_spinup_ms=0");
        unlink("/tmp/held");
        unlink("/tmp/pressed");
        if (pcTool != nullptr) {
            std::string sPath = std::string("/sbin/") + pcTool;
            ASSERT_EQ(unlink(sPath.c_str()), 0);
            if (!sReal.empty()) {
                ASSERT_EQ(symlink(sReal.c_str(), sPath.c_str()), 0);
            }
        }
    }
    static void expect_aborted_on_the_cd_list(const char* pcStep)
    {
        EXPECT_TRUE(lcd_frames_show("ABORTING")) << pcStep;
        EXPECT_FALSE(lcd_frames_show("PLEASE INSERT WRITABLE CD")) << pcStep;
        EXPECT_EQ(current_menu, &menu_browser) << pcStep;
        EXPECT_EQ(access("/.hostboard/board/disc.sessions", F_OK), -1) << pcStep << ": a session written";
        EXPECT_EQ(access("/.hostboard/board/audio", F_OK), -1) << pcStep << ": tracks written";
        EXPECT_EQ(drive_state(), "ejects=0 lock=0 tray=closed") << pcStep;
        EXPECT_EQ(access(CD_IMAGE, F_OK), -1) << pcStep;
        EXPECT_FALSE(keyboard.key_is_pressed()) << pcStep;
        EXPECT_EQ(cd_present() & ~CD_MEDIA_CHANGED, 0) << pcStep << ": still blank";
    }
    void stop_data_burn(const char* pcStep, const char* pcTool, const char* pcWhen)
    {
        link_queue(rList);
        stop_during(pcTool, pcWhen, [] { EXPECT_EQ(start_burn_process(1), 0); });
        expect_aborted_on_the_cd_list(pcStep);
    }
};

TEST_F(CdBurnStopTest, StopKeyWhileCheckingTheDiscEndsADataBurnOnTheCdList)
{
    stop_data_burn("disc check", nullptr, nullptr);
}

TEST_F(CdBurnStopTest, StopKeyWhileMeasuringTheQueueEndsTheBurnOnTheCdList)
{
    stop_data_burn("queue size", "du", " -Lm ");
}

TEST_F(CdBurnStopTest, StopKeyWhileMakingTheImageEndsTheBurnOnTheCdList)
{
    stop_data_burn("image", "mkisofs", " -o ");
}

TEST_F(CdBurnStopTest, StopKeyWhileWritingDataEndsTheBurnOnTheCdList)
{
    stop_data_burn("burn", "cdrecord", " -data ");
}

TEST_F(CdBurnStopTest, StopKeyWhileWritingAnAudioCdEndsOnTheCdList)
{
    ASSERT_EQ(cd_info(), 0);
    stop_during("cdrecord", " -audio ", [] { EXPECT_EQ(cd_burn_audio_next(0, 0), PIPE_STOPPED); });
    expect_aborted_on_the_cd_list("audio burn");
}

// The check before the same burn on another disc: the disc stays in.
TEST_F(CdBurnStopTest, StopKeyWhileCheckingForTheNextDiscEndsOnTheCdList)
{
    const std::pair<const char*, int (*)(void*)> aCases[] = {
        {"data", cd_burn_same_data},
        {"audio", cd_burn_same_audio},
    };
    for (const auto& rCase : aCases) {
        stop_during(nullptr, nullptr, [&] { EXPECT_EQ(rCase.second(nullptr), 0); });
        expect_aborted_on_the_cd_list(rCase.first);
    }
}

TEST_F(CdBurnTest, StopKeyWhileBurningLeavesTheDiscAsItWas)
{
    linkedlist rWavOnly;
    rWavOnly.add(kWav, nullptr, nullptr, nullptr, kWav, rList.start->next->data);
    prGlobalCDList = &rWavOnly;
    ASSERT_EQ(cd_info(), 0);
    menu_cd_misc_top.clear();
    keyboard.press_key('S');
    EXPECT_EQ(cd_burn_audio_next(0, 0), PIPE_STOPPED);
    EXPECT_EQ(menu_cd_misc_top.count(), 0) << "no result page";
    EXPECT_EQ(access("/.hostboard/board/audio", F_OK), -1);
    EXPECT_EQ(drive_state(), "ejects=0 lock=0 tray=closed");
    EXPECT_EQ(cd_present() & ~CD_MEDIA_CHANGED, 0) << "still blank";
}

TEST_F(CdBurnTest, AudioBurnConvertsOnceAndWritesTheTracksInListOrder)
{
    ASSERT_EQ(cd_info(), 0);
    EXPECT_EQ(cd_burn_audio_next(0, 0), 0);
    EXPECT_EQ(names_of(menu_cd_misc_bottom), (std::vector<std::string>{"Empty", "Burn", "   ", "Return"}));
    auto vsJournal = board_lines("journal");
    EXPECT_EQ(std::count_if(vsJournal.begin(), vsJournal.end(), [](auto& s) { return s.rfind("sox -S ", 0) == 0; }), 1);
    EXPECT_TRUE(has_line(vsJournal,
                         "cdrecord dev=ATAPI:/dev/cdroms/cdrom0 -v -tao -gracetime=2 -driveropts=burnfree "
                         "-pad -audio '/recordings/tmp/cd_queue/Sat 20 Feb 2010 11:12:13.cdr' "
                         "'/recordings/tmp/cd_queue/Fri 19 Feb 2010 10:51:36.wav'"));
    EXPECT_EQ(slurp("/.hostboard/board/audio/01.cdr").size(), 2u * 44100 * 4);
    EXPECT_EQ(slurp("/.hostboard/board/audio/02.wav"), slurp(kWav));
    EXPECT_EQ(drive_state(), "ejects=0 lock=0 tray=closed");

    // Burn again, the written disc still in: it comes out.
    EXPECT_EQ(cd_burn_same_audio(nullptr), 0);
    EXPECT_EQ(drive_state(), "ejects=1 lock=0 tray=open");
    EXPECT_EQ(writes(), 1);
    // A blank one in its place takes the tracks again, unconverted.
    board_set_config("disc=blank-r");
    std::ofstream("/.hostboard/board/cdrom") << "ejects=1\nlock=0\ntray=closed\n";
    EXPECT_EQ(cd_burn_same_audio(nullptr), 0);
    EXPECT_EQ(writes(), 2);
    vsJournal = board_lines("journal");
    EXPECT_EQ(std::count_if(vsJournal.begin(), vsJournal.end(), [](auto& s) { return s.rfind("sox -S ", 0) == 0; }), 1);
    EXPECT_EQ(names_of(menu_cd_misc_bottom)[1], "Burn");
}

// The last extension tells what a track is, whatever the name holds before it.
TEST_F(CdBurnTest, AudioTracksAreJudgedByTheirLastExtension)
{
    linkedlist rNamed;
    for (const auto& e :
         {std::make_pair("/recordings/take.wav.mp3", kMp3), std::make_pair("/recordings/take.mp3.wav", kWav)}) {
        std::ofstream(e.first, std::ios::binary) << slurp(e.second);
        raw_sql(kCatalogueDb,
                std::string("INSERT INTO zq80_recordings (rec_filename, rec_duration, listcd) VALUES ('") + e.first +
                    "', 2, 1);");
        int iId = std::stoi(raw_one(kCatalogueDb, "SELECT max(rec_id) FROM zq80_recordings;"));
        rNamed.add(e.first, nullptr, nullptr, nullptr, e.first, (void*)(intptr_t)iId);
    }
    prGlobalCDList = &rNamed;
    ASSERT_EQ(cd_info(), 0);
    EXPECT_EQ(cd_burn_audio_next(0, 0), 0);
    EXPECT_TRUE(has_line(board_lines("journal"),
                         "cdrecord dev=ATAPI:/dev/cdroms/cdrom0 -v -tao -gracetime=2 "
                         "-driveropts=burnfree -pad -audio '/recordings/tmp/cd_queue/take.wav.cdr' "
                         "'/recordings/tmp/cd_queue/take.mp3.wav'"));
    EXPECT_EQ(slurp("/.hostboard/board/audio/01.cdr").size(), 2u * 44100 * 4);
    EXPECT_EQ(slurp("/.hostboard/board/audio/02.wav"), slurp(kWav));
}

TEST_F(CdBurnTest, LengthCheckCountsTheWholeOfALargeDisc)
{
    // 29421 seconds free; in 32 bits the bytes wrap to 2577 seconds.
    board_set_config("cd_blocks=2298496");
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET rec_duration=14000;");
    ASSERT_EQ(cd_info(), 0);
    EXPECT_EQ(cd_burn_audio_next(0, 0), 0);
    EXPECT_EQ(writes(), 1);
}

TEST_F(CdBurnTest, AudioBurnEndsBeforeWritingWhenACheckOrAStepFails)
{
    struct Case {
        const char* pcName;
        std::string sConfig;
        std::string sSql;  // on the catalogue first
        bool bScramble;    // the compressed recording unreadable
        bool bStop;
        const char* pcShown;  // null: the CD list (home here), the disc in
    } aCases[] = {
        // 2 + 1 seconds on a disc of 2 seconds.
        {"too long", "cd_blocks=157", "", false, false,
         "\x01"
         "CD Queue to big for CD"},
        // Counted as an unknown length, far beyond the disc.
        {"no duration", "", "UPDATE zq80_recordings SET rec_duration=NULL;", false, false,
         "\x01"
         "CD Queue to big for CD"},
        // The Burn CD page again, the disc out.
        {"sox fails", "", "", true, false, "-------------- Burn CD --------------"},
        {"stopped", "", "", false, true, nullptr},
    };
    cd_write_list(&rList);
    for (const Case& rCase : aCases) {
        board_set_config("cd_blocks=359849");
        board_set_config(rCase.sConfig);
        if (!rCase.sSql.empty())
            raw_sql(kCatalogueDb, rCase.sSql);
        if (rCase.bScramble)
            std::ofstream(kMp3, std::ios::binary) << std::string(5000, '\x5a');
        std::ofstream("/.hostboard/board/cdrom") << "ejects=0\nlock=0\ntray=closed\n";
        ASSERT_EQ(cd_info(), 0) << rCase.pcName;
        if (rCase.bStop)
            keyboard.press_key('S');
        EXPECT_EQ(cd_burn_audio_next(0, 0) < 0, rCase.bScramble || rCase.bStop) << rCase.pcName;
        std::string sShown = lcd_rows();
        for (const std::string& s : names_of(*current_menu))
            sShown += s + "\n";
        if (rCase.pcShown != nullptr) {
            EXPECT_NE(sShown.find(rCase.pcShown), std::string::npos) << rCase.pcName << ":\n" << sShown;
        } else {
            EXPECT_EQ(current_menu, &menudummy) << rCase.pcName;
            EXPECT_EQ(drive_state(), "ejects=0 lock=0 tray=closed") << rCase.pcName;
        }
        EXPECT_EQ(writes(), 0) << rCase.pcName;
        EXPECT_NE(drive_state().find("lock=0"), std::string::npos) << rCase.pcName;
        raw_sql(kCatalogueDb,
                "UPDATE zq80_recordings SET rec_duration=2 WHERE rec_filename LIKE '%.mp3';"
                "UPDATE zq80_recordings SET rec_duration=1 WHERE rec_filename LIKE '%.wav';");
    }
}

// Recordings shown alike (one in the bin, one outside, one with more after
// its time), and names the recorder cannot read as a date, in capitals too:
// each reaches a data and an audio disc whole, under a name of its own.
TEST_F(CdBurnTest, EveryRecordingReachesTheDiscUnderItsOwnName)
{
    const std::pair<const char*, std::string> kEntries[] = {
        {"/recordings/trash/190210105136.wav", "Fri 19 Feb 2010 10:51:36.wav"},
        {"/recordings/190210105136.wav", "Fri 19 Feb 2010 10:51:36 (2).wav"},
        {"/recordings/190210105136-b.wav", "Fri 19 Feb 2010 10:51:36 (3).wav"},
        {"/recordings/take-a.wav", "take-a.wav"},
        {"/recordings/TAKE-B.WAV", "TAKE-B.WAV"},
    };
    mkdir("/recordings/trash", 0755);
    linkedlist rEntries;
    short sLevel = 0;
    std::set<std::string> vsExpected;
    for (const auto& e : kEntries) {
        write_wav(e.first, 2, 44100, std::vector<short>(2 * 4410, sLevel += 500));
        raw_sql(kCatalogueDb,
                std::string("INSERT INTO zq80_recordings (rec_filename, rec_duration, listcd) VALUES ('") + e.first +
                    "', 1, 1);");
        int iId = std::stoi(raw_one(kCatalogueDb, "SELECT max(rec_id) FROM zq80_recordings;"));
        rEntries.add(e.first, nullptr, nullptr, nullptr, e.first, (void*)(intptr_t)iId);
        vsExpected.insert(e.second);
    }
    prGlobalCDList = &rEntries;

    link_queue(rEntries);
    EXPECT_EQ(start_burn_process(1), 0);
    EXPECT_EQ(names_of(menu_cd_misc_top).back(),
              "\x01"
              "burn other CD?");
    std::set<std::string> vsOnDisc;
    for (const auto& rFile : std::filesystem::directory_iterator("/.hostboard/board/disc"))
        if (rFile.path().filename() != "TRANS.TBL")
            vsOnDisc.insert(rFile.path().filename().string());
    EXPECT_EQ(vsOnDisc, vsExpected);
    for (const auto& e : kEntries)
        EXPECT_EQ(slurp("/.hostboard/board/disc/" + e.second), slurp(e.first)) << e.second;

    board_set_config("disc=blank-r");
    ASSERT_EQ(cd_info(), 0);
    EXPECT_EQ(cd_burn_audio_next(0, 0), 0);
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; i++) {
        std::string sTrack = "/.hostboard/board/audio/0" + std::to_string(i + 1) + ".";
        EXPECT_EQ(slurp(sTrack + (i == 4 ? "WAV" : "wav")), slurp(kEntries[i].first)) << i;
    }
}

// A further session holds the earlier sessions' files too: a recording shown
// like one of them gets a name of its own instead of hiding it, and one
// written again keeps its name.
TEST_F(CdBurnTest, FurtherSessionKeepsTheFilesOfTheEarlierOnes)
{
    board_set_config("lcd_history=1");
    linkedlist rFirst;
    rFirst.add(kWav, nullptr, nullptr, nullptr, kWav, nullptr);
    prGlobalCDList = &rFirst;
    link_queue(rFirst);
    ASSERT_EQ(start_burn_process(1), 0);
    ASSERT_EQ(names_of(menu_cd_misc_top).back(),
              "\x01"
              "burn other CD?");

    const char* pcOther = "/recordings/trash/190210105136.wav";
    mkdir("/recordings/trash", 0755);
    write_wav(pcOther, 2, 44100, std::vector<short>(2 * 4410, 3000));
    linkedlist rSecond;
    rSecond.add(pcOther, nullptr, nullptr, nullptr, pcOther, nullptr);
    rSecond.add(kWav, nullptr, nullptr, nullptr, kWav, nullptr);
    prGlobalCDList = &rSecond;
    link_queue(rSecond);
    EXPECT_EQ(start_burn_process(1), 0);
    EXPECT_EQ(names_of(menu_cd_misc_top).back(),
              "\x01"
              "burn other CD?");
    EXPECT_EQ(board_lines("board/disc.sessions").size(), 2u);
    const std::string sDisc = "/.hostboard/board/disc/";
    EXPECT_EQ(slurp(sDisc + "Fri 19 Feb 2010 10:51:36.wav"), slurp(kWav));
    EXPECT_EQ(slurp(sDisc + "Fri 19 Feb 2010 10:51:36 (2).wav"), slurp(pcOther));
    EXPECT_FALSE(std::filesystem::exists(sDisc + "Fri 19 Feb 2010 10:51:36 (3).wav"));

    // Earlier sessions that cannot be read: no names to keep clear of, no
    // burn, and the tray is free again.
    std::ofstream("/.hostboard/board/cdrom") << "tray=closed\n";
    board_set_config("cd_fail=mount");
    link_queue(rSecond);
    EXPECT_EQ(start_burn_process(1), 0);
    EXPECT_TRUE(lcd_frames_show("CANNOT MOUNT CD"));
    EXPECT_NE(last_state().find("lock=0"), std::string::npos) << last_state();
    EXPECT_EQ(board_lines("board/disc.sessions").size(), 2u);
    EXPECT_EQ(slurp(sDisc + "Fri 19 Feb 2010 10:51:36.wav"), slurp(kWav));
}

}  // namespace
