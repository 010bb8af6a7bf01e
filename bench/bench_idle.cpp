// The recorder's own cost while nothing happens: a board of its own on the
// home screen, its processor time and its wake-ups (counted by the kernel as
// the times it went to sleep) over half a minute of the board's clock.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "e2e.h"
#include "ratio_reporter.h"

namespace {

// Reports the recorder's share of one core (at most 0.01 wanted) and its
// wake-ups a second (at most 2 wanted). The clock shown must have moved on
// meanwhile: a recorder that slept through it would pass for nothing.
void BM_IdleHomeScreenShareOfACore(benchmark::State& state)
{
    const double kBoardSeconds = 30;
    Board board;
    board.start();
    if (!bench::check_work(state, wait_shown(board, "CONFERENCE MODE"), "the home screen shown"))
        return;
    // Start-up's own one-off work (backlight timeout, first time-server and
    // service checks, each running commands it waits for) lies in its first
    // half minute: the idle home screen is measured after it.
    std::this_thread::sleep_for(std::chrono::seconds(40));
    pid_t pid = board.recorder_pid();
    double dShare = 0, dWakeUps = 0;
    bool bClockMoved = true;
    for (auto _ : state) {
        std::vector<std::string> vBefore = lcd_text(board);
        double dCpu = cpu_seconds(pid);
        long lSwitches = voluntary_switches(pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kBoardSeconds));
        double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        dShare = (cpu_seconds(pid) - dCpu) / dWall;
        dWakeUps = double(voluntary_switches(pid) - lSwitches) / dWall;
        std::vector<std::string> vAfter = lcd_text(board);
        bClockMoved = bClockMoved && lSwitches >= 0 && vBefore.size() == 4 && vAfter.size() == 4 &&
                      vBefore[0] == vAfter[0] && vBefore[2] != vAfter[2];
    }
    board.stop();
    if (!bench::check_work(state, bClockMoved, "the home screen's clock going on"))
        return;
    bench::report_ratio(state, "core_share", dShare, 0.01);
    bench::report_ratio(state, "wake_ups_per_s", dWakeUps, 2.0);
}
BENCHMARK(BM_IdleHomeScreenShareOfACore)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCH_CHECKED_MAIN();
