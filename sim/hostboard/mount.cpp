// mount(2) of an emulated medium: a source registered here is mounted by its
// handler; every other mount passes to the C library.
#include "hostboard.h"

#include <string.h>
#include <sys/mount.h>

#include <map>
#include <string>

namespace hb {

static std::map<std::string, MountHandler>& mount_handlers() {
    static std::map<std::string, MountHandler> handlers;
    return handlers;
}

void register_mount(const std::string& source, MountHandler handler) {
    mount_handlers()[source] = std::move(handler);
}

}  // namespace hb

extern "C" int mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                     const void* data) {
    if (source && target) {
        auto& handlers = hb::mount_handlers();
        auto it = handlers.find(source);
        if (it != handlers.end()) return it->second(target, fstype ? fstype : "", flags);
    }
    static auto real_mount = reinterpret_cast<int (*)(const char*, const char*, const char*, unsigned long,
                                                      const void*)>(hb::next_symbol("mount"));
    return real_mount(source, target, fstype, flags, data);
}
