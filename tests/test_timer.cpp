#include <gtest/gtest.h>

#include "board_fixture.h"

#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "timer.h"

namespace {

int g_iCalls = 0;
timer *g_prTimer = nullptr;
int g_iRearm = 0;

int h_count(void *) { g_iCalls++; return -1; }     // result must not matter
int h_rearm(void *)
{
    g_iCalls++;
    g_prTimer->reset(g_iRearm);
    return 0;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { g_iCalls = 0; g_prTimer = nullptr; }
};

TEST_F(TimerTest, DeadlineNotInTheFutureFiresExactlyOnce)
{
    for (int iPeriod : {0, -1, -3600}) {
        SCOPED_TRACE(iPeriod);
        g_iCalls = 0;
        timer t(iPeriod, h_count);
        EXPECT_EQ(t.run(), 1);
        EXPECT_EQ(t.run(), 0);
        EXPECT_EQ(t.run(), 0);
        EXPECT_EQ(g_iCalls, 1);
    }
}

TEST_F(TimerTest, FutureDeadlineWaitsAndResetRearms)
{
    timer t(3600, h_count);
    EXPECT_EQ(t.run(), 0);
    EXPECT_FALSE(t.shot);

    t.reset(0);                   // same handler, new deadline
    EXPECT_EQ(t.run(), 1);
    EXPECT_EQ(g_iCalls, 1);

    t.reset(3600);                // a spent timer re-armed for later stays quiet
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(g_iCalls, 1);
}

TEST_F(TimerTest, HandlerMayRearmItsOwnTimer)
{
    timer t(0, h_rearm);
    g_prTimer = &t;
    g_iRearm = 0;
    EXPECT_EQ(t.run(), 1);
    EXPECT_FALSE(t.shot);         // the reset inside the handler is kept
    EXPECT_EQ(t.run(), 1);
    EXPECT_EQ(g_iCalls, 2);
}

// ---- tests on the running clock ----

// A poll now and then may come late on a busy machine.
constexpr int64_t SLACK_MS = 1000;

// Polls the timer until it fires: the ms from llFromMs to that poll, or -1
// when it did not fire within llLimitMs.
int64_t fired_after(timer &t, int64_t llFromMs, int64_t llLimitMs = 6000)
{
    while (mono_ms() - llFromMs < llLimitMs) {
        if (t.run())
            return mono_ms() - llFromMs;
        usleep(2000);
    }
    return -1;
}

// Whole seconds: a deadline of P seconds passes between P-1 and P seconds
// after arming.
TEST_F(TimerTest, FiresInTheDeadlineSecondAndARearmOnePeriodLater)
{
    int64_t llArm = mono_ms();
    timer t(1, h_rearm);
    g_prTimer = &t;
    g_iRearm = 2;
    int64_t llFirst = fired_after(t, llArm);
    EXPECT_GE(llFirst, 0);
    EXPECT_LE(llFirst, 1000 + SLACK_MS);
    int64_t llAgain = mono_ms();
    int64_t llSecond = fired_after(t, llAgain);
    EXPECT_GE(llSecond, 1000);
    EXPECT_LE(llSecond, 2000 + SLACK_MS);
    EXPECT_EQ(g_iCalls, 2);
}

// The wall clock set ahead and back (the date box, a network time update,
// a DHCP lease): the timers neither fire early nor wait for the clock.
TEST_F(TimerTest, WallClockStepsNeitherFireNorDelay)
{
    const int64_t llWall = wall_ms();
    int64_t llArmAhead = mono_ms();
    timer tAhead(2, h_count);
    set_wall_ms(llWall + 86400000LL);
    EXPECT_EQ(tAhead.run(), 0);

    int64_t llArmBack = mono_ms();
    timer tBack(2, h_count);
    set_wall_ms(llWall - 86400000LL);
    for (timer *t : {&tAhead, &tBack}) {
        EXPECT_EQ(t->run(), 0);
        // the main loop rests no longer than the deadline
        EXPECT_GE(t->ms_left(), 0);
        EXPECT_LE(t->ms_left(), 2000);
    }

    for (auto [t, llArm] : {std::pair<timer *, int64_t>{&tAhead, llArmAhead}, {&tBack, llArmBack}}) {
        int64_t llAt = fired_after(*t, llArm);
        EXPECT_GE(llAt, 1000);
        EXPECT_LE(llAt, 2000 + SLACK_MS);
        EXPECT_EQ(t->run(), 0);
    }
    EXPECT_EQ(g_iCalls, 2);
}

} // namespace
