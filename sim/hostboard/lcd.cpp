// The LCD's frame node: every whole frame written becomes the state folder's `lcd`.
// With lcd_history=1 every frame is also appended to `lcd.frames`, so that a
// test can see screens that show only for a moment. A frame equal to the one
// shown is not written again.
#include "hostboard.h"

#include <fcntl.h>
#include <string.h>

#include <mutex>
#include <string>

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
        // try_lock: the program's crash screen comes from a signal handler.
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        // The same frame again, with `lcd` as this process left it: nothing new to show or keep.
        if (hold.owns_lock() && written_at_.ino != 0 && history_ == last_history_ && memcmp(last_, data, len) == 0 &&
            hb::file_stamp(lcd_) == written_at_)
            return ssize_t(len);
        // History first: whoever sees a frame in `lcd` finds it in the history too.
        if (history_) {
            int fd = hb::real::open(frames_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!hb::real::write(fd, data, len);
                hb::real::close(fd);
            }
        }
        hb::write_file_atomic(lcd_.c_str(), data, len);
        // Without the lock the file is newer than the cache, which then is not trusted.
        if (!hold.owns_lock()) return ssize_t(len);
        memcpy(last_, data, len);
        last_history_ = history_;
        written_at_ = hb::file_stamp(lcd_);
        return ssize_t(len);
    }

private:
    const bool failing_;
    const bool history_;
    const std::string lcd_, frames_;
    // The last frame written, shared by every open of the node in this process.
    static std::mutex lock_;
    static unsigned char last_[640];
    static bool last_history_;
    static hb::FileStamp written_at_;
};

std::mutex FrameDevice::lock_;
unsigned char FrameDevice::last_[640];
bool FrameDevice::last_history_ = false;
hb::FileStamp FrameDevice::written_at_;

hb::NodeRegistrar frame("/dev/fb_lcd", [](int) {
    if (hb::device_absent("lcd")) return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<FrameDevice>();
    return r;
});

}  // namespace
