// The LCD controller: backlight and the record/speaker LED by one-byte
// commands, normal and inverse video by requests.
#include "hostboard.h"

namespace {

// Emulates the LCD controller node: each byte written from A to D sets a panel key, A/B switching
// the backlight on/off and C/D the LED on/off, and two ioctl requests set the panel's `inverted`
// flag. Every byte is logged before it takes effect.
constexpr unsigned long kInvert = 0x8004FE06UL;
constexpr unsigned long kNormal = 0x8004FE07UL;
const char* const kNode = "/dev/lcd_ctrl";

class LcdCtrlDevice : public hb::Device {
public:
    ssize_t write(const void* data, size_t len) override
    {
        if (hb::device_failing("lcd_ctrl")) {
            errno = EIO;
            return -1;
        }
        const char* p = static_cast<const char*>(data);
        for (size_t i = 0; i < len; i++) {
            if (p[i] < 'A' || p[i] > 'D') {
                errno = EINVAL;
                // A bad byte after good ones returns the count already applied, as a short write
                // does: "AX" turns the backlight on and returns 1. A bad first byte returns -1.
                return i > 0 ? ssize_t(i) : -1;
            }
            hb::log_device(kNode, "write", std::string(1, p[i]));
            if (p[i] == 'A' || p[i] == 'B')
                hb::set_panel("backlight", p[i] == 'A' ? "1" : "0");
            else
                hb::set_panel("led", p[i] == 'C' ? "1" : "0");
        }
        return ssize_t(len);
    }

    int ioctl(unsigned long request, void* arg) override
    {
        if (request != kInvert && request != kNormal)
            return hb::Device::ioctl(request, arg);
        // The argument must be non-null although nothing is read from it.
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        // Unlike write, the request is logged before the failing check, so a failing controller
        // still records the attempt.
        hb::log_device(kNode, request == kInvert ? "LCD_CTRL_INVERT" : "LCD_CTRL_NORMAL", "-");
        if (hb::device_failing("lcd_ctrl")) {
            errno = EIO;
            return -1;
        }
        hb::set_panel("inverted", request == kInvert ? "1" : "0");
        return 0;
    }
};

hb::NodeRegistrar reg(kNode, [](int) {
    if (hb::device_absent("lcd_ctrl"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<LcdCtrlDevice>();
    return r;
});

}  // namespace
