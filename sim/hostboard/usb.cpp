// The USB port and its memory stick. Board settings: usb=1 (a stick is in),
// usb_kib (its size, default 16384), usb_fs (vfat, msdos, or another type the
// recorder cannot mount), usb_layout (part1: a first partition, default;
// disc: a file system on the whole disc), usb_host (the SCSI host, 1 to 4).
// The stick's file system lives in board/usb-port: board-init mounts it there
// at boot (a FAT image, or a tmpfs of the size); a stick put in after the
// boot gets its tmpfs here. A mount of the stick's node binds it at the
// mount point, so free space, full sticks and the copied bytes are real.
#include "hostboard.h"

#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

const char* const kSuffixes[] = {"part1", "disc"};

std::string node_path(int host, const char* suffix) {
    char path[64];
    snprintf(path, sizeof path, "/dev/scsi/host%d/bus0/target0/lun0/%s", host, suffix);
    return path;
}

bool stick_in(int host) {
    if (!hb::config_on("usb")) return false;
    return std::to_string(host) == hb::config("usb_host", "1");
}

// The whole disc always has its node; the partition only when it has one.
bool node_present(int host, const char* suffix) {
    if (!stick_in(host)) return false;
    return strcmp(suffix, "disc") == 0 || hb::config("usb_layout", "part1") == "part1";
}

bool is_mount_point(const std::string& dir) {
    struct stat here, parent;
    if (stat(dir.c_str(), &here) != 0 || stat((dir + "/..").c_str(), &parent) != 0) return false;
    return here.st_dev != parent.st_dev;
}

// The stick's file system, made now when the stick came in after the boot.
bool medium_ready(std::string& port) {
    port = hb::state_path("board/usb-port");
    if (is_mount_point(port)) return true;
    std::error_code ec;
    std::filesystem::create_directories(port, ec);
    std::string options = "size=" + hb::config("usb_kib", "16384") + "k,mode=0755";
    if (hb::real::mount("usb-stick", port.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    std::filesystem::copy(hb::state_path("usb"), port, std::filesystem::copy_options::recursive, ec);
    return true;
}

int mount_stick(int host, const char* suffix, const char* target, const char* type) {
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

struct Port {
    Port() {
        for (int host = 1; host <= 4; host++) {
            for (const char* suffix : kSuffixes) {
                hb::register_node(node_path(host, suffix), [host, suffix](int) {
                    if (!node_present(host, suffix)) return hb::absent();
                    hb::OpenResult r;
                    r.device = std::make_unique<hb::Device>();
                    return r;
                });
                hb::register_mount(node_path(host, suffix), [host, suffix](const char* target, const char* type,
                                                                           unsigned long) {
                    return mount_stick(host, suffix, target, type);
                });
            }
        }
    }
} port;

}  // namespace
