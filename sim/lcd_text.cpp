// Prints the four text lines of an LCD frame, or writes it as a picture.
//   lcd-text FRAME          (a file of several frames prints each, "--" between)
//   lcd-text --png OUT FRAME (the last frame of the file)
// A frame in a state folder takes inversion and backlight from its `panel`.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lcd_decode.h"

namespace {

std::string panel_value(const std::string& panel, const std::string& name, const std::string& def)
{
    std::istringstream in(panel);
    std::string line, value = def;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            value = line.substr(name.size() + 1);
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out, frame_path;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--png" && i + 1 < argc)
            out = argv[++i];
        else if (frame_path.empty() && a.compare(0, 2, "--") != 0)
            frame_path = a;
        else {
            fprintf(stderr, "usage: lcd-text [--png OUT] FRAME\n");
            return 2;
        }
    }
    if (frame_path.empty()) {
        fprintf(stderr, "usage: lcd-text [--png OUT] FRAME\n");
        return 2;
    }
    bool ok;
    std::string frame = lcd::read_state_file(frame_path, &ok);
    if (!ok) {
        perror(frame_path.c_str());
        return 1;
    }
    if (frame.empty() || frame.size() % lcd::kFrameSize != 0)
        fprintf(stderr, "lcd-text: %s holds %zu bytes, not frames of %d\n", frame_path.c_str(), frame.size(),
                lcd::kFrameSize);
    if (out.empty()) {
        for (const std::string& line : lcd::decode_file(frame))
            printf("%s\n", line.c_str());
        return 0;
    }
    if (frame.size() > size_t(lcd::kFrameSize))
        frame = frame.substr((frame.size() - 1) / lcd::kFrameSize * lcd::kFrameSize);
    size_t slash = frame_path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : frame_path.substr(0, slash);
    std::string panel = lcd::read_state_file(dir + "/panel", &ok);
    bool inverted = panel_value(panel, "inverted", "0") == "1";
    bool backlight = panel_value(panel, "backlight", "1") != "0";
    std::ofstream(out, std::ios::binary) << lcd::png(frame, inverted, backlight);
    return 0;
}
