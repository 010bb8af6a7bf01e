// The test program's own clock calls stand in front of the board's (the
// device library's, found next): released they pass through, held they
// answer the held time. Built with the units' definitions, so that a 32-bit
// board's 64-bit time entry points are the ones defined here.
#include "held_clock.h"

// Callers may pass null where the headers promise otherwise; answer as the C library would.
#pragma GCC diagnostic ignored "-Wnonnull-compare"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

#if __TIMESIZE == 32
#define NEXT_NAME(plain, time64) time64
#else
#define NEXT_NAME(plain, time64) plain
#endif

#define NEXT(name, time64)                                                                           \
    ([]() {                                                                                          \
        static auto fp = reinterpret_cast<decltype(&::name)>(next_symbol(NEXT_NAME(#name, time64))); \
        return fp;                                                                                   \
    }())

void* next_symbol(const char* pcName)
{
    void* p = dlsym(RTLD_NEXT, pcName);
    if (p == nullptr) {
        fprintf(stderr, "held_clock: no %s behind the test program\n", pcName);
        _exit(125);
    }
    return p;
}

bool g_bHeld = false;
long long g_llWallNs = 0;
long long g_llMonoNs = 0;

bool is_wall(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

bool is_mono(clockid_t id)
{
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME;
}

long long ns_of(const struct timespec& ts)
{
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct timespec timespec_of(long long llNs)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(llNs / 1000000000LL);
    ts.tv_nsec = (long)(llNs % 1000000000LL);
    if (ts.tv_nsec < 0) {
        ts.tv_sec--;
        ts.tv_nsec += 1000000000L;
    }
    return ts;
}

long long board_ns(clockid_t id)
{
    struct timespec ts;
    NEXT(clock_gettime, "__clock_gettime64")(id, &ts);
    return ns_of(ts);
}

}  // namespace

// On whole milliseconds, so that a step lands where a test counts.
void hold_clock()
{
    g_llWallNs = board_ns(CLOCK_REALTIME) / 1000000LL * 1000000LL;
    g_llMonoNs = board_ns(CLOCK_MONOTONIC) / 1000000LL * 1000000LL;
    g_bHeld = true;
}

void step_clock(int64_t llMs)
{
    if (!g_bHeld) {
        fprintf(stderr, "held_clock: a step of a clock that is not held\n");
        abort();
    }
    g_llWallNs += llMs * 1000000LL;
    g_llMonoNs += llMs * 1000000LL;
}

void release_clock()
{
    g_bHeld = false;
}

extern "C" {

time_t time(time_t* t)
{
    if (!g_bHeld)
        return NEXT(time, "__time64")(t);
    time_t now = (time_t)(g_llWallNs / 1000000000LL);
    if (t)
        *t = now;
    return now;
}

int gettimeofday(struct timeval* tv, void* tz)
{
    if (!g_bHeld)
        return NEXT(gettimeofday, "__gettimeofday64")(tv, tz);
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    if (tv) {
        struct timespec ts = timespec_of(g_llWallNs);
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return 0;
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    if (!g_bHeld || (!is_wall(id) && !is_mono(id)))
        return NEXT(clock_gettime, "__clock_gettime64")(id, ts);
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    *ts = timespec_of(is_wall(id) ? g_llWallNs : g_llMonoNs);
    return 0;
}

// Setting the clock sets the board's too, so that released it reads on from there.
int settimeofday(const struct timeval* tv, const struct timezone* tz)
{
    int iRc = NEXT(settimeofday, "__settimeofday64")(tv, tz);
    if (iRc == 0 && g_bHeld && tv)
        g_llWallNs = (long long)tv->tv_sec * 1000000000LL + tv->tv_usec * 1000LL;
    return iRc;
}

int clock_settime(clockid_t id, const struct timespec* ts)
{
    int iRc = NEXT(clock_settime, "__clock_settime64")(id, ts);
    if (iRc == 0 && g_bHeld && ts && id == CLOCK_REALTIME)
        g_llWallNs = ns_of(*ts);
    return iRc;
}

}  // extern "C"
