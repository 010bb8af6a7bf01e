/*
 * Tests the keyboard pipe and how it works with the def_task scheduler. They check that both pipe
 * ends are non-blocking, that each byte 1 to 255 comes back once and in order, and that modal
 * reads hold back notification bytes until released. They also check that getche, called from a
 * handler, suspends only the task running that handler until a key comes. The handlers record each
 * getche result in g_viKeys. The fixture stops every task and drains the pipe before each case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "activity.h"
#include "numpad.h"
#include "scheduler.h"

namespace {

std::vector<int> g_viKeys;  // what each handler's getche returned

int h_read_key(void *)
{
    g_viKeys.push_back(keyboard.getche());
    return 0;
}

int h_idle(void *)
{
    return 0;
}

int h_create_then_read(void *)
{
    def_task.create(h_idle, 1);  // moves the position to the new slot
    g_viKeys.push_back(keyboard.getche());
    return 0;
}

int h_nest_then_read(void *)
{
    // The depth guard makes the nested cycle that runs this task again return at once. Only the
    // outer call reads a key, after the ring position has moved on.
    static int iDepth = 0;
    if (iDepth++ == 0) {
        def_task.cycle();  // this task again
        def_task.cycle();  // the other one
        g_viKeys.push_back(keyboard.getche());
    }
    iDepth--;
    return 0;
}

// Returns -1 when no slot in the ring has that tid.
int state_of(int iTid)
{
    slot_t *prSlot = def_task.start_slot;
    for (int i = 0; i < def_task.num_threads; i++, prSlot = prSlot->next)
        if (prSlot->tid == iTid)
            return prSlot->state;
    return -1;
}

class NumpadTest : public ::testing::Test {
protected:
    int iSavedPlaymode = playmode;

    void SetUp() override
    {
        playmode = PLAYMODE_IDLE;
        empty_def_task();
        while (keyboard.key_is_pressed())
            keyboard.getche();
        g_viKeys.clear();
    }
    void TearDown() override
    {
        empty_def_task();
        playmode = iSavedPlaymode;
    }
    // Stops tasks from the start slot until the ring is empty. A failed stop ends the calling
    // test.
    static void empty_def_task()
    {
        while (def_task.start_slot != nullptr)
            ASSERT_EQ(def_task.stop(def_task.start_slot->tid), 0);
    }
};

TEST_F(NumpadTest, PipeEndsAreNonBlockingAndDaemonForked)
{
    for (int iIndex : {ZQ_INDEX, KEYPAD_INDEX}) {
        int iFlags = fcntl(keyboard.piFDPair[iIndex], F_GETFL);
        ASSERT_NE(iFlags, -1);
        EXPECT_TRUE(iFlags & O_NONBLOCK) << iIndex;
    }
    EXPECT_EQ(keyboard.pPollFD.fd, keyboard.piFDPair[ZQ_INDEX]);
    EXPECT_GT(keyboard.iKeyPadPid, 0);
}

TEST_F(NumpadTest, EveryByteComesBackOnceInOrderAndUnsigned)
{
    EXPECT_EQ(keyboard.key_is_pressed(), 0);
    EXPECT_EQ(keyboard.getche(), 0);

    // Starts at 1 because getche gives 0 for an empty pipe.
    for (int i = 1; i <= 255; i++)
        ASSERT_EQ(keyboard.press_key((unsigned char)i), 0);
    for (int i = 1; i <= 255; i++) {
        ASSERT_EQ(keyboard.key_is_pressed(), 1);
        ASSERT_EQ(keyboard.key_is_pressed(), 1);  // polling does not consume
        ASSERT_EQ(keyboard.getche(), i);
    }
    EXPECT_EQ(keyboard.key_is_pressed(), 0);
    EXPECT_EQ(keyboard.getche(), 0);
}

// A modal loop reads notifications as nothing and hands them back after it:
// the last of each kind, in the order of those last ones.
TEST_F(NumpadTest, ModalReadKeepsNotificationsForLater)
{
    // Worked: the last 0xDE is the fourth byte, the last 0xF1 the fifth and the last 0xF0 the
    // sixth, so the release gives DE, F1, F0. Seven modal reads cover the six bytes and one empty
    // read.
    for (int i : {0xDE, 0xF0, int('5'), 0xDE, 0xF1, 0xF0})
        keyboard.press_key((unsigned char)i);
    std::vector<int> viModal;
    for (int i = 0; i < 7; i++)
        viModal.push_back(keyboard.getche_modal());
    EXPECT_EQ(viModal, (std::vector<int>{0, 0, '5', 0, 0, 0, 0}));
    keyboard.release_notifications();
    std::vector<int> viAfter;
    for (int i = 0; i < 4; i++)
        viAfter.push_back(keyboard.getche());
    EXPECT_EQ(viAfter, (std::vector<int>{0xDE, 0xF1, 0xF0, 0}));
    keyboard.release_notifications();
    EXPECT_EQ(keyboard.getche(), 0) << "handed back once";
}

TEST_F(NumpadTest, GetcheOutsideAHandlerMarksNoTask)
{
    int iTid = def_task.create(h_idle, 0);
    EXPECT_EQ(keyboard.getche(), 0);  // as from a modal loop
    EXPECT_EQ(state_of(iTid), RUNNING);
}

TEST_F(NumpadTest, WaitingTaskIsWokenByTheNextKey)
{
    def_task.create(h_idle, 1);
    int iTid = def_task.create(h_read_key, 0);
    usleep(2000);
    // The handler reads 0 from the empty pipe, and its task is marked to wait for a key.
    def_task.cycle();
    EXPECT_EQ(g_viKeys, std::vector<int>{0});
    EXPECT_EQ(state_of(iTid), SUSPEND_UNTIL_KEYPRESS);

    def_task.cycle();  // the other task
    def_task.cycle();  // no key yet: not called
    EXPECT_EQ(g_viKeys.size(), 1u);

    // The key wakes the waiting task, whose handler then reads 0xD2 and runs again.
    keyboard.press_key(0xD2);
    def_task.cycle();  // the other task
    def_task.cycle();
    EXPECT_EQ(g_viKeys, (std::vector<int>{0, 0xD2}));
    EXPECT_EQ(state_of(iTid), RUNNING);
}

TEST_F(NumpadTest, GetcheMarksTheTaskWhoseHandlerRuns)
{
    // the position is elsewhere when getche runs; only the caller may wait
    struct Case {
        const char *pcName;
        int (*pfHandler)(void *);
    };
    const Case arCases[] = {
        {"after create", h_create_then_read},
        {"after nested cycles", h_nest_then_read},
    };
    for (const Case &c : arCases) {
        SCOPED_TRACE(c.pcName);
        empty_def_task();
        g_viKeys.clear();
        int iCaller = def_task.create(c.pfHandler, 0);
        int iOther = def_task.create(h_idle, 0);
        // Suspending the other task, cycling past it and waking it again moves the ring position
        // before the caller's handler runs.
        def_task.suspend(iOther);
        def_task.cycle();  // skip the other one
        def_task.wakeup(iOther);
        usleep(2000);
        def_task.cycle();
        ASSERT_EQ(g_viKeys, std::vector<int>{0});
        EXPECT_EQ(state_of(iCaller), SUSPEND_UNTIL_KEYPRESS);
        // Every task but the caller must still be RUNNING.
        for (slot_t *prSlot = def_task.start_slot->next; prSlot != def_task.start_slot; prSlot = prSlot->next)
            EXPECT_EQ(prSlot->state, RUNNING) << "task " << prSlot->tid;
    }
}

}  // namespace
