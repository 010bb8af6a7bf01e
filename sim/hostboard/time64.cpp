// A 32-bit board's programs are built with 64-bit time, so that dates past
// 2038 hold: they call the C library's 64-bit clock and ioctl entry points,
// which this file (built with 64-bit time too) stands in for. A 64-bit PC
// has only the one set, in interpose.cpp.
#include "hostboard.h"
#include "clock_calls.h"

// Callers may pass null where the headers promise otherwise; answer as the C library would.
#pragma GCC diagnostic ignored "-Wnonnull-compare"

#include <stdarg.h>
#include <sys/ioctl.h>

#if __TIMESIZE == 32
static_assert(sizeof(time_t) == 8, "built with 64-bit time");

// The library's names of its 64-bit entry points.
#define REAL64(name, symbol)                                                           \
    ([]() {                                                                            \
        static auto fp = reinterpret_cast<decltype(&::name)>(hb::next_symbol(symbol)); \
        return fp;                                                                     \
    }())

extern "C" {

time_t time(time_t* t)
{
    return board_time_call(t);
}

int gettimeofday(struct timeval* tv, void* tz)
{
    return board_gettimeofday(tv, tz);
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    return board_clock_gettime(id, ts, REAL64(clock_gettime, "__clock_gettime64"), hb::clock_rate());
}

int settimeofday(const struct timeval* tv, const struct timezone*)
{
    return board_settimeofday(tv);
}

int clock_settime(clockid_t id, const struct timespec* ts)
{
    return board_clock_settime(id, ts);
}

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!req) {
        errno = EFAULT;
        return -1;
    }
    return board_nanosleep_as(req, rem, REAL64(nanosleep, "__nanosleep64"));
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* req, struct timespec* rem)
{
    return board_clock_nanosleep(id, flags, req, rem, REAL64(clock_nanosleep, "__clock_nanosleep_time64"),
                                 hb::clock_rate());
}

// The devices' requests carry no time: the one ioctl serves both.
int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return hb::device_ioctl(fd, request, arg, REAL64(ioctl, "__ioctl_time64"));
}

}  // extern "C"
#endif
