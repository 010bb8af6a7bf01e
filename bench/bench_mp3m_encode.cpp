#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "ratio_reporter.h"
#include "tone.h"

#include <mad.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "cryptocard.h"
#include "mp3m_encode.h"

namespace {

// One minute at 44.1 kHz in capture blocks of 1152 samples a channel: a
// recording's fixed work (file, tags) weighs as in a short recording.
const int kBlocks = 60 * 44100 / 1152 + 1;

struct Family {
    int iKbps;
    int iChannels;
    bool bScrambled;
};

// Each channel's tone: its frequency and amplitude.
const double kTones[2][2] = {{440, 8000}, {660, 6000}};

std::vector<short> make_audio(int iChannels)
{
    std::vector<short> v(size_t(kBlocks) * 1152 * size_t(iChannels));
    for (size_t i = 0; i < v.size() / size_t(iChannels); i++)
        for (int c = 0; c < iChannels; c++)
            v[size_t(iChannels) * i + size_t(c)] =
                short(kTones[c][1] * sin(2 * M_PI * kTones[c][0] * double(i) / 44100.0));
    return v;
}

double seconds_since(double t0)
{
    return thread_cpu_seconds() - t0;
}

// The bytes a minute of audio makes at a constant bit rate.
double minute_bytes(const Family& f)
{
    return double(kBlocks) * 1152 / 44100 * f.iKbps * 1000 / 8;
}

// Within a frame's padding of the bit rate's size, and the encoder's delay.
bool near_minute(const Family& f, double dBytes, double dMore = 0)
{
    return dBytes >= 0.97 * minute_bytes(f) && dBytes <= 1.03 * minute_bytes(f) + dMore;
}

// The same blocks through one of libavcodec's encoders alone (the PC's by
// default); *pdBytes gets the bytes of its packets.
double encode_alone(const Family& f, const std::vector<short>& audio, double* pdBytes,
                    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2))
{
    const size_t uiBlock = 1152 * size_t(f.iChannels);
    double t0 = thread_cpu_seconds();
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 44100;
    ctx->bit_rate = f.iKbps * 1000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, f.iChannels);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 44100;
    frame->nb_samples = 1152;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    for (int b = 0; b < kBlocks; b++) {
        frame->data[0] = reinterpret_cast<uint8_t*>(const_cast<short*>(&audio[size_t(b) * uiBlock]));
        frame->extended_data = frame->data;
        frame->linesize[0] = int(uiBlock * 2);
        avcodec_send_frame(ctx, frame);
        if (avcodec_receive_packet(ctx, pkt) == 0)
            *pdBytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return seconds_since(t0);
}

// The recording's file decoded by libmad (deciphered first when scrambled):
// every block of the minute is there as a frame, each channel its own tone
// at its own level.
bool decodes_to_minute(const Family& f, const std::string& sFile)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sFile.data());
    if (sFile.size() < 10 || sFile.compare(0, 3, "ID3") != 0)
        return false;
    size_t uiTag = 10 + (size_t(p[6]) << 21 | size_t(p[7]) << 14 | size_t(p[8]) << 7 | p[9]);
    if (uiTag >= sFile.size())
        return false;
    std::vector<unsigned char> audio(sFile.begin() + long(uiTag), sFile.end());
    if (f.bScrambled) {
        const size_t uiFrame = size_t(f.iKbps) * 1000 * 144 / 44100 + 1;
        if (cc_init("/dev/cryptocard") < 0)
            return false;
        bool bDeciphered = true;
        for (size_t k = 0; (k + 1) * uiFrame <= audio.size(); k++)
            bDeciphered = cc_decode(&audio[k * uiFrame], int(uiFrame), int(k % CC_GROUP_FRAMES)) >= int(uiFrame) - 7 &&
                          bDeciphered;
        cc_close();
        if (!bDeciphered)
            return false;
    }
    audio.resize(audio.size() + MAD_BUFFER_GUARD, 0);

    struct mad_stream rStream;
    struct mad_frame rFrame;
    struct mad_synth rSynth;
    mad_stream_init(&rStream);
    mad_frame_init(&rFrame);
    mad_synth_init(&rSynth);
    mad_stream_buffer(&rStream, audio.data(), audio.size());
    bench::Tone arTones[2] = {bench::Tone(kTones[0][0]), bench::Tone(kTones[1][0])};
    int iFrames = 0, iChannels = 0;
    while (true) {
        if (mad_frame_decode(&rFrame, &rStream) != 0) {
            if (MAD_RECOVERABLE(rStream.error))
                continue;
            break;
        }
        iFrames++;
        mad_synth_frame(&rSynth, &rFrame);
        iChannels = std::max(iChannels, int(rSynth.pcm.channels));
        for (int c = 0; c < std::min(2, int(rSynth.pcm.channels)); c++)
            for (int i = 0; i < rSynth.pcm.length; i++)
                arTones[c].add(32768.0 * mad_f_todouble(rSynth.pcm.samples[c][i]));
    }
    mad_synth_finish(&rSynth);
    mad_frame_finish(&rFrame);
    mad_stream_finish(&rStream);
    if (iFrames != kBlocks || iChannels != f.iChannels)
        return false;
    for (int c = 0; c < f.iChannels; c++)
        if (arTones[c].ulSamples != (unsigned long)kBlocks * 1152 || !arTones[c].holds(kTones[c][1]))
            return false;
    return true;
}

// The recorder's path: encoder, fixed frames, card scrambling, file, tags;
// *psFile gets its file. The file lies in the board's memory filesystem: the
// side alone writes none, and the PC's disk, shared with other work, would
// charge this side alone for that work's journal.
double encode_recording(const Family& f, const std::vector<short>& audio, std::string* psFile)
{
    static char acPath[] = "/tmp/bench.mp3";
    const size_t uiBlock = 1152 * size_t(f.iChannels);
    double t0 = thread_cpu_seconds();
    mp3m_init(acPath, 44100, f.iKbps, f.iChannels, f.bScrambled, 1);
    for (int b = 0; b < kBlocks; b++)
        mp3m_encode_frame(const_cast<short*>(&audio[size_t(b) * uiBlock]), int(uiBlock * 2));
    mp3m_stop();
    double d = seconds_since(t0);
    std::ifstream in(acPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    *psFile = out.str();
    unlink(acPath);
    return d;
}

// Reports the recorder's cost over the encoder's alone (at most 1.1 wanted)
// for one family of modes, both timed in interleaved rounds within this one
// run. The recording must be of the minute's size and decode to its tones.
void BM_RecordMinuteVsEncoderAlone(benchmark::State& state, Family f)
{
    if (f.bScrambled)
        std::ofstream("/.hostboard/board/config", std::ios::app) << "card=A\n";
    auto audio = make_audio(f.iChannels);
    bench::Rounds r;
    if (!bench::checked_rounds(
            state,
            [&](bool* pbRight) {
                double dBytes = 0;
                double d = encode_alone(f, audio, &dBytes);
                *pbRight = *pbRight && near_minute(f, dBytes);
                return d;
            },
            "the encoder's packets for the minute",
            [&](bool* pbRight) {
                std::string sFile;
                double d = encode_recording(f, audio, &sFile);
                // the file adds its tags
                *pbRight = *pbRight && near_minute(f, double(sFile.size()), 64 * 1024) && decodes_to_minute(f, sFile);
                return d;
            },
            "the recording's file of the minute, decoded", &r))
        return;
    bench::report_rounds(state, "ratio", r, 1.1, "alone_ms", "recording_ms");
}
BENCHMARK_CAPTURE(BM_RecordMinuteVsEncoderAlone, MonoLowRate, Family{64, 1, false})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(6.0);
BENCHMARK_CAPTURE(BM_RecordMinuteVsEncoderAlone, StereoHighRate, Family{320, 2, false})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(6.0);
BENCHMARK_CAPTURE(BM_RecordMinuteVsEncoderAlone, Scrambled, Family{128, 2, true})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(6.0);

// The board's fixed-point encoder over the PC's floating-point one, on the
// same blocks, in interleaved rounds within this one run.
void BM_FixedPointVsFloatEncoder(benchmark::State& state)
{
    const Family f{128, 2, false};
    auto audio = make_audio(f.iChannels);
    const AVCodec* fixed = avcodec_find_encoder_by_name("mp2fixed");
    const AVCodec* floating = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!fixed || !floating) {
        state.SkipWithError("libavcodec lacks one of the MP2 encoders");
        return;
    }
    bench::Rounds r;
    auto encoded_by = [&](const AVCodec* codec) {
        return [&, codec](bool* pbRight) {
            double dBytes = 0;
            double d = encode_alone(f, audio, &dBytes, codec);
            *pbRight = *pbRight && near_minute(f, dBytes);
            return d;
        };
    };
    if (!bench::checked_rounds(state, encoded_by(floating), "the floating-point encoder's packets", encoded_by(fixed),
                               "the fixed-point encoder's packets", &r))
        return;
    bench::report_rounds(state, "ratio", r, 0, "float_ms", "fixed_ms");
}
BENCHMARK(BM_FixedPointVsFloatEncoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
