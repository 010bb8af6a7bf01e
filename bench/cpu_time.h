// The benches' clock: processor time of the calling thread, so that other
// work on the PC, which only delays a pass, does not lengthen it.
#ifndef BENCH_CPU_TIME_H
#define BENCH_CPU_TIME_H

#include <time.h>

#include <algorithm>

#include <benchmark/benchmark.h>

inline double thread_cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the two sides of a ratio in turn at each iteration, each side first
// every other time, so that neither always meets a warmer cache; keeps the
// fastest pass of each (seconds), the one least disturbed by the machine.
template <class Base, class Measured>
void fastest_in_turn(benchmark::State& state, Base base, Measured measured, double* pdBase, double* pdMeasured)
{
    *pdBase = 1e9;
    *pdMeasured = 1e9;
    bool bBaseFirst = true;
    for (auto _ : state) {
        if (bBaseFirst) *pdBase = std::min(*pdBase, base());
        *pdMeasured = std::min(*pdMeasured, measured());
        if (!bBaseFirst) *pdBase = std::min(*pdBase, base());
        bBaseFirst = !bBaseFirst;
    }
}

#endif
