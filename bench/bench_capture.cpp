#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "audio_buffer.h"
#include "machine_struct.h"
#include "main.h"
#include "playmode.h"
#include "record.h"
#include "wavehdr.h"

namespace {

// One minute of stereo 16-bit audio in WAV capture blocks.
const int kBlocks = 60 * 176400 / WAV_BLOCK_SIZE + 1;
const char* const kFile = "/recordings/bench.wav";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same blocks read and written by a plain loop.
double plain_loop() {
    static char acBlock[WAV_BLOCK_SIZE];
    int fd = open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; b++) {
        ssize_t n = read(dsp_fd, acBlock, sizeof acBlock);
        if (n > 0) (void)!write(fd, acBlock, (size_t)n);
    }
    double d = seconds_since(t0);
    close(fd);
    unlink(kFile);
    return d;
}

// The recorder's path: the pump's visit, the capture step, the level sums.
double through_pump() {
    output_fd = open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
    dsp_byte_count = 0;
    rDiskInfo.uiDiskFree = 0xFFFFFFFFu;
    playmode = PLAYMODE_RECORDING;
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; b++) audio_player_recorder(nullptr);
    double d = seconds_since(t0);
    playmode = PLAYMODE_IDLE;
    close(output_fd);
    output_fd = -1;
    unlink(kFile);
    return d;
}

// Reports the pump's cost over the plain loop (at most 1.2 wanted), both in
// turn within this one run, with the device answering at once so that only
// the program's own work counts; the fastest pass of each counts.
void BM_WavMinuteThroughPumpVsPlainLoop(benchmark::State& state) {
    std::ofstream("/.hostboard/board/config", std::ios::app) << "dsp_realtime=0\n";
    dsp_fd = open("/dev/sound/dsp", O_RDWR);
    open_dsp(44100, 2, 16);
    config.compression_rate = 10;
    usBandwidth = 1;  // the limiter is already on: no shell in the loop
    double dPlain = 1e9, dPump = 1e9;
    bool bPlainFirst = true;
    for (auto _ : state) {
        if (bPlainFirst) dPlain = std::min(dPlain, plain_loop());
        dPump = std::min(dPump, through_pump());
        if (!bPlainFirst) dPlain = std::min(dPlain, plain_loop());
        bPlainFirst = !bPlainFirst;
    }
    close(dsp_fd);
    dsp_fd = -1;
    state.counters["ratio"] = dPump / dPlain;
    state.counters["plain_ms"] = 1000 * dPlain;
    state.counters["pump_ms"] = 1000 * dPump;
}
BENCHMARK(BM_WavMinuteThroughPumpVsPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
