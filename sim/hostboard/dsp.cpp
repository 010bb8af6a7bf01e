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
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

const char* const kNode = "/dev/sound/dsp";
// The driver's ring in each direction, as the hardware's DMA buffer.
constexpr size_t kFragSize = 4096;
constexpr size_t kFrags = 16;
constexpr size_t kRing = kFragSize * kFrags;

// Seen across opens: the program reads the count from the panel.
long g_overruns = 0;

// How far the playback file may lag what was heard while a player keeps the
// ring full, in the board's time: a write of the file after the program's
// wake is the dearest system call the board makes, its cost going with the
// writes more than with their bytes.
constexpr long long kFileLagNs = 1000000000LL;
// Bytes held for the file at most: the lag at the fastest rate, the ring and
// the write that fills it.
constexpr size_t kMaxHeld = 48000 * 4 + 2 * kRing;

// Memory for the held bytes that a fork leaves out: the program forks for
// its jobs, and after a fork each page written again would first be copied,
// a fault that in a virtual machine costs about as much as a write.
template <class T>
struct UnforkedAllocator {
    using value_type = T;
    UnforkedAllocator() = default;
    template <class U>
    UnforkedAllocator(const UnforkedAllocator<U>&)
    {
    }
    static size_t span(size_t n) { return (n * sizeof(T) + 4095) / 4096 * 4096; }
    T* allocate(size_t n)
    {
        void* p = mmap(nullptr, span(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, span(n), MADV_DONTFORK);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { munmap(p, span(n)); }
    template <class U>
    bool operator==(const UnforkedAllocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const UnforkedAllocator<U>&) const
    {
        return false;
    }
};
using HeldBytes = std::vector<char, UnforkedAllocator<char>>;

// The buffer of held bytes, kept from one open to the next (a player opens
// the device at each start): in a virtual machine each fresh page of it is a
// fault that costs about as much as a write. Never destroyed, as the list
// of open devices: a device may close after the statics' end.
std::mutex g_spare_lock;
HeldBytes& g_spare_held = *new HeldBytes;

long long mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // the board's clock rate applies
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// x * m / d rounded down, without a product wider than 64 bits (the ARM
// build has no 128-bit integers): exact while (d - 1) * m fits.
unsigned long long mul_div(unsigned long long x, unsigned m, unsigned d)
{
    return x / d * m + x % d * m / d;
}

// The microphone: samples by absolute frame index at the capture rate, made
// a block at a time. A WAV file is streamed (a window of it read at a time),
// never held whole.
class Source {
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { close_wav(); }

    void load()
    {
        std::string mic = hb::config("mic");
        loop_ = hb::config("mic_loop", "1") != "0";
        close_wav();
        tone_hz_ = 0;
        if (mic.compare(0, 5, "tone:") == 0) {
            double db = -20;
            if (sscanf(mic.c_str() + 5, "%lf:%lf", &tone_hz_, &db) < 1)
                tone_hz_ = 1000;
            tone_amp_ = 32767.0 * std::pow(10.0, db / 20.0);
        } else if (!mic.empty()) {
            open_wav(mic);
        }
    }

    // `frames` frames of `channels` 16-bit samples from frame `k` at `rate`.
    void fill(unsigned long long k, int rate, int channels, short* out, size_t frames)
    {
        if (wav_fd_ >= 0)
            fill_wav(k, rate, channels, out, frames);
        else if (tone_hz_ > 0)
            fill_tone(k, rate, channels, out, frames);
        else
            fill_voice(k, rate, channels, out, frames);
    }

    // Computes what fill() needs for a rate ahead of the capture's clock.
    void prepare(int rate)
    {
        if (wav_fd_ < 0 && tone_hz_ <= 0)
            voice_period(rate);
    }

private:
    static void put(short* out, int channels, size_t f, short l, short r)
    {
        out[f * size_t(channels)] = l;
        if (channels > 1)
            out[f * size_t(channels) + 1] = r;
    }

    void fill_voice(unsigned long long k, int rate, int channels, short* out, size_t frames)
    {
        const std::vector<short>& p = voice_period(rate);
        size_t i = size_t(k % p.size());
        for (size_t f = 0; f < frames; f++) {
            put(out, channels, f, p[i], p[i]);
            if (++i == p.size())
                i = 0;
        }
    }

    // The sine by rotation from its exact phase at the block's first frame.
    void fill_tone(unsigned long long k, int rate, int channels, short* out, size_t frames)
    {
        double turns = std::fmod(double(k) * tone_hz_ / rate, 1.0);
        double s = std::sin(2 * M_PI * turns), c = std::cos(2 * M_PI * turns);
        double ds = std::sin(2 * M_PI * tone_hz_ / rate), dc = std::cos(2 * M_PI * tone_hz_ / rate);
        for (size_t f = 0; f < frames; f++) {
            short v = short(std::lround(tone_amp_ * s));
            put(out, channels, f, v, v);
            double sn = s * dc + c * ds;
            c = c * dc - s * ds;
            s = sn;
        }
    }

    void fill_wav(unsigned long long k, int rate, int channels, short* out, size_t frames)
    {
        for (size_t f = 0; f < frames; f++) {
            // the file's frame for this one, by its own rate
            unsigned long long src = wav_rate_ == rate ? k + f : mul_div(k + f, unsigned(wav_rate_), unsigned(rate));
            if (src >= wav_frames_ && !loop_) {
                put(out, channels, f, 0, 0);
                continue;
            }
            src %= wav_frames_;
            if (src < win_first_ || src >= win_first_ + win_frames_)
                read_window(src);
            const short* p = &win_[size_t(src - win_first_) * size_t(wav_ch_)];
            put(out, channels, f, p[0], wav_ch_ > 1 ? p[1] : p[0]);
        }
    }

    void read_window(unsigned long long first)
    {
        constexpr size_t kWindow = 16384;  // frames
        win_first_ = first;
        win_frames_ = std::min<unsigned long long>(kWindow, wav_frames_ - first);
        win_.assign(size_t(win_frames_) * size_t(wav_ch_), 0);
        size_t bytes = win_.size() * 2, done = 0;
        off_t at = off_t(wav_data_ + first * (unsigned long long)wav_ch_ * 2);
        while (done < bytes) {
            ssize_t n = pread(wav_fd_, reinterpret_cast<char*>(win_.data()) + done, bytes - done, at + off_t(done));
            if (n <= 0)
                break;  // a file cut short meanwhile reads as silence
            done += size_t(n);
        }
    }

    // The voice repeats exactly every 10 s (1400 cycles of the fundamental,
    // 7 of its glide, 31 of the envelope): one period per rate, computed once.
    static const std::vector<short>& voice_period(int rate)
    {
        static std::mutex lock;
        static std::map<int, std::vector<short>> periods;
        std::lock_guard<std::mutex> hold(lock);
        std::vector<short>& p = periods[rate];
        if (p.empty()) {
            p.resize(size_t(rate) * 10);
            for (size_t k = 0; k < p.size(); k++)
                p[k] = voice(k, rate);
        }
        return p;
    }

    // Harmonics of a gliding fundamental under a syllable envelope, about
    // -18 dBFS at its loudest: enough to move the bars, far from overload.
    static short voice(unsigned long long k, int rate)
    {
        double t = double(k) / rate;
        // Fundamental 140 Hz +- 25 Hz at 0.7 Hz: the phase is its integral.
        double phase = 2 * M_PI * (140 * t - 25 / (2 * M_PI * 0.7) * std::cos(2 * M_PI * 0.7 * t));
        double s = 0;
        for (int h = 1; h <= 6; h++)
            s += std::sin(h * phase) / h;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        return short(std::lround(2600 * env * env * s));
    }

    // Finds the 16-bit PCM data of a WAV file and keeps the file open; a file
    // that is none leaves the generated voice.
    void open_wav(const std::string& path)
    {
        int fd = hb::real::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        unsigned char h[8];
        auto u16 = [&](size_t o) { return unsigned(h[o] | h[o + 1] << 8); };
        auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
        auto at = [&](off_t o, size_t n) { return pread(fd, h, n, o) == ssize_t(n); };
        struct stat st;
        if (fstat(fd, &st) != 0 || !at(0, 4) || memcmp(h, "RIFF", 4) != 0 || !at(8, 4) || memcmp(h, "WAVE", 4) != 0) {
            hb::real::close(fd);
            return;
        }
        unsigned long long size = (unsigned long long)st.st_size;
        int bits = 0, ch = 0, rate = 0;
        for (unsigned long long o = 12; o + 8 <= size;) {
            if (!at(off_t(o), 8))
                break;
            unsigned long long len = u32(4);
            bool fmt = memcmp(h, "fmt ", 4) == 0, data = memcmp(h, "data", 4) == 0;
            if (fmt && o + 24 <= size && at(off_t(o + 8), 8)) {
                ch = int(u16(2));
                rate = int(u32(4));
                if (at(off_t(o + 22), 2))
                    bits = int(u16(0));
            } else if (data && bits == 16 && ch > 0 && rate > 0) {
                unsigned long long n = std::min(len, size - o - 8) / 2;
                wav_frames_ = n / (unsigned long long)ch;
                if (wav_frames_ == 0)
                    break;
                wav_fd_ = fd;
                wav_ch_ = ch;
                wav_rate_ = rate;
                wav_data_ = o + 8;
                win_frames_ = 0;
                return;
            }
            o += 8 + len + (len & 1);
        }
        hb::real::close(fd);
    }

    void close_wav()
    {
        if (wav_fd_ >= 0)
            hb::real::close(wav_fd_);
        wav_fd_ = -1;
        win_.clear();
        win_frames_ = 0;
    }

    int wav_fd_ = -1;
    int wav_ch_ = 0, wav_rate_ = 0;
    unsigned long long wav_data_ = 0, wav_frames_ = 0;
    std::vector<short> win_;
    unsigned long long win_first_ = 0, win_frames_ = 0;
    bool loop_ = true;
    double tone_hz_ = 0, tone_amp_ = 0;
};

class DspDevice;

// The open devices, for the call hook that brings their files up to date
// between the player's calls.
std::mutex g_open_lock;
std::vector<DspDevice*>& g_open = *new std::vector<DspDevice*>;
bool g_forked = false;  // a forked child leaves its parent's files alone
[[maybe_unused]] const int g_dsp_fork_handler = pthread_atfork(nullptr, nullptr, [] { g_forked = true; });

class DspDevice : public hb::Device {
public:
    explicit DspDevice(int flags) : nonblock_(flags & O_NONBLOCK)
    {
        realtime_ = hb::config("dsp_realtime", "1") != "0";
        source_.load();
        {
            std::lock_guard<std::mutex> hold(g_spare_lock);
            out_pending_.swap(g_spare_held);
        }
        std::lock_guard<std::mutex> hold(g_open_lock);
        g_open.push_back(this);
    }

    ssize_t read(void* buf, size_t len) override
    {
        if (failing() || read_failing())
            return -1;
        size_t fsz = frame_bytes();
        len = std::min(len, knobs_.read_max);
        len -= len % fsz;
        if (len == 0)
            return 0;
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
        size_t frames = len / fsz;
        if (bits_ == 16 && reinterpret_cast<uintptr_t>(buf) % alignof(short) == 0) {
            source_.fill(src_frame_, rate_, channels_, static_cast<short*>(buf), frames);
        } else {
            scratch_.resize(frames * size_t(channels_));
            source_.fill(src_frame_, rate_, channels_, scratch_.data(), frames);
            if (bits_ == 16) {
                memcpy(buf, scratch_.data(), len);
            } else {
                unsigned char* p = static_cast<unsigned char*>(buf);
                for (size_t i = 0; i < scratch_.size(); i++)
                    p[i] = (unsigned char)((scratch_[i] >> 8) + 128);
            }
        }
        src_frame_ += frames;
        in_taken_ += len;
        return ssize_t(len);
    }

    ssize_t write(const void* buf, size_t len) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        leave_held_in_child();
        if (failing())
            return -1;
        size_t fsz = frame_bytes();
        len -= len % fsz;
        if (len == 0)
            return 0;
        if (out_fd_ < 0 || new_file_)
            start_playback_file();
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
                refresh_knobs();  // a stall may end meanwhile
            }
        }
        out_written_ += len;
        if (out_fd_ >= 0) {
            const char* p = static_cast<const char*>(buf);
            if (out_pending_.capacity() < kMaxHeld)
                out_pending_.reserve(kMaxHeld);
            out_pending_.insert(out_pending_.end(), p, p + len);
            out_file_bytes_ += len;
            // A player that keeps the ring full is ahead of the hardware:
            // its bytes go to the file a lag's worth at a time. Otherwise
            // (it has nothing more now, or the file is what a test reads
            // next) they go at once.
            if (!realtime_ || out_queued() + kFragSize <= kRing)
                flush_playback_file();
            else
                flush_due();
        }
        return ssize_t(len);
    }

    // Between the player's calls (the program's other calls): writes the
    // held bytes that are due, unless a call of this device is under way.
    void catch_up()
    {
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        if (hold.owns_lock())
            flush_due();
    }

    int ioctl(unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        leave_held_in_child();
        int v = 0;
        switch (request) {
        case SNDCTL_DSP_RESET:
            hb::log_device(kNode, "SNDCTL_DSP_RESET", "-");
            if (failing())
                return -1;
            drop_queued();
            out_written_ = 0;  // the output pointer counts from the reset
            in_running_ = false;
            return 0;
        case SNDCTL_DSP_SYNC:
            hb::log_device(kNode, "SNDCTL_DSP_SYNC", "-");
            if (failing())
                return -1;
            drain();
            return 0;
        case SNDCTL_DSP_SETFMT:  // also SOUND_PCM_WRITE_BITS
            if (!get(arg, v))
                return -1;
            hb::log_device(kNode, "SNDCTL_DSP_SETFMT", std::to_string(v));
            if (failing())
                return -1;
            if (v != AFMT_QUERY) {
                int bits = v == AFMT_U8 ? 8 : 16;  // any other format: the native one
                if (bits != bits_)
                    stop_streams();
                bits_ = bits;
                new_file_ = true;
            }
            return put(arg, bits_ == 8 ? AFMT_U8 : AFMT_S16_LE);
        case SNDCTL_DSP_CHANNELS:
            if (!get(arg, v))
                return -1;
            hb::log_device(kNode, "SNDCTL_DSP_CHANNELS", std::to_string(v));
            if (failing())
                return -1;
            v = v <= 1 ? 1 : 2;
            if (v != channels_)
                stop_streams();
            channels_ = v;
            new_file_ = true;
            return put(arg, channels_);
        case SNDCTL_DSP_STEREO:
            if (!get(arg, v))
                return -1;
            hb::log_device(kNode, "SNDCTL_DSP_STEREO", std::to_string(v));
            if (failing())
                return -1;
            if ((v ? 2 : 1) != channels_)
                stop_streams();
            channels_ = v ? 2 : 1;
            new_file_ = true;
            return put(arg, channels_ - 1);
        case SNDCTL_DSP_SPEED:
            if (!get(arg, v))
                return -1;
            hb::log_device(kNode, "SNDCTL_DSP_SPEED", std::to_string(v));
            if (failing())
                return -1;
            v = std::clamp(v, 8000, 48000);
            if (v != rate_)
                stop_streams();
            rate_ = v;
            new_file_ = true;
            return put(arg, rate_);
        case SOUND_PCM_READ_RATE:
            hb::log_device(kNode, "SOUND_PCM_READ_RATE", "-");
            if (failing())
                return -1;
            return put(arg, rate_);
        case SOUND_PCM_READ_CHANNELS:
            hb::log_device(kNode, "SOUND_PCM_READ_CHANNELS", "-");
            if (failing())
                return -1;
            return put(arg, channels_);
        case SOUND_PCM_READ_BITS:
            hb::log_device(kNode, "SOUND_PCM_READ_BITS", "-");
            if (failing())
                return -1;
            return put(arg, bits_);
        case SNDCTL_DSP_GETBLKSIZE:
            if (failing())
                return -1;
            return put(arg, int(kFragSize));
        case SNDCTL_DSP_GETODELAY:
            if (query_failing())
                return -1;
            flush_due();
            return put(arg, int(out_queued()));
        case SNDCTL_DSP_GETOSPACE:
        case SNDCTL_DSP_GETISPACE: {
            if (query_failing())
                return -1;
            if (!arg)
                return fault();
            flush_due();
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
            if (query_failing())
                return -1;
            if (!arg)
                return fault();
            flush_due();
            unsigned long long bytes =
                request == SNDCTL_DSP_GETOPTR
                    ? strtoull(hb::config("dsp_optr_base", "0").c_str(), nullptr, 10) + out_written_ - out_queued()
                    : (in_running_ ? captured() : 0);
            count_info ci{};
            ci.bytes = int(bytes & 0x7FFFFFFF);
            ci.blocks = int(bytes / kFragSize);
            ci.ptr = int(bytes % kRing);
            memcpy(arg, &ci, sizeof ci);
            return 0;
        }
        default: return hb::Device::ioctl(request, arg);
        }
    }

    ~DspDevice() override
    {
        {
            std::lock_guard<std::mutex> hold(g_open_lock);
            g_open.erase(std::find(g_open.begin(), g_open.end(), this));
        }
        leave_held_in_child();
        close_playback_file();
        std::lock_guard<std::mutex> hold(g_spare_lock);
        if (out_pending_.capacity() > g_spare_held.capacity())
            out_pending_.swap(g_spare_held);
    }

private:
    // The board's settings of the device, read again only when board/config changed.
    struct Knobs {
        unsigned long version = hb::kConfigUnknown;
        bool failing = false, read_failing = false, stall = false;
        size_t read_max = SIZE_MAX;
        long long checked_ns = 0;  // board time of the last look at board/config
    };
    void refresh_knobs()
    {
        knobs_.checked_ns = mono_ns();
        unsigned long v = hb::config_version();
        if (v == knobs_.version && v != hb::kConfigUnknown)
            return;
        knobs_.version = v;
        knobs_.failing = hb::device_failing("dsp");
        // capture faults a test switches on while the program records
        knobs_.read_failing = hb::config_on("dsp_read_fail");
        knobs_.stall = hb::config_on("dsp_stall");
        long max = atol(hb::config("dsp_read_max", "0").c_str());
        knobs_.read_max = max > 0 ? size_t(max) : SIZE_MAX;
    }
    bool failing()
    {
        refresh_knobs();
        return failing_as_known();
    }
    // For the requests a player asks between its writes, hundreds of times
    // a second while the ring is full: board/config is looked at again only
    // after 20 ms, where each look is a system call.
    bool query_failing()
    {
        if (knobs_.version == hb::kConfigUnknown || mono_ns() - knobs_.checked_ns >= 20000000LL)
            refresh_knobs();
        return failing_as_known();
    }
    bool failing_as_known()
    {
        if (!knobs_.failing)
            return false;
        errno = EIO;
        return true;
    }
    bool read_failing() const
    {
        if (!knobs_.read_failing)
            return false;
        errno = EIO;
        return true;
    }
    static int fault()
    {
        errno = EFAULT;
        return -1;
    }
    static bool get(void* arg, int& v)
    {
        if (!arg)
            return fault(), false;
        memcpy(&v, arg, sizeof v);
        return true;
    }
    static int put(void* arg, int v)
    {
        memcpy(arg, &v, sizeof v);
        return 0;
    }

    size_t frame_bytes() const { return size_t(channels_) * size_t(bits_ / 8); }
    double byte_rate() const { return double(rate_) * double(frame_bytes()); }

    // Whole frames at the rate set in a span of the board's clock.
    unsigned long long frames_in(long long ns) const
    {
        return ns <= 0 ? 0 : mul_div((unsigned long long)ns, unsigned(rate_), 1000000000u);
    }

    // Bytes the hardware has captured since the capture began.
    unsigned long long captured() const
    {
        if (!realtime_)
            return in_taken_;
        return frames_in(mono_ns() - in_start_ns_) * frame_bytes();
    }
    unsigned long long in_available() const
    {
        if (!in_running_)
            return 0;
        return std::min<unsigned long long>(captured() - in_taken_, kRing);
    }

    unsigned long long played() const
    {
        if (!realtime_)
            return out_written_;
        bool stalled = knobs_.stall;
        if (stalled && stalled_at_ != kNotStalled)
            return stalled_at_;
        unsigned long long p = out_base_ + frames_in(mono_ns() - out_start_ns_) * frame_bytes();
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
    unsigned long long out_queued() const
    {
        if (!out_running_)
            return 0;
        unsigned long long p = played();
        return p >= out_written_ ? 0 : out_written_ - p;
    }

    void drain()
    {
        flush_playback_file();
        unsigned long long q;
        while (realtime_ && (q = out_queued()) > 0) {
            hb::board_sleep_us((unsigned long long)(q * 1e6 / byte_rate()) + 100);
            refresh_knobs();
        }
    }

    // A new format ends both streams: what was queued is never heard, and
    // the next read begins a new capture.
    void stop_streams()
    {
        drop_queued();
        in_running_ = false;
    }

    // The queued bytes are thrown away unheard, so they leave the file too.
    void drop_queued()
    {
        unsigned long long queued = out_queued();
        unsigned long long q = std::min(queued, out_file_bytes_);
        out_running_ = false;
        stalled_at_ = kNotStalled;
        out_written_ -= queued;
        if (out_fd_ < 0)
            return;
        // from the bytes not yet in the file first
        size_t held = size_t(std::min<unsigned long long>(q, out_pending_.size()));
        out_pending_.resize(out_pending_.size() - held);
        out_file_bytes_ -= q;
        bool cut = q > held;
        flush_playback_file();
        if (cut) {
            (void)!ftruncate(out_fd_, off_t(kHeader + out_file_bytes_));
            write_wav_header();
        }
    }

    // A forked child has no copy of the held bytes: they are the parent's
    // to write.
    void leave_held_in_child()
    {
        if (!g_forked || out_pending_.capacity() == 0)
            return;
        out_file_bytes_ -= out_pending_.size();
        HeldBytes().swap(out_pending_);
    }

    // The held bytes are written once they amount to the lag or nothing is
    // queued any more: the file never lags what was heard by the lag.
    void flush_due()
    {
        if (out_pending_.empty())
            return;
        if (out_queued() == 0 || double(out_pending_.size()) >= byte_rate() * double(kFileLagNs) / 1e9)
            flush_playback_file();
    }

    void flush_playback_file()
    {
        if (out_pending_.empty() || out_fd_ < 0)
            return;
        size_t done = 0;
        off_t at = off_t(kHeader + out_file_bytes_ - out_pending_.size());
        while (done < out_pending_.size()) {
            ssize_t n = pwrite(out_fd_, out_pending_.data() + done, out_pending_.size() - done, at + off_t(done));
            if (n <= 0)
                break;
            done += size_t(n);
        }
        out_pending_.clear();
        write_wav_header();
    }

    void close_playback_file()
    {
        flush_playback_file();
        if (out_head_)
            munmap(out_head_, kHeader);
        out_head_ = nullptr;
        if (out_fd_ >= 0)
            hb::real::close(out_fd_);
        out_fd_ = -1;
    }

    void start_playback_file()
    {
        close_playback_file();
        new_file_ = false;
        out_fd_ =
            hb::real::open(hb::state_path("dsp_playback.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out_file_bytes_ = 0;
        write_wav_header();
        // The header follows every write; through a mapping that costs no
        // system call, which the board's share of a playback would show.
        if (out_fd_ >= 0) {
            void* p = mmap(nullptr, kHeader, PROT_READ | PROT_WRITE, MAP_SHARED, out_fd_, 0);
            if (p != MAP_FAILED)
                out_head_ = static_cast<unsigned char*>(p);
        }
    }

    void write_wav_header()
    {
        if (out_fd_ < 0)
            return;
        unsigned char h[kHeader];
        auto p16 = [&](int o, unsigned v) {
            h[o] = (unsigned char)v;
            h[o + 1] = (unsigned char)(v >> 8);
        };
        auto p32 = [&](int o, unsigned v) {
            p16(o, v & 0xFFFF);
            p16(o + 2, v >> 16);
        };
        // what the file holds: bytes held back are not in it yet
        unsigned data = unsigned(std::min<unsigned long long>(out_file_bytes_ - out_pending_.size(), 0xFFFFFFD0ULL));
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
        if (out_head_)
            memcpy(out_head_, h, sizeof h);
        else
            (void)!pwrite(out_fd_, h, sizeof h, 0);
    }

    bool nonblock_;
    bool realtime_ = true;
    Knobs knobs_;
    Source source_;
    std::vector<short> scratch_;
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
    static constexpr size_t kHeader = 44;
    int out_fd_ = -1;
    unsigned char* out_head_ = nullptr;  // the file's header, mapped
    bool new_file_ = false;
    unsigned long long out_file_bytes_ = 0;  // the held bytes among them
    HeldBytes out_pending_;
    std::mutex lock_;  // the device's calls against the call hook's
};

void catch_up_files()
{
    if (g_forked || hb::device_call() != 0)
        return;
    std::unique_lock<std::mutex> hold(g_open_lock, std::try_to_lock);
    if (!hold.owns_lock() || g_open.empty())
        return;
    hb::DeviceTime counted;
    for (DspDevice* d : g_open)
        d->catch_up();
}

[[maybe_unused]] const bool g_hooked = (hb::register_call_hook(catch_up_files), true);

hb::NodeRegistrar reg(kNode, [](int flags) {
    if (hb::device_absent("dsp"))
        return hb::absent();
    hb::log_device(kNode, "open", hb::hex(unsigned(flags)));
    hb::set_panel("dsp_overruns", std::to_string(g_overruns));
    hb::OpenResult r;
    r.device = std::make_unique<DspDevice>(flags);
    return r;
});

}  // namespace
