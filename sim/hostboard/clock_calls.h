// The board's clock behind the C library's clock calls, written once for any
// width of time_t: on a 32-bit board, programs built with 64-bit time call
// the library's 64-bit entry points (time64.cpp), the rest the 32-bit ones.
// Each file instantiates these with its own struct timespec and timeval.
#ifndef SIM_HOSTBOARD_CLOCK_CALLS_H
#define SIM_HOSTBOARD_CLOCK_CALLS_H

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace hb {
// The board's wall clock and its monotonic clocks (at the board's rate), in ns.
long long board_wall_ns();
bool monotonic_clock(clockid_t id);
long long board_monotonic_ns(clockid_t id);
void set_board_wall_ns(long long ns);
// A span of board time as the PC's, and back.
long long real_span_ns(long long board_ns);
long long board_span_ns(long long real_ns);
}  // namespace hb

namespace {

template <typename TS>
TS timespec_of_ns(long long ns)
{
    TS ts;
    ts.tv_sec = ns / 1000000000LL;
    ts.tv_nsec = ns % 1000000000LL;
    return ts;
}

template <typename TS>
long long ns_of_timespec(const TS& ts)
{
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

template <typename T>
T board_time_call(T* t)
{
    T now = T(hb::board_wall_ns() / 1000000000LL);
    if (t)
        *t = now;
    return now;
}

template <typename TV>
int board_gettimeofday(TV* tv, void* tz)
{
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    if (tv) {
        long long ns = hb::board_wall_ns();
        tv->tv_sec = ns / 1000000000LL;
        tv->tv_usec = (ns % 1000000000LL) / 1000;
    }
    return 0;
}

template <typename TS>
int board_clock_gettime(clockid_t id, TS* ts, int (*real)(clockid_t, TS*), double rate)
{
    bool mono = hb::monotonic_clock(id);
    if (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE && !mono)
        return real(id, ts);
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    if (mono && rate == 1.0)
        return real(id, ts);
    *ts = timespec_of_ns<TS>(mono ? hb::board_monotonic_ns(id) : hb::board_wall_ns());
    return 0;
}

template <typename TV>
int board_settimeofday(const TV* tv)
{
    if (!tv)
        return 0;
    if (tv->tv_usec < 0 || tv->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    hb::set_board_wall_ns(tv->tv_sec * 1000000000LL + tv->tv_usec * 1000LL);
    return 0;
}

template <typename TS>
int board_clock_settime(clockid_t id, const TS* ts)
{
    if (id != CLOCK_REALTIME || !ts || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000L) {
        errno = EINVAL;
        return -1;
    }
    hb::set_board_wall_ns(ns_of_timespec(*ts));
    return 0;
}

// Sleeps a span of board time; a signal ends it early with the board time left in *rem.
template <typename TS>
int board_nanosleep_as(const TS* req, TS* rem, int (*real)(const TS*, TS*))
{
    TS r = timespec_of_ns<TS>(hb::real_span_ns(ns_of_timespec(*req))), left = timespec_of_ns<TS>(0);
    int rc = real(&r, &left);
    if (rem)
        *rem = timespec_of_ns<TS>(rc == 0 ? 0 : hb::board_span_ns(ns_of_timespec(left)));
    return rc;
}

template <typename TS>
int board_clock_nanosleep(clockid_t id, int flags, const TS* req, TS* rem, int (*real)(clockid_t, int, const TS*, TS*),
                          double rate)
{
    if (!req)
        return EFAULT;
    long long span = ns_of_timespec(*req);
    if (flags & TIMER_ABSTIME) {
        bool mono = hb::monotonic_clock(id) && id != CLOCK_MONOTONIC_COARSE;
        if (id != CLOCK_REALTIME && (!mono || rate == 1.0))
            return real(id, flags, req, rem);
        long long now = mono ? hb::board_monotonic_ns(id) : hb::board_wall_ns();
        span = span > now ? span - now : 0;
    }
    TS r = timespec_of_ns<TS>(hb::real_span_ns(span));
    return real(CLOCK_MONOTONIC, 0, &r, rem);
}

}  // namespace

#endif
