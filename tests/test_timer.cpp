#include <gtest/gtest.h>

#include "board_fixture.h"

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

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

// ---- tests that step the board's clock ----

class TimerClock : public TimerTest {
protected:
    // poll with the clock at base + llOffMs
    int run_at(timer &t, int64_t llOffMs)
    {
        set_wall_ms(BASE_MS + llOffMs);
        return t.run();
    }

    static constexpr int64_t BASE_MS = 1900000000000LL;   // a whole second
};

TEST_F(TimerClock, FiresAtTheFirstPollInTheDeadlineSecond)
{
    // whole seconds: armed late in a second, the real delay is just over 9 s
    for (int64_t llArm : {100LL, 900LL}) {
        SCOPED_TRACE(llArm);
        g_iCalls = 0;
        set_wall_ms(BASE_MS + llArm);
        timer t(10, h_count);
        EXPECT_EQ(run_at(t, 9950), 0);
        EXPECT_EQ(run_at(t, 10050), 1);
        EXPECT_EQ(run_at(t, 10500), 0);
        EXPECT_EQ(run_at(t, 30000), 0);
        EXPECT_EQ(g_iCalls, 1);
    }
}

TEST_F(TimerClock, HandlerRearmingItselfFiresOnePeriodLater)
{
    set_wall_ms(BASE_MS + 500);
    timer t(10, h_rearm);
    g_prTimer = &t;
    g_iRearm = 5;
    EXPECT_EQ(run_at(t, 10500), 1);
    EXPECT_EQ(run_at(t, 14900), 0);
    EXPECT_EQ(run_at(t, 15100), 1);
    EXPECT_EQ(g_iCalls, 2);
}

TEST_F(TimerClock, ClockStepsMoveTheFiring)
{
    set_wall_ms(BASE_MS + 500);
    timer tAhead(300, h_count);
    EXPECT_EQ(run_at(tAhead, 3600500), 1);      // forward past the deadline

    set_wall_ms(BASE_MS + 500);
    timer tBack(10, h_count);
    EXPECT_EQ(run_at(tBack, -100000), 0);       // backward: the deadline stays absolute
    EXPECT_EQ(run_at(tBack, 9500), 0);
    EXPECT_EQ(run_at(tBack, 10500), 1);
    EXPECT_EQ(g_iCalls, 2);
}

} // namespace
