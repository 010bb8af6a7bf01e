// The codec registry: players chosen by the last extension of a file's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "codec.h"

namespace {

// Records which fake ran and with what path and PIN buffer; it is cleared before each case, so an
// empty string means no codec ran.
std::string g_sLastCall;
void* g_pvLastPin = nullptr;

int fake_task(void*)
{
    return 0;
}

// The MPEG fake answers that a PIN is needed. fake_wav instead returns
// codec_task_result(fake_task), a result carrying a task function that codec_task_of unpacks.
long fake_mad(void* pFile, void* pcPin)
{
    g_sLastCall = std::string("mad ") + static_cast<char*>(pFile);
    g_pvLastPin = pcPin;
    return CODEC_ERR_PIN_NEEDED;
}
long fake_wav(void* pFile, void* pcPin)
{
    g_sLastCall = std::string("wav ") + static_cast<char*>(pFile);
    g_pvLastPin = pcPin;
    return codec_task_result(fake_task);
}
int fake_close(void*)
{
    return 0;
}

void touch(const std::string& sPath)
{
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
}

class Codec : public ::testing::Test {
protected:
    // Registered once for the suite in the order mp3, mp2, wav; the registry keeps them as a ring.
    static void SetUpTestSuite()
    {
        zq80_codex.codec_register("mp3", "LIB Mad mpeg decoder", fake_mad, fake_close);
        zq80_codex.codec_register("mp2", "LIB Mad mpeg decoder", fake_mad, fake_close);
        zq80_codex.codec_register("wav", "WAV Player", fake_wav, fake_close);
    }
};

TEST_F(Codec, RingHoldsTheEntriesInOrder)
{
    ASSERT_NE(zq80_codex.start, nullptr);
    EXPECT_EQ(zq80_codex.start->extension, "mp3");
    EXPECT_EQ(zq80_codex.start->next->extension, "mp2");
    EXPECT_EQ(zq80_codex.last->extension, "wav");
    // The ring closes both ways: last's next is start, and start's prev is last.
    EXPECT_EQ(zq80_codex.last->next, zq80_codex.start);
    EXPECT_EQ(zq80_codex.start->prev, zq80_codex.last);
    EXPECT_EQ(zq80_codex.codec_find("mp2"), fake_mad);
    // codec_find leaves current on the entry it found; a miss leaves current on last.
    EXPECT_EQ(zq80_codex.current, zq80_codex.start->next);
    EXPECT_EQ(zq80_codex.codec_find("ogg"), nullptr);
    EXPECT_EQ(zq80_codex.current, zq80_codex.last);
}

TEST_F(Codec, FileIsHandedToTheCodecOfItsLastExtension)
{
    char acPin[5] = "";
    struct Case {
        const char* pcPath;
        bool bMake;
        const char* pcCall;  // empty: no codec called, result 0
    } aCases[] = {
        {"/tmp/a.mp3", true, "mad /tmp/a.mp3"}, {"/tmp/a.mp2", true, "mad /tmp/a.mp2"},
        {"/tmp/a.wav", true, "wav /tmp/a.wav"}, {"/tmp/talk.mp3.wav", true, "wav /tmp/talk.mp3.wav"},
        {"/tmp/A.MP3", true, "mad /tmp/A.MP3"}, {"/tmp/B.WAV", true, "wav /tmp/B.WAV"},
        {"/tmp/c.Mp2", true, "mad /tmp/c.Mp2"}, {"/tmp/noext", true, ""},
        {"/tmp/x.d/noext", false, ""},          {"/tmp/missing.wav", false, ""},
    };
    // The dot in "x.d" belongs to a directory, so "/tmp/x.d/noext" has no extension and no codec
    // runs.
    ASSERT_EQ(mkdir("/tmp/x.d", 0755), 0);
    touch("/tmp/x.d/noext");
    for (const Case& c : aCases) {
        if (c.bMake)
            touch(c.pcPath);
        g_sLastCall.clear();
        g_pvLastPin = nullptr;
        // Upper- and mixed-case extensions pick the same codec, and in "talk.mp3.wav" only the
        // last extension counts. A missing file runs nothing and gives 0.
        long lResult = init_codec_for_file(c.pcPath, acPin);
        EXPECT_EQ(g_sLastCall, c.pcCall) << c.pcPath;
        if (*c.pcCall == 0) {
            EXPECT_EQ(lResult, 0) << c.pcPath;
        } else {
            EXPECT_EQ(g_pvLastPin, acPin) << c.pcPath;  // the PIN buffer, unused by WAV too
            // Only the WAV result carries a task; the MPEG result is the bare PIN code.
            EXPECT_EQ(codec_task_of(lResult), c.pcCall[0] == 'w' ? fake_task : nullptr) << c.pcPath;
            if (c.pcCall[0] == 'm') {
                EXPECT_EQ(lResult, CODEC_ERR_PIN_NEEDED);
            }
        }
    }
}

// A FIFO named like a recording would hold the program up at a blocking open.
TEST_F(Codec, NoRegularFileIsRefusedWithoutWaitingAndNoCodecRuns)
{
    char acPin[5] = "";
    // Neither a FIFO nor a directory is a regular file, and both are refused with
    // CODEC_ERR_BAD_FILE before any codec is called.
    ASSERT_EQ(mkfifo("/tmp/fifo.wav", 0644), 0);
    ASSERT_EQ(mkdir("/tmp/dir.mp3", 0755), 0);
    for (const char* pcPath : {"/tmp/fifo.wav", "/tmp/dir.mp3"}) {
        g_sLastCall.clear();
        EXPECT_EQ(init_codec_for_file(pcPath, acPin), CODEC_ERR_BAD_FILE) << pcPath;
        EXPECT_EQ(g_sLastCall, "") << pcPath;
    }
}

TEST(CodecResult, CodesAreNoTaskFunction)
{
    // Every value from CODEC_ERR_BAD_FILE up to 0 unpacks to no task, while a packed fake_task
    // comes back unchanged, so codes and task results stay apart.
    for (long l = CODEC_ERR_BAD_FILE; l <= 0; l++)
        EXPECT_EQ(codec_task_of(l), nullptr) << l;
    EXPECT_EQ(codec_task_of(codec_task_result(fake_task)), fake_task);
}

}  // namespace
