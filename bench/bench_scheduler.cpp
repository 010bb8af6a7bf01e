#include <benchmark/benchmark.h>

#include <sys/time.h>

#include "scheduler.h"

namespace {

int h_task(void *) { return 0; }

// One step over the ring of a recording, next to the clock read every step
// makes, to see how much of a step is the clock.
void BM_CycleRecordingRing(benchmark::State &state)
{
    static const int aiIntervals[] = {0, 500, 250, 0, 1, 750, 750, 250, 0};
    scheduler rSched;

    for (int iInterval : aiIntervals)
        rSched.create(h_task, iInterval);
    // the menu engine normally waits for a key: its visits poll the pipe
    rSched.suspend_until_keypress(1);

    for (auto _ : state)
        benchmark::DoNotOptimize(rSched.cycle());
}
BENCHMARK(BM_CycleRecordingRing);

void BM_WallClockRead(benchmark::State &state)
{
    struct timeval rNow;

    for (auto _ : state) {
        gettimeofday(&rNow, nullptr);
        benchmark::DoNotOptimize(rNow);
    }
}
BENCHMARK(BM_WallClockRead);

} // namespace

BENCHMARK_MAIN();
