// What every bench reports: its ratios, each beside its limit, and whether
// the work it timed was done. A pass that did nothing would time well, so a
// side whose work fails its check makes the bench fail, as does a ratio over
// its limit.
#ifndef BENCH_RATIO_REPORTER_H
#define BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "rounds.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Counter name -> its limit (0: a figure without a limit).
inline std::map<std::string, double>& limits()
{
    static std::map<std::string, double> m;
    return m;
}

inline bool& work_failed()
{
    static bool b = false;
    return b;
}

// A side's work against what it should have made; false stops the run.
inline bool check_work(benchmark::State& state, bool bDone, const std::string& sWhat)
{
    if (bDone)
        return true;
    work_failed() = true;
    state.SkipWithError(("work not done: " + sWhat).c_str());
    return false;
}

// interleaved_rounds for sides that check their own work: each is called
// with a bool that it clears when its pass did not do what it should. false
// (the run stopped) when a pass of either side failed.
template <class Base, class Measured>
bool checked_rounds(benchmark::State& state, Base base, const char* pcBase, Measured measured, const char* pcMeasured,
                    Rounds* prRounds)
{
    bool bBaseRight = true, bMeasuredRight = true;
    *prRounds = interleaved_rounds(
        state, [&] { return base(&bBaseRight); }, [&] { return measured(&bMeasuredRight); });
    return check_work(state, bBaseRight, pcBase) && check_work(state, bMeasuredRight, pcMeasured);
}

// A ratio or figure as a counter, with its limit (0: none) for the summary.
inline void report_ratio(benchmark::State& state, const std::string& sName, double dValue, double dLimit = 0)
{
    state.counters[sName] = dValue;
    limits()[sName] = dLimit;
}

// A ratio from rounds, with each side's fastest pass (seconds, shown in
// dScale units) beside it.
inline void report_rounds(benchmark::State& state, const std::string& sName, const Rounds& r, double dLimit,
                          const char* pcBase, const char* pcMeasured, double dScale = 1000)
{
    report_ratio(state, sName, r.dRatio, dLimit);
    state.counters[pcBase] = dScale * r.dBase;
    state.counters[pcMeasured] = dScale * r.dMeasured;
    state.counters["rounds"] = r.iRounds;
}

// Keeps the final figures of each bench for the summary.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::string> vLines;
    bool bOver = false;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            for (const auto& c : r.counters) {
                auto it = limits().find(c.first);
                if (it == limits().end())
                    continue;
                char acLine[256];
                double dValue = c.second.value;
                if (it->second > 0) {
                    bool bThis = dValue > it->second;
                    bOver = bOver || bThis;
                    std::snprintf(acLine, sizeof acLine, "%s %s: %.3f (limit %.2f)%s", r.benchmark_name().c_str(),
                                  c.first.c_str(), dValue, it->second, bThis ? " OVER THE LIMIT" : "");
                } else {
                    std::snprintf(acLine, sizeof acLine, "%s %s: %.3f", r.benchmark_name().c_str(), c.first.c_str(),
                                  dValue);
                }
                vLines.push_back(acLine);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the benches, then prints each figure with its limit; 1 when a check
// of the work failed or a figure is over its limit.
inline int run_benches(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FigureReporter rReporter;
    benchmark::RunSpecifiedBenchmarks(&rReporter);
    benchmark::Shutdown();
    for (const std::string& s : rReporter.vLines)
        std::printf("%s\n", s.c_str());
    if (work_failed())
        std::printf("a side's work failed its check\n");
    return work_failed() || rReporter.bOver ? 1 : 0;
}

}  // namespace bench

#define BENCH_CHECKED_MAIN()                   \
    int main(int argc, char** argv)            \
    {                                          \
        return bench::run_benches(argc, argv); \
    }

#endif
