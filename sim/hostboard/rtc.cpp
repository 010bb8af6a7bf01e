// The DS1337 real-time clock behind /dev/time. The chip holds local time and
// keeps running from what was last set, across reboots of the board (its
// state is under board/). A chip never set holds the PC's local time.
// board/config rtc_get_time=WORD / rtc_get_date=WORD: the words the chip's
// registers read back as, whatever was set (a chip that lost its battery).
#include "hostboard.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

const char* const kNode = "/dev/time";
constexpr unsigned long kSetTime = 0x8004FA01UL;
constexpr unsigned long kSetDate = 0x8004FA02UL;
constexpr unsigned long kGetTime = 0x8004FA03UL;
constexpr unsigned long kGetDate = 0x8004FA04UL;

// The chip's registers as seconds of a broken-down time read as UTC: the
// difference to the board's own running clock is what it keeps.
std::string state_file()
{
    return hb::state_path("board/ds1337");
}

time_t chip_now()
{
    time_t base = hb::board_base_time().tv_sec;
    std::ifstream in(state_file());
    long long offset;
    if (in >> offset)
        return base + time_t(offset);
    struct tm lt;
    localtime_r(&base, &lt);
    return timegm(&lt);
}

void chip_set(const struct tm& tm)
{
    struct tm copy = tm;
    long long offset = (long long)timegm(&copy) - (long long)hb::board_base_time().tv_sec;
    std::string text = std::to_string(offset) + "\n";
    hb::write_file_atomic(state_file(), text.data(), text.size());
}

void show(time_t chip)
{
    struct tm tm;
    gmtime_r(&chip, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    hb::set_panel("rtc", buf);
}

unsigned byte_of(uint32_t word, int n)
{
    return (word >> (8 * n)) & 0xFF;
}

uint32_t read_back(const char* key, uint32_t word)
{
    std::string raw = hb::config(key);
    return raw.empty() ? word : uint32_t(std::stoul(raw, nullptr, 0));
}

class RtcDevice : public hb::Device {
public:
    int ioctl(unsigned long request, void* arg) override
    {
        const char* name = request == kSetTime   ? "DS1337_SET_TIME"
                           : request == kSetDate ? "DS1337_SET_DATE"
                           : request == kGetTime ? "DS1337_GET_TIME"
                           : request == kGetDate ? "DS1337_GET_DATE"
                                                 : nullptr;
        if (!name)
            return hb::Device::ioctl(request, arg);
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        uint32_t word;
        std::memcpy(&word, arg, sizeof word);
        bool set = request == kSetTime || request == kSetDate;
        hb::log_device(kNode, name, set ? hb::hex(word) : "-");
        if (hb::device_failing("rtc")) {
            errno = EIO;
            return -1;
        }
        time_t chip = chip_now();
        struct tm tm;
        gmtime_r(&chip, &tm);
        switch (request) {
        case kSetTime:
            // second, minute, hour from the low byte up
            if (byte_of(word, 0) > 59 || byte_of(word, 1) > 59 || byte_of(word, 2) > 23)
                return invalid();
            tm.tm_sec = int(byte_of(word, 0));
            tm.tm_min = int(byte_of(word, 1));
            tm.tm_hour = int(byte_of(word, 2));
            chip_set(tm);
            break;
        case kSetDate: {
            // day, month 1-12, year since 1900; the chip counts 2000 to 2099
            unsigned day = byte_of(word, 0), month = byte_of(word, 1), year = byte_of(word, 2);
            if (day < 1 || day > 31 || month < 1 || month > 12 || year < 100 || year > 199)
                return invalid();
            tm.tm_mday = int(day);
            tm.tm_mon = int(month) - 1;
            tm.tm_year = int(year);
            chip_set(tm);
            break;
        }
        case kGetTime:
            // read back in the reverse order: hour, minute, second
            word =
                read_back("rtc_get_time", uint32_t(tm.tm_hour) | uint32_t(tm.tm_min) << 8 | uint32_t(tm.tm_sec) << 16);
            std::memcpy(arg, &word, sizeof word);
            break;
        case kGetDate:
            word = read_back("rtc_get_date", uint32_t(tm.tm_mday) | uint32_t(tm.tm_mon + 1) << 8 |
                                                 uint32_t((tm.tm_year - 100) & 0xFF) << 16);
            std::memcpy(arg, &word, sizeof word);
            break;
        }
        show(chip_now());
        return 0;
    }

private:
    static int invalid()
    {
        errno = EINVAL;
        return -1;
    }
};

hb::NodeRegistrar reg(kNode, [](int) {
    if (hb::device_absent("rtc"))
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<RtcDevice>();
    return r;
});

}  // namespace
