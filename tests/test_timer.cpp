#include <gtest/gtest.h>

#include "board_fixture.h"
#include "held_clock.h"

#include <stdint.h>

#include <tuple>

#include "timer.h"

namespace {

int g_iCalls = 0;
timer *g_prTimer = nullptr;
int g_iRearm = 0;

int h_count(void *)
{
    g_iCalls++;
    return -1;
}  // result must not matter
int h_rearm(void *)
{
    g_iCalls++;
    g_prTimer->reset(g_iRearm);
    return 0;
}

// The clock stands still unless a case steps it.
class TimerTest : public ::testing::Test {
protected:
    HeldClock rClock;
    void SetUp() override
    {
        g_iCalls = 0;
        g_prTimer = nullptr;
    }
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

    t.reset(0);  // same handler, new deadline
    EXPECT_EQ(t.run(), 1);
    EXPECT_EQ(g_iCalls, 1);

    t.reset(3600);  // a spent timer re-armed for later stays quiet
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(g_iCalls, 1);
}

TEST_F(TimerTest, HandlerMayRearmItsOwnTimer)
{
    timer t(0, h_rearm);
    g_prTimer = &t;
    g_iRearm = 0;
    EXPECT_EQ(t.run(), 1);
    EXPECT_FALSE(t.shot);  // the reset inside the handler is kept
    EXPECT_EQ(t.run(), 1);
    EXPECT_EQ(g_iCalls, 2);
}

// ---- tests that step the held clock ----

// Polls the timer once a millisecond of the clock it steps until it fires:
// the ms from llFromMs to that poll, or -1 when it did not fire within
// llLimitMs.
int64_t fired_after(timer &t, int64_t llFromMs, int64_t llLimitMs = 6000)
{
    for (; mono_ms() - llFromMs <= llLimitMs; step_clock(1))
        if (t.run())
            return mono_ms() - llFromMs;
    return -1;
}

// Moves the monotonic clock on to that millisecond of a second.
void step_to_ms_of_second(int iMs)
{
    step_clock((iMs - mono_ms() % 1000 + 1000) % 1000);
}

// Whole seconds: a deadline of P seconds passes between P-1 and P seconds
// after arming, at the change of the second.
TEST_F(TimerTest, FiresInTheDeadlineSecondAndARearmOnePeriodLater)
{
    for (int iArmedAt : {0, 1, 500, 999}) {
        SCOPED_TRACE(iArmedAt);
        g_iCalls = 0;
        step_to_ms_of_second(iArmedAt);
        int64_t llArm = mono_ms();
        timer t(1, h_rearm);
        g_prTimer = &t;
        g_iRearm = 2;
        EXPECT_EQ(fired_after(t, llArm), 1000 - iArmedAt);
        int64_t llAgain = mono_ms();
        EXPECT_EQ(fired_after(t, llAgain), 2000);
        EXPECT_EQ(g_iCalls, 2);
    }
}

// The wall clock set ahead and back (the date box, a network time update,
// a DHCP lease): the timers neither fire early nor wait for the clock.
TEST_F(TimerTest, WallClockStepsNeitherFireNorDelay)
{
    // armed 300 ms into a second: due 1700 ms later
    step_to_ms_of_second(300);
    const int64_t llWall = wall_ms();
    int64_t llArmAhead = mono_ms();
    timer tAhead(2, h_count);
    set_wall_ms(llWall + 86400000LL);
    EXPECT_EQ(tAhead.run(), 0);

    step_clock(100);
    int64_t llArmBack = mono_ms();
    timer tBack(2, h_count);
    set_wall_ms(llWall - 86400000LL);
    for (timer *t : {&tAhead, &tBack}) {
        EXPECT_EQ(t->run(), 0);
        // the main loop rests no longer than the deadline
        EXPECT_EQ(t->ms_left(), 1600);
    }

    for (auto [t, llArm, llDue] :
         {std::tuple<timer *, int64_t, int64_t>{&tAhead, llArmAhead, 1700}, {&tBack, llArmBack, 1600}}) {
        EXPECT_EQ(fired_after(*t, llArm), llDue);
        EXPECT_EQ(t->run(), 0);
    }
    EXPECT_EQ(g_iCalls, 2);
}

}  // namespace
