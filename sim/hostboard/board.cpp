// The state folder's shared files: configuration, device log, panel.
#include "hostboard.h"

#include <fcntl.h>
#include <stdio.h>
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

void write_file_atomic(const std::string& path, const void* data, size_t len) {
    std::string tmp = path + ".new." + std::to_string(getpid());
    int fd = real::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = real::write(fd, p + done, len - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    real::close(fd);
    rename(tmp.c_str(), path.c_str());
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
