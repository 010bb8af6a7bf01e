#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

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
