// The LCD's frame node: every whole frame written becomes the state folder's `lcd`.
// With lcd_history=1 every frame is also appended to `lcd.frames`, so that a
// test can see screens that show only for a moment.
#include "hostboard.h"

#include <fcntl.h>

namespace {

class FrameDevice : public hb::Device {
public:
    // The board's settings and the paths are taken at the open, so that a
    // write allocates nothing: the program writes its last frame from its
    // fatal-signal handler, as the driver's write allows.
    FrameDevice()
        : failing_(hb::device_failing("lcd")),
          history_(hb::config_on("lcd_history")),
          lcd_(hb::state_path("lcd")),
          frames_(hb::state_path("lcd.frames")) {}

    ssize_t write(const void* data, size_t len) override {
        if (failing_) {
            errno = EIO;
            return -1;
        }
        if (len != 640) {
            errno = EINVAL;
            return -1;
        }
        // History first: whoever sees a frame in `lcd` finds it in the history too.
        if (history_) {
            int fd = hb::real::open(frames_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!hb::real::write(fd, data, len);
                hb::real::close(fd);
            }
        }
        hb::write_file_atomic(lcd_.c_str(), data, len);
        return ssize_t(len);
    }

private:
    const bool failing_;
    const bool history_;
    const std::string lcd_, frames_;
};

hb::NodeRegistrar frame("/dev/fb_lcd", [](int) {
    if (hb::device_absent("lcd")) return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<FrameDevice>();
    return r;
});

}  // namespace
