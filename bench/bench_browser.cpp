#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

#include "catalogue_fill.h"
#include "cpu_time.h"
#include "filelists.h"
#include "ratio_reporter.h"
#include "recycle.h"
#include "sqlite.h"

// Loading the recordings browser from a large catalogue must cost little
// more than the query itself. Run on a board:
//   sim/sandbox -- build/bench/bench_browser

namespace {

const int kRows = 10000;
const char *const kQuery = "SELECT * FROM zq80_recordings order by rec_timestamp DESC;";

int count_row(void *pvRows, int, char **, char **)
{
    ++*(int *)pvRows;
    return 0;
}

// The same statement, on its own connection as the loader opens one.
double query_alone(bool *pbAllRight)
{
    int iRows = 0;
    double t0 = thread_cpu_seconds();
    sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    sqlite3_exec(pDb, kQuery, count_row, &iRows, nullptr);
    sqlCloseDb(pDb);
    double d = thread_cpu_seconds() - t0;
    *pbAllRight = iRows == kRows && *pbAllRight;
    return d;
}

double browser_load(bool *pbAllRight)
{
    double t0 = thread_cpu_seconds();
    int iListed = load_masked_filelist("/recordings/", delete_recording);
    double d = thread_cpu_seconds() - t0;
    *pbAllRight = iListed == kRows && *pbAllRight;
    return d;
}

// The load against the query alone (at most 2 wanted), in interleaved rounds
// within this one run.
void BM_BrowserLoadVsQueryAlone(benchmark::State &state)
{
    fill_catalogue(kRows);
    bench::Rounds r;
    if (!bench::checked_rounds(state, query_alone, "every row read by the query", browser_load,
                               "every row listed by the browser", &r))
        return;
    bench::report_rounds(state, "ratio", r, 2.0, "query_ms", "load_ms");
}
BENCHMARK(BM_BrowserLoadVsQueryAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    // The zone the recorder sets, as the display texts are made in it.
    setenv("TZ", "GMT-1,GMT-2", 1);
    tzset();
    return bench::run_benches(argc, argv);
}
