// A clock that a unit test holds still and steps, so that a case about
// milliseconds runs exactly however busy the machine is. While held, the
// program's wall and monotonic clock reads (time, gettimeofday,
// clock_gettime) return the held time; setting the wall clock sets the held
// time and, as before, the board's clock. Released, the board's clock runs on.
#ifndef TESTS_HELD_CLOCK_H
#define TESTS_HELD_CLOCK_H

#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

// Holds both clocks where the board's clock is now.
void hold_clock();
// Moves both held clocks on (or back, for a negative step) by so many ms.
void step_clock(int64_t llMs);
void release_clock();

// Holds the clock for the lifetime of a fixture or a scope.
class HeldClock {
public:
    HeldClock() { hold_clock(); }
    ~HeldClock() { release_clock(); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
};

// For the lifetime of the object, the clock held and stepped by llStepMs
// whenever fnWhen holds, looked at every 20 ms: a tool's time limit passes
// once it runs, and again until it is ended (a step that came before its
// start was counted is made up for).
class SteppingClock {
public:
    SteppingClock(int64_t llStepMs, std::function<bool()> fnWhen)
        : rHand([this, llStepMs, fnWhen] {
              while (!bDone) {
                  if (fnWhen())
                      step_clock(llStepMs);
                  usleep(20000);
              }
          })
    {
    }
    ~SteppingClock()
    {
        bDone = true;
        rHand.join();
    }
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;

private:
    HeldClock rHeld;
    std::atomic<bool> bDone{false};
    std::thread rHand;
};

#endif
