// The LCD's frame node: every whole frame written becomes the state folder's `lcd`.
#include "hostboard.h"

#include <cstring>

namespace {

class FrameDevice : public hb::Device {
public:
    ssize_t write(const void* data, size_t len) override {
        if (hb::device_failing("lcd")) {
            errno = EIO;
            return -1;
        }
        if (len != 640) {
            errno = EINVAL;
            return -1;
        }
        hb::write_file_atomic(hb::state_path("lcd"), data, len);
        return ssize_t(len);
    }
};

hb::NodeRegistrar frame("/dev/fb_lcd", [](int) {
    if (hb::device_absent("lcd")) return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<FrameDevice>();
    return r;
});

}  // namespace
