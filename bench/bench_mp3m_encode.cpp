#include <benchmark/benchmark.h>

#include "cpu_time.h"
#include "ratio_reporter.h"

#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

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

std::vector<short> make_audio(int iChannels) {
    std::vector<short> v(size_t(kBlocks) * 1152 * size_t(iChannels));
    for (size_t i = 0; i < v.size() / size_t(iChannels); i++) {
        v[size_t(iChannels) * i] = short(8000 * sin(2 * M_PI * 440.0 * double(i) / 44100.0));
        if (iChannels == 2) v[2 * i + 1] = short(6000 * sin(2 * M_PI * 660.0 * double(i) / 44100.0));
    }
    return v;
}

double seconds_since(double t0) { return thread_cpu_seconds() - t0; }

// The bytes a minute of audio makes at a constant bit rate.
double minute_bytes(const Family& f) { return double(kBlocks) * 1152 / 44100 * f.iKbps * 1000 / 8; }

// Within a frame's padding of the bit rate's size, and the encoder's delay.
bool near_minute(const Family& f, double dBytes, double dMore = 0) {
    return dBytes >= 0.97 * minute_bytes(f) && dBytes <= 1.03 * minute_bytes(f) + dMore;
}

// The same blocks through one of libavcodec's encoders alone (the PC's by
// default); *pdBytes gets the bytes of its packets.
double encode_alone(const Family& f, const std::vector<short>& audio, double* pdBytes,
                    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2)) {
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
        if (avcodec_receive_packet(ctx, pkt) == 0) *pdBytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return seconds_since(t0);
}

// The recorder's path: encoder, fixed frames, card scrambling, file, tags;
// *pdBytes gets the size of its file.
double encode_recording(const Family& f, const std::vector<short>& audio, double* pdBytes) {
    static char acPath[] = "/recordings/bench.mp3";
    const size_t uiBlock = 1152 * size_t(f.iChannels);
    double t0 = thread_cpu_seconds();
    mp3m_init(acPath, 44100, f.iKbps, f.iChannels, f.bScrambled, 1);
    for (int b = 0; b < kBlocks; b++)
        mp3m_encode_frame(const_cast<short*>(&audio[size_t(b) * uiBlock]), int(uiBlock * 2));
    mp3m_stop();
    double d = seconds_since(t0);
    struct stat st;
    *pdBytes = stat(acPath, &st) == 0 ? double(st.st_size) : 0;
    unlink(acPath);
    return d;
}

// Reports the recorder's cost over the encoder's alone (at most 1.1 wanted)
// for one family of modes, both timed in interleaved rounds within this one
// run.
void BM_RecordMinuteVsEncoderAlone(benchmark::State& state, Family f) {
    if (f.bScrambled) std::ofstream("/.hostboard/board/config", std::ios::app) << "card=A\n";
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
                double dBytes = 0;
                double d = encode_recording(f, audio, &dBytes);
                // the file adds its tags
                *pbRight = *pbRight && near_minute(f, dBytes, 64 * 1024);
                return d;
            },
            "the recording's file of the minute", &r))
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
void BM_FixedPointVsFloatEncoder(benchmark::State& state) {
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
    if (!bench::checked_rounds(state, encoded_by(floating), "the floating-point encoder's packets",
                               encoded_by(fixed), "the fixed-point encoder's packets", &r))
        return;
    bench::report_rounds(state, "ratio", r, 0, "float_ms", "fixed_ms");
}
BENCHMARK(BM_FixedPointVsFloatEncoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCH_CHECKED_MAIN();
