// The main loop's pass, its timers and the exit statuses of commands.
#include <gtest/gtest.h>

#include <stdexcept>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "activity.h"
#include "dsp_write.h"
#include "framebuffer.h"
#include "lcd_if.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "scheduler.h"
#include "timer.h"
#include "wait.h"
#include "zq80_clone.h"

namespace {

void empty_ring()
{
    playmode = PLAYMODE_IDLE;
    while (def_task.current_tid() != -1)
        def_task.stop(def_task.current_tid());
}

void arm_in_past(timer& t)
{
    t.reset(-5);
}

// A timer was polled when it fired, or when its handler re-armed it.
bool polled(const timer& t)
{
    return t.shot || t.time_end > mono_ms() / 1000;
}

int idle_task(void*)
{
    return 0;
}

struct TimerCase {
    bool bHome;
    bool bNoCable;
    int iPlaymode;
    bool bMenuPolled;
    bool bNetworkPolled;
};

class RunTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(RunTimers, PollsByScreenCableAndActivity)
{
    const TimerCase& c = GetParam();
    static linkedlist rOther;
    current_menu = c.bHome ? &menudummy : &rOther;
    config.ip_nocable = c.bNoCable;
    playmode = c.iPlaymode;
    for (timer* t : {&lcd_timer, &timeserver_timer, &menu_timer, &rNetworkTimer})
        arm_in_past(*t);

    run_timers(nullptr);

    EXPECT_TRUE(polled(lcd_timer));
    EXPECT_TRUE(polled(timeserver_timer));
    EXPECT_EQ(menu_timer.shot, c.bMenuPolled);
    EXPECT_EQ(polled(rNetworkTimer), c.bNetworkPolled);
    playmode = PLAYMODE_IDLE;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTimers,
                         ::testing::Values(TimerCase{false, true, PLAYMODE_IDLE, true, false},
                                           TimerCase{true, false, PLAYMODE_IDLE, false, false},
                                           TimerCase{true, true, PLAYMODE_IDLE, false, true},
                                           TimerCase{true, true, PLAYMODE_RECORDING, false, false},
                                           TimerCase{true, true, PLAYMODE_PLAYING, false, false}));

TEST(MainLoop, TimersArePolledAtPass4000ThenEvery5000)
{
    empty_ring();
    def_task.create(idle_task, 0);
    // On the home screen the backlight timer does not re-arm itself.
    current_menu = &menudummy;
    int iCount = 0;
    std::vector<int> viPolledAt;
    for (int iPass = 1; iPass <= 14000; iPass++) {
        arm_in_past(lcd_timer);
        ASSERT_EQ(main_loop_pass(&iCount), 0);
        if (lcd_timer.shot)
            viPolledAt.push_back(iPass);
    }
    EXPECT_EQ(viPolledAt, (std::vector<int>{4000, 9000, 14000}));
    empty_ring();
}

TEST(MainLoop, EmptyRingEndsTheLoop)
{
    empty_ring();
    int iCount = 0;
    EXPECT_EQ(main_loop_pass(&iCount), -1);
}

// ---- the loop rests while nothing is due ----

int g_iCalls = 0;
int counting_task(void*)
{
    g_iCalls++;
    return 0;
}

// The home screen with every main-loop timer far off.
void quiet_timers()
{
    current_menu = &menudummy;
    config.ip_nocable = 0;
    lcd_timer.reset(3600);
    timeserver_timer.reset(3600);
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(MainLoop, RestsUntilTheNextTaskIsDue)
{
    empty_ring();
    quiet_timers();
    g_iCalls = 0;
    def_task.create(counting_task, 30);
    double dStart = now_s();
    int iCount = 0, iPasses = 0;
    while (g_iCalls < 3 && now_s() - dStart < 60) {
        ASSERT_EQ(main_loop_pass(&iCount), 0);
        iPasses++;
    }
    EXPECT_EQ(g_iCalls, 3);
    // A turning loop makes thousands of passes per millisecond.
    EXPECT_LT(iPasses, 30);
    empty_ring();
}

TEST(MainLoop, AKeyEndsTheRestAtOnce)
{
    empty_ring();
    quiet_timers();
    while (keyboard.key_is_pressed())
        keyboard.getche();
    g_iCalls = 0;
    def_task.create(idle_task, 600000);
    def_task.suspend_until_keypress(def_task.create(counting_task, 600000));
    int iCount = 0;
    double dPressed = 0;
    std::thread rKeyer([&] {
        usleep(100000);
        dPressed = now_s();
        keyboard.press_key('5');
    });
    double dStart = now_s();
    while (g_iCalls == 0 && now_s() - dStart < 30)
        ASSERT_EQ(main_loop_pass(&iCount), 0);
    double dCalled = now_s();
    rKeyer.join();
    EXPECT_EQ(g_iCalls, 1);
    // The loop rests up to a second when nothing is due; the key does not wait for that.
    EXPECT_LT(dCalled - dPressed, 0.5);
    keyboard.getche();
    empty_ring();
}

// Milliseconds within the current second of the wall clock.
int ms_of_second()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return int(tv.tv_usec / 1000);
}

int g_iKeys = 0;
// Reads the keys as the menu engine does, waiting for the next one.
int key_task(void*)
{
    if (keyboard.getche() != 0)
        g_iKeys++;
    return 0;
}

std::vector<int> g_viCalledAtMs;  // ms of the second at each call
std::vector<double> g_vdCalledAt;
int every_visit_task(void*)
{
    g_viCalledAtMs.push_back(ms_of_second());
    g_vdCalledAt.push_back(now_s());
    return 0;
}

// Runs the loop for the seconds given.
void run_loop_for(double dSeconds)
{
    int iCount = 0;
    double dStart = now_s();
    while (now_s() - dStart < dSeconds)
        ASSERT_EQ(main_loop_pass(&iCount), 0);
}

struct QuietCase {
    const char* pcName;
    bool bHome;
    int iPlaymode;
    bool bOnSeconds;  // the task's visits move to the changes of the second
};
void PrintTo(const QuietCase& c, std::ostream* os)
{
    *os << c.pcName;
}

class MainLoopQuiet : public ::testing::TestWithParam<QuietCase> {};

// Quiet for a second, the loop rests on the home screen of an idle device
// until the clock's second changes; on any other page or activity it keeps
// its steps.
TEST_P(MainLoopQuiet, RestsOnTheSecondsOnlyOnTheIdleHomeScreen)
{
    const QuietCase& c = GetParam();
    static linkedlist rOther;
    empty_ring();
    quiet_timers();
    current_menu = c.bHome ? &menudummy : &rOther;
    playmode = c.iPlaymode;
    def_task.create(every_visit_task, 0);
    run_loop_for(1.5);
    g_viCalledAtMs.clear();
    run_loop_for(2.5);
    if (c.bOnSeconds) {
        EXPECT_GE(g_viCalledAtMs.size(), 2u);
        EXPECT_LE(g_viCalledAtMs.size(), 4u);
        for (int iMs : g_viCalledAtMs)
            EXPECT_LT(iMs, 300) << "called away from the change of the second";
    } else {
        EXPECT_GT(g_viCalledAtMs.size(), 50u);
    }
    current_menu = &menudummy;
    empty_ring();
}

INSTANTIATE_TEST_SUITE_P(Cases, MainLoopQuiet,
                         ::testing::Values(QuietCase{"idle home screen", true, PLAYMODE_IDLE, true},
                                           QuietCase{"idle menu page", false, PLAYMODE_IDLE, false},
                                           QuietCase{"paused playback", true, PLAYMODE_PLAY_PAUSED, false}));

// A key on the quiet home screen is read at once, and the steps come back
// for the tasks that answer it.
TEST(MainLoop, AKeyOnTheQuietHomeScreenBringsBackTheSteps)
{
    empty_ring();
    quiet_timers();
    while (keyboard.key_is_pressed())
        keyboard.getche();
    def_task.create(key_task, 0);
    def_task.create(every_visit_task, 0);
    run_loop_for(1.5);
    g_iKeys = 0;
    g_viCalledAtMs.clear();
    double dPressed = 0, dRead = 0;
    std::thread rKeyer([&] {
        usleep(300000);
        dPressed = now_s();
        keyboard.press_key('5');
    });
    int iCount = 0;
    double dStart = now_s();
    while (g_iKeys == 0 && now_s() - dStart < 30)
        ASSERT_EQ(main_loop_pass(&iCount), 0);
    dRead = now_s();
    rKeyer.join();
    EXPECT_EQ(g_iKeys, 1);
    // far within the second the quiet loop rests
    EXPECT_LT(dRead - dPressed, 0.25);
    g_viCalledAtMs.clear();
    run_loop_for(0.5);
    EXPECT_GT(g_viCalledAtMs.size(), 10u);
    empty_ring();
}

// A playing player that asks for its next visit in 20 ms, as one does
// whose device is full. Like the real players it is called at every turn of
// the ring and plays only once its wake is due.
int g_iPlayerVisits = 0;
int sleeping_player_task(void*)
{
    if (playback_wake_ms() > 0)
        return 0;
    g_iPlayerVisits++;
    playback_wake_in(20);
    return 0;
}

// The loop's wake-ups seen by a task called at every visit: calls with no
// rest between them (under 5 ms apart) belong to one.
size_t wake_ups(const std::vector<double>& vdCalledAt)
{
    size_t uiWakes = 0;
    for (size_t i = 0; i < vdCalledAt.size(); i++)
        if (i == 0 || vdCalledAt[i] - vdCalledAt[i - 1] >= 0.005)
            uiWakes++;
    return uiWakes;
}

// While a player sleeps until its device has room, the loop rests until
// then, and the tasks called at every visit (home screen), those asking for
// every millisecond (audio pump) and those falling due shortly before it
// come along at its wake: one wake-up serves them all.
TEST(MainLoop, PlaybackRestsUntilThePlayersWakeAndTheTasksShareIt)
{
    empty_ring();
    quiet_timers();
    playmode = PLAYMODE_PLAYING;
    playback_wake_in(-1);
    g_iPlayerVisits = 0;
    g_iCalls = 0;
    g_viCalledAtMs.clear();
    g_vdCalledAt.clear();
    def_task.create(sleeping_player_task, 0);
    def_task.create(every_visit_task, 0);
    def_task.create(counting_task, 1);
    def_task.create(counting_task, 25);
    double dStart = now_s();
    int iCount = 0;
    while (g_iPlayerVisits < 21 && now_s() - dStart < 60)
        ASSERT_EQ(main_loop_pass(&iCount), 0);
    ASSERT_EQ(g_iPlayerVisits, 21);
    EXPECT_LE(wake_ups(g_vdCalledAt), size_t(g_iPlayerVisits) + 1) << "a wake-up of its own";
    // a loop that turns instead of resting calls them at every millisecond
    EXPECT_LE(g_vdCalledAt.size(), size_t(3 * g_iPlayerVisits));
    EXPECT_LE(g_iCalls, 2 * g_iPlayerVisits + 2);
    playmode = PLAYMODE_IDLE;
    playback_wake_in(-1);
    empty_ring();
}

TEST(MainLoop, ADueTimerIsPolledWithoutWaitingForTheTasks)
{
    empty_ring();
    quiet_timers();
    def_task.create(idle_task, 600000);
    lcd_timer.reset(1);
    double dStart = now_s();
    int iCount = 0;
    while (!lcd_timer.shot && now_s() - dStart < 30)
        ASSERT_EQ(main_loop_pass(&iCount), 0);
    EXPECT_TRUE(lcd_timer.shot);
    EXPECT_LT(now_s() - dStart, 5);
    empty_ring();
}

int throwing_task(void*)
{
    throw std::runtime_error("escaped");
}

TEST(MainLoopDeathTest, ExceptionFromATaskEndsWith246)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            empty_ring();
            def_task.create(throwing_task, 0);
            usleep(2000);
            int iCount = 0;
            main_loop_pass(&iCount);
        },
        ::testing::ExitedWithCode(246), "main loop");
    // The syslog daemon may write the line well after the child ended.
    std::string log;
    EXPECT_TRUE(wait_until(
        [&] {
            std::ifstream in("/.hostboard/syslog");
            log.assign(std::istreambuf_iterator<char>(in), {});
            return log.find("Error main loop (0x") != std::string::npos;
        },
        std::chrono::seconds(30)));
    EXPECT_NE(log.find("err Error main loop (0x"), std::string::npos);
}

bool is_zombie(pid_t iPid)
{
    std::ifstream in("/proc/" + std::to_string(iPid) + "/stat");
    std::string sPid, sName, sState;
    in >> sPid >> sName >> sState;
    return sState == "Z";
}

TEST(Children, CommandsKeepTheirStatusAndNoZombieStays)
{
    ASSERT_EQ(install_child_reaper(), 0);
    pid_t iChild = fork();
    if (iChild == 0)
        _exit(7);
    ASSERT_EQ(reap_child_later(iChild), 0);
    // A child that is not waited for is gone once it ended...
    for (int i = 0; i < 200 && kill(iChild, 0) == 0; i++)
        usleep(5000);
    EXPECT_NE(kill(iChild, 0), 0);

    // ...while every command still tells its own status.
    EXPECT_EQ(WEXITSTATUS(system("exit 3")), 3);
    EXPECT_EQ(WEXITSTATUS(system("true")), 0);
    FILE* p = popen("exit 5", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 5);
    pid_t iWaited = fork();
    if (iWaited == 0)
        _exit(9);
    int iStatus = 0;
    ASSERT_EQ(waitpid(iWaited, &iStatus, 0), iWaited);
    EXPECT_EQ(WEXITSTATUS(iStatus), 9);
}

TEST(Children, ChildThatEndedBeforeItWasKnownIsReaped)
{
    ASSERT_EQ(install_child_reaper(), 0);
    pid_t iChild = fork();
    if (iChild == 0)
        _exit(0);
    while (!is_zombie(iChild))
        usleep(1000);
    ASSERT_EQ(reap_child_later(iChild), 0);
    EXPECT_NE(kill(iChild, 0), 0);
}

// ---- faults the crash path must survive ----

volatile int iOverflowDepth = 1 << 30;

[[gnu::noinline]] int overflow_the_stack(int iLevel)
{
    volatile char acFrame[4096];
    acFrame[0] = (char)iLevel;
    if (--iOverflowDepth == 0)
        return acFrame[0];
    return overflow_the_stack(iLevel + 1) + acFrame[0];
}

void stack_overflow()
{
    overflow_the_stack(0);
}

ssize_t fault_on_write(void*, const char*, size_t)
{
    volatile uintptr_t uiBad = 16;
    *reinterpret_cast<volatile int*>(uiBad) = 1;
    return 0;
}

// malloc_stats prints each arena's figures with that arena's lock held: a
// stream that faults on its first write faults inside the allocator's lock.
void fault_inside_allocator_lock()
{
    cookie_io_functions_t rIo = {nullptr, fault_on_write, nullptr, nullptr};
    FILE* pFaulty = fopencookie(nullptr, "w", rIo);
    setvbuf(pFaulty, nullptr, _IONBF, 0);
    stderr = pFaulty;
    malloc_stats();
}

void plain_fault()
{
    fault_on_write(nullptr, nullptr, 0);
}

// The logger formats its line with its lock held.
void fault_inside_logger()
{
    volatile uintptr_t uiBad = 16;
    syslog(LOG_INFO, "%s", reinterpret_cast<const char*>(uiBad));
}

struct CrashCase {
    const char* pcName;
    void (*pfFault)();
};

class CrashPath : public ::testing::TestWithParam<CrashCase> {};

// Whatever broke, the device shows the error, logs it and reboots; with the
// reboot not coming it waits (the console hand-over follows much later).
TEST_P(CrashPath, ShowsTheErrorLogsItAndReboots)
{
#if defined(__SANITIZE_ADDRESS__)
    if (GetParam().pfFault == fault_inside_allocator_lock)
        GTEST_SKIP() << "the sanitizer's allocator has no such lock";
#endif
    board_set_answer("reboot", 1);
    fast_text_cls();
    fast_l_printf_inv(1, 0, "\x01Internal program error:");
    fast_l_printf(1, 1, "\x01segmentation fault");
    fast_l_printf(1, 2, "\x01rebooting system");
    std::string sCrashFrame(reinterpret_cast<const char*>(fast_textbuffer), LCD_FRAME_SIZE);
    fast_text_cls();
    fb_print();

    pid_t iChild = fork();
    if (iChild == 0) {
        keypad_segv_install();
        GetParam().pfFault();
        _exit(3);
    }
    ASSERT_GT(iChild, 0);
    int iStatus = 0;
    bool bEnded = false;
    auto rebooted = [] {
        auto journal = board_lines("journal");
        return std::find(journal.begin(), journal.end(), "reboot") != journal.end();
    };
    EXPECT_TRUE(wait_until(
        [&] {
            bEnded = bEnded || waitpid(iChild, &iStatus, WNOHANG) == iChild;
            return bEnded || rebooted();
        },
        std::chrono::seconds(60)))
        << "awaited the reboot or the end of the crashing child";
    EXPECT_TRUE(rebooted());
    EXPECT_TRUE(wait_until([&] { return board_state("lcd") == sCrashFrame; }, std::chrono::seconds(10)));
    EXPECT_TRUE(wait_until(
        [] {
            auto log = board_lines("syslog");
            return std::find(log.begin(), log.end(), "err !!!!ERR:Internal program error, rebooting system!!!") !=
                   log.end();
        },
        std::chrono::seconds(10)));
    if (!bEnded)
        bEnded = waitpid(iChild, &iStatus, WNOHANG) == iChild;
    EXPECT_FALSE(bEnded) << "the process ended with status " << iStatus << " instead of waiting for the reboot";
    if (!bEnded) {
        kill(iChild, SIGKILL);
        waitpid(iChild, &iStatus, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashPath,
                         ::testing::Values(CrashCase{"Plain", plain_fault}, CrashCase{"StackOverflow", stack_overflow},
                                           CrashCase{"InsideTheAllocatorLock", fault_inside_allocator_lock},
                                           CrashCase{"InsideTheLogger", fault_inside_logger}),
                         [](const ::testing::TestParamInfo<CrashCase>& i) { return i.param.pcName; });

}  // namespace
