#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "ratio_reporter.h"

#include <fcntl.h>
#include <mad.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"
#include "mad_play.h"
#include "main.h"
#include "mp3m_encode.h"
#include "playmode.h"

namespace {

// One minute of 128 kbit/s stereo, as the recorder writes it.
const int kFrames = 60 * 44100 / 1152 + 1;
const char* const kFile = "/recordings/bench.mp3";

double seconds_since(double t0) { return thread_cpu_seconds() - t0; }

// The recording's audio frames: the bytes after its tag.
std::string make_recording() {
    char acPath[64];
    snprintf(acPath, sizeof acPath, "%s", kFile);
    unlink(kFile);
    mp3m_init(acPath, 44100, 128, 2, 0, 2);
    std::vector<short> v(1152 * 2);
    for (long k = 0, s = 0; k < kFrames; k++) {
        for (int i = 0; i < 1152; i++, s++) {
            v[size_t(2 * i)] = short(8000 * sin(2 * M_PI * 440.0 * double(s) / 44100.0));
            v[size_t(2 * i + 1)] = short(6000 * sin(2 * M_PI * 660.0 * double(s) / 44100.0));
        }
        mp3m_encode_frame(v.data(), int(v.size() * 2));
    }
    mp3m_stop();
    std::ifstream in(kFile, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
    size_t uiTag = 10 + (size_t(p[6]) << 21 | size_t(p[7]) << 14 | size_t(p[8]) << 7 | p[9]);
    return file.substr(uiTag);
}

struct Alone {
    const std::string* psAudio;
    std::vector<unsigned char> data;
    bool bGiven;
    unsigned long ulSamples;
};

enum mad_flow alone_input(void* pv, struct mad_stream* s) {
    Alone* a = static_cast<Alone*>(pv);
    if (a->bGiven) return MAD_FLOW_STOP;
    a->bGiven = true;
    mad_stream_buffer(s, a->data.data(), a->data.size());
    return MAD_FLOW_CONTINUE;
}

enum mad_flow alone_output(void* pv, struct mad_header const*, struct mad_pcm* pcm) {
    static_cast<Alone*>(pv)->ulSamples += pcm->length;
    return MAD_FLOW_CONTINUE;
}

enum mad_flow alone_error(void*, struct mad_stream*, struct mad_frame*) { return MAD_FLOW_CONTINUE; }

// Bytes this process has passed to write() so far.
unsigned long long written_bytes() {
    std::ifstream in("/proc/self/io");
    std::string sKey;
    unsigned long long ull = 0;
    while (in >> sKey >> ull)
        if (sKey == "wchar:") return ull;
    return 0;
}

const unsigned long long kSamples = (unsigned long long)kFrames * 1152;

// The same frames decoded by libmad alone, from memory, the samples dropped;
// *pbRight: every sample of the minute decoded.
double decode_alone(const std::string& sAudio, bool* pbRight) {
    Alone a{&sAudio, std::vector<unsigned char>(sAudio.begin(), sAudio.end()), false, 0};
    a.data.resize(a.data.size() + MAD_BUFFER_GUARD, 0);
    double t0 = thread_cpu_seconds();
    struct mad_decoder d;
    mad_decoder_init(&d, &a, alone_input, nullptr, nullptr, alone_output, alone_error, nullptr);
    mad_decoder_run(&d, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&d);
    double dTime = seconds_since(t0);
    *pbRight = *pbRight && a.ulSamples == kSamples;
    return dTime;
}

// The player's whole start: tag, device set-up, refills, scheduler steps,
// conversion and the writes. The device is a plain sink, so that only the
// program's own work counts. *pbRight: the sink was given the minute's
// stereo samples (and at most the frame of silence the player ends with).
double through_player(bool* pbRight) {
    dsp_fd = open("/dev/null", O_WRONLY);
    unsigned long long ullBefore = written_bytes();
    playmode = PLAYMODE_PLAYING;
    double t0 = thread_cpu_seconds();
    long lTask = mad_init_codec(const_cast<char*>(kFile), const_cast<char*>(""));
    if (codec_task_of(lTask)) codec_task_of(lTask)(nullptr);
    double dTime = seconds_since(t0);
    unsigned long long ullPcm = written_bytes() - ullBefore;
    *pbRight = *pbRight && ullPcm >= kSamples * 4 && ullPcm <= (kSamples + 2 * 1152) * 4 + 64 * 1024;
    playmode = PLAYMODE_IDLE;
    close(dsp_fd);
    dsp_fd = -1;
    return dTime;
}

// Reports the player's cost over libmad alone (at most 1.15 wanted), both
// timed in interleaved rounds within this one run.
void BM_MinuteOf128kStereoThroughPlayerVsLibmadAlone(benchmark::State& state) {
    static const std::string sAudio = make_recording();
    bench::Rounds r;
    if (!bench::checked_rounds(
            state, [](bool* pbRight) { return decode_alone(sAudio, pbRight); }, "libmad's samples of the minute",
            through_player, "the player's samples of the minute", &r))
        return;
    bench::report_rounds(state, "ratio", r, 1.15, "alone_ms", "player_ms");
}
BENCHMARK(BM_MinuteOf128kStereoThroughPlayerVsLibmadAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
