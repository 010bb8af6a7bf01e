// The USB export against the board's stick: which node and type mount, the
// names and bytes on the stick, the space check, a stick that fills, and the
// list copy with its result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "board_fixture.h"
#include "files.h"
#include "filelists.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "linkedlist.h"
#include "write_usb.h"
#include "zq80_clone.h"

namespace {

const std::string kStick = USB_MOUNT_POINT;

std::string upper_rows()
{
    std::string s;
    for (int i = 0; i < LCD_LINES; i++)
        s += lcd::decode_line(&fast_textbuffer[i * LCD_COLUMNS]) + "\n";
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}

std::string file_bytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool stick_mounted()
{
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + kStick + " ") != std::string::npos)
            return true;
    return false;
}

// A recording of random bytes; its path.
std::string place_recording(const std::string& sName, size_t uiSize)
{
    std::mt19937 rGen(uiSize);
    std::string s(uiSize, 0);
    for (char& c : s)
        c = char(rGen());
    std::string sPath = "/recordings/" + sName;
    std::ofstream(sPath, std::ios::binary) << s;
    return sPath;
}

unsigned long free_kib()
{
    struct statvfs st;
    EXPECT_EQ(statvfs(kStick.c_str(), &st), 0);
    return (unsigned long)(st.f_bavail * st.f_frsize / 1024);
}

void stick(const std::string& sKib, const std::string& sFs = "vfat", const std::string& sLayout = "part1",
           const std::string& sHost = "1")
{
    board_set_config("usb=1");
    board_set_config("usb_kib=" + sKib);
    board_set_config("usb_fs=" + sFs);
    board_set_config("usb_layout=" + sLayout);
    board_set_config("usb_host=" + sHost);
}

int write_one(const std::string& sSource)
{
    iZQ80CloneState = CLONE_STATE_IDLE;
    usb_write(const_cast<char*>(sSource.c_str()));
    EXPECT_EQ(iZQ80CloneState, CLONE_STATE_DONE);
    return iZQ80CloneRet;
}

TEST(UsbNames, ColonsAfterTheFirstCharacterBecomeUnderscores)
{
    const std::pair<const char*, const char*> kCases[] = {
        {"Fri 19 Feb 2010 10:51:36.mp3", "Fri 19 Feb 2010 10_51_36.mp3"},
        {":a:b:", ":a_b_"},
        {"", ""},
        {"TRACK01.WAV", "TRACK01.WAV"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(translate_for_fat(c.first), c.second) << c.first;
}

struct MountCase {
    const char* pcFs;
    const char* pcLayout;
    const char* pcHost;
    int iHost;                // what mount_usb_stick finds
    const char* pcLastMount;  // the last mount the stick saw
};

class UsbMount : public ::testing::TestWithParam<MountCase> {};

TEST_P(UsbMount, FirstNodeAndTypeThatWorkAreMounted)
{
    const MountCase& c = GetParam();
    stick("1024", c.pcFs, c.pcLayout, c.pcHost);
    EXPECT_EQ(mount_usb_stick(0), c.iHost);
    EXPECT_EQ(stick_mounted(), c.iHost != 0);
    auto lines = board_lines("devices");
    std::vector<std::string> mounts;
    for (auto& l : lines)
        if (l.find(" mount ") != std::string::npos)
            mounts.push_back(l);
    ASSERT_FALSE(mounts.empty());
    EXPECT_EQ(mounts.back(), c.pcLastMount);
    umount(kStick.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, UsbMount,
    ::testing::Values(MountCase{"vfat", "part1", "1", 1, "/dev/scsi/host1/bus0/target0/lun0/part1 mount vfat"},
                      MountCase{"vfat", "disc", "1", 1, "/dev/scsi/host1/bus0/target0/lun0/disc mount vfat"},
                      MountCase{"msdos", "part1", "1", 1, "/dev/scsi/host1/bus0/target0/lun0/part1 mount msdos"},
                      MountCase{"vfat", "part1", "3", 3, "/dev/scsi/host3/bus0/target0/lun0/part1 mount vfat"},
                      MountCase{"ntfs", "part1", "1", 0, "/dev/scsi/host1/bus0/target0/lun0/disc mount msdos"}),
    [](const ::testing::TestParamInfo<MountCase>& i) {
        return std::string(i.param.pcFs) + "_" + i.param.pcLayout + "_host" + i.param.pcHost;
    });

TEST(UsbMount, NoStickFindsNothing)
{
    EXPECT_EQ(mount_usb_stick(0), 0);
    EXPECT_FALSE(stick_mounted());
}

// What stays on the stick for a recording of the free space and a bit: one
// that fits, one that the space check refuses, and one that passes the check
// (rounded to the nearest KiB) but fills the stick during the copy.
struct SpaceCase {
    const char* pcName;
    long lExtraBytes;  // size = free KiB * 1024 + this
    int iResult;
    const char* pcLeft;  // "copy", "empty" or "none"
    const char* pcShown;
};

class UsbSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(UsbSpace, StickGetsTheWholeRecordingOrNothingThatLooksDone)
{
    const SpaceCase& c = GetParam();
    stick("2048");
    ASSERT_EQ(mount_usb_stick(0), 1);
    std::ofstream(kStick + "/filler", std::ios::binary) << std::string(4096, 'f');
    size_t uiSize = size_t(long(free_kib()) * 1024 + c.lExtraBytes);
    std::string sSource = place_recording("190210105136.mp3", uiSize);
    EXPECT_EQ(write_one(sSource), c.iResult);
    std::string sDest = kStick + "/Fri 19 Feb 2010 10_51_36.mp3";
    std::string sLeft = !exists(sDest)                             ? "none"
                        : file_bytes(sDest).empty()                ? "empty"
                        : file_bytes(sDest) == file_bytes(sSource) ? "copy"
                                                                   : "part";
    EXPECT_EQ(sLeft, c.pcLeft);
    // Nor a partial copy under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kStick), {}), sLeft == "none" ? 1 : 2);
    EXPECT_NE(upper_rows().find(c.pcShown), std::string::npos) << upper_rows();
    umount(kStick.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UsbSpace,
    ::testing::Values(SpaceCase{"Fits", -8192, 0, "copy", "100%"},
                      SpaceCase{"TooBig", 600, USB_COPY_FAILED, "none", "NOT ENOUGH SPACE ON MEMORY STICK."},
                      SpaceCase{"FillsDuringCopy", 511, USB_COPY_FAILED, "none", "COPY TO MEMORY STICK FAILED."}),
    [](const ::testing::TestParamInfo<SpaceCase>& i) { return std::string(i.param.pcName); });

TEST(UsbWrite, MissingSourceOrCdFails)
{
    stick("1024");
    ASSERT_EQ(mount_usb_stick(0), 1);
    EXPECT_EQ(write_one("/recordings/010110000000.wav"), USB_COPY_FAILED);
    EXPECT_NE(upper_rows().find("COPY TO MEMORY STICK FAILED."), std::string::npos) << upper_rows();
    EXPECT_EQ(write_one("/mnt/cdrom/TRACK01.WAV"), USB_CD_FAILED);
    umount(kStick.c_str());
}

// Only recordings reach the stick: a link in the recordings folder, or a
// path that leads out of it, is refused by name and nothing of it is copied.
TEST(UsbWrite, OnlyRecordingsAreCopied)
{
    stick("1024");
    mkdir("/recordings/mp3", 0755);
    mkdir("/tmp/elsewhere", 0755);
    std::ofstream("/tmp/elsewhere/shadow.mp3") << "secret";
    ASSERT_EQ(symlink("/tmp/elsewhere/shadow.mp3", "/recordings/outside.mp3"), 0);
    const std::pair<const char*, const char*> kCases[] = {
        {"/recordings/outside.mp3", "OUTSIDE.MP3"},
        {"/recordings/mp3/../../tmp/elsewhere/shadow.mp3", "MP3_.._.._TMP"},
    };
    for (const auto& c : kCases) {
        ASSERT_EQ(mount_usb_stick(0), 1);
        EXPECT_EQ(write_one(c.first), USB_COPY_FAILED) << c.first;
        EXPECT_NE(upper_rows().find("COPY TO MEMORY STICK FAILED."), std::string::npos) << upper_rows();
        EXPECT_NE(upper_rows().find("OPERATION NOT PERMITTED"), std::string::npos) << upper_rows();
        EXPECT_NE(upper_rows().find(c.second), std::string::npos) << upper_rows();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kStick), {}), 0) << c.first;
        umount(kStick.c_str());
    }
}

// The copies take no pauses of their own: a list of small recordings is on
// the stick, its bar shown full, before one pause of the watch has passed.
TEST(UsbList, CopiesEndWithTheirCopy)
{
    board_set_config("lcd_history=1");
    stick("4096");
    linkedlist rList;
    std::vector<std::string> vsSources;
    for (const char* pcName : {"190210105136.mp3", "200210111213.wav", "210210121314.mp3"}) {
        vsSources.push_back(place_recording(pcName, 50000));
        rList.add("-", nullptr, nullptr, nullptr, vsSources.back().c_str(), nullptr);
    }
    int64_t llStart = mono_ms();
    EXPECT_EQ(usb_write_list(&rList), 0);
    EXPECT_LT(mono_ms() - llStart, 1000);
    const std::string sFrames = board_state("lcd.frames");
    int iFull = 0;
    for (size_t i = 0; i + lcd::kFrameSize <= sFrames.size(); i += lcd::kFrameSize)
        for (const std::string& sRow : lcd::decode(sFrames.substr(i, lcd::kFrameSize)))
            iFull += sRow.find("100%") != std::string::npos;
    EXPECT_GE(iFull, 3);
}

// df's output (asked when the file system itself cannot tell the free
// space) is the board's: long words and lines are read with bounds, and no
// number where the free space stands means no space.
TEST(UsbWrite, DfOutputIsReadWithBounds)
{
    const std::pair<std::string, unsigned long> kCases[] = {
        {std::string(300, 'H') + "\nstick 1024 0 1024 0% /mnt/usbfs\n", 1024},
        {"Filesystem\n" + std::string(500, 'w') + " 1024 0 1024 0% /mnt/usbfs\n", 0},
        {"Filesystem\n", 0},
        {"Filesystem\nstick 1024 0 -1 0% /mnt/usbfs\n", 0},
    };
    for (const auto& c : kCases) {
        FILE* prDf = fmemopen(const_cast<char*>(c.first.data()), c.first.size(), "r");
        ASSERT_NE(prDf, nullptr);
        EXPECT_EQ(usb_df_free_kib(prDf), c.second) << c.first.substr(0, 40);
        fclose(prDf);
    }
}

// The percentage is taken against a hundredth of the size rounded down, which
// overshoots at the end of most copies; the bar stops at full.
TEST(UsbWrite, BarStaysWithinAHundredPercent)
{
    stick("1024");
    ASSERT_EQ(mount_usb_stick(0), 1);
    EXPECT_EQ(write_one(place_recording("190210105136.wav", 1050)), 0);
    std::string sRows = upper_rows();
    EXPECT_NE(sRows.find(")   100%"), std::string::npos) << sRows;
    EXPECT_NE(sRows.find("BUSY COPYING..."), std::string::npos) << sRows;
    umount(kStick.c_str());
}

// A list copy goes on past a file that fails, copies the rest, reports the
// failure and unmounts.
TEST(UsbList, GoesOnPastAFailedFileAndUnmounts)
{
    stick("4096");
    std::string sFirst = place_recording("190210105136.mp3", 200000);
    std::string sThird = place_recording("200210111213.wav", 300000);
    linkedlist rList;
    rList.add("01-", nullptr, nullptr, nullptr, sFirst.c_str(), nullptr);
    rList.add("02-", nullptr, nullptr, nullptr, "/recordings/210210000000.mp3", nullptr);
    rList.add("03-", nullptr, nullptr, nullptr, sThird.c_str(), nullptr);
    EXPECT_EQ(usb_write_list(&rList), USB_COPY_FAILED);
    EXPECT_FALSE(stick_mounted());
    ASSERT_EQ(mount_usb_stick(0), 1);
    EXPECT_EQ(file_bytes(kStick + "/Fri 19 Feb 2010 10_51_36.mp3"), file_bytes(sFirst));
    EXPECT_FALSE(exists(kStick + "/Sun 21 Feb 2010 00_00_00.mp3"));
    EXPECT_EQ(file_bytes(kStick + "/Sat 20 Feb 2010 11_12_13.wav"), file_bytes(sThird));
    umount(kStick.c_str());
}

TEST(UsbList, EveryFileCopiedGivesZeroAndNoStickItsOwnResult)
{
    linkedlist rList;
    std::string sFirst = place_recording("190210105136.mp3", 1000);
    rList.add("01-", nullptr, nullptr, nullptr, sFirst.c_str(), nullptr);
    EXPECT_EQ(usb_write_list(&rList), USB_NO_STICK);
    EXPECT_NE(upper_rows().find("NO VALID MEMORY STICK FOUND"), std::string::npos) << upper_rows();

    stick("1024");
    std::string sSecond = place_recording("200210111213.wav", 5000);
    rList.add("02-", nullptr, nullptr, nullptr, sSecond.c_str(), nullptr);
    EXPECT_EQ(usb_write_list(&rList), 0);
    EXPECT_NE(upper_rows().find("WRITING FAT..."), std::string::npos) << upper_rows();
    EXPECT_FALSE(stick_mounted());
    ASSERT_EQ(mount_usb_stick(0), 1);
    EXPECT_EQ(file_bytes(kStick + "/Fri 19 Feb 2010 10_51_36.mp3"), file_bytes(sFirst));
    EXPECT_EQ(file_bytes(kStick + "/Sat 20 Feb 2010 11_12_13.wav"), file_bytes(sSecond));
    umount(kStick.c_str());
}

// Recordings shown alike (one in the bin, one outside, one with more after
// its time), and names the recorder cannot read as a date, in capitals too:
// each reaches the stick whole, under a name of its own.
TEST(UsbList, EveryRecordingGetsANameOfItsOwn)
{
    stick("4096");
    mkdir("/recordings/trash", 0755);
    const std::pair<std::string, std::string> kEntries[] = {
        {"trash/190210105136.mp3", "Fri 19 Feb 2010 10_51_36.mp3"},
        {"190210105136.mp3", "Fri 19 Feb 2010 10_51_36 (2).mp3"},
        {"190210105136-b.MP3", "Fri 19 Feb 2010 10_51_36 (3).mp3"},
        {"take-a.mp3", "take-a.mp3"},
        {"UPPER.WAV", "UPPER.WAV"},
    };
    linkedlist rList;
    std::vector<std::string> vsSources;
    for (const auto& e : kEntries) {
        vsSources.push_back(place_recording(e.first, 1000 + vsSources.size()));
        rList.add("-", nullptr, nullptr, nullptr, vsSources.back().c_str(), nullptr);
    }
    EXPECT_EQ(usb_write_list(&rList), 0);
    ASSERT_EQ(mount_usb_stick(0), 1);
    for (size_t i = 0; i < vsSources.size(); i++)
        EXPECT_EQ(file_bytes(kStick + "/" + kEntries[i].second), file_bytes(vsSources[i])) << kEntries[i].second;
    umount(kStick.c_str());
}

// What the stick holds already, by hand or from an earlier export, is never
// replaced: a recording shown like a file there takes the next free name,
// unless that file is this very recording.
TEST(UsbList, FilesAlreadyOnTheStickStay)
{
    const std::string kName = "Fri 19 Feb 2010 10_51_36.mp3";
    const std::string kSecond = "Fri 19 Feb 2010 10_51_36 (2).mp3";
    const std::string kThird = "Fri 19 Feb 2010 10_51_36 (3).mp3";
    struct Case {
        const char* pcWhat;
        std::vector<std::pair<std::string, std::string>> vOnStick;  // name, bytes ("=": the recording's)
        std::string sCopy;                                          // where the recording goes, "" for nowhere
    } kCases[] = {
        {"another recording", {{kName, "xa"}}, kSecond},
        {"another, letter case aside", {{"FRI 19 FEB 2010 10_51_36.MP3", "xa"}}, kSecond},
        {"a copy changed since", {{kName, "=changed"}}, kSecond},
        {"this recording", {{kName, "="}}, ""},
        {"this recording further on", {{kName, "xa"}, {kSecond, "="}}, ""},
        {"others under both names", {{kName, "xa"}, {kSecond, "xb"}}, kThird},
    };
    stick("4096");
    std::string sSource = place_recording("190210105136.mp3", 3000);
    linkedlist rList;
    rList.add("01-", nullptr, nullptr, nullptr, sSource.c_str(), nullptr);
    for (const Case& c : kCases) {
        ASSERT_EQ(mount_usb_stick(0), 1);
        ASSERT_EQ(system(("rm -rf " + kStick + "/*").c_str()), 0);
        for (const auto& f : c.vOnStick) {
            std::string sBytes = f.second[0] == '=' ? file_bytes(sSource) + f.second.substr(1) : f.second;
            std::ofstream(kStick + "/" + f.first, std::ios::binary) << sBytes;
        }
        umount(kStick.c_str());

        EXPECT_EQ(usb_write_list(&rList), 0) << c.pcWhat;
        ASSERT_EQ(mount_usb_stick(0), 1);
        for (const auto& f : c.vOnStick) {
            std::string sBytes = f.second[0] == '=' ? file_bytes(sSource) + f.second.substr(1) : f.second;
            EXPECT_EQ(file_bytes(kStick + "/" + f.first), sBytes) << c.pcWhat << ": " << f.first;
        }
        size_t uiFiles = c.vOnStick.size() + (c.sCopy.empty() ? 0 : 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kStick), {}), (long)uiFiles) << c.pcWhat;
        if (!c.sCopy.empty()) {
            EXPECT_EQ(file_bytes(kStick + "/" + c.sCopy), file_bytes(sSource)) << c.pcWhat;
        }
        umount(kStick.c_str());
    }
}

// The stick pulled during a list copy (the board's usb_pull_after): the
// copy that did not arrive is no success, the error says why, the stick is
// gone from its port and its mount takes no more writes.
TEST(UsbList, PulledStickEndsTheCopyWithTheError)
{
    board_set_config("lcd_history=1");
    stick("4096");
    board_set_config("usb_pull_after=2");
    linkedlist rList;
    std::vector<std::string> vsSources;
    for (const char* pcName : {"190210105136.mp3", "200210111213.wav", "210210121314.mp3"}) {
        vsSources.push_back(place_recording(pcName, 100000 + 1000 * vsSources.size()));
        rList.add("-", nullptr, nullptr, nullptr, vsSources.back().c_str(), nullptr);
    }
    EXPECT_EQ(usb_write_list(&rList), USB_COPY_FAILED);
    const std::string sFrames = board_state("lcd.frames");
    std::string sShown;
    for (size_t i = 0; i + lcd::kFrameSize <= sFrames.size(); i += lcd::kFrameSize)
        for (const std::string& sRow : lcd::decode(sFrames.substr(i, lcd::kFrameSize)))
            sShown += sRow + "\n";
    size_t uiFailed = sShown.find("COPY TO MEMORY STICK FAILED.");
    ASSERT_NE(uiFailed, std::string::npos) << sShown;
    // The reason, then the recording that did not arrive.
    size_t uiNext = sShown.find('\n', uiFailed) + 1;
    EXPECT_NE(sShown.substr(uiNext, sShown.find('\n', uiNext) - uiNext).find("NO SUCH DEVICE"), std::string::npos)
        << sShown;
    uiNext = sShown.find('\n', uiNext) + 1;
    EXPECT_NE(sShown.substr(uiNext, sShown.find('\n', uiNext) - uiNext).find("SAT 20 FEB 2010 11_12_13.WAV"),
              std::string::npos)
        << sShown;
    EXPECT_FALSE(stick_mounted());
    const std::string sPort = "/.hostboard/board/usb-port/";
    EXPECT_EQ(file_bytes(sPort + "Fri 19 Feb 2010 10_51_36.mp3"), file_bytes(vsSources[0]));
    // Nothing under the recording's name: what came of its copy is shown as partial.
    EXPECT_FALSE(exists(sPort + "Sat 20 Feb 2010 11_12_13.wav"));
    EXPECT_TRUE(exists(sPort + "Sat 20 Feb 2010 11_12_13.wav.part"));
    EXPECT_FALSE(exists(sPort + "Sun 21 Feb 2010 12_13_14.mp3"));
    EXPECT_EQ(mount_usb_stick(0), 0);

    // Put back, it takes the list again: each recording under its own name.
    board_set_config("usb_pull_after=0");
    board_set_config("usb=1");
    EXPECT_EQ(usb_write_list(&rList), 0);
    const char* apcNames[] = {"Fri 19 Feb 2010 10_51_36.mp3", "Sat 20 Feb 2010 11_12_13.wav",
                              "Sun 21 Feb 2010 12_13_14.mp3"};
    for (size_t i = 0; i < vsSources.size(); i++)
        EXPECT_EQ(file_bytes(sPort + apcNames[i]), file_bytes(vsSources[i])) << apcNames[i];
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sPort), {}), 3);

    // The pull itself, once the stick holds one file more.
    long lFiles = std::distance(std::filesystem::directory_iterator(sPort), {});
    board_set_config("usb_pull_after=" + std::to_string(lFiles + 1));
    board_set_config("usb=1");
    ASSERT_EQ(mount_usb_stick(0), 1);
    std::ofstream(kStick + "/fourth") << "x";
    EXPECT_EQ(open((kStick + "/fifth").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(file_bytes(kStick + "/fourth"), "x");
    EXPECT_EQ(open("/dev/scsi/host1/bus0/target0/lun0/part1", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    umount(kStick.c_str());
}

// A CD file when the disc does not mount (tray open): the failure shown,
// nothing on the stick, and no "Writing FAT...".
TEST(UsbList, CdThatDoesNotMountCopiesNothing)
{
    stick("1024");
    board_set_config("cd=1");
    board_set_config("disc=data-closed");
    std::ofstream("/.hostboard/board/cdrom") << "tray=open\n";
    linkedlist rList;
    rList.add("TRACK01.WAV", nullptr, nullptr, nullptr, "/mnt/cdrom/TRACK01.WAV", nullptr);
    EXPECT_EQ(usb_write_list(&rList), USB_CD_FAILED);
    EXPECT_NE(upper_rows().find("CANNOT MOUNT CD"), std::string::npos) << upper_rows();
    EXPECT_EQ(upper_rows().find("WRITING FAT"), std::string::npos) << upper_rows();
    EXPECT_FALSE(stick_mounted());
    ASSERT_EQ(mount_usb_stick(0), 1);
    EXPECT_FALSE(exists(kStick + "/TRACK01.WAV"));
    umount(kStick.c_str());
}

}  // namespace
