// The OSS mixer of the board's sound driver: levels, record source, and the
// driver's private requests (status word, microphone select, S/PDIF).
#include "hostboard.h"

#include <linux/soundcard.h>

#include <cstring>
#include <map>

namespace {

// Emulates the OSS mixer through ioctl alone. `known` names each request for the log and marks
// which ones carry a value, then `ioctl` dispatches it. Levels and the record source live in
// namespace globals, so every open sees one shared state. The S/PDIF requests are checked first
// because they take no argument. A request `known` does not list falls through to the base device.
const char* const kNode = "/dev/sound/mixer";
constexpr unsigned long kSpdifOn = 13131;
constexpr unsigned long kSpdifOff = 14141;

struct Channel {
    const char* name;
    int dev;
};

// The name builds both the logged request name and the panel key, e.g. VOLUME gives
// `SOUND_MIXER_WRITE_VOLUME` and `mixer_volume`.
const Channel kChannels[] = {
    {"VOLUME", SOUND_MIXER_VOLUME}, {"PCM", SOUND_MIXER_PCM},       {"LINE", SOUND_MIXER_LINE},
    {"MIC", SOUND_MIXER_MIC},       {"ALTPCM", SOUND_MIXER_ALTPCM}, {"IGAIN", SOUND_MIXER_IGAIN},
};

// The mixer keeps its settings between opens, as the hardware does.
std::map<int, int> g_levels;
int g_recsrc = SOUND_MASK_LINE;

std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

std::string levels(int value)
{
    // The low byte is the left level and the next byte the right: 0x3264 gives "100/50".
    return std::to_string(value & 0xFF) + "/" + std::to_string((value >> 8) & 0xFF);
}

class MixerDevice : public hb::Device {
public:
    int ioctl(unsigned long request, void* arg) override
    {
        if (request == kSpdifOn || request == kSpdifOff) {
            hb::log_device(kNode, request == kSpdifOn ? "MIXER_SPDIF_ON" : "MIXER_SPDIF_OFF", "-");
            if (failing())
                return -1;
            hb::set_panel("spdif", request == kSpdifOn ? "1" : "0");
            return 0;
        }
        std::string name;
        bool write = false;
        // `known` must list every request handled below; one it misses never reaches the dispatch.
        if (!known(request, name, write))
            return hb::Device::ioctl(request, arg);
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        int value;
        // The int is read even for read requests, so `arg` must always point at an int.
        std::memcpy(&value, arg, sizeof value);
        hb::log_device(kNode, name, write ? hb::hex((unsigned)value) : "-");
        if (failing())
            return -1;

        if (request == (unsigned long)SOUND_MIXER_PRIVATE1) {
            // The status word comes from the `mixer_status` setting, default 0; atoi turns a
            // non-number into 0.
            int status = std::atoi(hb::config("mixer_status", "0").c_str());
            std::memcpy(arg, &status, sizeof status);
            return 0;
        }
        if (request == (unsigned long)SOUND_MIXER_PRIVATE2) {
            if (value != 0 && value != 1) {
                errno = EINVAL;
                return -1;
            }
            hb::set_panel("mic_select", value ? "internal" : "external");
            return 0;
        }
        if (request == (unsigned long)SOUND_MIXER_WRITE_RECSRC) {
            // Only the LINE and MIC bits are accepted. 0 shows as "none", and with both bits set
            // the panel shows "mic".
            if (value & ~(SOUND_MASK_LINE | SOUND_MASK_MIC)) {
                errno = EINVAL;
                return -1;
            }
            g_recsrc = value;
            hb::set_panel("mixer_recsrc", value & SOUND_MASK_MIC ? "mic" : value ? "line" : "none");
            return 0;
        }
        if (request == (unsigned long)SOUND_MIXER_READ_RECSRC) {
            std::memcpy(arg, &g_recsrc, sizeof g_recsrc);
            return 0;
        }
        for (const Channel& c : kChannels) {
            if (request == (unsigned long)MIXER_WRITE(c.dev)) {
                // Like OSS: each side is clipped to 100.
                int l = value & 0xFF, r = (value >> 8) & 0xFF;
                // Example: 0xC832 has left 0x32=50 and right 0xC8=200, which is clipped to 100,
                // giving 0x6432. The clipped value is copied back so the caller sees it.
                value = (l > 100 ? 100 : l) | (r > 100 ? 100 : r) << 8;
                g_levels[c.dev] = value;
                std::memcpy(arg, &value, sizeof value);
                hb::set_panel("mixer_" + lower(c.name), levels(value));
                return 0;
            }
            if (request == (unsigned long)MIXER_READ(c.dev)) {
                // operator[] inserts 0 for a channel never written, so a read before any write
                // returns 0.
                int v = g_levels[c.dev];
                std::memcpy(arg, &v, sizeof v);
                return 0;
            }
        }
        return 0;
    }

private:
    // Sets errno to EIO so that a caller can simply return -1.
    static bool failing()
    {
        if (!hb::device_failing("mixer"))
            return false;
        errno = EIO;
        return true;
    }

    static bool known(unsigned long request, std::string& name, bool& write)
    {
        // The comma operator assigns and then yields true. `write` stays false for read requests,
        // so their log value is "-".
        if (request == (unsigned long)SOUND_MIXER_PRIVATE1)
            return name = "SOUND_MIXER_PRIVATE1", true;
        if (request == (unsigned long)SOUND_MIXER_PRIVATE2)
            return write = true, name = "SOUND_MIXER_PRIVATE2", true;
        if (request == (unsigned long)SOUND_MIXER_WRITE_RECSRC)
            return write = true, name = "SOUND_MIXER_WRITE_RECSRC", true;
        if (request == (unsigned long)SOUND_MIXER_READ_RECSRC)
            return name = "SOUND_MIXER_READ_RECSRC", true;
        for (const Channel& c : kChannels) {
            if (request == (unsigned long)MIXER_WRITE(c.dev))
                return write = true, name = std::string("SOUND_MIXER_WRITE_") + c.name, true;
            if (request == (unsigned long)MIXER_READ(c.dev))
                return name = std::string("SOUND_MIXER_READ_") + c.name, true;
        }
        return false;
    }
};

// Each open gets a new MixerDevice, but the levels persist because they live in globals.
hb::NodeRegistrar reg(kNode, [](int) {
    if (hb::device_absent("mixer"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<MixerDevice>();
    return r;
});

}  // namespace
