// Opening the files that other programs put in place.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "shared_file.h"

namespace {

// What another program may leave where the recorder reads a file.
void plant(const std::string& sKind, const std::string& sPath)
{
    if (sKind == "file") {
        std::ofstream(sPath) << "lease\n";
    } else if (sKind == "fifo") {
        ASSERT_EQ(mkfifo(sPath.c_str(), 0666), 0);
    } else if (sKind == "folder") {
        ASSERT_EQ(mkdir(sPath.c_str(), 0777), 0);
    } else if (sKind == "link") {
        std::ofstream(sPath + ".target") << "lease\n";
        ASSERT_EQ(symlink((sPath + ".target").c_str(), sPath.c_str()), 0);
    } else if (sKind == "link to fifo") {
        ASSERT_EQ(mkfifo((sPath + ".target").c_str(), 0666), 0);
        ASSERT_EQ(symlink((sPath + ".target").c_str(), sPath.c_str()), 0);
    }
}

struct SharedCase {
    const char* pcKind;  // what stands at the path; "missing": nothing
    int bNoFollow;
    int iErrno;  // 0: opened
    bool bLogged;
};

void PrintTo(const SharedCase& c, std::ostream* os)
{
    *os << c.pcKind << (c.bNoFollow ? ", no links" : "");
}

class SharedFile : public ::testing::TestWithParam<SharedCase> {};

// Only a regular file is opened, and the open never waits (a FIFO without a
// writer would hold it up for good: the alarm ends the test then).
TEST_P(SharedFile, OnlyARegularFileIsOpenedAndNothingWaits)
{
    const SharedCase& c = GetParam();
    std::string sPath = "/tmp/shared." + std::to_string(getpid());
    plant(c.pcKind, sPath);
    int iFd = -1, iErr = 0;
    alarm(20);
    std::vector<std::string> vLog = logged_by([&] {
        iFd = shared_file_open(sPath.c_str(), c.bNoFollow, 1);
        iErr = errno;
    });
    alarm(0);
    if (c.iErrno == 0) {
        ASSERT_GE(iFd, 0);
        EXPECT_EQ(fcntl(iFd, F_GETFL) & O_NONBLOCK, 0) << "reads block as usual";
        EXPECT_NE(fcntl(iFd, F_GETFD) & FD_CLOEXEC, 0) << "no child inherits it";
        char ac[16] = {};
        EXPECT_EQ(read(iFd, ac, sizeof ac), 6);
        EXPECT_STREQ(ac, "lease\n");
        close(iFd);
    } else {
        EXPECT_EQ(iFd, -1);
        EXPECT_EQ(iErr, c.iErrno);
    }
    std::vector<std::string> vExpected;
    if (c.bLogged)
        vExpected.push_back("err ERR: " + sPath + " is not a regular file");
    EXPECT_EQ(vLog, vExpected);

    // The stdio form for the same, and the silent form logs nothing.
    alarm(20);
    FILE* prFile = shared_file_fopen(sPath.c_str(), c.bNoFollow);
    EXPECT_EQ(prFile != nullptr, c.iErrno == 0);
    if (prFile)
        fclose(prFile);
    vLog = logged_by([&] { iFd = shared_file_open(sPath.c_str(), c.bNoFollow, 0); });
    alarm(0);
    EXPECT_EQ(vLog, std::vector<std::string>());
    if (iFd >= 0)
        close(iFd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedFile,
                         ::testing::Values(SharedCase{"file", 1, 0, false}, SharedCase{"missing", 1, ENOENT, false},
                                           SharedCase{"fifo", 0, EINVAL, true}, SharedCase{"folder", 0, EINVAL, true},
                                           SharedCase{"link", 0, 0, false}, SharedCase{"link", 1, EINVAL, true},
                                           SharedCase{"link to fifo", 0, EINVAL, true}),
                         [](const ::testing::TestParamInfo<SharedCase>& i) {
                             std::string s = i.param.pcKind;
                             for (char& ch : s)
                                 ch = ch == ' ' ? '_' : ch;
                             return s + (i.param.bNoFollow ? "_NoFollow" : "");
                         });

// A shell command's output file: a FIFO or a link there is removed (the
// link's target kept), a regular file stays for the command to overwrite.
TEST(SharedFile, ClearMakesWayForACommandsOutput)
{
    struct {
        const char* pcKind;
        bool bThereAfter;
        int iResult;
        const char* pcLogged;  // after the path
    } aCases[] = {{"file", true, 0, nullptr},
                  {"missing", false, 0, nullptr},
                  {"fifo", false, 0, " was not a regular file, removed"},
                  {"link", false, 0, " was not a regular file, removed"},
                  {"folder", true, -1, " is not a regular file and stays: Is a directory"}};
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcKind);
        std::string sPath = std::string("/tmp/clear.") + c.pcKind;
        plant(c.pcKind, sPath);
        std::vector<std::string> vLog = logged_by([&] { EXPECT_EQ(shared_file_clear(sPath.c_str(), 1), c.iResult); });
        struct stat rSt;
        EXPECT_EQ(lstat(sPath.c_str(), &rSt) == 0, c.bThereAfter);
        std::vector<std::string> vExpected;
        if (c.pcLogged)
            vExpected.push_back("err ERR: " + sPath + c.pcLogged);
        EXPECT_EQ(vLog, vExpected);
    }
    std::string sTarget;
    std::getline(std::ifstream("/tmp/clear.link.target"), sTarget);
    EXPECT_EQ(sTarget, "lease");
}

// A file written for other programs: whatever stands there and is no regular
// file makes way (a link's target is kept), and nothing waits for a reader
// of a FIFO (the alarm ends the test otherwise); a folder stays.
TEST(SharedFile, CreateWritesOnlyARegularFileOfItsOwn)
{
    struct {
        const char* pcKind;
        bool bCreated;
        const char* pcLogged;  // after the path
    } aCases[] = {{"file", true, nullptr},
                  {"missing", true, nullptr},
                  {"fifo", true, " was not a regular file, removed"},
                  {"link", true, " was not a regular file, removed"},
                  {"link to fifo", true, " was not a regular file, removed"},
                  {"folder", false, " is not a regular file and stays: Is a directory"}};
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcKind);
        std::string sPath = std::string("/tmp/create.") + c.pcKind;
        plant(c.pcKind, sPath);
        int iFd = -1;
        alarm(20);
        std::vector<std::string> vLog = logged_by([&] { iFd = shared_file_create(sPath.c_str()); });
        alarm(0);
        std::vector<std::string> vExpected;
        if (c.pcLogged)
            vExpected.push_back("err ERR: " + sPath + c.pcLogged);
        EXPECT_EQ(vLog, vExpected);
        struct stat rSt;
        ASSERT_EQ(lstat(sPath.c_str(), &rSt), 0);
        if (!c.bCreated) {
            EXPECT_EQ(iFd, -1);
            EXPECT_TRUE(S_ISDIR(rSt.st_mode));
            continue;
        }
        ASSERT_GE(iFd, 0);
        EXPECT_NE(fcntl(iFd, F_GETFD) & FD_CLOEXEC, 0) << "no child inherits it";
        EXPECT_EQ(write(iFd, "4000", 4), 4);
        close(iFd);
        EXPECT_TRUE(S_ISREG(rSt.st_mode));
        std::string sText;
        std::getline(std::ifstream(sPath), sText);
        EXPECT_EQ(sText, "4000");
    }
    std::string sTarget;
    std::getline(std::ifstream("/tmp/create.link.target"), sTarget);
    EXPECT_EQ(sTarget, "lease");
}

}  // namespace

namespace {

// What an export takes: a regular file that is no link, whose real path
// lies in its folder however the path reaches it.
TEST(ExportFile, OnlyRegularFilesReallyInsideTheirFolder)
{
    mkdir("/recordings", 0755);
    mkdir("/recordings/trash", 0755);
    mkdir("/recordings/mp3", 0755);
    mkdir("/tmp/elsewhere", 0755);
    std::ofstream("/recordings/a.mp3") << "take";
    std::ofstream("/recordings/trash/b.wav") << "take";
    std::ofstream("/tmp/elsewhere/secret.mp3") << "secret";
    ASSERT_EQ(symlink("/tmp/elsewhere/secret.mp3", "/recordings/outside.mp3"), 0);
    ASSERT_EQ(symlink("/recordings/a.mp3", "/recordings/inside.mp3"), 0);
    ASSERT_EQ(symlink("/tmp/elsewhere", "/recordings/linked"), 0);
    ASSERT_EQ(mkfifo("/recordings/fifo.wav", 0644), 0);
    const struct {
        const char* pcPath;
        const char* pcReal;  // null: refused with iErrno
        int iErrno;
    } kCases[] = {
        {"/recordings/a.mp3", "/recordings/a.mp3", 0},
        {"/recordings/trash/b.wav", "/recordings/trash/b.wav", 0},
        {"/recordings/mp3/../a.mp3", "/recordings/a.mp3", 0},
        {"/recordings/outside.mp3", nullptr, EPERM},
        {"/recordings/inside.mp3", nullptr, EPERM},
        {"/recordings/linked/secret.mp3", nullptr, EPERM},
        {"/recordings/mp3/../../tmp/elsewhere/secret.mp3", nullptr, EPERM},
        {"/tmp/elsewhere/secret.mp3", nullptr, EPERM},
        {"/recordings/fifo.wav", nullptr, EINVAL},
        {"/recordings/mp3", nullptr, EINVAL},
        {"/recordings/missing.mp3", nullptr, ENOENT},
    };
    for (const auto& c : kCases) {
        std::string sReal = "left over";
        alarm(20);
        errno = 0;
        int iFd = export_file_open(c.pcPath, "/recordings", sReal);
        int iErr = errno;
        alarm(0);
        if (c.pcReal != nullptr) {
            EXPECT_GE(iFd, 0) << c.pcPath;
            EXPECT_EQ(sReal, c.pcReal) << c.pcPath;
            char ac[8] = "";
            EXPECT_EQ(read(iFd, ac, sizeof ac), 4) << c.pcPath;
            close(iFd);
        } else {
            EXPECT_EQ(iFd, -1) << c.pcPath;
            EXPECT_EQ(iErr, c.iErrno) << c.pcPath;
            EXPECT_EQ(sReal, "") << c.pcPath;
        }
    }
    // The disc's folder is a folder of its own.
    std::string sReal;
    EXPECT_EQ(export_file_open("/recordings/a.mp3", "/mnt/cdrom", sReal), -1);
}

}  // namespace
