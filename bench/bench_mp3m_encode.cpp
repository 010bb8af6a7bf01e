#include <benchmark/benchmark.h>

#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "mp3m_encode.h"

namespace {

// One minute of stereo at 44.1 kHz in capture blocks.
const int kBlocks = 60 * 44100 / 1152 + 1;

std::vector<short> make_audio() {
    std::vector<short> v(size_t(kBlocks) * 1152 * 2);
    for (size_t i = 0; i < v.size() / 2; i++) {
        v[2 * i] = short(8000 * sin(2 * M_PI * 440.0 * double(i) / 44100.0));
        v[2 * i + 1] = short(6000 * sin(2 * M_PI * 660.0 * double(i) / 44100.0));
    }
    return v;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same blocks through one of libavcodec's encoders alone (the PC's by default).
double encode_alone(const std::vector<short>& audio, const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2)) {
    auto t0 = std::chrono::steady_clock::now();
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 44100;
    ctx->bit_rate = 128000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 2);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 44100;
    frame->nb_samples = 1152;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    for (int b = 0; b < kBlocks; b++) {
        frame->data[0] = reinterpret_cast<uint8_t*>(const_cast<short*>(&audio[size_t(b) * 2304]));
        frame->extended_data = frame->data;
        frame->linesize[0] = 4608;
        avcodec_send_frame(ctx, frame);
        avcodec_receive_packet(ctx, pkt);
        benchmark::DoNotOptimize(pkt->data);
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return seconds_since(t0);
}

// The recorder's path: encoder, fixed frames, card scrambling, file, tags.
double encode_recording(const std::vector<short>& audio) {
    static char acPath[] = "/recordings/bench.mp3";
    auto t0 = std::chrono::steady_clock::now();
    mp3m_init(acPath, 44100, 128, 2, 1, 1);
    for (int b = 0; b < kBlocks; b++) mp3m_encode_frame(const_cast<short*>(&audio[size_t(b) * 2304]), 4608);
    mp3m_stop();
    double d = seconds_since(t0);
    unlink(acPath);
    return d;
}

// Reports the recorder's cost over the encoder's alone (at most 1.1 wanted),
// both measured in turn within this one run; the fastest pass of each counts,
// as the one least disturbed by the rest of the machine.
void BM_RecordMinuteScrambledVsEncoderAlone(benchmark::State& state) {
    std::ofstream("/.hostboard/board/config", std::ios::app) << "card=A\n";
    auto audio = make_audio();
    double dAlone = 1e9, dRecording = 1e9;
    bool bAloneFirst = true;
    for (auto _ : state) {
        // Alternate the order, so that neither side always runs on a warmer cache.
        if (bAloneFirst) dAlone = std::min(dAlone, encode_alone(audio));
        dRecording = std::min(dRecording, encode_recording(audio));
        if (!bAloneFirst) dAlone = std::min(dAlone, encode_alone(audio));
        bAloneFirst = !bAloneFirst;
    }
    state.counters["ratio"] = dRecording / dAlone;
    state.counters["alone_ms"] = 1000 * dAlone;
    state.counters["recording_ms"] = 1000 * dRecording;
}
BENCHMARK(BM_RecordMinuteScrambledVsEncoderAlone)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// The board's fixed-point encoder over the PC's floating-point one, on the
// same blocks, in turn within this one run; the fastest pass of each counts.
void BM_FixedPointVsFloatEncoder(benchmark::State& state) {
    auto audio = make_audio();
    const AVCodec* fixed = avcodec_find_encoder_by_name("mp2fixed");
    const AVCodec* floating = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!fixed || !floating) {
        state.SkipWithError("libavcodec lacks one of the MP2 encoders");
        return;
    }
    double dFixed = 1e9, dFloat = 1e9;
    bool bFixedFirst = true;
    for (auto _ : state) {
        if (bFixedFirst) dFixed = std::min(dFixed, encode_alone(audio, fixed));
        dFloat = std::min(dFloat, encode_alone(audio, floating));
        if (!bFixedFirst) dFixed = std::min(dFixed, encode_alone(audio, fixed));
        bFixedFirst = !bFixedFirst;
    }
    state.counters["ratio"] = dFixed / dFloat;
    state.counters["fixed_ms"] = 1000 * dFixed;
    state.counters["float_ms"] = 1000 * dFloat;
}
BENCHMARK(BM_FixedPointVsFloatEncoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
