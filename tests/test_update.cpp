// The update's description file, version order, archive checks, the
// question on the key pipe and the install script's failures, on a board.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "files.h"
#include "held_clock.h"
#include "panel_fixture.h"
#include "wait.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "numpad.h"
#include "update.h"

namespace {

// SHA-256 of "abc".
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Opens the path truncated and in binary mode, so the file holds exactly sText; the temporary
// stream is closed at the end of the statement, before the caller reads the file.
void write_file(const std::string& sPath, const std::string& sText)
{
    std::ofstream(sPath, std::ios::binary) << sText;
}

// Feeds text to update_read_info through a read-only memory stream, so each description case needs
// no file on disk; the const_cast only satisfies fmemopen's signature, as mode "r" never writes to
// the buffer.
int read_info(const std::string& sText, tUpdateInfo* prInfo)
{
    FILE* prFile = fmemopen(const_cast<char*>(sText.data()), sText.size(), "r");
    int iResult = update_read_info(prFile, prInfo);
    fclose(prFile);
    return iResult;
}

// The cases place the installed version at 1.0.15, and they show numeric comparison part by part:
// 1.0.9 is older although "9" sorts after "15" as text, and 01.00.016 counts as 1.0.16 despite the
// leading zeros.
TEST(UpdateVersion, NewerOnlyAboveTheInstalledOne)
{
    struct {
        const char* pcVersion;
        bool bNewer;
    } aCases[] = {
        {"1.0.16", true}, {"1.1.0", true},   {"2.0.0", true},     {"1.0.15", false},
        {"1.0.9", false}, {"0.9.99", false}, {"01.00.016", true},
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcVersion);
        std::string s = c.pcVersion;
        int ai[3];
        // update_version returns the position just past the part it read, so three chained calls
        // walk the whole string.
        char* p = &s[0];
        for (int& i : ai)
            p = update_version(p, &i);
        // After three parts the string must be used up; a fourth part or trailing text would leave
        // p elsewhere.
        EXPECT_EQ(*p, '\0');
        // Only a result of exactly 1 counts as newer; any other value counts as not newer.
        EXPECT_EQ(update_is_newer(ai[0], ai[1], ai[2]) == 1, c.bNewer);
    }
}

// The cases fix the reader's rules. Spaces around '=', blank lines, indented keys and CRLF endings
// are taken. File and SHA256 are optional. A name of 79 characters passes and one of 80 is
// refused. Names with a slash, a leading dot or characters outside the plain set are refused. A
// repeated Version, a version of other than three numeric parts, an overlong part, a digest of the
// wrong length and a 300-character line are each refused.
TEST(UpdateDescription, ReadWithBoundsAndOnlyPlainNames)
{
    // The upper-case digest must read back as kAbcDigest, so the reader stores hex digits in lower
    // case.
    const std::string sUpper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    struct Case {
        std::string sText;
        int iResult;
        std::string sVersion, sFile, sDigest;
    } aCases[] = {
        {"Version = 1.0.16\nFile = zq80.tar.gz\n", 0, "1.0.16", "zq80.tar.gz", ""},
        {"Version=1.0.16\n\n\n  File=a-b_c+1.tgz", 0, "1.0.16", "a-b_c+1.tgz", ""},
        {"Version = 1.0.16\r\nFile = u.tgz\r\n", 0, "1.0.16", "u.tgz", ""},
        {"Version = 1.0.16\n", 0, "1.0.16", "", ""},
        {"Version = 1.0.16\nFile = u.tgz\nSHA256 = " + sUpper + "\n", 0, "1.0.16", "u.tgz", kAbcDigest},
        {"Version = 1.0.16\nFile = " + std::string(79, 'a') + "\n", 0, "1.0.16", std::string(79, 'a'), ""},
        // Refused: no version, a path, a hidden name, bounds, bad forms.
        {"File = u.tgz\n", -1, "", "", ""},
        {"", -1, "", "", ""},
        {"Version = 1.0.16\nFile = ../x\n", -1, "", "", ""},
        {"Version = 1.0.16\nFile = /etc/passwd\n", -1, "", "", ""},
        {"Version = 1.0.16\nFile = .profile\n", -1, "", "", ""},
        {"Version = 1.0.16\nFile = a;reboot\n", -1, "", "", ""},
        {"Version = 1.0.16\nFile = " + std::string(80, 'a') + "\n", -1, "", "", ""},
        {"Version = 1.0." + std::string(29, '1') + "\n", -1, "", "", ""},
        {"Version = 1.0.99999999999\n", -1, "", "", ""},
        {"Version = 1.0\n", -1, "", "", ""},
        {"Version = 1.0.x\n", -1, "", "", ""},
        {"Version = 1.0.16.2\n", -1, "", "", ""},
        {"Version = 1.0.16\nVersion = 9.0.0\n", -1, "", "", ""},
        {"Version = 1.0.16\nSHA256 = abc\n", -1, "", "", ""},
        {"Version = 1.0.16\n" + std::string(300, ' ') + "x\n", -1, "", "", ""},
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.sText);
        tUpdateInfo rInfo;
        // ASSERT stops this test at the first wrong result; on refusal the fields' contents are
        // unspecified and not checked.
        ASSERT_EQ(read_info(c.sText, &rInfo), c.iResult);
        if (c.iResult != 0)
            continue;
        // A key missing from the text reads back as an empty string, as the cases with no File or
        // SHA256 show.
        EXPECT_EQ(rInfo.acVersion, c.sVersion);
        EXPECT_EQ(rInfo.acFile, c.sFile);
        EXPECT_EQ(rInfo.acDigest, c.sDigest);
    }
}

// The results are 0 when the file's digest matches, -1 when it differs and -2 when the file cannot
// be read.
TEST(UpdateDigest, Sha256OfTheFile)
{
    write_file("/tmp/abc", "abc");
    EXPECT_EQ(update_digest_check("/tmp/abc", kAbcDigest.c_str()), 0);
    std::string sOther = kAbcDigest;
    // Turning the leading 'b' into 'c' gives a well-formed digest that cannot match.
    sOther[0] = 'c';
    EXPECT_EQ(update_digest_check("/tmp/abc", sOther.c_str()), -1);
    EXPECT_EQ(update_digest_check("/tmp/none", kAbcDigest.c_str()), -2);
}

// The question: soft key 2 yes, 3 no; other keys wait, a notification that
// arrives meanwhile stays for the dispatcher.
TEST(UpdateQuestion, AnsweredOnTheKeysAndNotificationsKept)
{
    // In these cases '@' answers yes and '$' answers no. The first key of each string is one the
    // question ignores. The second is a notification byte that must outlive the question. Results
    // are 1 for yes, -2 for no or a version not newer, 0 for a description without a file, and -1
    // for a refused description.
    struct Case {
        const char* pcName;
        std::string sIni, sKeys;
        int iResult;
        bool bWritable;
    } aCases[] = {
        {"yes", "Version = 1.0.16\nFile = u.tgz\n", "x\xde@", 1, true},
        {"no", "Version = 2.0.0\nFile = u.tgz\n", "1\xf0$", -2, false},
        {"older", "Version = 1.0.15\nFile = u.tgz\n", "", -2, false},
        {"only a version", "Version = 1.0.16\n", "", 0, false},
        {"path", "Version = 1.0.16\nFile = ../x\n", "", -1, false},
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcName);
        // The journal is cleared so journal_has sees only this case's commands.
        unlink("/.hostboard/journal");
        write_file("/tmp/zq80.ini", c.sIni);
        // The keys are queued before the call, because update_doit reads them on this thread and
        // would otherwise wait.
        for (char k : c.sKeys)
            keyboard.press_key((unsigned char)k);
        char acFile[UPDATE_NAME_BUFFER] = "";
        char acIni[] = "/tmp/zq80.ini";
        // acIni is a writable array because update_doit takes a char pointer.
        EXPECT_EQ(update_doit(acIni, acFile), c.iResult);
        EXPECT_EQ(std::string(acFile), c.iResult == 1 ? "u.tgz" : "");
        // Only an accepted update runs the command that makes the root filesystem writable.
        EXPECT_EQ(journal_has("sh /etc/init.d/S95rootfs_ro stop"), c.bWritable);
        // The notification byte is the second key; it must be the next byte read after the
        // question ends, and the following 0 shows that the other keys were used up. With no keys
        // the queue is simply empty.
        int iKept = c.sKeys.empty() ? 0 : (unsigned char)c.sKeys[1];
        EXPECT_EQ(keyboard.getche(), iKept);
        EXPECT_EQ(keyboard.getche(), 0);
    }
    // This is checked once, after the last case, a refused description, has drawn the LCD.
    EXPECT_NE(lcd_rows().find("NO UPDATE FOUND"), std::string::npos) << lcd_rows();
}

// An empty sArchive means no file is written and a path that does not exist is installed.
struct InstallCase {
    const char* pcName;
    std::string sArchive;
    std::string sBeside;  // NAME.sha256, none when empty
    int iScript;          // the script's status
    bool bRuns;           // the script is run
    bool bKept;           // the archive stays
    std::string sMessage;
};

// Archives that are refused or whose install fails: never a reboot.
TEST(UpdateInstall, RefusedOrFailedArchiveNeverReboots)
{
    // An archive under /recordings/tmp needs the directory; the result is ignored because it may
    // already exist.
    mkdir("/recordings/tmp", 0755);
    const InstallCase aCases[] = {
        {"script fails", "/recordings/zq80.tar.gz", "", 1, true, true, "UPDATE FAILED!"},
        {"beside digest matches, script fails", "/recordings/tmp/u.tgz", kAbcDigest + "  u.tgz\n", 3, true, true,
         "UPDATE FAILED!"},
        {"beside digest differs", "/recordings/zq80.tar.gz", std::string(64, '0') + "\n", 0, false, false,
         "UPDATE FILE DAMAGED!"},
        {"missing", "", "", 0, false, false, "UPDATE FILE NOT FOUND!"},
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcName);
        unlink("/.hostboard/journal");
        std::string sPath = c.sArchive.empty() ? "/recordings/none.tgz" : c.sArchive;
        if (!c.sArchive.empty())
            write_file(sPath, "abc");
        if (!c.sBeside.empty())
            write_file(sPath + ".sha256", c.sBeside);
        // This sets the exit status the board reports for exec_update.sh when it is run.
        board_set_answer("exec_update.sh", c.iScript);
        // Every case here is refused or fails, so the result is at most 0; &sPath[0] supplies the
        // writable char pointer.
        EXPECT_LE(update_install(&sPath[0]), 0);
        EXPECT_EQ(journal_has("/root/main_program/exec_update.sh '" + sPath + "'"), c.bRuns);
        // httpd is stopped exactly when the installer runs, so a refused archive leaves the
        // servers alone.
        EXPECT_EQ(journal_has("killall httpd"), c.bRuns);
        EXPECT_FALSE(journal_has("reboot"));
        // A failed script keeps the archive; a damaged one is deleted together with its beside
        // digest.
        EXPECT_EQ(exists(sPath), c.bKept);
        EXPECT_EQ(exists(sPath + ".sha256"), c.bKept && !c.sBeside.empty());
        EXPECT_NE(lcd_rows().find(c.sMessage), std::string::npos) << lcd_rows();
        // Leftover files are removed so the next case starts clean.
        unlink(sPath.c_str());
        unlink((sPath + ".sha256").c_str());
    }
}

// A failed install, or one that hangs past its time, starts again the
// servers it stopped, and only those.
TEST(UpdateInstall, FailedInstallStartsAgainTheServersItStopped)
{
    mkdir("/recordings/tmp", 0755);
    auto httpd_runs = [] { return system("pgrep -x httpd > /dev/null") == 0; };
    // Moving the init script into /etc/init.d makes httpd a server the install can find, stop and
    // start again.
    ASSERT_EQ(rename("/etc/init.d.disabled/S81httpd", "/etc/init.d/S81httpd"), 0);
    // Replacing this status file with a FIFO with no writer makes reading it block, so the
    // installer never returns and only its time limit ends it.
    const std::string sAnswer = "/.hostboard/board/answers/exec_update.sh.status";
    // The board writes this file once the installer has received its argument, which marks that
    // the install has started.
    const std::string sReached = "/.hostboard/board/update/argument";
    std::string sPath = "/recordings/zq80.tar.gz";
    for (bool bHangs : {false, true}) {
        unlink(sAnswer.c_str());
        if (bHangs)
            ASSERT_EQ(mkfifo(sAnswer.c_str(), 0644), 0);
        else
            board_set_answer("exec_update.sh", 1);
        for (bool bRunning : {true, false}) {
            SCOPED_TRACE(std::string(bHangs ? "hangs, " : "fails, ") + (bRunning ? "running" : "off"));
            ASSERT_EQ(system(bRunning ? "/etc/init.d/S81httpd start" : "/etc/init.d/S81httpd stop"), 0);
            ASSERT_TRUE(wait_until([&] { return httpd_runs() == bRunning; }));
            // The FTP program runs or not, as the process table tells.
            ASSERT_EQ(system(bRunning ? "cp /bin/sleep /tmp/stupid-ftpd.Linux6 && (/tmp/stupid-ftpd.Linux6 300 &)"
                                      : "pkill -x stupid-ftpd.Lin; true"),
                      0);
            ASSERT_TRUE(wait_until([&] { return (system("pgrep -x stupid-ftpd.Lin > /dev/null") == 0) == bRunning; }));
            write_file(sPath, "abc");
            unlink(sReached.c_str());
            unlink("/.hostboard/journal");
            // The hanging installer's five minutes pass once it has started
            // (the held clock stops the waits that count time, so the hand counts naps).
            hold_clock();
            // When the install hangs, this thread naps in 10 ms steps for up to 30 s until the
            // installer has started, then steps the held clock by 301 s, just past five minutes.
            // When the install fails, the thread does nothing.
            std::thread rClockHand([&] {
                for (int i = 0; bHangs && i < 3000 && !exists(sReached); i++)
                    usleep(10000);
                if (bHangs)
                    step_clock(301 * 1000);
            });
            EXPECT_EQ(update_install(&sPath[0]), -1);
            // The thread is joined before the clock is released, so its step lands while the clock
            // is still held.
            rClockHand.join();
            release_clock();
            // The servers start again as jobs of the loop.
            ASSERT_TRUE(run_jobs());
            auto v = case_journal();
            // Server starts are searched only after the stop, so a start from the test's own setup
            // does not count.
            auto itKill = std::find(v.begin(), v.end(), "killall httpd");
            ASSERT_NE(itKill, v.end());
            EXPECT_EQ(std::find(itKill, v.end(), "/etc/init.d/S81httpd start") != v.end(), bRunning);
            EXPECT_EQ(std::find(itKill, v.end(), "/usr/local/stupid-ftpd/stupid-ftpd.Linux6") != v.end(), bRunning);
            // When the servers were running, httpd gets up to 30 s to come back; when they were
            // off, the 1 s wait must time out with httpd still down.
            EXPECT_EQ(wait_until(httpd_runs, std::chrono::seconds(bRunning ? 30 : 1)), bRunning);
            EXPECT_NE(lcd_rows().find("UPDATE FAILED!"), std::string::npos) << lcd_rows();
            EXPECT_FALSE(journal_has("reboot"));
        }
    }
    unlink(sAnswer.c_str());
    unlink(sPath.c_str());
}

// Stopping the servers cannot hold the install: a kill command that hangs
// is ended at its limit and the installer runs.
TEST(UpdateInstall, HangingServerStopsAreEndedAndTheInstallGoesOn)
{
    mkdir("/recordings/tmp", 0755);
    const std::string sKillall = "/sbin/killall";
    // The test refuses to overwrite an existing killall; its own script, which execs a long sleep,
    // makes each kill command hang.
    ASSERT_FALSE(exists(sKillall));
    write_file(sKillall, "#!/bin/sh\nexec sleep 1000\n");
    ASSERT_EQ(chmod(sKillall.c_str(), 0755), 0);
    board_set_answer("exec_update.sh", 1);
    std::string sPath = "/recordings/zq80.tar.gz";
    write_file(sPath, "abc");
    unlink("/.hostboard/journal");
    const std::string sInstall = "/root/main_program/exec_update.sh '" + sPath + "'";
    {
        // Each kill's ten seconds pass, until the installer starts.
        SteppingClock rClock(11 * 1000,
                             [&] { return journal_has("killall stupid-ftpd.Linux6") && !journal_has(sInstall); });
        EXPECT_EQ(update_install(&sPath[0]), -1);
    }
    // The script is removed before the ASSERTs below, so an early return cannot leave it behind
    // for later tests.
    unlink(sKillall.c_str());
    auto v = board_lines("journal");
    auto itKill = std::find(v.begin(), v.end(), "killall httpd");
    ASSERT_NE(itKill, v.end());
    EXPECT_NE(std::find(itKill, v.end(), sInstall), v.end());
    EXPECT_NE(lcd_rows().find("UPDATE FAILED!"), std::string::npos) << lcd_rows();
    // The status answer is removed so later tests do not inherit a failing installer.
    unlink("/.hostboard/board/answers/exec_update.sh.status");
    unlink(sPath.c_str());
}

}  // namespace
