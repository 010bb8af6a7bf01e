#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "burn_options.h"
#include "db_fixture.h"
#include "linkedlist.h"
#include "menu.h"
#include "menu_declarations.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "mmc_int.h"
#include "numpad.h"
#include "write_cd.h"

namespace {

// What a callback saw, and what it asks to keep each time.
struct PipeSpy {
    std::vector<std::string> vsSeen;
    std::vector<int> viKeep;      // cycled; the last value repeats
    int iStopAfter = -1;          // press the stop key after this many calls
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
        return doPipeRead(sCommand.data(), spy_callback, &rSpy, vcBuf.data(), iBufLen);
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

TEST_F(PipeReadTest, StopKeyEndsAnEndlessCommand)
{
    PipeSpy rSpy;
    rSpy.iStopAfter = 3;
    EXPECT_EQ(run("yes progress", rSpy, 40), -2);
    EXPECT_EQ(rSpy.vsSeen.size(), 3u);
    // The tool ended on its next write into the closed pipe.
    EXPECT_TRUE(WIFSIGNALED(iPipeReadStatus) || WEXITSTATUS(iPipeReadStatus) != 0);
    EXPECT_FALSE(keyboard.key_is_pressed());
}

TEST_F(PipeReadTest, NoCommandOrNoRoomIsNotStarted)
{
    char acBuf[1];
    EXPECT_EQ(doPipeRead(nullptr, spy_callback, nullptr, acBuf, 1), -1);
    char acCmd[] = "true";
    EXPECT_EQ(doPipeRead(acCmd, spy_callback, nullptr, acCmd, 1), -1);
}

}  // namespace

namespace {

std::string lcd_rows()
{
    std::string sRows;
    for (const std::string& s : lcd::decode(std::string((const char*)fast_textbuffer, LCD_FRAME_SIZE)))
        sRows += s + "\n";
    return sRows;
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
        const char* pcConfig;   // the disc and any drive fault
        int iFirst;             // right after the disc went in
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
        int iCode;
        unsigned uiType;
        uint32_t uiCapacityMb, uiFreeMb;
    } aCases[] = {
        {"disc=data-open", 101, 1, 702, 409},
        {"disc=blank-rw", 0, 2, 702, 702},
        {"disc=audio", 100 + CD_SESSION_CLOSED, 0, 0, 0},
    };
    for (const Case& rCase : aCases) {
        board_set_config(rCase.pcDisc);
        EXPECT_EQ(cd_info(), rCase.iCode) << rCase.pcDisc;
        EXPECT_EQ(rCDInfo.uiType, rCase.uiType) << rCase.pcDisc;
        EXPECT_EQ(cd_capacity_mb(), rCase.uiCapacityMb) << rCase.pcDisc;
        EXPECT_EQ(cd_free_mb(), rCase.uiFreeMb) << rCase.pcDisc;
        EXPECT_EQ(iCDRom, -1) << "closed for the outside tool";
    }
    EXPECT_EQ(board_lines("journal").back(), "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 -toc > /tmp/toc.txt 2> /dev/null");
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
    char acCaption[] = "\x01" "Blanking";
    keyboard.press_key('S');
    cd_burn_state = CD_STATE_RECORD_BEFORE;
    EXPECT_EQ(cdw_start_clone(cdRecord, &iCode, acCaption, CD_STATE_RECORD_DONE), -1);
    // The stop may come before cdrecord runs: it is killed all the same.
    std::vector<std::string> journal = board_lines("journal");
    EXPECT_NE(std::find(journal.begin(), journal.end(), "killall cdrecord"), journal.end());
    EXPECT_EQ(cd_present(), 101 + CD_SESSION_CLOSED) << "not blanked";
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

tMenuHandler last_handler(linkedlist& rList) { return rList.last != nullptr ? rList.last->handler : nullptr; }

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

TEST_F(CdToolsTest, BlankRunsCdrecordAndEjects)
{
    board_set_config("disc=written-rw");
    board_set_config("clock_rate=100");
    menu_browser.add("01-queued", nullptr);
    EXPECT_EQ(cdw_blank_wrapper(nullptr), 0);
    auto vsJournal = board_lines("journal");
    EXPECT_NE(std::find(vsJournal.begin(), vsJournal.end(),
                        "cdrecord -v dev=ATAPI:/dev/cdroms/cdrom0 blank=fast -gracetime=2 -eject 2>/dev/null"),
              vsJournal.end());
    EXPECT_EQ(last_state(), "/dev/cdroms/cdrom0 state ejects=1 lock=0 tray=open");
    // The disc is out: the page comes back without its disc entries.
    EXPECT_EQ(names_of(menu_options_second), (std::vector<std::string>{"Clear CD-Queue"}));
    set_tray("closed");
    EXPECT_EQ(cd_present() & ~CD_MEDIA_CHANGED, 0) << "blank now";
}

TEST_F(CdToolsTest, QueueLinksAreMadeWithoutAShell)
{
    // The folders are made when missing.
    ASSERT_EQ(system("rm -rf /recordings/tmp"), 0);
    std::string sOdd = "/recordings/120324101500_$(touch x)\"'.mp3";
    linkedlist rList;
    rList.add("01-a", nullptr, nullptr, nullptr, sOdd.c_str(), nullptr);
    rList.add("02-b", nullptr, nullptr, nullptr, "/recordings/sub/dir.wav", nullptr);
    rList.add("03-c", nullptr, nullptr, nullptr, "/elsewhere/x.wav", nullptr);
    EXPECT_EQ(cd_link(rList.start), 0);
    EXPECT_EQ(cd_link(rList.start->next), 0);
    EXPECT_EQ(cd_link(rList.start->next->next), -1);
    // Each link, under the recording's shown name, points at the catalogue's path.
    std::set<std::string> targets;
    for (const auto& rEntry : std::filesystem::directory_iterator(CD_QUEUE_DIR)) {
        ASSERT_TRUE(rEntry.is_symlink()) << rEntry.path();
        EXPECT_EQ(rEntry.path().filename().string().find('/'), std::string::npos);
        targets.insert(std::filesystem::read_symlink(rEntry.path()).string());
    }
    EXPECT_EQ(targets, (std::set<std::string>{sOdd, "/recordings/sub/dir.wav"}));
    EXPECT_EQ(access("x", F_OK), -1);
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
