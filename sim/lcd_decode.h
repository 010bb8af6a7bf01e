// Reads the LCD's frames back as text and pictures, with the program's own font.
#ifndef SIM_LCD_DECODE_H
#define SIM_LCD_DECODE_H

#include <string>
#include <vector>

namespace lcd {

constexpr int kColumns = 160;
constexpr int kLines = 4;
constexpr int kFrameSize = kColumns * kLines;

// What one font code shows as in decoded text (capitals for letters,
// UTF-8 symbols for the codes below 32).
std::string glyph_text(unsigned char code);

// One text line of 160 column bytes; inverse and underlined characters are
// read like normal ones. Runs of blank columns become spaces, about one per
// space the program drew; trailing blanks are dropped.
std::string decode_line(const unsigned char* columns);
std::vector<std::string> decode(const std::string& frame);
// Every whole frame of a file's content (a history's last frame may still be
// being appended), "--" between frames; content shorter than a frame reads
// as one frame.
std::vector<std::string> decode_file(const std::string& data);

// Whether pixel (x, y) of the 160 x 32 frame is active.
bool pixel(const std::string& frame, int x, int y);

// A state file's content as it stands between two writes: the frame file
// is a shared mapping that a frame is copied into, so a file of one frame's
// size is read until two reads agree. ok (when given) tells whether the
// file could be opened.
std::string read_state_file(const std::string& path, bool* ok = nullptr);

// The frame as a PNG picture, as it looks on the device.
std::string png(const std::string& frame, bool inverted, bool backlight, int scale = 4);

}  // namespace lcd

#endif
