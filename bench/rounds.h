// Two sides of a ratio timed in interleaved rounds. Each round runs both
// sides back to back, the first of them alternating so that neither always
// meets a warmer cache, and gives that round's ratio; the median of those
// ratios decides. Other work on the machine comes and goes over seconds: it
// slows both passes of a round alike, and a round it slowed unevenly moves
// only one ratio of many, never the median. Needs only the benchmark library.
#ifndef BENCH_ROUNDS_H
#define BENCH_ROUNDS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

struct Rounds {
    double dBase = 1e9;  // each side's fastest pass, as its own figure
    double dMeasured = 1e9;
    double dRatio = 0;  // median over the rounds of measured / base
    int iRounds = 0;
};

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// base and measured each run one pass and return its time (in any unit, the
// same for both); one round per iteration of state.
template <class Base, class Measured>
Rounds interleaved_rounds(benchmark::State& state, Base base, Measured measured)
{
    Rounds r;
    std::vector<double> vRatios;
    bool bBaseFirst = true;
    for (auto _ : state) {
        double dBase = 0, dMeasured = 0;
        if (bBaseFirst)
            dBase = base();
        dMeasured = measured();
        if (!bBaseFirst)
            dBase = base();
        bBaseFirst = !bBaseFirst;
        r.dBase = std::min(r.dBase, dBase);
        r.dMeasured = std::min(r.dMeasured, dMeasured);
        if (dBase > 0)
            vRatios.push_back(dMeasured / dBase);
    }
    r.iRounds = int(vRatios.size());
    r.dRatio = median(vRatios);
    return r;
}

}  // namespace bench

#endif
