// The LCD's frame node: every whole frame written becomes the state folder's `lcd`.
// With lcd_history=1 every frame is also appended to `lcd.frames`, so that a
// test can see screens that show only for a moment.
#include "hostboard.h"

#include <fcntl.h>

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
        // History first: whoever sees a frame in `lcd` finds it in the history too.
        if (hb::config_on("lcd_history")) {
            int fd = hb::real::open(hb::state_path("lcd.frames").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!hb::real::write(fd, data, len);
                hb::real::close(fd);
            }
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
