#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "ratio_reporter.h"

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "activity.h"
#include "audio_buffer.h"
#include "machine_struct.h"
#include "main.h"
#include "record.h"
#include "wavehdr.h"

namespace {

// One minute of stereo 16-bit audio in WAV capture blocks.
const int kBlocks = 60 * 176400 / WAV_BLOCK_SIZE + 1;
const size_t kAudioBytes = size_t(kBlocks) * WAV_BLOCK_SIZE;
// A recording reaches the disk, its header's sizes current, every two
// seconds of audio.
const unsigned kKeepBytes = 2 * 176400;
const char* const kFile = "/recordings/bench.wav";

double seconds_since(double t0)
{
    return thread_cpu_seconds() - t0;
}

const std::vector<short>& tone()
{
    static std::vector<short> v = [] {
        std::vector<short> t(kAudioBytes / 2);
        for (size_t i = 0; i < t.size(); i++)
            t[i] = short(8000 * sin(2 * M_PI * 440.0 * double(i / 2) / 44100.0));
        return t;
    }();
    return v;
}

// The microphone for every side: the tone in a plain memory file, read from
// the start at each pass, so that no side measures the board's sound-device
// emulation.
int audio_fd()
{
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("bench-audio", 0);
        (void)!write(fd, tone().data(), kAudioBytes);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The file a pass left: a WAV header with the sizes of the whole minute,
// then the minute itself, byte for byte.
bool recorded_minute()
{
    int fd = open(kFile, O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<char> file(sizeof(tWaveHeader) + kAudioBytes + 1);
    size_t uiHave = 0;
    ssize_t n;
    while ((n = read(fd, file.data() + uiHave, file.size() - uiHave)) > 0)
        uiHave += size_t(n);
    close(fd);
    unlink(kFile);
    if (uiHave != sizeof(tWaveHeader) + kAudioBytes)
        return false;
    tWaveHeader rHeader;
    memcpy(&rHeader, file.data(), sizeof rHeader);
    return memcmp(rHeader.RIFF, "RIFF", 4) == 0 && rHeader.datasize == kAudioBytes &&
           rHeader.size == kAudioBytes + 36 && rHeader.nChannels == 2 && rHeader.nSamplesPerSec == 44100 &&
           memcmp(file.data() + sizeof rHeader, tone().data(), kAudioBytes) == 0;
}

void put_header(int fd, unsigned uiData)
{
    init_wav_header(uiData);
    (void)!pwrite(fd, &wav_header, sizeof wav_header, 0);
}

// The same blocks read and written by a plain loop, with the header written
// at the start and the end; bDurable adds the recording's header rewrites and
// syncs every two seconds of audio.
double plain_loop(bool bDurable)
{
    static char acBlock[WAV_BLOCK_SIZE];
    unlink(kFile);
    int iIn = audio_fd();
    double t0 = thread_cpu_seconds();
    int fd = open(kFile, O_RDWR | O_CREAT | O_EXCL, 0644);
    init_wav_header(0);
    (void)!write(fd, &wav_header, sizeof wav_header);
    unsigned uiBytes = 0, uiKept = 0;
    for (int b = 0; b < kBlocks; b++) {
        ssize_t n = read(iIn, acBlock, sizeof acBlock);
        if (n > 0 && write(fd, acBlock, size_t(n)) == n)
            uiBytes += unsigned(n);
        if (bDurable && uiBytes - uiKept >= kKeepBytes) {
            uiKept = uiBytes;
            put_header(fd, uiBytes);
            fdatasync(fd);
        }
    }
    put_header(fd, uiBytes);
    close(fd);
    return seconds_since(t0);
}

// The recorder's path as a WAV recording runs it: its open record, its file,
// the pump's visits with the capture step, the level sums and the file's
// keeping, then the final header.
double through_pump()
{
    unlink(kFile);
    open_recording_set(WAV_COMPRESSION, 0);
    rDiskInfo.uiDiskFree = 0xFFFFFFFFu;
    dsp_fd = audio_fd();
    double t0 = thread_cpu_seconds();
    if (wav_file_create(kFile) != 0)
        return seconds_since(t0);
    playmode = PLAYMODE_RECORDING;
    for (int b = 0; b < kBlocks; b++)
        audio_player_recorder(nullptr);
    playmode = PLAYMODE_IDLE;
    wav_file_finish();
    double d = seconds_since(t0);
    rOpenRecording.iMode = 0;
    dsp_fd = -1;
    return d;
}

// Each pass's file is checked, then removed.
template <class Pass>
auto checked(Pass pass)
{
    return [pass](bool* pbRight) {
        double d = pass();
        *pbRight = recorded_minute() && *pbRight;
        return d;
    };
}

// The pump's cost over a plain loop, both timed in interleaved rounds within
// this one run and reading the same plain descriptor, so that only the
// program's own work counts. Against a loop that keeps its file as durable
// (the same header rewrites and syncs) at most 1.2 is wanted; against one
// without them the ratio is what the durability itself costs.
void BM_WavMinuteThroughPumpVsPlainLoop(benchmark::State& state, bool bDurable)
{
    config.compression_rate = WAV_COMPRESSION;
    usBandwidth = 1;  // the limiter is already on: no shell in the loop
    bench::Rounds r;
    if (!bench::checked_rounds(state, checked([bDurable] { return plain_loop(bDurable); }), "the plain loop's file",
                               checked(through_pump), "the recording's file", &r))
        return;
    bench::report_rounds(state, bDurable ? "ratio" : "durability_cost", r, bDurable ? 1.2 : 0, "plain_ms", "pump_ms");
}
BENCHMARK_CAPTURE(BM_WavMinuteThroughPumpVsPlainLoop, EquallyDurable, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WavMinuteThroughPumpVsPlainLoop, WithoutSyncs, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
