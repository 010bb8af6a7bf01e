// The child-task runner's contract: results, the stop key, a worker that
// forgets its done state, and the key bytes read while a job runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "config_fixture.h"
#include "framebuffer.h"
#include "held_clock.h"
#include "lcd_decode.h"
#include "numpad.h"
#include "panel_fixture.h"
#include "zq80_clone.h"

namespace {

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}

std::string row(int iLine)
{
    std::string s = upper(lcd::decode_line(&fast_textbuffer[iLine * LCD_COLUMNS]));
    size_t uiFrom = s.find_first_not_of(' ');
    return uiFrom == std::string::npos ? "" : s.substr(uiFrom);
}

int finishing_worker(void* pvDelayUs)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    usleep(*static_cast<useconds_t*>(pvDelayUs));
    iZQ80CloneRet = 7;
    iZQ80CloneState = CLONE_STATE_DONE;
    return 7;
}

int forgetful_worker(void*)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 5;
    return 5;
}

// Waits for an outside program (the command pvCommand) as the network jobs do.
int program_worker(void* pvCommand)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    int iStatus = system(static_cast<const char*>(pvCommand));
    iZQ80CloneRet = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 0 : -1;
    iZQ80CloneState = CLONE_STATE_DONE;
    return iZQ80CloneRet;
}

class CloneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        while (keyboard.key_is_pressed())
            keyboard.getche();
        iZQ80CloneState = CLONE_STATE_IDLE;
        iZQ80CloneRet = 0;
    }
    std::string pending()
    {
        std::string s;
        while (keyboard.key_is_pressed())
            s += (char)keyboard.getche();
        return s;
    }
};

TEST_F(CloneTest, WorkerResultIsReturned)
{
    useconds_t uiDelay = 0;
    EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay,
                         "\x01"
                         "Caption",
                         CLONE_STATE_DONE, nullptr),
              7);
    EXPECT_EQ(row(0), "CAPTION");
    EXPECT_EQ(iZQ80CloneRet, 7);
}

// Without a caption nothing reads the keypad: the stop key does not stop
// the job and waits in the key pipe for the dispatcher.
TEST_F(CloneTest, WithoutCaptionKeysWaitAndTheJobCannotBeStopped)
{
    press("S");
    useconds_t uiDelay = 1500000;
    EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay, nullptr, CLONE_STATE_DONE, nullptr), 7);
    EXPECT_EQ(pending(), "S");
    EXPECT_EQ(row(0), "");
}

TEST_F(CloneTest, StopKeyKillsTheProgramAndAborts)
{
    press("S");
    auto tStart = std::chrono::steady_clock::now();
    int iResult = zq80_clone(program_worker, (void*)"sleep 60",
                             "\x01"
                             "Sending",
                             CLONE_STATE_DONE, "sleep");
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(30));
    EXPECT_EQ(iResult, CLONE_RESULT_ABORTED);
    EXPECT_EQ(iZQ80CloneRet, CLONE_RESULT_ABORTED);
    EXPECT_EQ(zq80_clone_stopped(), 1);
    EXPECT_TRUE(journal_has("killproc sleep"));
    EXPECT_EQ(row(0), "ABORTING");
    EXPECT_EQ(row(1), "");
}

// A kill command that hangs does not hold the stop: it is ended at its
// limit and the job is ended all the same.
TEST_F(CloneTest, HangingKillCommandDoesNotHoldTheStop)
{
    const std::string sAnswer = "/.hostboard/board/answers/killproc.status";
    unlink(sAnswer.c_str());
    ASSERT_EQ(mkfifo(sAnswer.c_str(), 0644), 0);
    press("S");
    int iResult;
    {
        SteppingClock rClock(11 * 1000, [] { return journal_has("killproc sleep"); });
        iResult = zq80_clone(program_worker, (void*)"sleep 60",
                             "\x01"
                             "Sending",
                             CLONE_STATE_DONE, "sleep");
    }
    unlink(sAnswer.c_str());
    EXPECT_EQ(iResult, CLONE_RESULT_ABORTED);
    EXPECT_EQ(row(0), "ABORTING");
}

// The stop key ends the job also when its program ignores SIGTERM, is not
// the one named, or takes its time to end after its shell has gone: the
// kill is repeated, the job's own processes go too, and the runner comes
// back once the named program has ended.
TEST_F(CloneTest, StopKeyEndsAJobWhoseProgramIgnoresTheKill)
{
    std::ofstream("/tmp/slowend") << "#!/bin/bash\ntrap 'sleep 0.5; exit 0' TERM\nwhile :; do sleep 0.05; done\n";
    chmod("/tmp/slowend", 0755);
    struct {
        const char* pcCommand;
        const char* pcName;
    } aCases[] = {
        {"trap '' TERM; sleep 60; exit 3", "sleep"},  // survives killproc, under a shell
        {"trap '' TERM; exec sleep 60", "sleep"},
        {"sleep 60", "nail"},                 // checkproc finds nothing
        {"/tmp/slowend; exit 3", "slowend"},  // outlives its shell
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcCommand);
        iZQ80CloneState = CLONE_STATE_IDLE;
        iZQ80CloneRet = 0;
        press("S");
        auto tStart = std::chrono::steady_clock::now();
        int iResult = zq80_clone(program_worker, (void*)c.pcCommand,
                                 "\x01"
                                 "Sending",
                                 CLONE_STATE_DONE, c.pcName);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(15));
        EXPECT_EQ(iResult, CLONE_RESULT_ABORTED);
        EXPECT_EQ(row(0), "ABORTING");
        EXPECT_EQ(process_count(c.pcName), 0);
        EXPECT_TRUE(wait_until([] { return process_count("sleep") == 0; }, std::chrono::seconds(5)));
    }
}

std::atomic<bool> g_bRelease{false};

// Busy in its own code, where no kill reaches it.
int stuck_worker(void*)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    while (!g_bRelease)
        usleep(10000);
    iZQ80CloneRet = 4;
    iZQ80CloneState = CLONE_STATE_DONE;
    return 4;
}

// A stopped job that cannot be ended leaves the runner waiting only so long;
// no other job starts while it still runs.
TEST_F(CloneTest, StoppedJobThatDoesNotEndHoldsTheRunnerOnlySoLong)
{
    press("S");
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(zq80_clone(stuck_worker, nullptr,
                         "\x01"
                         "Sending",
                         CLONE_STATE_DONE, nullptr),
              CLONE_RESULT_ABORTED);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(15));
    useconds_t uiDelay = 0;
    EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay, nullptr, CLONE_STATE_DONE, nullptr), CLONE_RESULT_FAILED);
    g_bRelease = true;
    while (iZQ80CloneState != CLONE_STATE_DONE)
        usleep(10000);
    usleep(100000);
    EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay, nullptr, CLONE_STATE_DONE, nullptr), 7);
}

// Finishes while the runner pauses after reading the stop key.
int finishing_after_the_key(void*)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    iZQ80CloneRet = 0;
    // The first dot is drawn as the key is read.
    for (;;) {
        std::vector<std::string> vsRows = lcd::decode(board_state("lcd"));
        if (vsRows.size() > 1 && vsRows[1].find('.') != std::string::npos)
            break;
        usleep(1000);
    }
    usleep(200000);
    iZQ80CloneRet = 6;
    iZQ80CloneState = CLONE_STATE_DONE;
    return 6;
}

TEST_F(CloneTest, JobThatFinishedBeforeTheStopKeepsItsResult)
{
    press("S");
    EXPECT_EQ(zq80_clone(finishing_after_the_key, nullptr,
                         "\x01"
                         "Sending",
                         CLONE_STATE_DONE, "sleep"),
              6);
    EXPECT_EQ(row(0), "ABORTING");
    EXPECT_FALSE(journal_has("killproc sleep"));
}

// A worker that returns without the done state must not leave the runner
// waiting for ever, and its word is no success.
TEST_F(CloneTest, WorkerWithoutDoneStateFails)
{
    EXPECT_EQ(zq80_clone(forgetful_worker, nullptr, nullptr, CLONE_STATE_DONE, nullptr), CLONE_RESULT_FAILED);
    EXPECT_EQ(iZQ80CloneRet, CLONE_RESULT_FAILED);
    EXPECT_EQ(zq80_clone_stopped(), 0);
}

// The dot row consumes ordinary keys; a notification byte read there takes
// effect once the job has ended.
TEST_F(CloneTest, NotificationDuringTheDotRowComesBackAfter)
{
    press(
        "\xDE"
        "x");
    useconds_t uiDelay = 1500000;
    EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay,
                         "\x01"
                         "Caption",
                         CLONE_STATE_DONE, nullptr),
              7);
    EXPECT_EQ(pending(), "\xDE");
}

// The runner's pause ends with the worker: a job that is done at once
// returns before a pause has passed, with a caption or without.
TEST_F(CloneTest, RunnerReturnsAsTheWorkerEnds)
{
    useconds_t uiDelay = 0;
    for (const char* pcCaption : {(const char*)nullptr,
                                  "\x01"
                                  "Caption"}) {
        int64_t llStart = mono_ms();
        EXPECT_EQ(zq80_clone(finishing_worker, &uiDelay, pcCaption, CLONE_STATE_DONE, nullptr), 7);
        EXPECT_LT(mono_ms() - llStart, 1000) << (pcCaption ? "caption" : "none");
    }
}

// The end descriptor of a program started reads its end of file only once
// the program has ended, and the program holds nothing else of the parent's.
TEST(CloneExec, EndDescriptorTellsWhenTheProgramHasEnded)
{
    const char* apcArgv[] = {"sleep", "30", nullptr};
    int iEnd = -1;
    pid_t iPid = clone_exec("/bin/sleep", apcArgv, &iEnd);
    ASSERT_GT(iPid, 0);
    ASSERT_GE(iEnd, 0);
    struct pollfd rEnd = {iEnd, POLLIN, 0};
    EXPECT_EQ(poll(&rEnd, 1, 0), 0);
    kill(iPid, SIGTERM);
    EXPECT_EQ(poll(&rEnd, 1, -1), 1);
    char c;
    EXPECT_EQ(read(iEnd, &c, 1), 0);
    int iStatus = 0;
    EXPECT_EQ(waitpid(iPid, &iStatus, 0), iPid);
    EXPECT_TRUE(WIFSIGNALED(iStatus));
    close(iEnd);
}

const char* const kExitMark = "/tmp/exit-handler-ran";
void mark_exit()
{
    close(open(kExitMark, O_WRONLY | O_CREAT, 0644));
}

// The child's exit status, 0 when it left with 127 and ran no exit handler.
int failed_exec_check()
{
    unlink(kExitMark);
    atexit(mark_exit);
    const char* apcArgv[] = {"cp", nullptr};
    pid_t iPid = clone_exec("/nonexistent/cp", apcArgv);
    int iStatus = 0;
    bool bLeft = iPid > 0 && waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 127;
    return bLeft && access(kExitMark, F_OK) != 0 ? 0 : 1;
}

// A child that cannot start its program leaves at once, without running the
// parent's exit handlers (which would flush its buffers and end its devices twice).
TEST(CloneExec, FailedExecLeavesWithoutExitHandlers)
{
    EXPECT_EXIT(_exit(failed_exec_check()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
