// The state folder's shared files: configuration, device log, panel.
#include "hostboard.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace hb {

FileStamp file_stamp(const std::string& path)
{
    FileStamp st;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return st;
    st.dev = sb.st_dev;
    st.ino = sb.st_ino;
    st.size = sb.st_size;
    st.mtime_ns = sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec;
    return st;
}

static void read_config(std::map<std::string, std::string>& values)
{
    std::ifstream in(state_path("board/config"));
    std::string line;
    // Later lines win, so a test can append to change a setting.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

static std::string value_of(const std::map<std::string, std::string>& values, const std::string& key,
                            const std::string& def)
{
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

// Devices ask at every request; the file is read again only when it changed.
// The caches of the state files are taken with try_lock: a signal handler of
// the program (its crash screen) may come in while one is being updated,
// and then does without.
namespace {
std::mutex g_config_lock;
FileStamp g_config_read_at;
std::map<std::string, std::string> g_config_values;
unsigned long g_config_version = 0;

// Whether board/config can have changed since the last look. A stat at every
// ask was a good part of what the board costs a player or a recorder, so
// board/ is watched instead: the kernel queues the event inside the writer's
// own write, and a line a test appended is seen by the program's next
// request after it. A request asks for several keys, and in a virtual
// machine each system call costs microseconds: the watch is read once per
// device call. Without a watch (no inotify instance to be had), every ask
// looks. A forked child watches on its own: the parent's queue is not to be
// emptied by it.
constexpr int kNoWatchYet = -2;
int g_config_watch = kNoWatchYet;
thread_local unsigned long t_config_looked_in = 0;  // the device call of the last look
[[maybe_unused]] const int g_config_fork_handler = pthread_atfork(nullptr, nullptr, [] {
    if (g_config_watch >= 0)
        real::close(g_config_watch);
    g_config_watch = kNoWatchYet;
});

bool config_may_have_changed()
{
    if (g_config_watch == kNoWatchYet) {
        g_config_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (g_config_watch >= 0 &&
            inotify_add_watch(g_config_watch, state_path("board").c_str(),
                              IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            real::close(g_config_watch);
            g_config_watch = -1;
        }
        return true;  // what was there before the watch began
    }
    if (g_config_watch < 0)
        return true;
    unsigned long call = device_call();
    if (call != 0 && call == t_config_looked_in)
        return false;
    t_config_looked_in = call;
    bool changed = false, lost = false;
    // not on the stack: a death test's child runs this in execv on a stack of two pages
    alignas(struct inotify_event) static char buf[4096];
    ssize_t n;
    while ((n = real::read(g_config_watch, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            // board/ itself gone or moved: watched anew at the next ask
            lost = lost || (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF));
            if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && strcmp(e->name, "config") == 0))
                changed = true;
            at += ssize_t(sizeof(struct inotify_event) + e->len);
        }
    }
    if (lost || (n < 0 && errno != EAGAIN)) {
        real::close(g_config_watch);
        g_config_watch = kNoWatchYet;
        return true;
    }
    return changed;
}

// With the lock held: the values as the file holds them now.
void refresh_config()
{
    int saved = errno;
    // a missing file is looked for at every ask
    if (config_may_have_changed() || g_config_read_at.ino == 0) {
        FileStamp now = file_stamp(state_path("board/config"));
        if (!(now == g_config_read_at) || now.ino == 0) {
            g_config_values.clear();
            read_config(g_config_values);
            g_config_read_at = now;
            g_config_version++;
        }
    }
    errno = saved;
}
}  // namespace

std::string config(const std::string& key, const std::string& def)
{
    std::unique_lock<std::mutex> hold(g_config_lock, std::try_to_lock);
    if (!hold.owns_lock()) {
        std::map<std::string, std::string> fresh;
        read_config(fresh);
        return value_of(fresh, key, def);
    }
    refresh_config();
    return value_of(g_config_values, key, def);
}

unsigned long config_version()
{
    std::unique_lock<std::mutex> hold(g_config_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return kConfigUnknown;
    refresh_config();
    // a missing file is read again at every ask
    return g_config_read_at.ino == 0 ? kConfigUnknown : g_config_version;
}

bool config_on(const std::string& key)
{
    std::string v = config(key, "0");
    return !v.empty() && v != "0" && v != "no" && v != "off";
}

bool device_absent(const std::string& key, bool present_by_default)
{
    std::string v = config(key, present_by_default ? "1" : "0");
    return v.empty() || v == "0" || v == "no" || v == "off";
}

bool device_failing(const std::string& key)
{
    return config_on(key + "_fail");
}

std::string hex(unsigned long value)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%lX", value);
    return buf;
}

static void append(const std::string& path, const std::string& text)
{
    int fd = real::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!real::write(fd, text.data(), text.size());
    real::close(fd);
}

void log_device(const std::string& node, const std::string& request, const std::string& arg)
{
    append(state_path("devices"), node + " " + request + " " + arg + "\n");
}

// Allocates nothing (the temporary's name is made on the stack), so that a
// device's write can use it from the program's signal handlers.
void write_file_atomic(const char* path, const void* data, size_t len)
{
    char tmp[4096];
    size_t n = strnlen(path, sizeof tmp - 32);
    memcpy(tmp, path, n);
    memcpy(tmp + n, ".new.", 5);
    n += 5;
    char digits[24];
    size_t d = 0;
    for (unsigned long pid = (unsigned long)getpid(); d == 0 || pid; pid /= 10)
        digits[d++] = char('0' + pid % 10);
    while (d)
        tmp[n++] = digits[--d];
    tmp[n] = 0;
    // Written over and cut to length rather than emptied first: the spare
    // below keeps its blocks.
    int fd = real::open(tmp, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t w = real::write(fd, p + done, len - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    (void)!ftruncate(fd, off_t(done));
    real::close(fd);
    // Swapped rather than renamed over: the older file stays as this
    // process's spare, so no file is made or freed per write, which is
    // what costs on a busy disk.
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) != 0)
        rename(tmp, path);
}

void write_file_atomic(const std::string& path, const void* data, size_t len)
{
    write_file_atomic(path.c_str(), data, len);
}

// Rewritten only when a value changes: what this process last wrote is
// kept, and trusted (not read back) while nobody else has replaced the file
// since. Values given together are written at once.
void set_panel(const std::vector<std::pair<std::string, std::string>>& values)
{
    static std::mutex lock;
    static FileStamp written_at;
    static std::map<std::string, std::string> written;
    static std::vector<std::string> written_lines;  // in the file's order
    const std::string path = state_path("panel");
    std::unique_lock<std::mutex> hold(lock, std::try_to_lock);
    bool ours = hold.owns_lock() && written_at.ino != 0 && file_stamp(path) == written_at;
    if (ours) {
        bool same = true;
        for (auto& v : values) {
            auto it = written.find(v.first);
            same = same && it != written.end() && it->second == v.second;
        }
        if (same)
            return;
    }
    auto named = [&](const std::string& l) {
        for (auto& v : values)
            if (l.compare(0, v.first.size() + 1, v.first + " ") == 0)
                return true;
        return false;
    };
    std::vector<std::string> lines;
    if (ours) {
        for (auto& l : written_lines)
            if (!named(l))
                lines.push_back(l);
    } else {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (!named(line))
                lines.push_back(line);
    }
    for (auto& v : values)
        lines.push_back(v.first + " " + v.second);
    std::ostringstream out;
    for (auto& l : lines)
        out << l << "\n";
    std::string text = out.str();
    write_file_atomic(path, text.data(), text.size());
    // Without the lock the file is newer than the cache, which then is not trusted.
    if (!hold.owns_lock())
        return;
    written_lines = lines;
    written.clear();
    for (auto& l : lines) {
        size_t sp = l.find(' ');
        if (sp != std::string::npos)
            written[l.substr(0, sp)] = l.substr(sp + 1);
    }
    written_at = file_stamp(path);
}

void set_panel(const std::string& name, const std::string& value)
{
    set_panel({{name, value}});
}

}  // namespace hb
