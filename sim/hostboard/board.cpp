// The state folder's shared files: configuration, device log, panel.
#include "hostboard.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace hb {

std::string config(const std::string& key, const std::string& def) {
    std::ifstream in(state_path("board/config"));
    std::string line, value = def;
    // Later lines win, so a test can append to change a setting.
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            value = line.substr(key.size() + 1);
    }
    return value;
}

bool config_on(const std::string& key) {
    std::string v = config(key, "0");
    return !v.empty() && v != "0" && v != "no" && v != "off";
}

bool device_absent(const std::string& key, bool present_by_default) {
    std::string v = config(key, present_by_default ? "1" : "0");
    return v.empty() || v == "0" || v == "no" || v == "off";
}

bool device_failing(const std::string& key) { return config_on(key + "_fail"); }

std::string hex(unsigned long value) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%lX", value);
    return buf;
}

static void append(const std::string& path, const std::string& text) {
    int fd = real::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!real::write(fd, text.data(), text.size());
    real::close(fd);
}

void log_device(const std::string& node, const std::string& request, const std::string& arg) {
    append(state_path("devices"), node + " " + request + " " + arg + "\n");
}

// Allocates nothing (the temporary's name is made on the stack), so that a
// device's write can use it from the program's signal handlers.
void write_file_atomic(const char* path, const void* data, size_t len) {
    char tmp[4096];
    size_t n = strnlen(path, sizeof tmp - 32);
    memcpy(tmp, path, n);
    memcpy(tmp + n, ".new.", 5);
    n += 5;
    char digits[24];
    size_t d = 0;
    for (unsigned long pid = (unsigned long)getpid(); d == 0 || pid; pid /= 10) digits[d++] = char('0' + pid % 10);
    while (d) tmp[n++] = digits[--d];
    tmp[n] = 0;
    int fd = real::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t w = real::write(fd, p + done, len - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    real::close(fd);
    rename(tmp, path);
}

void write_file_atomic(const std::string& path, const void* data, size_t len) {
    write_file_atomic(path.c_str(), data, len);
}

void set_panel(const std::string& name, const std::string& value) {
    std::string path = state_path("panel");
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, name.size() + 1, name + " ") != 0) lines.push_back(line);
    }
    lines.push_back(name + " " + value);
    std::ostringstream out;
    for (auto& l : lines) out << l << "\n";
    std::string text = out.str();
    write_file_atomic(path, text.data(), text.size());
}

}  // namespace hb
