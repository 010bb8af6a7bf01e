#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "ratio_reporter.h"
#include "tone.h"

#include <fcntl.h>
#include <sys/mman.h>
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

// One minute of 128 kbit/s stereo, as the recorder writes it: each channel
// its own tone (frequency, amplitude).
const int kFrames = 60 * 44100 / 1152 + 1;
const double kTones[2][2] = {{440, 8000}, {660, 6000}};
const char* const kFile = "/recordings/bench.mp3";

double seconds_since(double t0)
{
    return thread_cpu_seconds() - t0;
}

// The recording's audio frames: the bytes after its tag.
std::string make_recording()
{
    char acPath[64];
    snprintf(acPath, sizeof acPath, "%s", kFile);
    unlink(kFile);
    mp3m_init(acPath, 44100, 128, 2, 0, 2);
    std::vector<short> v(1152 * 2);
    for (long k = 0, s = 0; k < kFrames; k++) {
        for (int i = 0; i < 1152; i++, s++) {
            for (int c = 0; c < 2; c++)
                v[size_t(2 * i + c)] = short(kTones[c][1] * sin(2 * M_PI * kTones[c][0] * double(s) / 44100.0));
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
    int iSink;
    bool bSunk;
    std::vector<char> vPiece;
};

enum mad_flow alone_input(void* pv, struct mad_stream* s)
{
    Alone* a = static_cast<Alone*>(pv);
    if (a->bGiven)
        return MAD_FLOW_STOP;
    a->bGiven = true;
    mad_stream_buffer(s, a->data.data(), a->data.size());
    return MAD_FLOW_CONTINUE;
}

// The sink is given as many bytes as the player gives it (four a sample
// pair), in pieces of a device's ring, so that both sides pay its copy alike.
void sink_write(Alone* a, size_t uiAtLeast)
{
    if (a->vPiece.size() < uiAtLeast)
        return;
    if (write(a->iSink, a->vPiece.data(), a->vPiece.size()) != ssize_t(a->vPiece.size()))
        a->bSunk = false;
    a->vPiece.clear();
}

enum mad_flow alone_output(void* pv, struct mad_header const*, struct mad_pcm* pcm)
{
    Alone* a = static_cast<Alone*>(pv);
    a->ulSamples += pcm->length;
    const char* p = reinterpret_cast<const char*>(pcm->samples[0]);
    a->vPiece.insert(a->vPiece.end(), p, p + size_t(pcm->length) * 4);
    sink_write(a, 65536);
    return MAD_FLOW_CONTINUE;
}

enum mad_flow alone_error(void*, struct mad_stream*, struct mad_frame*)
{
    return MAD_FLOW_CONTINUE;
}

const unsigned long long kSamples = (unsigned long long)kFrames * 1152;

// A sink in memory whose pages are all there before a pass: a pass pays
// for the copy of its samples only, as a device's driver would.
int sink()
{
    static int iFd = -1;
    if (iFd < 0) {
        iFd = memfd_create("bench_sink", MFD_CLOEXEC);
        std::vector<char> v((kSamples + 2 * 1152) * 4 + 64 * 1024);
        if (iFd >= 0 && write(iFd, v.data(), v.size()) != ssize_t(v.size()))
            iFd = -1;
    }
    if (iFd >= 0)
        lseek(iFd, 0, SEEK_SET);
    return iFd;
}

// The same frames decoded by libmad alone, from memory, into the sink;
// *pbRight: every sample of the minute decoded.
double decode_alone(const std::string& sAudio, bool* pbRight)
{
    Alone a{&sAudio, std::vector<unsigned char>(sAudio.begin(), sAudio.end()), false, 0, sink(), true, {}};
    a.data.resize(a.data.size() + MAD_BUFFER_GUARD, 0);
    double t0 = thread_cpu_seconds();
    struct mad_decoder d;
    mad_decoder_init(&d, &a, alone_input, nullptr, nullptr, alone_output, alone_error, nullptr);
    mad_decoder_run(&d, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&d);
    sink_write(&a, 1);
    double dTime = seconds_since(t0);
    *pbRight = *pbRight && a.ulSamples == kSamples && a.bSunk;
    return dTime;
}

// What the sink was given, as 16-bit stereo: the minute's samples (and at
// most the frame of silence the player ends with), each channel with its
// tone at its level.
bool holds_the_minute(int iFd)
{
    off_t llBytes = lseek(iFd, 0, SEEK_CUR);
    if (llBytes < off_t(kSamples * 4) || llBytes > off_t((kSamples + 2 * 1152) * 4 + 64 * 1024))
        return false;
    std::vector<short> v(size_t(llBytes) / 2);
    if (pread(iFd, v.data(), v.size() * 2, 0) != ssize_t(v.size() * 2))
        return false;
    bench::Tone arTones[2] = {bench::Tone(kTones[0][0]), bench::Tone(kTones[1][0])};
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        for (int c = 0; c < 2; c++)
            arTones[c].add(v[i + size_t(c)]);
    return arTones[0].holds(kTones[0][1]) && arTones[1].holds(kTones[1][1]);
}

// The player's whole start: tag, device set-up, refills, scheduler steps,
// conversion and the writes. The device is a plain sink, so that only the
// program's own work counts. *pbRight: the sink holds the minute.
double through_player(bool* pbRight)
{
    dsp_fd = dup(sink());
    playmode = PLAYMODE_PLAYING;
    double t0 = thread_cpu_seconds();
    long lTask = mad_init_codec(const_cast<char*>(kFile), const_cast<char*>(""));
    if (codec_task_of(lTask))
        codec_task_of(lTask)(nullptr);
    double dTime = seconds_since(t0);
    *pbRight = *pbRight && dsp_fd >= 0 && holds_the_minute(dsp_fd);
    playmode = PLAYMODE_IDLE;
    close(dsp_fd);
    dsp_fd = -1;
    return dTime;
}

// Reports the player's cost over libmad alone (at most 1.15 wanted), both
// timed in interleaved rounds within this one run.
void BM_MinuteOf128kStereoThroughPlayerVsLibmadAlone(benchmark::State& state)
{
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
