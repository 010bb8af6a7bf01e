#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "catalogue_fill.h"
#include "ratio_reporter.h"
#include "sqlite.h"

// The newest-recording lookup runs at start-up and after every recording; it
// must not grow with the catalogue. Run on a board:
//   sim/sandbox -- build/bench/bench_sqlite

namespace {

void BM_LatestRecording(benchmark::State &state)
{
    fill_catalogue((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite_get_latest_rec());
}
BENCHMARK(BM_LatestRecording)->Arg(10)->Arg(10000);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter rReporter;
    benchmark::RunSpecifiedBenchmarks(&rReporter);
    benchmark::Shutdown();

    auto small = rReporter.mTimes.find("BM_LatestRecording/10");
    auto large = rReporter.mTimes.find("BM_LatestRecording/10000");
    if (small == rReporter.mTimes.end() || large == rReporter.mTimes.end())
        return 0;   // filtered out
    double dRatio = large->second / small->second;
    std::printf("latest recording, 10000 rows / 10 rows: %.2f (limit 2.00)\n", dRatio);
    return dRatio <= 2.0 ? 0 : 1;
}
