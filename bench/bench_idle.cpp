// The recorder's own cost while nothing happens: a board of its own on the
// home screen, its processor time over ten seconds of the board's clock.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e.h"
#include "ratio_reporter.h"

namespace {

// Processor time of the process, all its threads, in seconds.
double cpu_seconds(pid_t pid)
{
    double d = 0;
    std::string sTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* prDir = opendir(sTasks.c_str());
    if (!prDir) return 0;
    while (dirent* prEntry = readdir(prDir)) {
        if (prEntry->d_name[0] == '.') continue;
        std::ifstream in(sTasks + "/" + prEntry->d_name + "/schedstat");
        double dNs = 0;
        if (in >> dNs) d += dNs / 1e9;
    }
    closedir(prDir);
    return d;
}

// Reports the recorder's share of one core (at most 0.01 wanted).
void BM_IdleHomeScreenShareOfACore(benchmark::State& state)
{
    const double kBoardSeconds = 10;
    Board board;
    board.start();
    if (!bench::check_work(state, wait_shown(board, "CONFERENCE MODE"), "the home screen shown")) return;
    // Start-up's own work is done by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pid_t pid = board.recorder_pid();
    double dShare = 0;
    for (auto _ : state) {
        double dCpu = cpu_seconds(pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kBoardSeconds));
        double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        dShare = (cpu_seconds(pid) - dCpu) / dWall;
    }
    board.stop();
    bench::check_work(state, dShare > 0, "the recorder's processor time read");
    bench::report_ratio(state, "core_share", dShare, 0.01);
}
BENCHMARK(BM_IdleHomeScreenShareOfACore)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCH_CHECKED_MAIN();
