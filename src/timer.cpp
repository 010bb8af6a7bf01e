// One-shot timers on the monotonic clock, polled by their owners.
#include "timer.h"

#include <errno.h>
#include <limits.h>
#include <time.h>

// Deadlines lie on the monotonic clock: setting the wall clock (the date
// box, a network time update, a DHCP lease) neither fires nor delays them.
static int timer_now_s()
{
    struct timespec rNow;

    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (int)rNow.tv_sec;
}

timer::timer(int iPeriod, int (*pfHandler)(void *))
    : time_end(timer_now_s() + iPeriod), ready_handler_fp(pfHandler), shot(false)
{
}

int timer::reset(int iPeriod)
{
    time_end = timer_now_s() + iPeriod;
    shot = false;
    return 0;
}

int timer::run()
{
    int iNow = timer_now_s();

    if (time_end <= iNow && !shot) {
        // before the call, so that the handler can re-arm its own timer
        shot = true;
        if (ready_handler_fp != nullptr)
            ready_handler_fp(nullptr);
        return 1;
    }
    return 0;
}

// Milliseconds until a poll would call the handler: 0 when it would now,
// -1 when the timer is spent.
int timer::ms_left()
{
    if (shot)
        return -1;
    struct timespec rNow;

    clock_gettime(CLOCK_MONOTONIC, &rNow);
    long long llLeft = (long long)time_end * 1000 - ((long long)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000);
    if (llLeft <= 0)
        return 0;
    return llLeft > INT_MAX ? INT_MAX : (int)llLeft;
}

// Each signal leaves the time still to sleep: no clock is read.
void wait_seconds(int iSeconds)
{
    struct timespec rLeft = {iSeconds, 0};

    while (nanosleep(&rLeft, &rLeft) < 0 && errno == EINTR) {
    }
}
