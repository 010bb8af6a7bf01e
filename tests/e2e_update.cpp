// The firmware update by keys, from the board's USB stick, data CD and web
// server: the question, the command lines, what the installer received,
// refused and failing installs, and the reboot.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "audio_check.h"
#include "e2e.h"
#include "files.h"

namespace {

// A gzip'd tar of one file whose text names the source.
std::string make_archive(const std::string& sPath, const std::string& sText)
{
    std::string sDir = sPath + ".d";
    command_output("mkdir -p '" + sDir + "' && echo '" + sText + "' > '" + sDir + "/version.txt' && tar -czf '" +
                   sPath + "' -C '" + sDir + "' version.txt && rm -r '" + sDir + "'");
    return slurp(sPath);
}

std::string sha256(const std::string& sPath)
{
    return command_output("sha256sum '" + sPath + "' | cut -c1-64").substr(0, 64);
}

void description(const std::string& sPath, const std::string& sName, const std::string& sDigest = "")
{
    std::ofstream(sPath) << "Version = 1.0.16\nFile = " << sName << "\n"
                         << (sDigest.empty() ? "" : "SHA256 = " + sDigest + "\n");
}

// The update page, from the home screen.
void update_page(Board& board, bool bCdDrive = true)
{
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    // General Setup, below CD Burn Options, which only a CD drive brings.
    board.keys(bCdDrive ? "@@@@@!" : "@@@@!");
    ASSERT_TRUE(wait_shown(board, "SET LANGUAGE")) << shown(board);
    board.keys("@@@!");
    ASSERT_TRUE(wait_shown(board, "UPDATE FROM WHERE?")) << shown(board);
}

// The update's command lines of the journal from line uiFrom on.
std::vector<std::string> update_commands(Board& board, size_t uiFrom)
{
    std::vector<std::string> v;
    auto vsAll = lines_of(board.read("journal"));
    for (size_t i = uiFrom; i < vsAll.size(); i++)
        for (const char* pcPrefix : {"wget", "sh /etc/init.d/S95rootfs_ro", "killall stupid", "killall httpd",
                                     "/root/main_program/exec_update.sh", "rm ", "reboot"})
            if (vsAll[i].rfind(pcPrefix, 0) == 0)
                v.push_back(vsAll[i]);
    return v;
}

size_t journal_size(Board& board)
{
    return lines_of(board.read("journal")).size();
}

// The journal's line of a download from the board's web server.
std::string wget_line(const std::string& sPath)
{
    return "wget -nv -S --connect-timeout=15 --read-timeout=30 --tries=1 http://127.0.0.1/updates/" + sPath + " -O -";
}

// Source key on the update page, the question answered yes; the board must reboot.
void install_and_reboot(Board& board, const std::string& sSourceKey)
{
    std::remove(board.path("lcd.frames").c_str());
    board.keys(sSourceKey);
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "EXECUTE UPDATE?"); })) << shown(board);
    board.keys("@");
    EXPECT_EQ(board.wait_exit(), 0);
    EXPECT_TRUE(any_frame_shows(board, "REBOOTING SYSTEM...."));
}

// Source key on the update page, the question answered yes, and no reboot:
// the message shows and the page comes back.
void install_refused(Board& board, const std::string& sSourceKey, const std::string& sMessage)
{
    std::remove(board.path("lcd.frames").c_str());
    board.keys(sSourceKey);
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "EXECUTE UPDATE?"); })) << shown(board);
    board.keys("@");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, sMessage); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "UPDATE FROM WHERE?")) << shown(board);
}

const std::vector<std::string> kInstallTail(const std::string& sArchive)
{
    return {"killall stupid-ftpd.Linux6", "killall httpd", "/root/main_program/exec_update.sh '" + sArchive + "'"};
}

TEST(UpdateEndToEnd, FromStickDiscAndWebServerWithQuestionChecksAndReboot)
{
    Board board({"--clock-rate", "10", "--usb", "16384", "--cd", "data-open", "--web-server"});
    board.set_config("lcd_history=1");
    command_output("mkdir -p '" + board.path("usb") + "' '" + board.path("board/disc") + "' '" +
                   board.path("web/updates") + "'");
    const std::string sStick = make_archive(board.path("usb/stick.tar.gz"), "stick");
    description(board.path("usb/zq80.ini"), "stick.tar.gz");
    const std::string sDisc = make_archive(board.path("board/disc/disc.tar.gz"), "disc");
    description(board.path("board/disc/zq80.ini"), "disc.tar.gz", sha256(board.path("board/disc/disc.tar.gz")));
    const std::string sWebPath = board.path("web/updates/web.tar.gz");
    const std::string sWeb = make_archive(sWebPath, "web");
    description(board.path("web/updates/zq80.ini"), "web.tar.gz", std::string(64, 'a'));
    const std::string sDownload = "/recordings/tmp/web.tar.gz";
    board.start();
    update_page(board);

    // Answered no: nothing installed, the root stays as it was.
    size_t uiFrom = journal_size(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "EXECUTE UPDATE?"); })) << shown(board);
    EXPECT_TRUE(any_frame_shows(board, "1.0.16"));
    board.keys("$");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "UPDATE ABORTED"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "UPDATE FROM WHERE?")) << shown(board);
    EXPECT_EQ(update_commands(board, uiFrom), std::vector<std::string>{});
    EXPECT_FALSE(exists(board.path("board/update/received")));

    // The web server's archive has another checksum: refused and the
    // download removed; only the update's own files left /tmp.
    std::ofstream(board_dir(board, "/tmp/") + "other") << "kept";
    uiFrom = journal_size(board);
    install_refused(board, "$", "UPDATE FILE DAMAGED!");
    const std::string sFetchInfo = wget_line("zq80.ini");
    const std::string sFetch = wget_line("web.tar.gz");
    EXPECT_EQ(update_commands(board, uiFrom), (std::vector<std::string>{sFetchInfo, "sh /etc/init.d/S95rootfs_ro stop",
                                                                        sFetch, "sh /etc/init.d/S95rootfs_ro start"}));
    EXPECT_FALSE(exists(board_dir(board, sDownload)));
    EXPECT_EQ(slurp(board_dir(board, "/tmp/") + "other"), "kept");
    EXPECT_TRUE(exists(board_dir(board, "/tmp/keypad_d_comm_pipe")));
    EXPECT_EQ(board.read("board/rootfs"), "ro\n");

    // The checksum matches, the installer fails: the error, the archive
    // kept for another try, the root read-only again.
    description(board.path("web/updates/zq80.ini"), "web.tar.gz", sha256(sWebPath));
    board.set_answer("exec_update.sh", 1);
    uiFrom = journal_size(board);
    install_refused(board, "$", "UPDATE FAILED!");
    std::vector<std::string> vsFailed = {sFetchInfo, "sh /etc/init.d/S95rootfs_ro stop", sFetch};
    for (auto& s : kInstallTail(sDownload))
        vsFailed.push_back(s);
    vsFailed.push_back("sh /etc/init.d/S95rootfs_ro start");
    EXPECT_EQ(update_commands(board, uiFrom), vsFailed);
    EXPECT_EQ(slurp(board_dir(board, sDownload)), sWeb);
    EXPECT_EQ(board.read("board/rootfs"), "ro\n");

    // Installed from the web server: the archive as served, then removed, and the reboot.
    std::remove(board.path("board/answers/exec_update.sh.status").c_str());
    uiFrom = journal_size(board);
    install_and_reboot(board, "$");
    std::vector<std::string> vsWeb = {sFetchInfo, "sh /etc/init.d/S95rootfs_ro stop", sFetch};
    for (auto& s : kInstallTail(sDownload))
        vsWeb.push_back(s);
    vsWeb.push_back("rm '" + sDownload + "'");
    vsWeb.push_back("reboot");
    EXPECT_EQ(update_commands(board, uiFrom), vsWeb);
    EXPECT_EQ(board.read("board/update/received"), sWeb);
    EXPECT_EQ(board.read("board/update/files/version.txt"), "web\n");
    EXPECT_FALSE(exists(board.path("board/fs/recordings/tmp/web.tar.gz")));

    // From the stick and from the disc, each after a boot of its own.
    struct {
        const char* pcKey;
        std::string sArchive, sBytes, sText;
    } aSources[] = {
        {"!", "/mnt/usbfs/stick.tar.gz", sStick, "stick\n"},
        {"@", "/mnt/cdrom/disc.tar.gz", sDisc, "disc\n"},
    };
    for (auto& c : aSources) {
        SCOPED_TRACE(c.sArchive);
        board.start();
        update_page(board);
        uiFrom = journal_size(board);
        install_and_reboot(board, c.pcKey);
        std::vector<std::string> vsExpected = {"sh /etc/init.d/S95rootfs_ro stop"};
        for (auto& s : kInstallTail(c.sArchive))
            vsExpected.push_back(s);
        vsExpected.push_back("reboot");
        EXPECT_EQ(update_commands(board, uiFrom), vsExpected);
        EXPECT_EQ(board.read("board/update/received"), c.sBytes);
        EXPECT_EQ(board.read("board/update/files/version.txt"), c.sText);
    }
    // The stick keeps its archive.
    EXPECT_EQ(slurp(board.path("usb/stick.tar.gz")), sStick);
}

// A description without a checksum: the web update takes NAME.sha256 from
// beside the archive on the server. Without one, or with another, the archive
// is refused before any server is stopped; with its own it is installed.
TEST(UpdateEndToEnd, WebArchiveChecksumFromBesideIt)
{
    Board board({"--clock-rate", "10", "--web-server"});
    board.set_config("lcd_history=1");
    command_output("mkdir -p '" + board.path("web/updates") + "'");
    const std::string sWebPath = board.path("web/updates/web.tar.gz");
    const std::string sWeb = make_archive(sWebPath, "web");
    description(board.path("web/updates/zq80.ini"), "web.tar.gz");
    const std::string sDownload = "/recordings/tmp/web.tar.gz";
    const std::vector<std::string> vsFetches = {wget_line("zq80.ini"), "sh /etc/init.d/S95rootfs_ro stop",
                                                wget_line("web.tar.gz"), wget_line("web.tar.gz.sha256")};
    board.start();
    update_page(board, false);

    for (const std::string& sBeside : {std::string(), std::string(64, '0') + "  web.tar.gz\n"}) {
        SCOPED_TRACE(sBeside.empty() ? "no checksum" : "another checksum");
        if (!sBeside.empty())
            std::ofstream(sWebPath + ".sha256") << sBeside;
        size_t uiFrom = journal_size(board);
        install_refused(board, "$", "UPDATE FILE DAMAGED!");
        std::vector<std::string> vsRefused = vsFetches;
        vsRefused.push_back("sh /etc/init.d/S95rootfs_ro start");
        EXPECT_EQ(update_commands(board, uiFrom), vsRefused);
        EXPECT_FALSE(exists(board_dir(board, sDownload)));
        EXPECT_FALSE(exists(board_dir(board, sDownload + ".sha256")));
        EXPECT_FALSE(exists(board.path("board/update/received")));
    }

    std::ofstream(sWebPath + ".sha256") << sha256(sWebPath) << "  web.tar.gz\n";
    size_t uiFrom = journal_size(board);
    install_and_reboot(board, "$");
    std::vector<std::string> vsInstalled = vsFetches;
    for (auto& s : kInstallTail(sDownload))
        vsInstalled.push_back(s);
    vsInstalled.push_back("rm '" + sDownload + "'");
    vsInstalled.push_back("reboot");
    EXPECT_EQ(update_commands(board, uiFrom), vsInstalled);
    EXPECT_EQ(board.read("board/update/received"), sWeb);
}

// A web server that stops sending, one that announces or streams more than
// the recordings disk can take, one without the archive: the download ends
// (by the stop key, or by itself), its message shows, no byte of it stays on
// the disk and the root is read-only again.
TEST(UpdateEndToEnd, StalledOversizedOrMissingDownloadEndsWithItsMessage)
{
    Board board({"--clock-rate", "10", "--web-server", "--disk", "20480"});
    board.set_config("lcd_history=1");
    command_output("mkdir -p '" + board.path("web/updates") + "'");
    const std::string sWebPath = board.path("web/updates/web.tar.gz");
    make_archive(sWebPath, "web");
    command_output("truncate -s 32M '" + board.path("web/updates/big.tar.gz") + "'");
    board.start();
    update_page(board, false);
    const std::string sDisk = board_dir(board, "/recordings/");
    command_output("mkdir -p '" + sDisk + "tmp'");
    auto free_kib = [&] {
        struct statvfs rFs;
        return statvfs(sDisk.c_str(), &rFs) == 0 ? (long long)rFs.f_bavail * (long long)rFs.f_frsize / 1024 : -1;
    };
    const long long llFree = free_kib();
    ASSERT_GT(llFree, 0x1FFF);

    struct {
        std::string sPath;  // the path that misbehaves (board/webserver.serve)
        const char* pcHow;
        const char* pcName;  // the archive's name in the description
        bool bStop;          // the stop key during the download
        const char* pcMessage;
        const char* pcLog;  // the download's error line holds this; none after a stop
    } aCases[] = {
        {"/updates/zq80.ini", "stall 9", "web.tar.gz", true, "UPDATE ABORTED", nullptr},
        {"/updates/web.tar.gz", "stall 50", "web.tar.gz", true, "UPDATE ABORTED", nullptr},
        {"/updates/web.tar.gz", "length 68719476736", "web.tar.gz", false, "NOT POSSIBLE, DISK FULL", " refused: "},
        // Announced larger than the disk, then silent: refused on the announcement.
        {"/updates/big.tar.gz", "stall 10", "big.tar.gz", false, "NOT POSSIBLE, DISK FULL", " refused: "},
        {"/updates/web.tar.gz", "stream", "web.tar.gz", false, "NOT POSSIBLE, DISK FULL", " refused: "},
        {"", "", "gone.tar.gz", false, "DOWNLOAD FAILED", ": wget status 8: "},
        // Left to wget's read time-out, which it reports with no words.
        {"/updates/web.tar.gz", "stall 50", "web.tar.gz", false, "DOWNLOAD FAILED", ": wget status 4: "},
    };
    auto download_errors = [&] {
        std::vector<std::string> v;
        for (auto& l : lines_of(board.read("syslog")))
            if (l.find("ERR: download of ") != std::string::npos)
                v.push_back(l);
        return v;
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.sPath + " " + c.pcHow + " " + c.pcName);
        std::ofstream(board.path("board/webserver.serve")) << c.sPath << " " << c.pcHow << "\n";
        description(board.path("web/updates/zq80.ini"), c.pcName, sha256(sWebPath));
        const bool bInfoStalls = c.sPath == "/updates/zq80.ini";
        const std::string sDownload = sDisk + "tmp/" + c.pcName;
        auto asked = [&] { return count_lines(board.read("board/webserver.log"), "GET " + c.sPath + " "); };
        const size_t uiAsked = asked();
        const size_t uiErrors = download_errors().size();
        std::remove(board.path("lcd.frames").c_str());
        board.keys("$");
        if (!bInfoStalls) {
            ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "EXECUTE UPDATE?"); })) << shown(board);
            board.keys("@");
        }
        if (c.bStop) {
            // Stalled mid-download: the server has begun to answer.
            ASSERT_TRUE(wait_until([&] { return asked() > uiAsked; }));
            ASSERT_TRUE(wait_shown(board, bInfoStalls ? "DO WEB UPDATE" : "DOWNLOADING UPDATE")) << shown(board);
            board.keys("S");
        }
        ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, c.pcMessage); })) << shown(board);
        ASSERT_TRUE(wait_shown(board, "UPDATE FROM WHERE?")) << shown(board);
        EXPECT_EQ(c.bStop, any_frame_shows(board, "ABORTING"));
        EXPECT_FALSE(any_frame_shows(board, "INSTALLING UPDATE"));
        EXPECT_FALSE(exists(sDownload));
        EXPECT_NEAR(double(free_kib()), double(llFree), 64.0);
        auto vsErrors = download_errors();
        vsErrors.erase(vsErrors.begin(), vsErrors.begin() + std::min(uiErrors, vsErrors.size()));
        if (c.pcLog == nullptr) {
            EXPECT_EQ(vsErrors, std::vector<std::string>{});
        } else {
            ASSERT_EQ(vsErrors.size(), 1u) << board.read("syslog");
            EXPECT_NE(vsErrors[0].find(c.pcLog), std::string::npos) << vsErrors[0];
            // A reason after the status, whatever wget said last.
            EXPECT_NE(vsErrors[0].back(), ' ') << vsErrors[0];
        }
        if (!bInfoStalls) {
            EXPECT_EQ(board.read("board/rootfs"), "ro\n");
        }
    }
    EXPECT_FALSE(exists(board.path("board/update/received")));
}

// An installer that hangs (its answer a FIFO nobody writes) is ended after
// its five minutes: "Update failed!", the web server it stopped starts
// again, and no reboot.
TEST(UpdateEndToEnd, HangingInstallerIsEndedAndTheServersComeBack)
{
    Board board({"--clock-rate", "100", "--usb", "16384"});
    board.set_config("lcd_history=1");
    command_output("mkdir -p '" + board.path("usb") + "' '" + board.path("board/answers") + "'");
    make_archive(board.path("usb/stick.tar.gz"), "stick");
    description(board.path("usb/zq80.ini"), "stick.tar.gz");
    ASSERT_EQ(mkfifo(board.path("board/answers/exec_update.sh.status").c_str(), 0644), 0);
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "network", "webserver", "1"));
    ASSERT_TRUE(board.wait_for("journal", "/etc/init.d/S81httpd start"));
    update_page(board, false);

    size_t uiFrom = journal_size(board);
    std::remove(board.path("lcd.frames").c_str());
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "EXECUTE UPDATE?"); })) << shown(board);
    board.keys("@");
    ASSERT_TRUE(board.wait_for("board/update/argument", "/mnt/usbfs/stick.tar.gz"));
    ASSERT_TRUE(wait_until([&] { return any_frame_shows(board, "UPDATE FAILED!"); })) << shown(board);
    ASSERT_TRUE(wait_shown(board, "UPDATE FROM WHERE?")) << shown(board);
    std::vector<std::string> vsExpected = {"sh /etc/init.d/S95rootfs_ro stop"};
    for (auto& s : kInstallTail("/mnt/usbfs/stick.tar.gz"))
        vsExpected.push_back(s);
    vsExpected.push_back("sh /etc/init.d/S95rootfs_ro start");
    EXPECT_EQ(update_commands(board, uiFrom), vsExpected);
    // The servers start again as a job of the loop's: waited for, not expected at once.
    EXPECT_TRUE(wait_until([&] {
        auto vsJournal = lines_of(board.read("journal"));
        auto itKill = std::find(vsJournal.begin() + uiFrom, vsJournal.end(), "killall httpd");
        return itKill != vsJournal.end() &&
               std::find(itKill, vsJournal.end(), "/etc/init.d/S81httpd start") != vsJournal.end();
    }));
}

}  // namespace
