#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <algorithm>

#include "cpu_time.h"
#include "ratio_reporter.h"
#include "scheduler.h"

namespace {

long lCalls = 0;
int h_task(void *)
{
    lCalls++;
    return 0;
}

double ns_per(int iCount, double t0)
{
    return (thread_cpu_seconds() - t0) * 1e9 / iCount;
}

// One step over the ring of a recording (nine tasks) against the clock read
// that every step makes (at most 3 wanted), both measured in turn within this
// one run; the fastest pass of each counts. The board adds nothing to either:
// the clock read is the board's, as the scheduler's own.
void BM_RecordingRingStepVsClockRead(benchmark::State &state)
{
    static const int aiIntervals[] = {0, 500, 250, 0, 1, 750, 750, 250, 0};
    const int kSteps = 200000;
    scheduler rSched;

    for (int iInterval : aiIntervals)
        rSched.create(h_task, iInterval);
    // the menu engine normally waits for a key: its visits poll the pipe
    rSched.suspend_until_keypress(1);

    const int kTasks = int(sizeof aiIntervals / sizeof aiIntervals[0]);
    // Each step visits the next slot; the due tasks' handlers are called.
    bool bStepsRight = true, bClockRight = true;
    double dStep = 1e9, dClock = 1e9;
    for (auto _ : state) {
        long lCallsBefore = lCalls;
        int iExpectedTid = (rSched.current_tid() - 1 + kSteps) % kTasks + 1;
        int iFailed = 0;
        double t0 = thread_cpu_seconds();
        for (int i = 0; i < kSteps; i++)
            iFailed |= rSched.cycle();
        dStep = std::min(dStep, ns_per(kSteps, t0));
        bStepsRight = bStepsRight && iFailed == 0 && lCalls > lCallsBefore && rSched.current_tid() == iExpectedTid;

        struct timeval rNow, rFirst;
        gettimeofday(&rFirst, nullptr);
        t0 = thread_cpu_seconds();
        for (int i = 0; i < kSteps; i++) {
            gettimeofday(&rNow, nullptr);
            benchmark::DoNotOptimize(rNow);
        }
        dClock = std::min(dClock, ns_per(kSteps, t0));
        bClockRight = bClockRight && rFirst.tv_sec > 0 && !timercmp(&rNow, &rFirst, <);
    }
    if (!bench::check_work(state, bStepsRight, "every step visiting its slot, the due ones called") ||
        !bench::check_work(state, bClockRight, "clock reads"))
        return;
    bench::report_ratio(state, "ratio", dStep / dClock, 3.0);
    state.counters["step_ns"] = dStep;
    state.counters["clock_read_ns"] = dClock;
}
BENCHMARK(BM_RecordingRingStepVsClockRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCH_CHECKED_MAIN();
