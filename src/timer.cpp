#include "timer.h"

#include <limits.h>
#include <sys/time.h>

static int timer_now_s()
{
    struct timeval rNow;

    gettimeofday(&rNow, nullptr);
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
    struct timeval rNow;

    gettimeofday(&rNow, nullptr);
    long long llLeft = (long long)time_end * 1000 - ((long long)rNow.tv_sec * 1000 + rNow.tv_usec / 1000);
    if (llLeft <= 0)
        return 0;
    return llLeft > INT_MAX ? INT_MAX : (int)llLeft;
}
