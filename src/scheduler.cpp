// The scheduler: a ring of cooperative tasks the main loop steps through.
#include "scheduler.h"

#include <new>
#include <sys/time.h>

#include "activity.h"
#include "numpad.h"

scheduler def_task;

// Wall clock in ms; wraps after about 49 days, so only differences are used.
// *piMsOfSecond, when given, gets the ms within the current second.
static uint32_t sched_now_ms(int *piMsOfSecond = nullptr)
{
    struct timeval rNow;

    gettimeofday(&rNow, nullptr);
    if (piMsOfSecond != nullptr)
        *piMsOfSecond = (int)(rNow.tv_usec / 1000);
    return (uint32_t)rNow.tv_sec * 1000u + (uint32_t)(rNow.tv_usec / 1000);
}

scheduler::~scheduler()
{
    slot_t *prSlot = start_slot;

    for (int iCount = num_threads; iCount > 0 && prSlot != nullptr; iCount--) {
        slot_t *prNext = prSlot->next;
        delete prSlot;
        prSlot = prNext;
    }
    start_slot = last_slot = current = nullptr;
    num_threads = 0;
}

int scheduler::create(int (*pfHandler)(void *), int iInterval)
{
    slot_t *prSlot = new (std::nothrow) slot_t;

    if (prSlot == nullptr)
        return -1;

    prSlot->handler = pfHandler;
    prSlot->interval = iInterval;
    prSlot->last_call = sched_now_ms();
    prSlot->state = RUNNING;
    prSlot->tid = last_tid++;

    if (start_slot == nullptr) {
        prSlot->next = prSlot->prev = prSlot;
        start_slot = prSlot;
    } else {
        prSlot->prev = last_slot;
        prSlot->next = start_slot;
        last_slot->next = prSlot;
        start_slot->prev = prSlot;
    }
    last_slot = prSlot;
    current = prSlot;
    num_threads++;
    return prSlot->tid;
}

int scheduler::create(int (*pfHandler)(void *))
{
    return create(pfHandler, 0);
}

int scheduler::cycle()
{
    uint32_t uiNow = sched_now_ms();

    if (current == nullptr || current->handler == nullptr)
        return -1;

    slot_t *prSlot = current;
    int iTid = prSlot->tid;
    int iOuterTid = iRunningTid;  // cycle() nests inside handlers

    if (iIdleSteps < INT32_MAX)
        iIdleSteps++;
    if (prSlot->state == SUSPEND_UNTIL_KEYPRESS) {
        if (keyboard.key_is_pressed_at(uiNow)) {
            iIdleSteps = 0;
            prSlot->state = RUNNING;
            iRunningTid = iTid;
            prSlot->handler(nullptr);
            iRunningTid = iOuterTid;
        }
    } else if ((prSlot->state == RUNNING || prSlot->state == INSTANT) &&
               uiNow - prSlot->last_call > (uint32_t)prSlot->interval) {
        iIdleSteps = 0;
        iRunningTid = iTid;
        int iRet = prSlot->handler(nullptr);
        iRunningTid = iOuterTid;

        // The handler may have created, stopped or cycled: act on the task
        // that was called, never on whatever is at the position now.
        if (iRet == -1) {
            stop(iTid);
        } else {
            slot_t *prCalled = find_slot(iTid);
            if (prCalled != nullptr)
                prCalled->last_call = uiNow;
        }
    }

    if (current != nullptr)
        current = current->next;
    return 0;
}

int scheduler::stop(int iTid)
{
    // Nothing ends while audio runs; the task is asked again at its next visit.
    if (playmode == PLAYMODE_PLAYING || playmode == PLAYMODE_RECORDING)
        return -1;

    slot_t *prSlot = find_slot(iTid);
    if (prSlot == nullptr || prSlot->state == INSTANT)
        return -1;

    if (prSlot->next == prSlot) {
        start_slot = last_slot = current = nullptr;
    } else {
        prSlot->prev->next = prSlot->next;
        prSlot->next->prev = prSlot->prev;
        if (prSlot == last_slot)
            last_slot = prSlot->prev;
        if (prSlot == start_slot)
            start_slot = prSlot->next;
        // the cycle's advance then continues with the removed slot's successor
        current = prSlot->prev;
    }
    delete prSlot;
    num_threads--;
    return 0;
}

int scheduler::suspend(int iTid)
{
    return set_state(iTid, SLEEP);
}

int scheduler::wakeup(int iTid)
{
    return set_state(iTid, RUNNING);
}

int scheduler::suspend_until_keypress(int iTid)
{
    return set_state(iTid, SUSPEND_UNTIL_KEYPRESS);
}

int scheduler::set_instant(int iTid)
{
    slot_t *prSlot = find_slot(iTid);

    if (prSlot == nullptr)
        return -1;
    prSlot->state = INSTANT;
    return 0;
}

int scheduler::tidexist(int iTid)
{
    return find_slot(iTid) != nullptr ? 1 : 0;
}

int scheduler::tidof(int (*pfHandler)(void *))
{
    if (current == nullptr)
        return -1;

    slot_t *prSlot = current;
    do {
        prSlot = prSlot->next;
        if (prSlot->handler == pfHandler)
            return prSlot->tid;
    } while (prSlot != current);
    return -1;
}

int scheduler::current_tid()
{
    return current != nullptr ? current->tid : -1;
}

int scheduler::current_state()
{
    return current != nullptr ? (int)current->state : -1;
}

int scheduler::running_tid()
{
    return iRunningTid;
}

// How long the caller may wait before a step has a handler to call: 0
// while a round of the ring has not yet passed without a call or a task is
// due, else the ms until the next task is due, -1 when none is due by time.
// A task with an interval below iStepMs counts as due iStepMs after its
// last call; a task that waits for a key is not due by time. With
// bOnSecond a task falls due only at a change of the clock's second, the
// first one at or after its time (intervals are lower bounds), so that the
// tasks of a quiet device share one wake-up a second.
int scheduler::rest_ms(int iStepMs, int bOnSecond)
{
    if (current == nullptr || iIdleSteps < num_threads)
        return 0;

    int iMsOfSecond = 0;
    uint32_t uiNow = sched_now_ms(&iMsOfSecond);
    int iRest = -1;
    slot_t *prSlot = current;
    do {
        if ((prSlot->state == RUNNING || prSlot->state == INSTANT) && prSlot->interval >= 0) {
            int64_t llGap = (int64_t)prSlot->interval + 1;
            if (llGap < iStepMs)
                llGap = iStepMs;
            // wrapping difference, as in cycle(): a clock step makes it due
            int64_t llLeft = llGap - (int64_t)(uint32_t)(uiNow - prSlot->last_call);
            if (bOnSecond) {
                // from the start of this second; due when a change has passed since its time
                int64_t llFromSecond = llLeft + iMsOfSecond;
                llLeft = llFromSecond <= 0 ? 0 : (llFromSecond + 999) / 1000 * 1000 - iMsOfSecond;
            }
            if (llLeft <= 0)
                return 0;
            int iLeft = llLeft > INT32_MAX ? INT32_MAX : (int)llLeft;
            if (iRest == -1 || iLeft < iRest)
                iRest = iLeft;
        }
        prSlot = prSlot->next;
    } while (prSlot != current);
    return iRest;
}

slot_t *scheduler::find_slot(int iTid)
{
    if (current == nullptr)
        return nullptr;

    slot_t *prSlot = current;
    do {
        if (prSlot->tid == iTid)
            return prSlot;
        prSlot = prSlot->next;
    } while (prSlot != current);
    return nullptr;
}

// INSTANT tasks cannot be suspended, put to wait or woken.
int scheduler::set_state(int iTid, state_n eState)
{
    slot_t *prSlot = find_slot(iTid);

    if (prSlot == nullptr)
        return -1;
    if (prSlot->state != INSTANT)
        prSlot->state = eState;
    return 0;
}
