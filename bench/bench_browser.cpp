#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "catalogue_fill.h"
#include "filelists.h"
#include "ratio_reporter.h"
#include "recycle.h"
#include "sqlite.h"

// Loading the recordings browser from a large catalogue must cost little
// more than the query itself. Run on a board:
//   sim/sandbox -- build/bench/bench_browser

namespace {

const int kRows = 10000;
const char* const kQuery = "SELECT * FROM zq80_recordings order by rec_timestamp DESC;";

void BM_BrowserLoad(benchmark::State &state)
{
    fill_catalogue(kRows);
    for (auto _ : state)
        benchmark::DoNotOptimize(load_masked_filelist("/recordings/", delete_recording));
    if (load_masked_filelist("/recordings/", delete_recording) != kRows)
        state.SkipWithError("not every row listed");
}
BENCHMARK(BM_BrowserLoad)->Unit(benchmark::kMillisecond);

int count_row(void *pvRows, int, char **, char **)
{
    ++*(int *)pvRows;
    return 0;
}

// The same statement, on its own connection each time as the loader opens one.
void BM_QueryAlone(benchmark::State &state)
{
    fill_catalogue(kRows);
    for (auto _ : state) {
        int iRows = 0;
        sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
        sqlite3_exec(pDb, kQuery, count_row, &iRows, nullptr);
        sqlCloseDb(pDb);
        benchmark::DoNotOptimize(iRows);
    }
}
BENCHMARK(BM_QueryAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The zone the recorder sets, as the display texts are made in it.
    setenv("TZ", "GMT-1,GMT-2", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    RatioReporter rReporter;
    benchmark::RunSpecifiedBenchmarks(&rReporter);
    benchmark::Shutdown();

    auto load = rReporter.mTimes.find("BM_BrowserLoad");
    auto query = rReporter.mTimes.find("BM_QueryAlone");
    if (load == rReporter.mTimes.end() || query == rReporter.mTimes.end())
        return 0;   // filtered out
    double dRatio = load->second / query->second;
    std::printf("browser load / query alone, %d rows: %.2f (limit 2.00)\n", kRows, dRatio);
    return dRatio <= 2.0 ? 0 : 1;
}
