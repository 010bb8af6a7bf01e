#include <benchmark/benchmark.h>

#include <sys/time.h>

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
// that every step makes (at most 3 wanted), both timed in interleaved rounds
// within this one run. The board adds nothing to either: the clock read is
// the board's, as the scheduler's own.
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
    bench::Rounds r;
    if (!bench::checked_rounds(
            state,
            [&](bool *pbRight) {
                struct timeval rNow, rFirst;
                gettimeofday(&rFirst, nullptr);
                double t0 = thread_cpu_seconds();
                for (int i = 0; i < kSteps; i++) {
                    gettimeofday(&rNow, nullptr);
                    benchmark::DoNotOptimize(rNow);
                }
                double d = ns_per(kSteps, t0);
                *pbRight = *pbRight && rFirst.tv_sec > 0 && !timercmp(&rNow, &rFirst, <);
                return d;
            },
            "clock reads",
            // Each step visits the next slot; the due tasks' handlers are called.
            [&](bool *pbRight) {
                long lCallsBefore = lCalls;
                int iExpectedTid = (rSched.current_tid() - 1 + kSteps) % kTasks + 1;
                int iFailed = 0;
                double t0 = thread_cpu_seconds();
                for (int i = 0; i < kSteps; i++)
                    iFailed |= rSched.cycle();
                double d = ns_per(kSteps, t0);
                *pbRight = *pbRight && iFailed == 0 && lCalls > lCallsBefore && rSched.current_tid() == iExpectedTid;
                return d;
            },
            "every step visiting its slot, the due ones called", &r))
        return;
    bench::report_rounds(state, "ratio", r, 3.0, "clock_read_ns", "step_ns", 1);
}
BENCHMARK(BM_RecordingRingStepVsClockRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
