/*
 * Tests the ID3 tag checks: id3_check_tag must accept only tags the tag library can parse, and
 * id3_read_tag passes a file's tag to an ID3_Tag only when that check holds. Small helpers
 * assemble v2.2 and v2.3 headers and frames byte by byte, so each case can change a single field
 * of an otherwise sound tag. The first test runs a table of sound and malformed tags through the
 * check. The second writes tags in front of audio into files under /tmp. It then checks the
 * returned audio offset, the comment the library sees, and the syslog lines, including when
 * repeated reads of one file log once and when they log twice.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "audio_check.h"
#include "board_fixture.h"
#include "db_fixture.h"
#include "id3_check.h"
#include "wait.h"

namespace {

// Writes the low `bytes` bytes of v, most significant first: be(300, 4) gives 00 00 01 2C. Higher
// bytes of v are dropped, so a value too large for the field wraps.
std::string be(unsigned long v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; i--)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// A v2.3 frame; size -1 is the body's. Sizes near 4 GiB do not fit a 32-bit long.
std::string frame(const std::string& id, const std::string& body, int status = 0, int format = 0, long long size = -1)
{
    // The header is the four-character id, a four-byte big-endian size, then the status and format
    // flag bytes. An explicit size lets a case declare a length the body does not have.
    return id + be(size < 0 ? body.size() : size_t(size), 4) + char(status) + char(format) + body;
}

// v2.2 frames have a three-character id, a three-byte size and no flag bytes.
std::string frame22(const std::string& id, const std::string& body)
{
    return id + be(body.size(), 3) + body;
}

// A COMM body: text encoding byte 0, the three-byte language, the description ZQZQ ended by a zero
// byte, then the text 128000. The file test looks that text up by the description.
const std::string kComment = std::string("\0XXXZQZQ\0", 9) + "128000";
// A text-frame body: encoding byte 0 followed by the text.
const std::string kTitle = std::string("\0", 1) + "A recording";

// A tag around the frames; size -1 is theirs with the padding.
std::string tag(const std::string& frames, int version = 3, int flags = 0, size_t padding = 0, long long size = -1)
{
    // With 200 bytes of padding and 40 bytes of frames, n is 240.
    size_t n = size < 0 ? frames.size() + padding : size_t(size);
    // Three letters, the major version, revision 0 and the flags byte; with the four size bytes
    // that follow, the header is ten bytes.
    std::string s = "ID3" + std::string(1, char(version)) + '\0' + char(flags);
    // Four 7-bit groups, highest first, so every size byte keeps its top bit clear: n = 300 gives
    // 00 00 02 2C. Sizes of 2^28 or more lose their high bits.
    for (int shift = 21; shift >= 0; shift -= 7)
        s += char((n >> shift) & 0x7F);
    // Padding is zero bytes after the frames, and it is counted in the declared size.
    return s + frames + std::string(padding, '\0');
}

// One row of the check table: the name shown by SCOPED_TRACE, the tag bytes, and whether the check
// must accept them.
struct Case {
    const char* pcName;
    std::string sTag;
    bool bSound;
};

TEST(Id3Check, OnlyTagsTheLibraryCanParseSafelyPass)
{
    // Two frames that pass on their own; most cases wrap them in a header with one field changed.
    const std::string kTwo = frame("TIT2", kTitle) + frame("COMM", kComment);
    std::string bigSize = tag(kTwo);
    // Byte 6 is the first size byte after ID3, version, revision and flags, so its set top bit
    // breaks the 7-bit rule.
    bigSize[6] = char(0x80);  // not a synch-safe size
    // Flag values follow ID3v2.3. Frame status 0xE0 is the two preservation bits and read-only;
    // format 0x80, 0x40 and 0x20 are compression, encryption and grouping; tag flags 0x80 and 0x40
    // are unsynchronisation and extended header. A compressed frame carries a four-byte
    // decompressed size, and an encrypted or grouped one carries one extra byte, so those bodies
    // start with them.
    const Case kCases[] = {
        {"own tag with padding", tag(kTwo, 3, 0, 200), true},
        {"without padding", tag(kTwo), true},
        {"v2.2 frames", tag(frame22("TT2", kTitle) + frame22("COM", kComment), 2), true},
        {"preservation and read-only flags", tag(frame("TIT2", kTitle, 0xE0) + frame("COMM", kComment), 3, 0, 10),
         true},
        {"compressed frame with a bogus size", tag(frame("COMM", be(0x7FFFFFFF, 4) + kComment, 0, 0x80), 3, 0, 100),
         false},
        {"encrypted frame", tag(frame("COMM", std::string(1, '\x01') + kComment, 0, 0x40)), false},
        {"grouped frame", tag(frame("COMM", std::string(1, '\x01') + kComment, 0, 0x20)), false},
        {"unknown format flag", tag(frame("COMM", kComment, 0, 0x01)), false},
        {"unknown status flag", tag(frame("COMM", kComment, 0x10)), false},
        {"frame past the tag", tag(frame("TIT2", kTitle) + frame("COMM", kComment, 0, 0, 5000), 3, 0, 100), false},
        {"frame size near 4 GiB", tag(frame("COMM", kComment, 0, 0, 0xFFFFFFF0LL), 3, 0, 100), false},
        {"empty frame", tag(frame("TIT2", "") + frame("COMM", kComment)), false},
        {"frame id of other bytes", tag(frame("Tit2", kTitle)), false},
        {"frame header cut by the tag's end", tag(frame("TIT2", kTitle) + "COMM"), false},
        {"unsynchronised", tag(kTwo, 3, 0x80), false},
        {"extended header", tag(kTwo, 3, 0x40), false},
        {"unknown tag flag", tag(kTwo, 3, 0x01), false},
        {"v2.4", tag(kTwo, 4), false},
        {"v2.5", tag(kTwo, 5), false},
        {"size not synch-safe", bigSize, false},
        {"tag longer than the bytes", tag(kTwo, 3, 0, 0, long(kTwo.size() + 50)), false},
        {"no header", kTwo, false},
        {"every frame this program writes",
         tag(frame("TIT2", kTitle) + frame("TPE1", kTitle) + frame("TCON", kTitle) + frame("TYER", kTitle) +
             frame("TDAT", kTitle) + frame("TIME", kTitle) + frame("TLEN", kTitle) +
             frame("ETCO", std::string("\x01\xE0\0\0\0\x01", 6)) + frame("COMM", kComment)),
         true},
        {"frame of another kind", tag(kTwo + frame("TALB", kTitle)), false},
        {"v2.2 frame of another kind", tag(frame22("TT2", kTitle) + frame22("TAL", kTitle), 2), false},
        {"v2.3 people list", hex_bytes("4944330300000000000e49504c530000000400000168656c"), false},
        {"v2.2 compressed data", hex_bytes("4944330200000000000a43444d000004026865aa"), false},
        {"v2.2 people list", hex_bytes("4944330200000000000a49504c0000040168656c"), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcName);
        // Prefilled with a non-null text, so a sound case fails unless the check really writes
        // nullptr.
        const char* pcWhy = "unset";
        // The check returns 0 and sets pcWhy to nullptr for a tag it accepts. Otherwise it returns
        // -1 with a non-null reason, which is streamed into the failure message.
        int iResult = id3_check_tag(reinterpret_cast<const unsigned char*>(c.sTag.data()), c.sTag.size(), &pcWhy);
        EXPECT_EQ(iResult, c.bSound ? 0 : -1);
        EXPECT_EQ(pcWhy == nullptr, c.bSound) << pcWhy;
    }
}

// A file's tag reaches the library only when sound; the size tells where the
// audio begins either way.
TEST(Id3Check, ReadingAFilesTagTreatsAnUnsoundOneAsAbsent)
{
    const std::string kAudio(3000, '\x55');
    // A sound tag with 300 bytes of padding; its full length, header included, is where the audio
    // starts.
    const std::string kSound = tag(frame("TIT2", kTitle) + frame("COMM", kComment), 3, 0, 300);
    // The same crafted compressed frame as in the first test, so the check refuses it and the
    // library never sees it.
    const std::string kCrafted = tag(frame("COMM", be(0x7FFFFFFF, 4) + kComment, 0, 0x80), 3, 0, 100);
    // Frames of other kinds are left out, whatever they hold; the rest is read.
    const std::string kOthers = tag(frame("IPLS", hex_bytes("0168656c")) + frame("COMM", kComment) +
                                        frame("APIC", kTitle, 0, 0x80) + frame("TALB", kTitle),
                                    3, 0, 20);
    // iRead is the expected return of id3_read_tag, 1 when the tag went to the library, and uiSize
    // is the expected audio offset. For past the end, the declared 100000 plus the 10-byte header
    // gives 100010, although the file is far shorter. A file with no header, or too short to hold
    // one, gives 0.
    struct FileCase {
        const char* pcName;
        std::string sFile;
        int iRead;
        size_t uiSize;
    } kCases[] = {
        {"sound", kSound + kAudio, 1, kSound.size()},
        {"crafted", kCrafted + kAudio, 0, kCrafted.size()},
        {"frames of other kinds", kOthers + kAudio, 1, kOthers.size()},
        {"past the end", tag("", 3, 0, 0, 100000) + kAudio, 0, 100010},
        {"no tag", kAudio, 0, 0},
        {"shorter than a header", "ID3", 0, 0},
    };
    // Looks for a board syslog line starting with the error prefix for this path; only the start
    // is matched, so any reason may follow.
    auto logged = [](const std::string& sName) {
        for (auto& line : board_lines("syslog"))
            if (line.find("err ERR: ID3 tag of " + sName + ": ") == 0)
                return true;
        return false;
    };
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(c.pcName);
        // Each case gets its own path, so its log line, which names the path, cannot be mistaken
        // for another case's.
        std::string sName = std::string("/tmp/") + c.pcName;
        std::ofstream(sName, std::ios::binary) << c.sFile;
        int fd = open(sName.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ID3_Tag rTag;
        // Prefilled with a value no case expects, so a path that never writes the size fails.
        size_t uiSize = 12345;
        EXPECT_EQ(id3_read_tag(fd, &rTag, &uiSize, sName.c_str()), c.iRead);
        close(fd);
        EXPECT_EQ(uiSize, c.uiSize);
        // The library finds the comment only when the frames were passed on; an unread tag must
        // leave rTag without it.
        char* pc = ID3_GetComment(&rTag, "ZQZQ");
        EXPECT_EQ(pc ? std::string(pc) : std::string("<none>"), c.iRead ? "128000" : "<none>");
        ID3_FreeString(pc);
        // A tag that is there but cannot be read is logged.
        if (c.iRead == 0 && c.uiSize > 0) {
            // Waited for rather than checked once, since the line need not be on the board when
            // the call returns.
            EXPECT_TRUE(wait_until([&] { return logged(sName); }));
        }
    }
    // The information step, then the player: one line for both; a play on
    // its own, or another file in between, logs again.
    std::ofstream("/tmp/twice", std::ios::binary) << kCrafted + kAudio;
    // A second crafted file, read between reads of /tmp/twice to show that the remembered file
    // changes.
    std::ofstream("/tmp/other", std::ios::binary) << kCrafted + kAudio;
    // The last argument says which reader asks; both files are crafted, so every read must return
    // 0.
    auto read = [](const char* pcName, int iReader) {
        int fd = open(pcName, O_RDONLY);
        ID3_Tag rTag;
        size_t uiSize = 0;
        EXPECT_EQ(id3_read_tag(fd, &rTag, &uiSize, pcName, iReader), 0);
        close(fd);
    };
    // Every line logged so far is in the file once the mark is.
    auto lines = [] {
        // Marks the syslog first so every earlier line is counted. Only /tmp/twice lines are
        // counted, so reads of /tmp/other add nothing.
        syslog_mark();
        return count_prefix(board_lines("syslog"), "err ERR: ID3 tag of /tmp/twice: ");
    };
    // Each sequence lists its reads in order and how many new /tmp/twice lines they must add.
    struct {
        const char* pcCase;
        std::vector<std::pair<const char*, int>> vReads;
        size_t uiLines;
    } kSequences[] = {
        {"page, then its play", {{"/tmp/twice", ID3_READ_INFO}, {"/tmp/twice", ID3_READ_PLAY}}, 1},
        {"a play alone", {{"/tmp/twice", ID3_READ_PLAY}}, 1},
        {"two pages", {{"/tmp/twice", ID3_READ_INFO}, {"/tmp/twice", ID3_READ_INFO}}, 2},
        {"another page between",
         {{"/tmp/twice", ID3_READ_INFO}, {"/tmp/other", ID3_READ_INFO}, {"/tmp/twice", ID3_READ_PLAY}},
         2},
    };
    // Baseline; each sequence is measured as the growth since the previous count.
    size_t uiBefore = lines();
    for (const auto& rSeq : kSequences) {
        SCOPED_TRACE(rSeq.pcCase);
        // Clears what was remembered of earlier reads, so each sequence starts as if no file had
        // been reported.
        id3_forget_told();
        for (const auto& rRead : rSeq.vReads)
            read(rRead.first, rRead.second);
        size_t uiNow = lines();
        EXPECT_EQ(uiNow - uiBefore, rSeq.uiLines);
        uiBefore = uiNow;
    }
    // A play after the page's play reads on its own.
    read("/tmp/twice", ID3_READ_INFO);
    read("/tmp/twice", ID3_READ_PLAY);
    read("/tmp/twice", ID3_READ_PLAY);
    EXPECT_EQ(lines() - uiBefore, 2u);
    // Cases that were read, or had no tag at all, must never have logged. This is checked after
    // all reads, so a late line is also seen.
    for (const FileCase& c : kCases) {
        if (c.iRead || c.uiSize == 0) {
            EXPECT_FALSE(logged(std::string("/tmp/") + c.pcName)) << c.pcName;
        }
    }
}

}  // namespace
