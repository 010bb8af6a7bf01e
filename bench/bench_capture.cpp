#include <benchmark/benchmark.h>

#include "cpu_time.h"

#include <fcntl.h>
#include <math.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

double seconds_since(double t0) { return thread_cpu_seconds() - t0; }

// The microphone for both sides: one minute of a tone in a plain memory
// file, read from the start at each pass, so that neither side measures the
// board's sound-device emulation.
int audio_fd() {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("bench-audio", 0);
        std::vector<short> v(size_t(kBlocks) * WAV_BLOCK_SIZE / 2);
        for (size_t i = 0; i < v.size(); i++) v[i] = short(8000 * sin(2 * M_PI * 440.0 * double(i / 2) / 44100.0));
        (void)!write(fd, v.data(), v.size() * 2);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The same blocks read and written by a plain loop.
double plain_loop() {
    static char acBlock[WAV_BLOCK_SIZE];
    int fd = open(kFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
    dsp_fd = audio_fd();
    double t0 = thread_cpu_seconds();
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
    dsp_fd = audio_fd();
    playmode = PLAYMODE_RECORDING;
    double t0 = thread_cpu_seconds();
    for (int b = 0; b < kBlocks; b++) audio_player_recorder(nullptr);
    double d = seconds_since(t0);
    playmode = PLAYMODE_IDLE;
    close(output_fd);
    output_fd = -1;
    unlink(kFile);
    return d;
}

// Reports the pump's cost over the plain loop (at most 1.2 wanted), both in
// turn within this one run and reading the same plain descriptor, so that
// only the program's own work counts; the fastest pass of each counts.
void BM_WavMinuteThroughPumpVsPlainLoop(benchmark::State& state) {
    config.compression_rate = 10;
    usBandwidth = 1;  // the limiter is already on: no shell in the loop
    double dPlain, dPump;
    fastest_in_turn(state, plain_loop, through_pump, &dPlain, &dPump);
    dsp_fd = -1;
    state.counters["ratio"] = dPump / dPlain;
    state.counters["plain_ms"] = 1000 * dPlain;
    state.counters["pump_ms"] = 1000 * dPump;
}
BENCHMARK(BM_WavMinuteThroughPumpVsPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
