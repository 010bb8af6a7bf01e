// Reads the LCD's frames back as text and PNG pictures, with the program's own font.
#include "lcd_decode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "fnt_tarn_little.h"

namespace lcd {

namespace {

constexpr int kLastJoined = 28;  // symbols without a separator column

struct Glyph {
    unsigned char code;
    int width;
    unsigned char cols[6];  // as drawn: shifted to pixel rows 1 to 7
};

const std::vector<Glyph>& glyphs()
{
    static const std::vector<Glyph> all = [] {
        std::vector<Glyph> v;
        for (int code = 18; code <= 125; code++) {
            if (code == ' ' || code == '"' || (code >= 'a' && code <= 'z'))
                continue;
            Glyph g{(unsigned char)code, 0, {}};
            while (g.width < 6 && font[code * 6 + g.width]) {
                g.cols[g.width] = (unsigned char)(font[code * 6 + g.width] << 1);
                g.width++;
            }
            if (g.width)
                v.push_back(g);
        }
        return v;
    }();
    return all;
}

// A column that carries only the underline, or nothing.
bool blank(unsigned char c)
{
    return c == 0 || c == 0x80;
}

// 0 no match, 1 as drawn, 2 underlined. A joined symbol of six columns may
// have its last column drawn over by the next character (width 5).
int matches(const Glyph& g, const unsigned char* cols, int x, int width)
{
    if (x + width > kColumns)
        return 0;
    bool exact = true, underlined = true;
    for (int i = 0; i < width; i++) {
        unsigned char c = cols[x + i];
        if (c != g.cols[i])
            exact = false;
        if ((c | 0x80) != (g.cols[i] | 0x80) || !(c & 0x80))
            underlined = false;
    }
    if (!exact && !underlined)
        return 0;
    int kind = exact ? 1 : 2;
    if (g.code <= kLastJoined || width == 6 || x + width >= kColumns)
        return kind;
    unsigned char sep = cols[x + width];
    return (exact ? sep == 0 || sep == 0x80 : sep == 0x80) ? kind : 0;
}

}  // namespace

std::string glyph_text(unsigned char code)
{
    static const char* const symbols[] = {"←", "→", "↑", "○", "✓", "↓", "▣", "▶", "█", "▐", "░", "♪", "▤", "d"};
    if (code >= 18 && code <= 31)
        return symbols[code - 18];
    if (code >= 'a' && code <= 'z')
        return std::string(1, char(code - 32));
    if (code >= 32 && code <= 125)
        return std::string(1, char(code));
    return "";
}

static std::string decode_line_uncached(const unsigned char* raw)
{
    unsigned char cols[kColumns];
    // Normal glyphs never set pixel row 0; inverse video always does.
    for (int x = 0; x < kColumns; x++)
        cols[x] = (raw[x] & 1) ? (unsigned char)~raw[x] : raw[x];

    // Fewest unknown columns first, then fewest glyphs, from each column on.
    struct Step {
        long cost = 0;
        int next = kColumns;
        int code = -1;  // -1 blank column, -2 unknown
    };
    Step best[kColumns + 1];
    for (int x = kColumns - 1; x >= 0; x--) {
        Step s;
        if (blank(cols[x])) {
            s = {best[x + 1].cost, x + 1, -1};
        } else {
            int end = x;
            while (end < kColumns && !blank(cols[end]))
                end++;
            s = {best[end].cost + 1000L * (end - x), end, -2};
        }
        if (cols[x] != 0) {
            for (const Glyph& g : glyphs()) {
                bool clipped = g.code <= kLastJoined && g.width == 6;
                for (int width = g.width; width >= (clipped ? 5 : g.width); width--) {
                    int kind = matches(g, cols, x, width);
                    if (!kind)
                        continue;
                    int next = x + width;
                    if (g.code > kLastJoined && width < 6 && next < kColumns)
                        next++;
                    // Prefer glyphs as drawn to underlined readings.
                    long cost = best[next].cost + 1 + kind;
                    if (cost < s.cost || (s.code < 0 && cost == s.cost))
                        s = {cost, next, g.code};
                }
            }
        }
        best[x] = s;
    }

    std::string out;
    int gap = 0;
    for (int x = 0; x < kColumns; x = best[x].next) {
        const Step& s = best[x];
        if (s.code == -1) {
            gap++;
            continue;
        }
        out.append(size_t((gap + 1) / 3), ' ');
        gap = 0;
        out += s.code == -2 ? "?" : glyph_text((unsigned char)s.code);
    }
    return out;
}

// A history holds the same rows many times over (captions, a dot row's
// sweeps): each row is decoded once.
std::string decode_line(const unsigned char* raw)
{
    thread_local std::unordered_map<std::string, std::string> cache;
    std::string key(reinterpret_cast<const char*>(raw), kColumns);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    if (cache.size() > 100000)
        cache.clear();
    std::string text = decode_line_uncached(raw);
    cache.emplace(std::move(key), text);
    return text;
}

std::vector<std::string> decode(const std::string& frame)
{
    std::vector<std::string> lines;
    for (int l = 0; l < kLines; l++) {
        unsigned char cols[kColumns] = {};
        for (int x = 0; x < kColumns; x++) {
            size_t i = size_t(l * kColumns + x);
            cols[x] = i < frame.size() ? (unsigned char)frame[i] : 0;
        }
        lines.push_back(decode_line(cols));
    }
    return lines;
}

std::vector<std::string> decode_file(const std::string& data)
{
    size_t whole = data.size() < size_t(kFrameSize) ? 1 : data.size() / kFrameSize;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < whole * kFrameSize; pos += kFrameSize) {
        if (pos > 0)
            lines.push_back("--");
        std::vector<std::string> rows = decode(data.substr(pos, kFrameSize));
        lines.insert(lines.end(), rows.begin(), rows.end());
    }
    return lines;
}

bool pixel(const std::string& frame, int x, int y)
{
    size_t i = size_t((y / 8) * kColumns + x);
    return i < frame.size() && ((unsigned char)frame[i] >> (y % 8)) & 1;
}

namespace {

uint32_t crc32(const std::string& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

void be32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        s += char((v >> (8 * i)) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    be32(png, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, crc32(body));
}

// zlib stream of stored blocks: no compression library needed.
std::string zlib_stored(const std::string& raw)
{
    std::string z = "\x78\x01";
    size_t pos = 0;
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        z += char(last ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);
    return z;
}

}  // namespace

std::string png(const std::string& frame, bool inverted, bool backlight, int scale)
{
    const int border = 2 * scale;
    const int w = kColumns * scale + 2 * border, h = 32 * scale + 2 * border;
    const unsigned char lit[3] = {0x9C, 0xC4, 0x3C}, unlit[3] = {0x4A, 0x55, 0x38};
    const unsigned char dark[3] = {0x1C, 0x28, 0x14};
    const unsigned char* bg = backlight ? lit : unlit;
    std::string raw;
    for (int y = 0; y < h; y++) {
        raw += '\0';
        for (int x = 0; x < w; x++) {
            int px = (x - border) / scale, py = (y - border) / scale;
            bool inside = x >= border && y >= border && px < kColumns && py < 32;
            bool on = inside && pixel(frame, px, py) != inverted;
            // a thin gap between the pixels, as on the glass
            bool gap = inside && scale > 2 && ((x - border) % scale == scale - 1 || (y - border) % scale == scale - 1);
            const unsigned char* c = on && !gap ? dark : bg;
            raw.append(reinterpret_cast<const char*>(c), 3);
        }
    }
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, uint32_t(w));
    be32(ihdr, uint32_t(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", "");
    return out;
}

std::string read_state_file(const std::string& path, bool* ok)
{
    // One allocation of the file's size and no stream buffers: the tests'
    // waits read these files every 20 ms.
    auto once = [&](bool& opened) {
        std::string text;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        opened = fd >= 0;
        if (fd < 0)
            return text;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0)
            text.reserve(size_t(st.st_size));
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buf, size_t(n));
        }
        close(fd);
        return text;
    };
    bool opened = false;
    std::string text = once(opened);
    // Only the frame file is copied into in place (the others are renamed
    // in whole or appended to). A copy takes well under a microsecond and
    // frames come milliseconds apart: a few tries always find two reads alike.
    for (int i = 0; i < 8 && text.size() == size_t(kFrameSize); i++) {
        std::string again = once(opened);
        if (again == text)
            break;
        text = again;
    }
    if (ok)
        *ok = opened;
    return text;
}

}  // namespace lcd
