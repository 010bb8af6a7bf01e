/*
 * Tests the scheduler, a ring of task slots linked both ways that cycle() walks one slot per call,
 * calling a slot's handler when its state allows and its interval has passed. The handlers below
 * only record a tag and return a shared value, so each case can read back which slots were called
 * and in what order. Helpers walk the ring through start_slot, last_slot and num_threads to check
 * that it stays closed after create and stop. Clock cases move a held wall clock to exact
 * milliseconds and check the interval, wrap, clock-step and rest_ms rules.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "held_clock.h"

#include <stdint.h>

#include <utility>
#include <vector>

#include "activity.h"
#include "numpad.h"
#include "scheduler.h"

namespace {

// Lets handlers reach the scheduler under test; SetUp points it at the fixture's scheduler, and
// cases that build their own scheduler must repoint it before any handler that uses it runs.
scheduler *g_prSched = nullptr;
std::vector<int> g_viCalls;  // tag of every handler call, in order
// Reset to 0 in SetUp; a case sets -1 to ask the scheduler to end the calling task.
int g_iRet = 0;              // what the handlers return

// h1, h2 and h3 differ only in the tag they record, so g_viCalls gives both the count and the
// order of calls.
int h1(void *)
{
    g_viCalls.push_back(1);
    return g_iRet;
}
int h2(void *)
{
    g_viCalls.push_back(2);
    return g_iRet;
}
int h3(void *)
{
    g_viCalls.push_back(3);
    return g_iRet;
}

int calls_of(int iTag)
{
    int iCount = 0;
    for (int i : g_viCalls)
        iCount += (i == iTag);
    return iCount;
}

// Walks exactly num_threads slots along next, so an empty scheduler returns nullptr without
// touching start_slot; a tid that is not in the ring also gives nullptr.
slot_t *slot_of(scheduler &s, int iTid)
{
    slot_t *prSlot = s.start_slot;
    for (int i = 0; i < s.num_threads; i++, prSlot = prSlot->next)
        if (prSlot->tid == iTid)
            return prSlot;
    return nullptr;
}

// Tids in ring order from start_slot, checking that the ring is closed both ways.
std::vector<int> ring_tids(scheduler &s)
{
    std::vector<int> viTids;
    // An empty ring must have all three fields cleared together, or later creates would link into
    // stale slots.
    if (s.start_slot == nullptr) {
        EXPECT_EQ(s.last_slot, nullptr);
        EXPECT_EQ(s.current, nullptr);
        EXPECT_EQ(s.num_threads, 0);
        return viTids;
    }
    EXPECT_EQ(s.start_slot->prev, s.last_slot);
    EXPECT_EQ(s.last_slot->next, s.start_slot);
    slot_t *prSlot = s.start_slot;
    // Each step also checks the back link, so a stop that repairs next but not prev fails here.
    for (int i = 0; i < s.num_threads; i++) {
        EXPECT_EQ(prSlot->next->prev, prSlot);
        viTids.push_back(prSlot->tid);
        prSlot = prSlot->next;
    }
    EXPECT_EQ(prSlot, s.start_slot) << "ring does not close after num_threads slots";
    return viTids;
}

// Reads every pending key, so a key left by an earlier case cannot wake a task waiting for a
// keypress.
void drain_keys()
{
    while (keyboard.key_is_pressed())
        keyboard.getche();
}

// Lets a millisecond pass so that interval-0 tasks are due.
void next_ms()
{
    step_clock(1);
}

// The clock stands still unless a case moves it.
class SchedulerTest : public ::testing::Test {
protected:
    HeldClock rClock;
    scheduler s;
    // playmode is a global; its value at construction is put back in TearDown, because cases
    // change it.
    int iSavedPlaymode = playmode;

    void SetUp() override
    {
        g_prSched = &s;
        g_viCalls.clear();
        g_iRet = 0;
        // With no audio running, a handler's -1 ends its task, which most cases rely on.
        playmode = PLAYMODE_IDLE;
    }
    void TearDown() override
    {
        playmode = iSavedPlaymode;
        g_prSched = nullptr;
    }
};

// An empty scheduler answers -1 to every query; ids that were never made give -1 from each
// operation and 0 from tidexist, and a new slot starts RUNNING.
TEST_F(SchedulerTest, EmptyRingAndUnknownIds)
{
    EXPECT_EQ(s.cycle(), -1);
    EXPECT_EQ(s.current_tid(), -1);
    EXPECT_EQ(s.current_state(), -1);
    EXPECT_EQ(s.tidof(h1), -1);

    int iTid = s.create(h1, 0);
    EXPECT_EQ(s.stop(99), -1);
    EXPECT_EQ(s.suspend(99), -1);
    EXPECT_EQ(s.wakeup(99), -1);
    EXPECT_EQ(s.suspend_until_keypress(99), -1);
    EXPECT_EQ(s.set_instant(99), -1);
    EXPECT_EQ(s.tidexist(99), 0);
    EXPECT_EQ(s.tidof(h2), -1);
    EXPECT_EQ(ring_tids(s), std::vector<int>{iTid});
    EXPECT_EQ(s.current_state(), RUNNING);
}

// A due slot with no handler makes cycle fail with -1 instead of being passed over.
TEST_F(SchedulerTest, SlotWithoutHandlerStopsTheCycle)
{
    s.create(nullptr, 0);
    next_ms();
    EXPECT_EQ(s.cycle(), -1);
}

TEST_F(SchedulerTest, IdsStartAtOneAndAreNeverReused)
{
    EXPECT_EQ(s.create(h1, 0), 1);
    EXPECT_EQ(s.current_tid(), 1);
    EXPECT_EQ(s.create(h2), 2);
    EXPECT_EQ(s.current_tid(), 2);  // position on the new slot
    ASSERT_EQ(s.stop(2), 0);
    ASSERT_EQ(s.stop(1), 0);
    EXPECT_EQ(s.create(h1, 0), 3);
    EXPECT_EQ(s.tidexist(1), 0);
    EXPECT_EQ(s.tidexist(3), 1);
}

// create appends after last_slot whatever the position: with 2 stopped, the position is on 1, yet
// the new slot 4 lands after 3, giving 1, 3, 4.
TEST_F(SchedulerTest, StopKeepsTheRingClosed)
{
    struct Case {
        int iStop;
        std::vector<int> viAfter;
        int iPosAfter;
    };
    const Case arCases[] = {
        {1, {2, 3, 4}, 3},  // first slot: its successor becomes first
        {2, {1, 3, 4}, 1},
        {3, {1, 2, 4}, 2},  // last slot: its predecessor becomes last
    };
    for (const Case &c : arCases) {
        SCOPED_TRACE(c.iStop);
        scheduler t;
        t.create(h1, 0);
        t.create(h2, 0);
        t.create(h3, 0);
        ASSERT_EQ(t.stop(c.iStop), 0);
        EXPECT_EQ(t.current_tid(), c.iPosAfter);  // predecessor of the removed slot
        EXPECT_EQ(t.create(h1, 0), 4);
        EXPECT_EQ(ring_tids(t), c.viAfter);
        EXPECT_EQ(t.num_threads, 3);
    }
}

// Ids keep counting after the ring empties, and the emptied ring takes new slots normally.
TEST_F(SchedulerTest, StoppingTheOnlyTaskEmptiesTheRing)
{
    int iTid = s.create(h1, 0);
    ASSERT_EQ(s.stop(iTid), 0);
    EXPECT_TRUE(ring_tids(s).empty());
    EXPECT_EQ(s.cycle(), -1);
    EXPECT_EQ(s.current_tid(), -1);

    EXPECT_EQ(s.create(h2, 0), iTid + 1);
    next_ms();
    EXPECT_EQ(s.cycle(), 0);
    EXPECT_EQ(g_viCalls, std::vector<int>{2});
}

// cycle calls the slot at the position before moving on, so the first call goes to 3; the fourth
// call needs next_ms because 3 was already called in the first millisecond.
TEST_F(SchedulerTest, VisitsOneSlotPerCycleInRingOrder)
{
    s.create(h1, 0);
    s.create(h2, 0);
    s.create(h3, 0);
    next_ms();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(s.cycle(), 0);
    // creation left the position on the last slot
    EXPECT_EQ(g_viCalls, (std::vector<int>{3, 1, 2}));
    next_ms();
    ASSERT_EQ(s.cycle(), 0);
    EXPECT_EQ(g_viCalls, (std::vector<int>{3, 1, 2, 3}));
}

// SLEEP and CONTINUED slots are visited without a call; the cycle still returns 0.
TEST_F(SchedulerTest, OnlyRunningAndInstantSlotsAreCalled)
{
    const std::pair<state_n, bool> arCases[] = {
        {SLEEP, false},
        {CONTINUED, false},
        {RUNNING, true},
        {INSTANT, true},
    };
    for (const auto &c : arCases) {
        SCOPED_TRACE(c.first);
        scheduler t;
        int iTid = t.create(h1, 0);
        slot_of(t, iTid)->state = c.first;
        g_viCalls.clear();
        next_ms();
        EXPECT_EQ(t.cycle(), 0);
        EXPECT_EQ(calls_of(1), c.second ? 1 : 0);
    }
}

TEST_F(SchedulerTest, StateOperations)
{
    int iTid = s.create(h1, 0);
    EXPECT_EQ(s.suspend(iTid), 0);
    EXPECT_EQ(s.current_state(), SLEEP);
    EXPECT_EQ(s.suspend_until_keypress(iTid), 0);
    EXPECT_EQ(s.current_state(), SUSPEND_UNTIL_KEYPRESS);
    EXPECT_EQ(s.wakeup(iTid), 0);
    EXPECT_EQ(s.current_state(), RUNNING);
}

// The three state changes report success yet leave INSTANT in place; only stop reports refusal.
TEST_F(SchedulerTest, InstantTaskCannotBeChangedOrStopped)
{
    int iTid = s.create(h1, 0);
    ASSERT_EQ(s.set_instant(iTid), 0);
    EXPECT_EQ(s.suspend(iTid), 0);
    EXPECT_EQ(s.wakeup(iTid), 0);
    EXPECT_EQ(s.suspend_until_keypress(iTid), 0);
    EXPECT_EQ(s.current_state(), INSTANT);
    EXPECT_EQ(s.stop(iTid), -1);
    EXPECT_EQ(s.tidexist(iTid), 1);

    // an INSTANT handler returning -1 is not removed either
    g_iRet = -1;
    next_ms();
    s.cycle();
    EXPECT_EQ(s.tidexist(iTid), 1);
}

// h2 has a 60 s interval, so it is never due and only shares the ring; the position is on h1, the
// last slot created.
TEST_F(SchedulerTest, MinusOneEndsTheTaskOnlyWhenNoAudioRuns)
{
    const std::pair<int, bool> arCases[] = {
        {PLAYMODE_PLAYING, false},   {PLAYMODE_PLAY_PAUSED, true}, {PLAYMODE_RECORDING, false},
        {PLAYMODE_REC_PAUSED, true}, {PLAYMODE_IDLE, true},
    };
    for (const auto &c : arCases) {
        SCOPED_TRACE(c.first);
        scheduler t;
        int iKeep = t.create(h2, 60000);
        int iTid = t.create(h1, 0);
        playmode = c.first;
        g_iRet = -1;
        g_viCalls.clear();
        next_ms();
        t.cycle();
        EXPECT_EQ(t.tidexist(iTid), c.second ? 0 : 1);
        // stop is refused too while playing or recording, so iKeep is still there in those cases.
        EXPECT_EQ(t.stop(iKeep), c.second ? 0 : -1);
        if (c.second)
            continue;

        // refused: last_call is kept, so it is asked again at its next visit
        EXPECT_EQ(t.num_threads, 2);
        // Trace of a refused case: this visit goes to h2, which is not due, and the next calls h1
        // again because its last call time was not moved; once IDLE, two more cycles reach h1,
        // whose -1 now removes it.
        t.cycle();  // visits the other task
        t.cycle();
        EXPECT_EQ(calls_of(1), 2);
        playmode = PLAYMODE_IDLE;
        t.cycle();
        t.cycle();
        EXPECT_EQ(calls_of(1), 3);
        EXPECT_EQ(t.tidexist(iTid), 0);
        EXPECT_EQ(ring_tids(t), std::vector<int>{iKeep});
    }
}

int g_iSelfTid = -1;
// Stops its own slot from inside the call; the case checks the ring is still sound afterwards,
// whether the return is 0 or a further -1.
int h_stop_self(void *)
{
    g_viCalls.push_back(9);
    g_prSched->stop(g_iSelfTid);
    return g_iRet;
}

TEST_F(SchedulerTest, HandlerStoppingItsOwnTask)
{
    for (int iRet : {0, -1}) {
        SCOPED_TRACE(iRet);
        scheduler t;
        g_prSched = &t;
        g_iRet = iRet;
        t.create(h1, 0);
        t.create(h2, 0);
        // Slots 1, 2, 3 with the position on 3, so the first cycle calls this handler.
        g_iSelfTid = t.create(h_stop_self, 0);
        next_ms();
        t.cycle();
        EXPECT_EQ(ring_tids(t), (std::vector<int>{1, 2}));
        EXPECT_EQ(t.current_tid(), 1);  // the removed slot's successor is next
    }
}

int g_iCreatedTid = -1;
// Creates a slot during the call, which moves the position onto the new slot before the handler
// returns.
int h_create(void *)
{
    g_iCreatedTid = g_prSched->create(h2, 0);
    return g_iRet;
}

TEST_F(SchedulerTest, HandlerCreatingATask)
{
    for (int iRet : {0, -1}) {
        SCOPED_TRACE(iRet);
        scheduler t;
        g_prSched = &t;
        g_iRet = iRet;
        g_iCreatedTid = -1;
        t.create(h1, 0);
        int iTid = t.create(h_create, 0);
        next_ms();
        t.cycle();
        ASSERT_NE(g_iCreatedTid, -1);
        // -1 ends the task that was called, not the new slot at the position
        EXPECT_EQ(t.tidexist(iTid), iRet == 0 ? 1 : 0);
        EXPECT_EQ(t.tidexist(g_iCreatedTid), 1);
        if (iRet == 0) {
            EXPECT_EQ(t.current_tid(), 1);  // the first slot is visited next
        }
    }
}

std::vector<int> g_viRunning;
int g_iDepth = 0;
// On the first call it runs two cycles nested inside its own call; g_iDepth keeps the nested call
// from nesting again.
int h_outer(void *)
{
    g_viRunning.push_back(g_prSched->running_tid());
    if (g_iDepth++ == 0) {
        g_prSched->cycle();  // visits this task again
        g_prSched->cycle();  // then the other one
        g_viRunning.push_back(g_prSched->running_tid());
    }
    g_iDepth--;
    return 0;
}
int h_inner(void *)
{
    g_viRunning.push_back(g_prSched->running_tid());
    return 0;
}

// Expected trace: the outer call records its tid; the first nested cycle calls it again at depth
// 1; the second calls h_inner; back in the outer call, running_tid is again outer's, and -1 once
// no handler runs.
TEST_F(SchedulerTest, RunningTidFollowsNestedCycles)
{
    g_viRunning.clear();
    int iOuter = s.create(h_outer, 0);
    int iInner = s.create(h_inner, 0);
    s.suspend(iInner);
    // h_inner is the position, so this cycle passes over it while it sleeps and leaves the
    // position on h_outer for the next cycle.
    s.cycle();  // passes over the sleeping one
    s.wakeup(iInner);
    EXPECT_EQ(s.running_tid(), -1);
    next_ms();
    s.cycle();
    EXPECT_EQ(g_viRunning, (std::vector<int>{iOuter, iOuter, iInner, iOuter}));
    EXPECT_EQ(s.running_tid(), -1);
}

TEST_F(SchedulerTest, TidofSearchesFromTheSlotAfterThePosition)
{
    s.create(h1, 0);
    s.create(h1, 0);
    s.create(h2, 0);
    EXPECT_EQ(s.tidof(h1), 1);  // position on 3: search 1, 2, 3
    EXPECT_EQ(s.tidof(h2), 3);
    s.suspend(3);
    s.cycle();  // position on 1: search 2, 3, 1
    EXPECT_EQ(s.tidof(h1), 2);
}

// The task has a 60 s interval and the clock is held, so only the key can make it due.
TEST_F(SchedulerTest, KeyWakesAWaitingTaskWhateverItsInterval)
{
    drain_keys();
    int iTid = s.create(h1, 60000);
    s.suspend_until_keypress(iTid);
    s.cycle();
    EXPECT_EQ(calls_of(1), 0);
    EXPECT_EQ(s.current_state(), SUSPEND_UNTIL_KEYPRESS);

    ASSERT_EQ(keyboard.press_key('7'), 0);
    s.cycle();
    EXPECT_EQ(calls_of(1), 1);
    EXPECT_EQ(s.current_state(), RUNNING);
    EXPECT_EQ(keyboard.key_is_pressed(), 1);  // the handler reads it, not the scheduler

    // The task is RUNNING again and its interval has not passed, so no call even though the key is
    // still pending.
    s.cycle();  // running again: interval rules
    EXPECT_EQ(calls_of(1), 1);
    drain_keys();
}

// ---- tests that set the held clock ----

class SchedulerClock : public SchedulerTest {
protected:
    // Runs a scenario of (clock offset, calls expected at that cycle) steps
    // from base.
    void run_steps(int64_t llBase, int (*pfHandler)(void *), int iInterval,
                   const std::vector<std::pair<int64_t, int>> &vSteps)
    {
        scheduler t;
        g_prSched = &t;
        g_viCalls.clear();
        // Setting the clock before create makes the creation time the base, so each step's offset
        // is measured from it.
        set_wall_ms(llBase);
        t.create(pfHandler, iInterval);
        std::vector<int> viGot, viWant;
        for (const auto &st : vSteps) {
            size_t uBefore = g_viCalls.size();
            set_wall_ms(llBase + st.first);
            t.cycle();
            // Each step runs one cycle on a one-slot ring, so the count per step is 0 or 1.
            viGot.push_back((int)(g_viCalls.size() - uBefore));
            viWant.push_back(st.second);
        }
        EXPECT_EQ(viGot, viWant);
    }
};

const int64_t BASE_MS = 1900000000000LL;

TEST_F(SchedulerClock, IntervalIsStrictlyExceededFromCreationOn)
{
    // Due only when more than 250 ms have passed: 250 is not enough, 251 is; the next call needs
    // 502 = 251 + 251.
    run_steps(BASE_MS, h1, 250, {{250, 0}, {251, 1}, {501, 0}, {502, 1}});
}

TEST_F(SchedulerClock, IntervalZeroMeansOncePerMillisecond)
{
    // Interval 0 still waits for the millisecond to change: not at creation, and only once at 1
    // and at 2.
    run_steps(BASE_MS, h1, 0, {{0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}});
}

int64_t g_llShiftTo = 0;
int h_slow(void *)
{
    g_viCalls.push_back(1);
    set_wall_ms(g_llShiftTo);  // a handler that takes 200 ms
    return 0;
}

// The call at 251 moves the clock to 451, yet the next call comes at 502, not 702, because the
// interval is counted from 251.
TEST_F(SchedulerClock, IntervalCountsFromTheStartOfTheCallingCycle)
{
    g_llShiftTo = BASE_MS + 451;
    run_steps(BASE_MS, h_slow, 250, {{251, 1}, {501, 0}, {502, 1}});
}

TEST_F(SchedulerClock, MillisecondCounterWrapsAround)
{
    // base + 100 ms is a multiple of 2^32 ms: the 32-bit clock wraps to 0 there
    int64_t llWrap = (wall_ms() / (1LL << 32) + 1) * (1LL << 32);
    // The steps straddle the wrap at offset 100, yet the call falls due at 251 and again at 502 as
    // if nothing had wrapped.
    run_steps(llWrap - 100, h1, 250, {{200, 0}, {251, 1}, {500, 0}, {502, 1}});
}

TEST_F(SchedulerClock, ClockStepMakesEveryTaskDueOnce)
{
    // Stepping the clock back 10 s or forward an hour makes each task due once, even h3, whose 60
    // s interval would not otherwise pass after a step back.
    for (int64_t llStep : {-10000LL, 3600000LL}) {
        SCOPED_TRACE(llStep);
        scheduler t;
        g_viCalls.clear();
        set_wall_ms(BASE_MS);
        t.create(h1, 500);
        t.create(h2, 750);
        t.create(h3, 60000);
        set_wall_ms(BASE_MS + llStep);
        for (int i = 0; i < 3; i++)
            t.cycle();
        std::vector<int> viStepped = g_viCalls;
        set_wall_ms(BASE_MS + llStep + 10);
        for (int i = 0; i < 3; i++)
            t.cycle();
        EXPECT_EQ(viStepped, (std::vector<int>{3, 1, 2}));
        // Ten ms after the step, none of the three is due again, so the three calls from the
        // stepped round are all there are.
        EXPECT_EQ(g_viCalls.size(), 3u);  // back to the normal rhythm
    }
}

TEST_F(SchedulerClock, RestLastsUntilTheNextTaskIsDue)
{
    // (what was asked, rest expected)
    const std::vector<std::pair<std::string, int>> vWant = {
        {"a round has not passed yet", 0},
        {"interval-0 task due one step after its creation", 10},
        {"limit 1", 1},
        {"6 ms on", 4},
        {"h2 suspended", 245},
        {"h2 suspended until a key", 245},
        {"stepped 300 ms on", 0},
        {"stepped 10 s back", 0},
        {"nothing due by time", -1},
    };
    // Trace: at 0, the first rest is asked before both slots have been visited; 245 = 251 - 6, the
    // time left until h1, whose interval must be exceeded, once h2 is not running; with h1 also
    // suspended and h2 waiting for a key, nothing can fall due by time, giving -1.
    scheduler t;
    std::vector<int> viGot;
    auto step = [&](int64_t llMs) { set_wall_ms(BASE_MS + llMs); };
    auto rest = [&](int iLimit) { viGot.push_back(t.rest_ms(iLimit)); };
    step(0);
    t.create(h1, 250);
    t.create(h2, 0);
    t.cycle();
    rest(10);
    t.cycle();
    rest(10);
    rest(1);
    step(6);
    rest(10);
    // suspend and suspend_until_keypress take the same arguments, so one loop checks that either
    // state takes h2 out of the rest.
    for (auto pfWait : {&scheduler::suspend, &scheduler::suspend_until_keypress}) {
        (t.*pfWait)(t.tidof(h2));
        rest(10);
    }
    for (int64_t llStep : {300LL, -10000LL}) {
        step(llStep);
        rest(10);
    }
    step(300);
    t.suspend(t.tidof(h1));
    rest(10);
    ASSERT_EQ(viGot.size(), vWant.size());
    for (size_t i = 0; i < vWant.size(); i++)
        EXPECT_EQ(viGot[i], vWant[i].second) << vWant[i].first;
}

// On the seconds, a task falls due at the first change of the clock's second
// at or after its own time. Created at 300 ms into a second; (interval, rest
// asked at, rest expected).
TEST_F(SchedulerClock, RestOnSecondsLastsUntilTheSecondChangesAfterTheTaskIsDue)
{
    struct Case {
        int iInterval;
        int64_t llAskedAt;
        int iRest;
    };
    // Worked cases: interval 250 is due at 551, the next change of second is at 1000, so rest is
    // 700; 699 is due at 1000 itself, also 700; 900 is due at 1201, so 2000, giving 1700; asked at
    // 999 the rest is 1; asked at 1100 the change has passed, 0.
    for (const Case &c :
         {Case{250, 300, 700}, Case{699, 300, 700}, Case{900, 300, 1700}, Case{250, 999, 1}, Case{250, 1100, 0}}) {
        SCOPED_TRACE(testing::Message() << c.iInterval << " at " << c.llAskedAt);
        scheduler t;
        set_wall_ms(BASE_MS + 300);
        t.create(h1, c.iInterval);
        // The suspended second slot lets the two cycles complete a round of the ring without
        // calling anything.
        t.suspend(t.create(h2, 0));  // a round of the ring without calls
        t.cycle();
        t.cycle();
        set_wall_ms(BASE_MS + c.llAskedAt);
        EXPECT_EQ(t.rest_ms(1, 1), c.iRest);
    }
}

}  // namespace
