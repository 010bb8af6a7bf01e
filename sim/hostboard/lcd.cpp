// The LCD's frame node: every whole frame written becomes the state folder's `lcd`.
// With lcd_history=1 every frame is also appended to `lcd.frames`, so that a
// test can see screens that show only for a moment. A frame equal to the one
// shown is not written again.
//
// `lcd` is mapped shared and a frame is copied into it: the board's
// processes (the program, the tools it starts) all show on the one file, and
// a frame costs no system call, where a file written and renamed per
// frame cost the board more than the idle program does. A reader that reads
// as a frame is copied may see parts of two frames; the board's readers read
// until two reads agree. A process keeps showing on the file it mapped:
// `lcd` is removed only while no program runs (a power cut, a new boot), and
// a test clears what is shown by writing over it.
#include "hostboard.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr size_t kFrame = 640;

class FrameDevice : public hb::Device {
public:
    // The board's settings and the paths are taken at the open, so that a
    // write allocates nothing: the program writes its last frame from its
    // fatal-signal handler, as the driver's write allows.
    FrameDevice()
        : failing_(hb::device_failing("lcd")),
          history_(hb::config_on("lcd_history")),
          lcd_(hb::state_path("lcd")),
          made_(hb::state_path("lcd.map." + std::to_string(getpid()))),
          frames_(hb::state_path("lcd.frames"))
    {
    }

    ssize_t write(const void* data, size_t len) override
    {
        if (failing_) {
            errno = EIO;
            return -1;
        }
        if (len != kFrame) {
            errno = EINVAL;
            return -1;
        }
        // try_lock: the program's crash screen comes from a signal handler.
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        unsigned char* shown = shown_ ? shown_ : map(data);
        if (!shown)
            return ssize_t(len);
        // The same frame again: nothing new to show or keep.
        if (history_ == last_history_ && memcmp(shown, data, len) == 0)
            return ssize_t(len);
        // History first: whoever sees a frame in `lcd` finds it in the history too.
        if (history_) {
            int fd = hb::real::open(frames_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!hb::real::write(fd, data, len);
                hb::real::close(fd);
            }
        }
        memcpy(shown, data, len);
        if (hold.owns_lock())
            last_history_ = history_;
        return ssize_t(len);
    }

private:
    // Maps `lcd`; a missing file, or one that holds no frame, is made anew
    // with this frame under another name and put in its place, so that no
    // reader sees an empty one.
    unsigned char* map(const void* data)
    {
        int fd = hb::real::open(lcd_.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size != off_t(kFrame))) {
            hb::real::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            fd = hb::real::open(made_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return nullptr;
            if (hb::real::write(fd, data, kFrame) != ssize_t(kFrame) || rename(made_.c_str(), lcd_.c_str()) != 0 ||
                fstat(fd, &st) != 0) {
                hb::real::close(fd);
                return nullptr;
            }
        }
        void* p = mmap(nullptr, kFrame, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        hb::real::close(fd);
        if (p == MAP_FAILED)
            return nullptr;
        shown_ = static_cast<unsigned char*>(p);
        // The first frame on a file is kept in the history whatever the file held.
        last_history_ = !history_;
        return shown_;
    }

    const bool failing_;
    const bool history_;
    const std::string lcd_, made_, frames_;
    // Shared by every open of the node in this process.
    static std::mutex lock_;
    static unsigned char* shown_;
    static bool last_history_;
};

std::mutex FrameDevice::lock_;
unsigned char* FrameDevice::shown_ = nullptr;
bool FrameDevice::last_history_ = false;

hb::NodeRegistrar frame("/dev/fb_lcd", [](int) {
    if (hb::device_absent("lcd"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<FrameDevice>();
    return r;
});

}  // namespace
