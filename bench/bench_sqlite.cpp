#include <benchmark/benchmark.h>

#include <string>

#include "catalogue_fill.h"
#include "ratio_reporter.h"
#include "sqlite.h"

// The newest-recording lookup runs at start-up and after every recording; it
// must not grow with the catalogue. Run on a board:
//   sim/sandbox -- build/bench/bench_sqlite

namespace {

const int kLookups = 200;

// A catalogue of iRows, then the lookups timed; each must find the newest
// recording outside the recycle bin.
double lookups_in(int iRows, bool *pbAllRight)
{
    std::string sNewest = fill_catalogue(iRows);
    bool bRight = true;
    double t0 = thread_cpu_seconds();
    for (int i = 0; i < kLookups; i++)
        bRight = sNewest == sqlite_get_latest_rec() && bRight;
    double d = thread_cpu_seconds() - t0;
    *pbAllRight = bRight && *pbAllRight;
    return d;
}

// 10000 rows against 10 (at most 2 wanted), in interleaved rounds within
// this one run.
void BM_LatestRecordingLargeVsSmallCatalogue(benchmark::State &state)
{
    bench::Rounds r;
    if (!bench::checked_rounds(
            state, [](bool *pbRight) { return lookups_in(10, pbRight); }, "the newest of 10 rows",
            [](bool *pbRight) { return lookups_in(10000, pbRight); }, "the newest of 10000 rows", &r))
        return;
    bench::report_rounds(state, "ratio", r, 2.0, "small_us", "large_us", 1e6 / kLookups);
}
BENCHMARK(BM_LatestRecordingLargeVsSmallCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
