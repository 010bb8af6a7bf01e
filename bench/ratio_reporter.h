// A console reporter that keeps each run's time, for benches that judge a
// ratio of two runs.
#ifndef BENCH_RATIO_REPORTER_H
#define BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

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

#endif
