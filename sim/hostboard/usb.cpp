// The USB port and its memory stick. Board settings: usb=1 (a stick is in),
// usb_kib (its size, default 16384), usb_fs (vfat, msdos, or another type the
// recorder cannot mount), usb_layout (part1: a first partition, default;
// disc: a file system on the whole disc), usb_host (the SCSI host, 1 to 4).
// The stick's file system lives in board/usb-port: board-init mounts it there
// at boot (a FAT image, or a tmpfs of the size); a stick put in after the
// boot gets its tmpfs here. A mount of the stick's node binds it at the
// mount point, so free space, full sticks and the copied bytes are real.
// usb_pull_after=N pulls the stick once it holds N files at its top, at the
// program's next open, mount or start of a program: its nodes are gone (the
// setting usb=0 is added to board/config) and its mounts stay in place but
// refuse every write, as those of a stick pulled from the port; board/usb-port
// keeps what had reached the stick.
#include "hostboard.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kSuffixes[] = {"part1", "disc"};

std::string node_path(int host, const char* suffix)
{
    char path[64];
    snprintf(path, sizeof path, "/dev/scsi/host%d/bus0/target0/lun0/%s", host, suffix);
    return path;
}

bool stick_in(int host)
{
    if (!hb::config_on("usb"))
        return false;
    return std::to_string(host) == hb::config("usb_host", "1");
}

// The whole disc always has its node; the partition only when it has one.
bool node_present(int host, const char* suffix)
{
    if (!stick_in(host))
        return false;
    return strcmp(suffix, "disc") == 0 || hb::config("usb_layout", "part1") == "part1";
}

bool is_mount_point(const std::string& dir)
{
    struct stat here, parent;
    if (stat(dir.c_str(), &here) != 0 || stat((dir + "/..").c_str(), &parent) != 0)
        return false;
    return here.st_dev != parent.st_dev;
}

// The stick's file system, made now when the stick came in after the boot.
bool medium_ready(std::string& port)
{
    port = hb::state_path("board/usb-port");
    if (is_mount_point(port))
        return true;
    std::error_code ec;
    std::filesystem::create_directories(port, ec);
    std::string options = "size=" + hb::config("usb_kib", "16384") + "k,mode=0755";
    if (hb::real::mount("usb-stick", port.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return false;
    std::filesystem::copy(hb::state_path("usb"), port, std::filesystem::copy_options::recursive, ec);
    return true;
}

int mount_stick(int host, const char* suffix, const char* target, const char* type)
{
    if (!node_present(host, suffix)) {
        errno = ENOENT;
        return -1;
    }
    std::string fs = hb::config("usb_fs", "vfat");
    bool fat = fs == "vfat" || fs == "msdos";
    // The msdos driver reads any FAT; the vfat driver refuses a stick formatted msdos.
    bool fits = type && ((strcmp(type, "vfat") == 0 && fs == "vfat") || (strcmp(type, "msdos") == 0 && fat));
    // The whole disc of a partitioned stick holds a partition table, no file system.
    bool on_node = strcmp(suffix, "part1") == 0 || hb::config("usb_layout", "part1") == "disc";
    hb::log_device(node_path(host, suffix), "mount", type ? type : "");
    std::string port;
    if (!fits || !on_node || !medium_ready(port)) {
        errno = EINVAL;
        return -1;
    }
    return hb::real::mount(port.c_str(), target, nullptr, MS_BIND, nullptr);
}

int files_on(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            n++;
    closedir(d);
    return n;
}

// The mount points (other than the port) that show the stick's file system.
std::vector<std::string> stick_mounts(const std::string& port)
{
    std::vector<std::string> found;
    struct stat stick;
    if (stat(port.c_str(), &stick) != 0)
        return found;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        if (!(fields >> id >> parent >> devno >> root >> point))
            continue;
        struct stat here;
        if (point != port && point.find('\\') == std::string::npos && stat(point.c_str(), &here) == 0 &&
            here.st_dev == stick.st_dev)
            found.push_back(point);
    }
    return found;
}

void pull_stick()
{
    std::string port = hb::state_path("board/usb-port");
    for (const std::string& point : stick_mounts(port)) {
        // A file open for writing keeps the mount writable: the stick then
        // leaves the mount point altogether.
        if (hb::real::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            umount2(point.c_str(), MNT_DETACH);
    }
    std::ofstream(hb::state_path("board/config"), std::ios::app) << "usb=0\n";
    hb::log_device("usb", "pulled", std::to_string(files_on(port)));
}

// Pulls the stick when the setting asks for it now.
void watch_pull()
{
    static unsigned long seen = hb::kConfigUnknown;
    static int after = 0;
    unsigned long version = hb::config_version();
    if (version != seen || version == hb::kConfigUnknown) {
        seen = version;
        after = hb::config_on("usb") ? atoi(hb::config("usb_pull_after", "0").c_str()) : 0;
    }
    if (after > 0 && files_on(hb::state_path("board/usb-port")) >= after) {
        after = 0;
        pull_stick();
    }
}

struct Port {
    Port()
    {
        hb::register_call_hook(watch_pull);
        for (int host = 1; host <= 4; host++) {
            for (const char* suffix : kSuffixes) {
                hb::register_node(node_path(host, suffix), [host, suffix](int) {
                    if (!node_present(host, suffix))
                        return hb::absent();
                    hb::OpenResult r;
                    r.device = std::make_unique<hb::Device>();
                    return r;
                });
                hb::register_mount(node_path(host, suffix),
                                   [host, suffix](const char* target, const char* type, unsigned long) {
                                       return mount_stick(host, suffix, target, type);
                                   });
            }
        }
    }
} port;

}  // namespace
