// The GPIO driver: internal speaker switch, the two preamplifiers' control
// words and the 48 V phantom power switches.
#include "hostboard.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace {

const char* const kNode = "/dev/gpio_func";

struct Request {
    const char* name;
    const char* panel;  // the panel line it sets
};

const std::map<unsigned long, Request> kRequests = {
    {0x8004FE0AUL, {"GPIO_SPEAKER_ON", "speaker"}},  {0x8004FE0BUL, {"GPIO_SPEAKER_OFF", "speaker"}},
    {0x8004FE0EUL, {"GPIO_PGA2500_WRITE", nullptr}}, {0x8004FE10UL, {"GPIO_PHANTOM_B", "phantom_b"}},
    {0x8004FE12UL, {"GPIO_PHANTOM_A", "phantom_a"}},
};

class GpioDevice : public hb::Device {
public:
    int ioctl(unsigned long request, void* arg) override
    {
        auto it = kRequests.find(request);
        if (it == kRequests.end())
            return hb::Device::ioctl(request, arg);
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        uint32_t word;
        std::memcpy(&word, arg, sizeof word);
        // Each known request is logged before the failure check, so a request that then fails with
        // EIO still appears in the log.
        hb::log_device(kNode, it->second.name, hb::hex(word));
        if (hb::device_failing("gpio")) {
            errno = EIO;
            return -1;
        }
        switch (request) {
        // The speaker requests ignore the word's value; only the request code chooses on or off.
        case 0x8004FE0AUL: hb::set_panel("speaker", "1"); break;
        case 0x8004FE0BUL: hb::set_panel("speaker", "0"); break;
        case 0x8004FE0EUL:
            // Channel A in the high half, B in the low half.
            hb::set_panel("preamp_a", hb::hex(word >> 16));
            hb::set_panel("preamp_b", hb::hex(word & 0xFFFF));
            break;
        default:
            // The phantom switches take only 0 or 1. A word of 2 is logged, then rejected with
            // EINVAL, and the panel is left unchanged.
            if (word > 1) {
                errno = EINVAL;
                return -1;
            }
            hb::set_panel(it->second.panel, word ? "1" : "0");
        }
        return 0;
    }
};

// The open flags are ignored. A board configured without gpio makes the open fail with ENOENT.
hb::NodeRegistrar reg(kNode, [](int) {
    if (hb::device_absent("gpio"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<GpioDevice>();
    return r;
});

}  // namespace
