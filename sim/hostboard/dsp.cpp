// The board's OSS sound device. Capture delivers the microphone's source in
// real time at the rate set: a read blocks until the board's clock has
// produced the bytes, and data the program fetches too late is lost as an
// overrun, as with the hardware's DMA ring. Playback is paced the same way
// and what was heard lands in the WAV file dsp_playback.wav of the state
// folder: a reset drops the bytes still queued from it too, and the first
// write after a set-up request (format, channels, speed) begins a new file,
// so each start of a player leaves its own file.
//
// board/config:
//   mic=PATH            a WAV file (16-bit PCM, any rate, one or two channels)
//   mic=tone:HZ:DBFS    a sine on both channels
//   (none)              a voice-like signal
//   mic_loop=0          the WAV file plays once, then silence
//   dsp=0               no sound device; dsp_fail=1 every request fails
//   dsp_read_fail=1     capture reads fail (EIO); every other request works
//   dsp_read_max=BYTES  a capture read returns at most this many bytes
//   dsp_realtime=0      no pacing: reads and writes return at once (benches)
//   dsp_optr_base=BYTES the output counter (SNDCTL_DSP_GETOPTR) starts at
//                       this count, as after hours of playback
//   dsp_stall=1         playback stops: nothing queued plays, a full ring
//                       stays full (a blocking write waits for good)
#include "hostboard.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace {

const char* const kNode = "/dev/sound/dsp";
// The driver's ring in each direction, as the hardware's DMA buffer.
constexpr size_t kFragSize = 4096;
constexpr size_t kFrags = 16;
constexpr size_t kRing = kFragSize * kFrags;

// Seen across opens: the program reads the count from the panel.
long g_overruns = 0;

long long mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // the board's clock rate applies
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The microphone: samples by absolute frame index at the capture rate.
class Source {
public:
    void load() {
        std::string mic = hb::config("mic");
        loop_ = hb::config("mic_loop", "1") != "0";
        pcm_.clear();
        tone_hz_ = 0;
        if (mic.compare(0, 5, "tone:") == 0) {
            double db = -20;
            if (sscanf(mic.c_str() + 5, "%lf:%lf", &tone_hz_, &db) < 1) tone_hz_ = 1000;
            tone_amp_ = 32767.0 * std::pow(10.0, db / 20.0);
        } else if (!mic.empty()) {
            load_wav(mic);
        }
    }

    // One frame of `channels` samples for frame `k` at `rate`.
    void frame(unsigned long long k, int rate, int channels, short* out) {
        short l = 0, r = 0;
        if (!pcm_.empty()) {
            unsigned long long src = (unsigned long long)((long double)k * wav_rate_ / rate);
            size_t frames = pcm_.size() / size_t(wav_ch_);
            if (src >= frames && !loop_) {
                l = r = 0;
            } else {
                size_t i = size_t(src % frames) * size_t(wav_ch_);
                l = pcm_[i];
                r = wav_ch_ > 1 ? pcm_[i + 1] : l;
            }
        } else if (tone_hz_ > 0) {
            double t = double(k) / rate;
            l = r = short(std::lround(tone_amp_ * std::sin(2 * M_PI * tone_hz_ * t)));
        } else {
            if (rate != voice_rate_) {
                voice_ = &voice_period(rate);
                voice_rate_ = rate;
            }
            l = r = (*voice_)[size_t(k % voice_->size())];
        }
        out[0] = l;
        if (channels > 1) out[1] = r;
    }

    // 16-bit frames of the voice, straight from its period; false for any
    // other source.
    bool voice_frames(unsigned long long k, int rate, int channels, char* out, size_t frames) {
        if (!pcm_.empty() || tone_hz_ > 0) return false;
        const std::vector<short>& p = voice_period(rate);
        size_t i = size_t(k % p.size());
        short* o = reinterpret_cast<short*>(out);
        for (size_t f = 0; f < frames; f++) {
            short v = p[i];
            if (++i == p.size()) i = 0;
            if (channels > 1) {
                memcpy(o + 2 * f, &v, 2);
                memcpy(o + 2 * f + 1, &v, 2);
            } else {
                memcpy(o + f, &v, 2);
            }
        }
        return true;
    }

    // Computes what frame() needs for a rate ahead of the capture's clock.
    void prepare(int rate) {
        if (pcm_.empty() && tone_hz_ <= 0) frame(0, rate, 1, scratch_);
    }

private:
    // The voice repeats exactly every 10 s (1400 cycles of the fundamental,
    // 7 of its glide, 31 of the envelope): one period per rate, computed once.
    static const std::vector<short>& voice_period(int rate) {
        static std::mutex lock;
        static std::map<int, std::vector<short>> periods;
        std::lock_guard<std::mutex> hold(lock);
        std::vector<short>& p = periods[rate];
        if (p.empty()) {
            p.resize(size_t(rate) * 10);
            for (size_t k = 0; k < p.size(); k++) p[k] = voice(k, rate);
        }
        return p;
    }

    // Harmonics of a gliding fundamental under a syllable envelope, about
    // -18 dBFS at its loudest: enough to move the bars, far from overload.
    static short voice(unsigned long long k, int rate) {
        double t = double(k) / rate;
        // Fundamental 140 Hz +- 25 Hz at 0.7 Hz: the phase is its integral.
        double phase = 2 * M_PI * (140 * t - 25 / (2 * M_PI * 0.7) * std::cos(2 * M_PI * 0.7 * t));
        double s = 0;
        for (int h = 1; h <= 6; h++) s += std::sin(h * phase) / h;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        return short(std::lround(2600 * env * env * s));
    }

    void load_wav(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto u16 = [&](size_t o) { return unsigned((unsigned char)d[o] | (unsigned char)d[o + 1] << 8); };
        auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
        if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) != 0 || memcmp(d.data() + 8, "WAVE", 4) != 0) return;
        int bits = 0;
        for (size_t o = 12; o + 8 <= d.size();) {
            size_t len = u32(o + 4);
            if (memcmp(d.data() + o, "fmt ", 4) == 0 && o + 24 <= d.size()) {
                wav_ch_ = int(u16(o + 10));
                wav_rate_ = int(u32(o + 12));
                bits = int(u16(o + 22));
            } else if (memcmp(d.data() + o, "data", 4) == 0 && bits == 16 && wav_ch_ > 0 && wav_rate_ > 0) {
                size_t n = std::min(len, d.size() - o - 8) / 2;
                pcm_.resize(n - n % size_t(wav_ch_));
                memcpy(pcm_.data(), d.data() + o + 8, pcm_.size() * 2);
                return;
            }
            o += 8 + len + (len & 1);
        }
    }

    std::vector<short> pcm_;
    const std::vector<short>* voice_ = nullptr;
    int voice_rate_ = 0;
    short scratch_[2];
    int wav_ch_ = 0, wav_rate_ = 0;
    bool loop_ = true;
    double tone_hz_ = 0, tone_amp_ = 0;
};

class DspDevice : public hb::Device {
public:
    explicit DspDevice(int flags) : nonblock_(flags & O_NONBLOCK) {
        realtime_ = hb::config("dsp_realtime", "1") != "0";
        source_.load();
    }

    ssize_t read(void* buf, size_t len) override {
        if (failing() || read_failing()) return -1;
        size_t fsz = frame_bytes();
        len = std::min(len, read_max());
        len -= len % fsz;
        if (len == 0) return 0;
        if (!in_running_) {
            source_.prepare(rate_);
            in_running_ = true;
            in_start_ns_ = mono_ns();
            in_taken_ = 0;
        }
        if (realtime_) {
            unsigned long long avail = captured() - in_taken_;
            if (avail > kRing) {
                // The ring overflowed while the program was away: the oldest data is gone.
                unsigned long long lost = avail - kRing;
                lost -= lost % fsz;
                in_taken_ += lost;
                src_frame_ += lost / fsz;
                g_overruns++;
                hb::set_panel("dsp_overruns", std::to_string(g_overruns));
                hb::log_device(kNode, "overrun", std::to_string(lost));
                avail = captured() - in_taken_;
            }
            if (avail < len) {
                if (nonblock_) {
                    if (avail < fsz) {
                        errno = EAGAIN;
                        return -1;
                    }
                    len = size_t(avail - avail % fsz);
                } else {
                    while ((avail = captured() - in_taken_) < len)
                        hb::board_sleep_us((unsigned long long)((len - avail) * 1e6 / byte_rate()) + 100);
                }
            }
        }
        short* out = static_cast<short*>(buf);
        if (bits_ == 16 && source_.voice_frames(src_frame_, rate_, channels_, static_cast<char*>(buf), len / fsz)) {
            src_frame_ += len / fsz;
            in_taken_ += len;
            return ssize_t(len);
        }
        for (size_t f = 0; f < len / fsz; f++, src_frame_++) {
            short s[2];
            source_.frame(src_frame_, rate_, channels_, s);
            if (bits_ == 8) {
                unsigned char* p = static_cast<unsigned char*>(buf) + f * fsz;
                for (int c = 0; c < channels_; c++) p[c] = (unsigned char)((s[c] >> 8) + 128);
            } else {
                // fixed sizes: copied in place, not by a call per frame
                memcpy(out + f * size_t(channels_), s, 2);
                if (channels_ > 1) memcpy(out + f * size_t(channels_) + 1, s + 1, 2);
            }
        }
        in_taken_ += len;
        return ssize_t(len);
    }

    ssize_t write(const void* buf, size_t len) override {
        if (failing()) return -1;
        size_t fsz = frame_bytes();
        len -= len % fsz;
        if (len == 0) return 0;
        if (out_fd_ < 0 || new_file_) start_playback_file();
        if (realtime_) {
            if (!out_running_ || played() >= out_written_) {
                // Nothing queued: the output starts (again) with these bytes.
                out_running_ = true;
                out_start_ns_ = mono_ns();
                out_base_ = out_written_;
                stalled_at_ = kNotStalled;
            }
            unsigned long long queued;
            while ((queued = out_written_ - played()) + len > kRing) {
                if (nonblock_) {
                    errno = EAGAIN;
                    return -1;
                }
                hb::board_sleep_us((unsigned long long)((queued + len - kRing) * 1e6 / byte_rate()) + 100);
            }
        }
        if (out_fd_ >= 0) {
            (void)!pwrite(out_fd_, buf, len, off_t(44 + out_file_bytes_));
            out_file_bytes_ += len;
            write_wav_header();
        }
        out_written_ += len;
        return ssize_t(len);
    }

    int ioctl(unsigned long request, void* arg) override {
        int v = 0;
        switch (request) {
            case SNDCTL_DSP_RESET:
                hb::log_device(kNode, "SNDCTL_DSP_RESET", "-");
                if (failing()) return -1;
                drop_queued();
                out_written_ = 0;  // the output pointer counts from the reset
                in_running_ = false;
                return 0;
            case SNDCTL_DSP_SYNC:
                hb::log_device(kNode, "SNDCTL_DSP_SYNC", "-");
                if (failing()) return -1;
                drain();
                return 0;
            case SNDCTL_DSP_SETFMT:  // also SOUND_PCM_WRITE_BITS
                if (!get(arg, v)) return -1;
                hb::log_device(kNode, "SNDCTL_DSP_SETFMT", std::to_string(v));
                if (failing()) return -1;
                if (v != AFMT_QUERY) {
                    int bits = v == AFMT_U8 ? 8 : 16;  // any other format: the native one
                    if (bits != bits_) stop_streams();
                    bits_ = bits;
                    new_file_ = true;
                }
                return put(arg, bits_ == 8 ? AFMT_U8 : AFMT_S16_LE);
            case SNDCTL_DSP_CHANNELS:
                if (!get(arg, v)) return -1;
                hb::log_device(kNode, "SNDCTL_DSP_CHANNELS", std::to_string(v));
                if (failing()) return -1;
                v = v <= 1 ? 1 : 2;
                if (v != channels_) stop_streams();
                channels_ = v;
                new_file_ = true;
                return put(arg, channels_);
            case SNDCTL_DSP_STEREO:
                if (!get(arg, v)) return -1;
                hb::log_device(kNode, "SNDCTL_DSP_STEREO", std::to_string(v));
                if (failing()) return -1;
                if ((v ? 2 : 1) != channels_) stop_streams();
                channels_ = v ? 2 : 1;
                new_file_ = true;
                return put(arg, channels_ - 1);
            case SNDCTL_DSP_SPEED:
                if (!get(arg, v)) return -1;
                hb::log_device(kNode, "SNDCTL_DSP_SPEED", std::to_string(v));
                if (failing()) return -1;
                v = std::clamp(v, 8000, 48000);
                if (v != rate_) stop_streams();
                rate_ = v;
                new_file_ = true;
                return put(arg, rate_);
            case SOUND_PCM_READ_RATE:
                hb::log_device(kNode, "SOUND_PCM_READ_RATE", "-");
                if (failing()) return -1;
                return put(arg, rate_);
            case SOUND_PCM_READ_CHANNELS:
                hb::log_device(kNode, "SOUND_PCM_READ_CHANNELS", "-");
                if (failing()) return -1;
                return put(arg, channels_);
            case SOUND_PCM_READ_BITS:
                hb::log_device(kNode, "SOUND_PCM_READ_BITS", "-");
                if (failing()) return -1;
                return put(arg, bits_);
            case SNDCTL_DSP_GETBLKSIZE:
                if (failing()) return -1;
                return put(arg, int(kFragSize));
            case SNDCTL_DSP_GETODELAY:
                if (failing()) return -1;
                return put(arg, int(out_queued()));
            case SNDCTL_DSP_GETOSPACE:
            case SNDCTL_DSP_GETISPACE: {
                if (failing()) return -1;
                if (!arg) return fault();
                unsigned long long used = request == SNDCTL_DSP_GETOSPACE ? out_queued() : in_available();
                audio_buf_info info{};
                info.fragstotal = int(kFrags);
                info.fragsize = int(kFragSize);
                info.bytes = int(request == SNDCTL_DSP_GETOSPACE ? kRing - used : used);
                info.fragments = info.bytes / int(kFragSize);
                memcpy(arg, &info, sizeof info);
                return 0;
            }
            case SNDCTL_DSP_GETOPTR:
            case SNDCTL_DSP_GETIPTR: {
                if (failing()) return -1;
                if (!arg) return fault();
                unsigned long long bytes = request == SNDCTL_DSP_GETOPTR
                                               ? strtoull(hb::config("dsp_optr_base", "0").c_str(), nullptr, 10) +
                                                     out_written_ - out_queued()
                                               : (in_running_ ? captured() : 0);
                count_info ci{};
                ci.bytes = int(bytes & 0x7FFFFFFF);
                ci.blocks = int(bytes / kFragSize);
                ci.ptr = int(bytes % kRing);
                memcpy(arg, &ci, sizeof ci);
                return 0;
            }
            default:
                return hb::Device::ioctl(request, arg);
        }
    }

    ~DspDevice() override {
        if (out_fd_ >= 0) hb::real::close(out_fd_);
    }

private:
    static bool failing() {
        if (!hb::device_failing("dsp")) return false;
        errno = EIO;
        return true;
    }
    // Capture faults a test switches on while the program records.
    static bool read_failing() {
        if (!hb::config_on("dsp_read_fail")) return false;
        errno = EIO;
        return true;
    }
    static size_t read_max() {
        long max = atol(hb::config("dsp_read_max", "0").c_str());
        return max > 0 ? size_t(max) : SIZE_MAX;
    }
    static int fault() {
        errno = EFAULT;
        return -1;
    }
    static bool get(void* arg, int& v) {
        if (!arg) return fault(), false;
        memcpy(&v, arg, sizeof v);
        return true;
    }
    static int put(void* arg, int v) {
        memcpy(arg, &v, sizeof v);
        return 0;
    }

    size_t frame_bytes() const { return size_t(channels_) * size_t(bits_ / 8); }
    double byte_rate() const { return double(rate_) * double(frame_bytes()); }

    // Bytes the hardware has captured since the capture began.
    unsigned long long captured() const {
        if (!realtime_) return in_taken_;
        long double frames = (long double)(mono_ns() - in_start_ns_) * rate_ / 1e9L;
        return (unsigned long long)frames * frame_bytes();
    }
    unsigned long long in_available() const {
        if (!in_running_) return 0;
        return std::min<unsigned long long>(captured() - in_taken_, kRing);
    }

    unsigned long long played() const {
        if (!realtime_) return out_written_;
        bool stalled = hb::config_on("dsp_stall");
        if (stalled && stalled_at_ != kNotStalled) return stalled_at_;
        long double frames = (long double)(mono_ns() - out_start_ns_) * rate_ / 1e9L;
        unsigned long long p = out_base_ + (unsigned long long)frames * frame_bytes();
        if (stalled) {
            stalled_at_ = std::min(p, out_written_);
        } else if (stalled_at_ != kNotStalled) {
            // Going again: the output goes on from where it stood.
            out_base_ = stalled_at_;
            out_start_ns_ = mono_ns();
            stalled_at_ = kNotStalled;
            return out_base_;
        }
        return p;
    }
    unsigned long long out_queued() const {
        if (!out_running_) return 0;
        unsigned long long p = played();
        return p >= out_written_ ? 0 : out_written_ - p;
    }

    void drain() {
        unsigned long long q;
        while (realtime_ && (q = out_queued()) > 0) hb::board_sleep_us((unsigned long long)(q * 1e6 / byte_rate()) + 100);
    }

    // A new format ends both streams: what was queued is never heard, and
    // the next read begins a new capture.
    void stop_streams() {
        drop_queued();
        in_running_ = false;
    }

    // The queued bytes are thrown away unheard, so they leave the file too.
    void drop_queued() {
        unsigned long long queued = out_queued();
        unsigned long long q = std::min(queued, out_file_bytes_);
        out_running_ = false;
        stalled_at_ = kNotStalled;
        out_written_ -= queued;
        if (out_fd_ < 0 || q == 0) return;
        out_file_bytes_ -= q;
        (void)!ftruncate(out_fd_, off_t(44 + out_file_bytes_));
        write_wav_header();
    }

    void start_playback_file() {
        if (out_fd_ >= 0) hb::real::close(out_fd_);
        new_file_ = false;
        out_fd_ = hb::real::open(hb::state_path("dsp_playback.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out_file_bytes_ = 0;
        write_wav_header();
    }

    void write_wav_header() {
        if (out_fd_ < 0) return;
        unsigned char h[44];
        auto p16 = [&](int o, unsigned v) { h[o] = (unsigned char)v; h[o + 1] = (unsigned char)(v >> 8); };
        auto p32 = [&](int o, unsigned v) { p16(o, v & 0xFFFF); p16(o + 2, v >> 16); };
        unsigned data = unsigned(std::min<unsigned long long>(out_file_bytes_, 0xFFFFFFD0ULL));
        memcpy(h, "RIFF", 4);
        p32(4, data + 36);
        memcpy(h + 8, "WAVEfmt ", 8);
        p32(16, 16);
        p16(20, 1);
        p16(22, unsigned(channels_));
        p32(24, unsigned(rate_));
        p32(28, unsigned(byte_rate()));
        p16(32, unsigned(frame_bytes()));
        p16(34, unsigned(bits_));
        memcpy(h + 36, "data", 4);
        p32(40, data);
        (void)!pwrite(out_fd_, h, sizeof h, 0);
    }

    bool nonblock_;
    bool realtime_ = true;
    Source source_;
    // OSS defaults at open.
    int rate_ = 8000, channels_ = 1, bits_ = 8;

    bool in_running_ = false;
    long long in_start_ns_ = 0;
    unsigned long long in_taken_ = 0;
    unsigned long long src_frame_ = 0;

    bool out_running_ = false;
    mutable long long out_start_ns_ = 0;
    mutable unsigned long long out_base_ = 0;
    unsigned long long out_written_ = 0;
    static constexpr unsigned long long kNotStalled = ~0ULL;
    mutable unsigned long long stalled_at_ = kNotStalled;
    int out_fd_ = -1;
    bool new_file_ = false;
    unsigned long long out_file_bytes_ = 0;
};

hb::NodeRegistrar reg(kNode, [](int flags) {
    if (hb::device_absent("dsp")) return hb::absent();
    hb::log_device(kNode, "open", hb::hex(unsigned(flags)));
    hb::set_panel("dsp_overruns", std::to_string(g_overruns));
    hb::OpenResult r;
    r.device = std::make_unique<DspDevice>(flags);
    return r;
});

}  // namespace
