// The host board's device library: what the emulated drivers plug into.
#ifndef HOSTBOARD_H
#define HOSTBOARD_H

#include <sys/types.h>
#include <sys/time.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hb {

// The state folder as the board sees it.
const std::string& state_dir();
std::string state_path(const std::string& rel);

// board/config holds "key=value" lines written by sim/run or a test.
std::string config(const std::string& key, const std::string& def = "");
bool config_on(const std::string& key);
// Changes whenever board/config does, so that a device can keep what it read
// from it; kConfigUnknown when that cannot be told now.
constexpr unsigned long kConfigUnknown = ~0UL;
unsigned long config_version();
// A device the board lacks (KEY=0) or whose requests fail (KEY_fail=1).
bool device_absent(const std::string& key, bool present_by_default = true);
bool device_failing(const std::string& key);

// One line per device request in the state folder's `devices`.
void log_device(const std::string& node, const std::string& request, const std::string& arg);
std::string hex(unsigned long value);
// `panel` holds "name value" lines; one value is replaced, the file atomically.
void set_panel(const std::string& name, const std::string& value);
// Several values in one rewrite, in this order.
void set_panel(const std::vector<std::pair<std::string, std::string>>& values);
void write_file_atomic(const std::string& path, const void* data, size_t len);
// The same without allocating.
void write_file_atomic(const char* path, const void* data, size_t len);
// A file's version: it changes with every rewrite (new inode) or append.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;  // 0: no such file
    off_t size = -1;
    long long mtime_ns = -1;
    bool operator==(const FileStamp& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
    }
};
FileStamp file_stamp(const std::string& path);

// An open emulated node. The defaults answer as a driver without the request.
class Device {
public:
    virtual ~Device() = default;
    virtual ssize_t read(void*, size_t)
    {
        errno = EINVAL;
        return -1;
    }
    virtual ssize_t write(const void*, size_t)
    {
        errno = EINVAL;
        return -1;
    }
    virtual int ioctl(unsigned long, void*)
    {
        errno = ENOTTY;
        return -1;
    }
    virtual off_t lseek(off_t, int)
    {
        errno = ESPIPE;
        return -1;
    }
};

// Opens a node: returns the device, or null with *err set (ENOENT when the
// board has no such device). A node whose factory returns a snapshot text
// (see snapshot) is served as an ordinary read-only file.
struct OpenResult {
    std::unique_ptr<Device> device;
    std::string snapshot;
    bool is_snapshot = false;
    int err = 0;
};
using Factory = std::function<OpenResult(int flags)>;
void register_node(const std::string& path, Factory factory);
OpenResult absent();
OpenResult snapshot(std::string text);

// A mount whose source is one of the board's nodes goes to its handler
// (0, or -1 with errno set, as mount(2)); any other source to the system.
using MountHandler = std::function<int(const char* target, const char* type, unsigned long flags)>;
void register_mount(const std::string& source, MountHandler handler);

// Runs before each of the program's opens, mounts and starts of programs,
// for a device whose state changes between them (a stick pulled from its
// port); never inside another hook.
using CallHook = std::function<void()>;
void register_call_hook(CallHook hook);

struct NodeRegistrar {
    NodeRegistrar(const std::string& path, Factory factory) { register_node(path, std::move(factory)); }
};

struct MountRegistrar {
    MountRegistrar(const std::string& source, MountHandler handler) { register_mount(source, std::move(handler)); }
};

// The board's clock as it runs on its own (the PC clock scaled by the clock
// rate), without what the program set, and sleeping in board time.
struct timeval board_base_time();
void board_sleep_us(unsigned long long us);
double clock_rate();
// Numbers the calling thread's device calls (open, request, read, write);
// 0 outside one.
unsigned long device_call();
// While it lives, the thread's time counts as the board's own (cpu/PID), as
// inside a device call: for a driver's work in a call hook.
class DeviceTime {
public:
    DeviceTime();
    ~DeviceTime();
    DeviceTime(const DeviceTime&) = delete;
    DeviceTime& operator=(const DeviceTime&) = delete;
};
// The C library's own function of this name; the program ends without one.
void* next_symbol(const char* name);
// An ioctl on an emulated node goes to its device, any other to pass.
int device_ioctl(int fd, unsigned long request, void* arg, int (*pass)(int, unsigned long, ...));

// The C library's own calls, for drivers.
namespace real {
int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buf, size_t len);
ssize_t write(int fd, const void* buf, size_t len);
int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data);
}  // namespace real

}  // namespace hb

#endif
