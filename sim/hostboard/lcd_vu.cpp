// The VU bar display beside the LCD: a mode request (the value itself is the
// argument) and two-byte writes with the bars, right channel first. The bars
// show only in the mode that switches them on, so a missing request shows.
#include "hostboard.h"

namespace {

constexpr unsigned long kVuCtrl = 0x8004FE1AUL;
constexpr unsigned long kBarsOn = 80;
constexpr int kBarMax = 40;
const char* const kNode = "/dev/lcd_vu";
// The display's mode, whichever descriptor set it.
unsigned long g_mode = 0;
// The bars last put on the panel (right, left); kNone before any.
constexpr int kNone = -1;
int g_shown[2] = {kNone, kNone};

class VuDevice : public hb::Device {
public:
    ssize_t write(const void* data, size_t len) override
    {
        if (hb::device_failing("lcd_vu")) {
            errno = EIO;
            return -1;
        }
        if (len != 2) {
            errno = EINVAL;
            return -1;
        }
        if (g_mode != kBarsOn)
            return 2;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        int right = p[0] > kBarMax ? kBarMax : p[0], left = p[1] > kBarMax ? kBarMax : p[1];
        // Only a change reaches the panel file.
        if (right == g_shown[0] && left == g_shown[1])
            return 2;
        g_shown[0] = right;
        g_shown[1] = left;
        hb::set_panel({{"vu_right", std::to_string(right)}, {"vu_left", std::to_string(left)}});
        return 2;
    }

    int ioctl(unsigned long request, void* arg) override
    {
        if (request != kVuCtrl)
            return hb::Device::ioctl(request, arg);
        unsigned long mode = reinterpret_cast<unsigned long>(arg);
        hb::log_device(kNode, "LCD_VU_CTRL", std::to_string(mode));
        if (hb::device_failing("lcd_vu")) {
            errno = EIO;
            return -1;
        }
        g_mode = mode;
        g_shown[0] = g_shown[1] = mode != kBarsOn ? 0 : kNone;
        if (mode != kBarsOn)
            hb::set_panel({{"vu", std::to_string(mode)}, {"vu_left", "0"}, {"vu_right", "0"}});
        else
            hb::set_panel("vu", std::to_string(mode));
        return 0;
    }
};

hb::NodeRegistrar reg(kNode, [](int) {
    if (hb::device_absent("lcd_vu"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<VuDevice>();
    return r;
});

}  // namespace
