#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "sqlite.h"

// The newest-recording lookup runs at start-up and after every recording; it
// must not grow with the catalogue. Run on a board:
//   sim/sandbox -- build/bench/bench_sqlite

namespace {

// Replaces the catalogue's rows by iRows recordings in shuffled time order,
// one in ten of them in the recycle bin.
void fill_catalogue(int iRows)
{
    static bool bMade = false;
    if (!bMade && std::system("/root/main_program/db_create") != 0) {
        std::fprintf(stderr, "db_create failed\n");
        std::exit(1);
    }
    bMade = true;

    sqlite3 *pDb = nullptr;
    sqlite3_open(SQL_RECORDINGS_DB, &pDb);
    sqlite3_exec(pDb, "BEGIN; DELETE FROM zq80_recordings;", nullptr, nullptr, nullptr);
    sqlite3_stmt *pIns = nullptr;
    sqlite3_prepare_v2(pDb,
                       "INSERT INTO zq80_recordings (rec_filename, rec_bitrate, rec_type, rec_duration, "
                       "rec_timestamp, rec_stereo, rec_marks, preamp_setting, rec_gain, rec_src, rec_removed) "
                       "VALUES (?, 128000, 1, 60, ?, 1, 0, 0, 75, 1, ?)",
                       -1, &pIns, nullptr);
    std::mt19937 rGen(42);
    for (int i = 0; i < iRows; i++) {
        int iStart = 1600000000 + (int)(rGen() % 100000000);
        char acPath[40];
        std::snprintf(acPath, sizeof acPath, "/recordings/%012d.mp3", i);
        sqlite3_bind_text(pIns, 1, acPath, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(pIns, 2, iStart);
        sqlite3_bind_int(pIns, 3, i % 10 == 0 ? 1 : 0);
        sqlite3_step(pIns);
        sqlite3_reset(pIns);
    }
    sqlite3_finalize(pIns);
    sqlite3_exec(pDb, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(pDb);
}

void BM_LatestRecording(benchmark::State &state)
{
    fill_catalogue((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite_get_latest_rec());
}
BENCHMARK(BM_LatestRecording)->Arg(10)->Arg(10000);

// Keeps each run's time per iteration so the two sizes can be compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mTimes;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (auto &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                mTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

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
