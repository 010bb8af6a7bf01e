// A channel's samples as they come: their power at one frequency (Goertzel)
// against their power in all, and their level. A bench whose work is audio
// checks by it that the tone it put in came out, and at its level.
#ifndef BENCH_TONE_H
#define BENCH_TONE_H

#include <math.h>

namespace bench {

struct Tone {
    double dCoeff, s1 = 0, s2 = 0, dPower = 0;
    unsigned long ulSamples = 0;
    explicit Tone(double dHz, double dRate = 44100) : dCoeff(2 * cos(2 * M_PI * dHz / dRate)) {}
    void add(double x)
    {
        double s0 = x + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        dPower += x * x;
        ulSamples++;
    }
    // A sine of amplitude A over N samples gives (A N / 2)^2 at its
    // frequency and A^2 N / 2 in all: 1 for a pure tone.
    double share() const
    {
        double dAt = s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
        return dPower > 0 ? 2 * dAt / (double(ulSamples) * dPower) : 0;
    }
    double rms() const { return ulSamples ? sqrt(dPower / double(ulSamples)) : 0; }
    // The tone of amplitude dAmplitude, all but a trace, within a tenth of its level.
    bool holds(double dAmplitude) const
    {
        return share() >= 0.95 && fabs(rms() - dAmplitude / sqrt(2.0)) <= 0.1 * dAmplitude;
    }
};

}  // namespace bench

#endif
