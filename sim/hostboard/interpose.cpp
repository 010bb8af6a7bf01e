// Interposes the C library's calls that reach hardware, the clock and the
// command runners. Everything that is not an emulated node passes through.
#include "hostboard.h"
#include "clock_calls.h"

// Callers may pass null where the headers promise otherwise; answer as the C library would.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wpointer-bool-conversion"
#else
#pragma GCC diagnostic ignored "-Wnonnull-compare"
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/timeb.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(hb::next_symbol(name));
}
#define REAL(name)                                       \
    ([]() {                                              \
        static auto fp = next<decltype(&::name)>(#name); \
        return fp;                                       \
    }())

// One lookup for fork and its child handlers, made in the parent: a forked
// child closes with it before it runs its program, still at the parent's
// priority (19 when the recorder is idle), and a lookup there took seconds on
// a busy PC, past a job's limit.
auto real_close()
{
    static auto fp = next<decltype(&::close)>("close");
    return fp;
}

constexpr int kMaxFd = 4096;
hb::Device* g_devices[kMaxFd];

std::map<std::string, hb::Factory>& registry()
{
    static std::map<std::string, hb::Factory> nodes;
    return nodes;
}

hb::Device* device_of(int fd)
{
    return (fd >= 0 && fd < kMaxFd) ? g_devices[fd] : nullptr;
}

// ---- the board's own cost ----
// The time this process spends inside the emulated devices (their
// opens, requests, reads and writes, with the pacing and the state files they
// write) is summed in DIR/cpu/PID (the board's process id), a native 64-bit
// count of nanoseconds mapped shared, so that a bench can read the board's
// share of the program's time while it runs. Calls made from inside a device
// count once. A device's sleep that stands for the hardware's blocking (a
// read waiting for the microphone, a write for the ring to drain) is the
// program's own wait, as on the device, and is left out; what the device
// computes around it counts. The clock and poll calls, which only add the
// board's offset or rate to the C library's own, are left out too.
// Added to with the compiler's builtin rather than std::atomic: on the ARM
// build's v5 cores a 64-bit std::atomic needs libatomic, whose locks are the
// process's own, while the builtin uses the kernel's helper that holds
// across the processes sharing the page.
long long* g_board_ns = nullptr;
thread_local int t_in_device = 0;
thread_local long long t_device_since = 0;
thread_local unsigned long t_device_calls = 0;

// The PC's monotonic clock, not the thread's processor time: that one is a
// system call per read, two per device call, which cost more than most
// device calls do. A device call lasts microseconds and does not sleep
// (its waits are left out below), so its time on this clock is its
// processor time; a preemption inside one counts against the board.
long long device_clock_ns()
{
    struct timespec ts;
    REAL(clock_gettime)(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long* board_ns_counter()
{
    if (g_board_ns)
        return g_board_ns;
    mkdir("/.hostboard/cpu", 0755);
    char path[64];
    snprintf(path, sizeof path, "/.hostboard/cpu/%d", int(getpid()));
    // Never truncated: another process of the same id (a new pid namespace
    // on the same board) may have it mapped, and a mapping past the file's
    // end is a bus error. The benches read the count's growth only.
    int fd = REAL(open)(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_size >= (off_t)sizeof(long long) || ftruncate(fd, sizeof(long long)) == 0)) {
        void* p = mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            g_board_ns = static_cast<long long*>(p);
    }
    REAL(close)(fd);
    return g_board_ns;
}

// A forked child counts in a file of its own (its pid is not asked for at
// every call: that is a system call each time).
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, [] { g_board_ns = nullptr; });

void count_device_time(long long ns)
{
    int saved = errno;
    if (long long* c = board_ns_counter())
        __sync_fetch_and_add(c, ns);
    errno = saved;
}

}  // namespace

hb::DeviceTime::DeviceTime()
{
    if (t_in_device++ == 0) {
        t_device_since = device_clock_ns();
        t_device_calls++;
    }
}
hb::DeviceTime::~DeviceTime()
{
    if (--t_in_device == 0)
        count_device_time(device_clock_ns() - t_device_since);
}
using hb::DeviceTime;

namespace {

std::map<std::string, hb::MountHandler>& mounts()
{
    static std::map<std::string, hb::MountHandler> handlers;
    return handlers;
}

std::vector<hb::CallHook>& call_hooks()
{
    static std::vector<hb::CallHook> hooks;
    return hooks;
}

thread_local bool t_in_hook = false;

void run_call_hooks()
{
    if (t_in_hook || call_hooks().empty())
        return;
    int saved = errno;
    t_in_hook = true;
    for (auto& hook : call_hooks())
        hook();
    t_in_hook = false;
    errno = saved;
}

const hb::Factory* factory_of(const char* path)
{
    if (!path)
        return nullptr;
    auto& nodes = registry();
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

int snapshot_fd(const std::string& text, int flags)
{
    int fd = memfd_create("hostboard-node", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = REAL(write)(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    REAL(lseek)(fd, 0, SEEK_SET);
    return fd;
}

// Opens an emulated node as a descriptor: a snapshot becomes a memory file,
// a device gets a placeholder descriptor that the table maps to it.
int open_node(const hb::Factory& factory, int flags)
{
    DeviceTime counted;
    hb::OpenResult r = factory(flags);
    if (r.is_snapshot)
        return snapshot_fd(r.snapshot, flags);
    if (!r.device) {
        errno = r.err ? r.err : ENOENT;
        return -1;
    }
    int fd = REAL(open)("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    if (fd >= kMaxFd) {
        REAL(close)(fd);
        errno = EMFILE;
        return -1;
    }
    g_devices[fd] = r.device.release();
    return fd;
}

// ---- the clock ----
double g_rate = 1.0;
long long g_start_ns = 0;

// The board's clock is one for all its programs: what one sets (the
// recorder, the time client) the others read. Its difference to the PC's
// scaled clock lives in board/clock.offset, mapped shared, as 32-bit halves
// behind a sequence count, so that a 32-bit board never reads half a change.
struct SharedOffset {
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> lo;
    std::atomic<uint32_t> hi;
};
SharedOffset g_own_offset;
SharedOffset* g_offset = &g_own_offset;

void map_offset()
{
    int fd = REAL(open)("/.hostboard/board/clock.offset", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < (off_t)sizeof(SharedOffset))
        (void)!ftruncate(fd, sizeof(SharedOffset));
    void* p = mmap(nullptr, sizeof(SharedOffset), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    REAL(close)(fd);
    if (p != MAP_FAILED)
        g_offset = static_cast<SharedOffset*>(p);
}

long long offset_ns()
{
    for (;;) {
        uint32_t seq = g_offset->seq.load(std::memory_order_acquire);
        uint32_t lo = g_offset->lo.load(std::memory_order_acquire);
        uint32_t hi = g_offset->hi.load(std::memory_order_acquire);
        if ((seq & 1) == 0 && g_offset->seq.load(std::memory_order_acquire) == seq)
            return (long long)(((uint64_t)hi << 32) | lo);
    }
}

void set_offset_ns(long long ns)
{
    uint32_t seq = g_offset->seq.load(std::memory_order_relaxed);
    // One writer at a time: an odd count is a change under way.
    while ((seq & 1) || !g_offset->seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel))
        seq = g_offset->seq.load(std::memory_order_relaxed);
    g_offset->lo.store((uint32_t)((uint64_t)ns & 0xFFFFFFFFu), std::memory_order_release);
    g_offset->hi.store((uint32_t)((uint64_t)ns >> 32), std::memory_order_release);
    g_offset->seq.store(seq + 2, std::memory_order_release);
}

long long pc_clock_ns(clockid_t id)
{
    struct timespec ts;
    REAL(clock_gettime)(id, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long pc_ns()
{
    return pc_clock_ns(CLOCK_REALTIME);
}

long long scaled_ns(long long pc)
{
    if (g_rate == 1.0)
        return pc;
    return g_start_ns + (long long)((long double)(pc - g_start_ns) * g_rate);
}

long long board_ns()
{
    return scaled_ns(pc_ns()) + offset_ns();
}

// The monotonic clocks run at the board's rate too, from the load of the
// library on, so that lengths measured with them match the board's clock.
long long g_mono_start_ns = 0;

bool is_monotonic(clockid_t id)
{
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME;
}

long long board_mono_ns(clockid_t id)
{
    long long ns = pc_clock_ns(id);
    if (g_rate == 1.0)
        return ns;
    return g_mono_start_ns + (long long)((long double)(ns - g_mono_start_ns) * g_rate);
}

void set_board_ns(long long ns)
{
    set_offset_ns(ns - scaled_ns(pc_ns()));
}

int board_nanosleep(const struct timespec* req, struct timespec* rem)
{
    return board_nanosleep_as(req, rem, REAL(nanosleep));
}

// ---- the journal ----
// Journalling allocates nothing from the heap and little from the stack: a
// program may start a command from a signal handler or a forked child, where
// the allocator's lock can be held, and a death test's child runs on a stack of
// one page. The line is made in pages of its own.
class JournalLine {
public:
    JournalLine()
    {
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        text_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~JournalLine()
    {
        if (text_)
            munmap(text_, kSize);
    }
    JournalLine(const JournalLine&) = delete;
    JournalLine& operator=(const JournalLine&) = delete;

    void add(const char* text)
    {
        while (text_ && text && *text && len_ < kSize - 1)
            text_[len_++] = *text++;
    }
    void write()
    {
        if (!text_)
            return;
        text_[len_++] = '\n';
        int fd = REAL(open)("/.hostboard/journal", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        (void)!REAL(write)(fd, text_, len_);
        REAL(close)(fd);
    }

private:
    static constexpr size_t kSize = 64 * 1024;
    char* text_ = nullptr;
    size_t len_ = 0;
};

void journal(const char* line)
{
    JournalLine j;
    j.add(line);
    j.write();
}

bool is_shell(const char* path)
{
    const char* slash = path ? strrchr(path, '/') : nullptr;
    return path && strcmp(slash ? slash + 1 : path, "sh") == 0;
}

void journal_argv(const char* path, char* const argv[])
{
    run_call_hooks();  // every exec of the program passes here
    // A shell run with -c is given that command line, as system() gives it.
    if (argv && argv[0] && is_shell(argv[0]) && argv[1] && strcmp(argv[1], "-c") == 0 && argv[2] && !argv[3])
        return journal(argv[2]);
    JournalLine j;
    if (argv && argv[0]) {
        for (int i = 0; argv[i]; i++) {
            if (i)
                j.add(" ");
            j.add(argv[i]);
        }
    } else {
        j.add(path);
    }
    j.write();
}

std::vector<char*> collect(const char* first, va_list ap, char*** envp)
{
    std::vector<char*> args;
    args.push_back(const_cast<char*>(first));
    while (args.back())
        args.push_back(va_arg(ap, char*));
    if (envp)
        *envp = va_arg(ap, char**);
    return args;
}

void load_clock()
{
    FILE* f = REAL(fopen)("/.hostboard/board/clock", "r");
    if (!f)
        return;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        double v;
        if (sscanf(line, "rate=%lf", &v) == 1 && v > 0)
            g_rate = v;
        long double s;
        if (sscanf(line, "start=%Lf", &s) == 1)
            g_start_ns = (long long)(s * 1e9L);
    }
    fclose(f);
    struct timespec ts;
    REAL(clock_gettime)(CLOCK_MONOTONIC, &ts);
    g_mono_start_ns = ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The recorder and the tests never run on the PC itself: the keypad link
// starts a daemon and later runs killall.
__attribute__((constructor(101))) void check_on_board()
{
    if (REAL(access)("/.hostboard/board/onboard", F_OK) != 0) {
        static const char msg[] =
            "libhostboard: this program runs only on the host board; start it with sim/run or sim/sandbox\n";
        (void)!REAL(write)(2, msg, sizeof msg - 1);
        _exit(125);
    }
    load_clock();
    map_offset();
}

}  // namespace

namespace hb {

void* next_symbol(const char* name)
{
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) {
        fprintf(stderr, "libhostboard: no %s in the C library\n", name);
        _exit(125);
    }
    return p;
}

const std::string& state_dir()
{
    static const std::string dir = "/.hostboard";
    return dir;
}

std::string state_path(const std::string& rel)
{
    return state_dir() + "/" + rel;
}

void register_node(const std::string& path, Factory factory)
{
    registry()[path] = std::move(factory);
}
void register_mount(const std::string& source, MountHandler handler)
{
    mounts()[source] = std::move(handler);
}
void register_call_hook(CallHook hook)
{
    call_hooks().push_back(std::move(hook));
}

OpenResult absent()
{
    OpenResult r;
    r.err = ENOENT;
    return r;
}

OpenResult snapshot(std::string text)
{
    OpenResult r;
    r.is_snapshot = true;
    r.snapshot = std::move(text);
    return r;
}

static struct timeval timeval_of(long long ns)
{
    struct timeval tv;
    tv.tv_sec = ns / 1000000000LL;
    tv.tv_usec = (ns % 1000000000LL) / 1000;
    return tv;
}

struct timeval board_base_time()
{
    return timeval_of(scaled_ns(pc_ns()));
}

void board_sleep_us(unsigned long long us)
{
    struct timespec r = timespec_of_ns<struct timespec>(real_span_ns((long long)(us * 1000ULL)));
    if (t_in_device == 0) {
        REAL(nanosleep)(&r, nullptr);
        return;
    }
    // a device's wait for its hardware: the program's, not the board's
    count_device_time(device_clock_ns() - t_device_since);
    REAL(nanosleep)(&r, nullptr);
    t_device_since = device_clock_ns();
}

double clock_rate()
{
    return g_rate;
}

unsigned long device_call()
{
    return t_in_device > 0 ? t_device_calls : 0;
}

int device_ioctl(int fd, unsigned long request, void* arg, int (*pass)(int, unsigned long, ...))
{
    if (Device* d = device_of(fd)) {
        DeviceTime counted;
        return d->ioctl(request, arg);
    }
    return pass(fd, request, arg);
}

long long board_wall_ns()
{
    return board_ns();
}
bool monotonic_clock(clockid_t id)
{
    return is_monotonic(id);
}
long long board_monotonic_ns(clockid_t id)
{
    return board_mono_ns(id);
}
void set_board_wall_ns(long long ns)
{
    set_board_ns(ns);
}
long long real_span_ns(long long board_ns)
{
    return g_rate == 1.0 ? board_ns : (long long)((long double)board_ns / g_rate);
}
long long board_span_ns(long long real_ns)
{
    return g_rate == 1.0 ? real_ns : (long long)((long double)real_ns * g_rate);
}

namespace real {
int open(const char* path, int flags, mode_t mode)
{
    return REAL(open)(path, flags, mode);
}
int close(int fd)
{
    return real_close()(fd);
}
ssize_t read(int fd, void* buf, size_t len)
{
    return REAL(read)(fd, buf, len);
}
ssize_t write(int fd, const void* buf, size_t len)
{
    return REAL(write)(fd, buf, len);
}
int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data)
{
    return REAL(mount)(source, target, type, flags, data);
}
}  // namespace real

}  // namespace hb

// ---------------------------------------------------------------------------
extern "C" {

static int open_any(const char* path, int flags, mode_t mode, int (*pass)(const char*, int, ...))
{
    run_call_hooks();
    if (const hb::Factory* f = factory_of(path))
        return open_node(*f, flags);
    return pass(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
    va_end(ap);
    return open_any(path, flags, mode, REAL(open));
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
    va_end(ap);
    return open_any(path, flags, mode, REAL(open64));
}

int __open_2(const char* path, int flags)
{
    return open_any(path, flags, 0, REAL(open));
}
int __open64_2(const char* path, int flags)
{
    return open_any(path, flags, 0, REAL(open64));
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
    va_end(ap);
    run_call_hooks();
    if (path && path[0] == '/')
        if (const hb::Factory* f = factory_of(path))
            return open_node(*f, flags);
    return REAL(openat)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
    va_end(ap);
    run_call_hooks();
    if (path && path[0] == '/')
        if (const hb::Factory* f = factory_of(path))
            return open_node(*f, flags);
    return REAL(openat64)(dirfd, path, flags, mode);
}

static ssize_t cookie_read(void* c, char* buf, size_t len)
{
    DeviceTime counted;
    return static_cast<hb::Device*>(c)->read(buf, len);
}
static ssize_t cookie_write(void* c, const char* buf, size_t len)
{
    DeviceTime counted;
    return static_cast<hb::Device*>(c)->write(buf, len);
}
static int cookie_seek(void* c, off64_t* pos, int whence)
{
    DeviceTime counted;
    off_t r = static_cast<hb::Device*>(c)->lseek(*pos, whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}
static int cookie_close(void* c)
{
    DeviceTime counted;
    delete static_cast<hb::Device*>(c);
    return 0;
}

static FILE* fopen_any(const char* path, const char* mode, FILE* (*pass)(const char*, const char*))
{
    run_call_hooks();
    const hb::Factory* f = factory_of(path);
    if (!f)
        return pass(path, mode);
    DeviceTime counted;
    int flags = (mode && mode[0] != 'r') ? O_WRONLY : O_RDONLY;
    if (mode && strchr(mode, '+'))
        flags = O_RDWR;
    hb::OpenResult r = (*f)(flags);
    if (r.is_snapshot) {
        int fd = snapshot_fd(r.snapshot, 0);
        return fd < 0 ? nullptr : fdopen(fd, mode);
    }
    if (!r.device) {
        errno = r.err ? r.err : ENOENT;
        return nullptr;
    }
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    return fopencookie(r.device.release(), mode, io);
}

FILE* fopen(const char* path, const char* mode)
{
    return fopen_any(path, mode, REAL(fopen));
}
FILE* fopen64(const char* path, const char* mode)
{
    return fopen_any(path, mode, REAL(fopen64));
}

int close(int fd)
{
    if (hb::Device* d = device_of(fd)) {
        DeviceTime counted;
        g_devices[fd] = nullptr;
        delete d;
    }
    return REAL(close)(fd);
}

ssize_t read(int fd, void* buf, size_t len)
{
    if (hb::Device* d = device_of(fd)) {
        DeviceTime counted;
        return d->read(buf, len);
    }
    return REAL(read)(fd, buf, len);
}

ssize_t write(int fd, const void* buf, size_t len)
{
    if (hb::Device* d = device_of(fd)) {
        DeviceTime counted;
        return d->write(buf, len);
    }
    return REAL(write)(fd, buf, len);
}

off_t lseek(int fd, off_t off, int whence)
{
    if (hb::Device* d = device_of(fd)) {
        DeviceTime counted;
        return d->lseek(off, whence);
    }
    return REAL(lseek)(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence)
{
    if (hb::Device* d = device_of(fd)) {
        DeviceTime counted;
        return d->lseek(off, whence);
    }
    return REAL(lseek64)(fd, off, whence);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return hb::device_ioctl(fd, request, arg, REAL(ioctl));
}

// A mount of a board's node goes to its driver.
int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data)
{
    run_call_hooks();
    if (source) {
        auto it = mounts().find(source);
        if (it != mounts().end()) {
            DeviceTime counted;
            return it->second(target, type, flags);
        }
    }
    return REAL(mount)(source, target, type, flags, data);
}

// ---- commands: journalled before they run ----

// A forked child that runs a program journals it itself; the parent waits
// until the child has started it (or ended) so that the journal keeps the
// order in which the program started things.
pid_t fork(void)
{
    const auto close_fd = real_close();
    int sync[2] = {-1, -1};
    if (pipe2(sync, O_CLOEXEC) == 0) {
        // Far above what a child closes before it runs its program.
        int high = fcntl(sync[1], F_DUPFD_CLOEXEC, 1000);
        close_fd(sync[1]);
        sync[1] = high;
    }
    pid_t pid = REAL(fork)();
    if (pid == 0) {
        if (sync[0] >= 0)
            close_fd(sync[0]);
        return 0;
    }
    if (sync[1] >= 0)
        close_fd(sync[1]);
    if (sync[0] >= 0) {
        if (pid > 0 && sync[1] >= 0) {
            struct pollfd p = {sync[0], POLLIN, 0};
            REAL(poll)(&p, 1, 200);  // the PC's time: the child runs at the PC's pace
        }
        close_fd(sync[0]);
    }
    return pid;
}

int system(const char* command)
{
    run_call_hooks();
    if (command)
        journal(command);
    return REAL(system)(command);
}

FILE* popen(const char* command, const char* mode)
{
    run_call_hooks();
    if (command)
        journal(command);
    return REAL(popen)(command, mode);
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    journal_argv(path, argv);
    return REAL(execve)(path, argv, envp);
}

int execv(const char* path, char* const argv[])
{
    journal_argv(path, argv);
    return REAL(execv)(path, argv);
}

int execvp(const char* file, char* const argv[])
{
    journal_argv(file, argv);
    return REAL(execvp)(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[])
{
    journal_argv(file, argv);
    return REAL(execvpe)(file, argv, envp);
}

int execl(const char* path, const char* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    std::vector<char*> args = collect(arg, ap, nullptr);
    va_end(ap);
    journal_argv(path, args.data());
    return REAL(execv)(path, args.data());
}

int execlp(const char* file, const char* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    std::vector<char*> args = collect(arg, ap, nullptr);
    va_end(ap);
    journal_argv(file, args.data());
    return REAL(execvp)(file, args.data());
}

int execle(const char* path, const char* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    char** envp = nullptr;
    std::vector<char*> args = collect(arg, ap, &envp);
    va_end(ap);
    journal_argv(path, args.data());
    return REAL(execve)(path, args.data(), envp);
}

// ---- the board's clock ----
time_t time(time_t* t)
{
    return board_time_call(t);
}

int gettimeofday(struct timeval* tv, void* tz)
{
    return board_gettimeofday(tv, tz);
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    return board_clock_gettime(id, ts, REAL(clock_gettime), g_rate);
}

int ftime(struct timeb* tb)
{
    long long ns = board_ns();
    tb->time = time_t(ns / 1000000000LL);
    tb->millitm = (unsigned short)((ns % 1000000000LL) / 1000000);
    tb->timezone = 0;
    tb->dstflag = 0;
    return 0;
}

int settimeofday(const struct timeval* tv, const struct timezone*)
{
    return board_settimeofday(tv);
}

int clock_settime(clockid_t id, const struct timespec* ts)
{
    return board_clock_settime(id, ts);
}

int stime(const time_t* t)
{
    if (!t) {
        errno = EFAULT;
        return -1;
    }
    set_board_ns((long long)*t * 1000000000LL);
    return 0;
}

unsigned int sleep(unsigned int seconds)
{
    struct timespec req = {time_t(seconds), 0}, rem = {0, 0};
    int saved = errno;
    if (board_nanosleep(&req, &rem) == 0) {
        errno = saved;
        return 0;
    }
    // Interrupted by a signal: the board seconds left, rounded as the C library does.
    return unsigned(rem.tv_sec) + (rem.tv_nsec >= 500000000L ? 1 : 0);
}

// A poll's timeout is a wait like a sleep: it follows the board's clock.
int poll(struct pollfd* fds, nfds_t n, int timeout)
{
    if (timeout <= 0 || g_rate == 1.0)
        return REAL(poll)(fds, n, timeout);
    long long ns = hb::real_span_ns((long long)timeout * 1000000LL);
    struct timespec r = {time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
    return REAL(ppoll)(fds, n, &r, nullptr);
}

int usleep(useconds_t us)
{
    hb::board_sleep_us(us);
    return 0;
}

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!req) {
        errno = EFAULT;
        return -1;
    }
    return board_nanosleep(req, rem);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* req, struct timespec* rem)
{
    return board_clock_nanosleep(id, flags, req, rem, REAL(clock_nanosleep), g_rate);
}

}  // extern "C"
