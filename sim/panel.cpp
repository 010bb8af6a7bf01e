// The board's front panel on a terminal: shows the panel state and turns the
// PC's keys into keypad bytes on the state folder's `keys`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lcd_decode.h"

namespace {

termios g_saved;
bool g_raw = false;

void restore_terminal()
{
    if (g_raw)
        tcsetattr(0, TCSANOW, &g_saved);
    printf("\033[?25h\n");
}

// The terminal's sequences for F1 to F11 (F1 to F4 as ESC O P to ESC O S, the rest as ESC [ n ~),
// each mapped to the keypad byte it sends. take_keys matches against them by prefix.
const std::map<std::string, unsigned char> kFunctionKeys = {
    {"\033OP", 0x83},   {"\033OQ", 0x84},   {"\033OR", 0x85},   {"\033OS", 0x86},
    {"\033[15~", 0x87}, {"\033[17~", 0x88}, {"\033[18~", 0x89}, {"\033[19~", 0x8A},
    {"\033[20~", 0xD0}, {"\033[21~", 0xD2}, {"\033[23~", 0xD3},
};

// What each key does, as the recorder's key dispatcher has it.
const char* kKeyMap =
    "keys: ! @ $ %  soft keys: what the LCD's bottom row says (at home: ! address,\n"
    "               @ temperature, $ settings read again, % bit rate while recording)\n"
    "      R or F10 record  S or F11 stop  P or F9 play, pause (a recording too)\n"
    "      < rewind  F forward  G fast-forward (in the menu: the service menu)\n"
    "      + - volume  M speaker  Q standby  T clock from the clock chip  # search\n"
    "      F1 CD browser  F2 delete, the bin  F6 menu  F7 dictation  F8 conference\n"
    "      F3 USB list  F4 CD list, CD tools  F5 play list (in a listing: add to it)\n"
    "      0-9 * marks while recording  2 8 move in a list  4 5 6 playback speed\n"
    "      Ctrl-C leaves the panel (the board stops)\n";

// Scans every "name value" line, and the last matching line wins. The name must be followed by a
// space, so "vu" never matches "vu_left 3". Returns def when no line matches. Example: "led 1\nled
// 0" gives "0".
std::string panel_value(const std::string& panel, const std::string& name, const std::string& def = "")
{
    std::istringstream in(panel);
    std::string line, value = def;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            value = line.substr(name.size() + 1);
    return value;
}

// Writes a code point as three UTF-8 bytes. This is right only from U+0800 to U+FFFF, which covers
// the block characters and braille cells drawn here.
void put_utf8(unsigned cp)
{
    printf("%c%c%c", char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F)));
}

// The LCD in half blocks, one character a pixel wide and two high, when the
// terminal is wide enough; else in braille cells of 2 x 4 pixels.
void draw_lcd(const std::string& frame, bool inverted, bool backlight)
{
    // The bit for each dot of a braille cell, by pixel row dy and column dx. With top-left and
    // bottom-right lit, bits is 0x01 | 0x80 = 0x81, drawn as U+2881.
    static const int kDot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    // 256-colour foreground and background escapes. Lit pixels take the foreground, and the
    // backlight picks the other pair.
    const char* colours = backlight ? "\033[38;5;22;48;5;149m" : "\033[38;5;16;48;5;58m";
    winsize ws{};
    // The half-block frame needs kColumns + 6 terminal columns. If the size query fails (output is
    // not a terminal), the braille form is used.
    bool wide = ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= lcd::kColumns + 6;
    if (wide) {
        printf("  +%s+\r\n", std::string(lcd::kColumns, '-').c_str());
        // 32 pixel rows, two per text line, give 16 lines.
        for (int row = 0; row < 32; row += 2) {
            printf("  |%s", colours);
            for (int x = 0; x < lcd::kColumns; x++) {
                // `!=` flips every pixel when the panel says inverted.
                bool top = lcd::pixel(frame, x, row) != inverted, bottom = lcd::pixel(frame, x, row + 1) != inverted;
                if (top && bottom)
                    put_utf8(0x2588);
                else if (top)
                    put_utf8(0x2580);
                else if (bottom)
                    put_utf8(0x2584);
                else
                    putchar(' ');
            }
            // Colours are reset before the border. The explicit \r is needed because raw mode
            // turns off output newline translation.
            printf("\033[0m|\r\n");
        }
        printf("  +%s+\r\n", std::string(lcd::kColumns, '-').c_str());
        return;
    }
    printf("  +%s+\r\n", std::string(lcd::kColumns / 2, '-').c_str());
    // Four pixel rows and two columns per cell give 8 lines of kColumns / 2 cells.
    for (int row = 0; row < 32; row += 4) {
        printf("  |%s", colours);
        for (int x = 0; x < lcd::kColumns; x += 2) {
            int bits = 0;
            for (int dy = 0; dy < 4; dy++)
                for (int dx = 0; dx < 2; dx++)
                    if (lcd::pixel(frame, x + dx, row + dy) != inverted)
                        bits |= kDot[dy][dx];
            // U+2800 is the empty braille cell, and bits adds its dots.
            put_utf8(0x2800u + unsigned(bits));
        }
        printf("\033[0m|\r\n");
    }
    printf("  +%s+\r\n", std::string(lcd::kColumns / 2, '-').c_str());
}

// A 40-cell meter. The value is clamped to 0..40, and atoi makes a missing or non-numeric value 0.
// Example: "12" gives 12 '#' then 28 '.'.
std::string bar(const std::string& value)
{
    int n = atoi(value.c_str());
    if (n < 0)
        n = 0;
    if (n > 40)
        n = 40;
    return "[" + std::string(size_t(n), '#') + std::string(size_t(40 - n), '.') + "]";
}

const char* lamp(const std::string& value)
{
    // Only the exact text "1" lights the lamp; an empty or absent value is off.
    return value == "1" ? "(*)" : "( )";
}

// The board as the panel sees it: running (board-init has booted it),
// starting (at the first boot or after a reboot), or stopped for good (the
// process that runs it has ended).
enum class BoardState { running, starting, stopped };

const char* state_text(BoardState s)
{
    switch (s) {
    case BoardState::running: return "running";
    case BoardState::starting: return "starting";
    case BoardState::stopped: return "STOPPED for good: any key leaves the panel";
    }
    // Covers a value outside the enum after the switch.
    return "";
}

// Re-reads both state files on every call and redraws the whole screen, so what is shown is never
// older than one pass of main's loop.
void draw(const std::string& state, BoardState board)
{
    std::string panel = lcd::read_state_file(state + "/panel");
    std::string frame = lcd::read_state_file(state + "/lcd");
    // Backlight counts as on unless it reads "0"; inverted is on only when it reads "1".
    bool backlight = panel_value(panel, "backlight", "1") != "0";
    bool inverted = panel_value(panel, "inverted", "0") == "1";
    // Home the cursor, clear the screen and hide the cursor; restore_terminal shows it again.
    printf("\033[H\033[2J\033[?25l");
    printf("recorder front panel - board %s - %s\r\n\r\n", state.c_str(), state_text(board));
    draw_lcd(frame, inverted, backlight);
    printf("  backlight %s   rec/speaker LED %s   speaker %s   inverted %s\r\n", lamp(backlight ? "1" : "0"),
           lamp(panel_value(panel, "led")), lamp(panel_value(panel, "speaker")), lamp(inverted ? "1" : "0"));
    printf("  VU L %s\r\n  VU R %s\r\n", bar(panel_value(panel, "vu_left", "0")).c_str(),
           bar(panel_value(panel, "vu_right", "0")).c_str());
    // Everything else the drivers show, as it stands.
    std::istringstream in(panel);
    std::string line, rest;
    int n = 0;
    // Names already drawn above, left out of the free listing.
    static const std::vector<std::string> shown = {"backlight", "led", "speaker", "inverted", "vu_left", "vu_right"};
    while (std::getline(in, line)) {
        // The name runs up to the first space, or is the whole line when there is none.
        std::string name = line.substr(0, line.find(' '));
        bool skip = false;
        for (auto& s : shown)
            skip = skip || s == name;
        if (skip)
            continue;
        // Three entries per row, each padded to 28 characters; a longer line still gets one space.
        // Example: a 10-character line gets 18 spaces.
        rest +=
            "  " + line + (++n % 3 == 0 ? "\r\n" : std::string(size_t(std::max<int>(1, 28 - int(line.size()))), ' '));
    }
    printf("\r\n%s\r\n\r\n", rest.c_str());
    // The key map holds bare newlines, so a \r goes before each one in raw mode.
    for (char c : std::string(kKeyMap)) {
        if (c == '\n')
            printf("\r");
        putchar(c);
    }
    // A frame ends without a newline in places; the flush shows all of it before main's poll
    // waits.
    fflush(stdout);
}

// A descriptor that reads as ready once the process has ended; the board's
// runner is not the panel's child, and it lives on as a zombie until the
// script that started both reaps it.
int watch_process(pid_t pid)
{
    // A pid of 0 or less means nothing to watch and gives -1, as does a failing pidfd_open.
    return pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// Stopped takes precedence. The zero timeout makes the check return at once. Otherwise the file
// board/onboard decides between running and starting.
BoardState board_state(const std::string& state, int runner)
{
    if (runner >= 0) {
        struct pollfd p {
            runner, POLLIN, 0
        };
        if (poll(&p, 1, 0) > 0)
            return BoardState::stopped;
    }
    struct stat st;
    return stat((state + "/board/onboard").c_str(), &st) == 0 ? BoardState::running : BoardState::starting;
}

// Turns the PC's keys into key bytes, written to the board when deliver is
// set; false at Ctrl-C.
bool take_keys(std::string& pending, int keys, bool deliver)
{
    // When not delivering, bytes are still consumed from pending but not written.
    auto send = [&](unsigned char byte) {
        if (deliver)
            (void)!write(keys, &byte, 1);
    };
    while (!pending.empty()) {
        // Byte 3 is Ctrl-C; raw mode delivers it as data instead of a signal.
        if (pending[0] == 3)
            return false;
        // A full known sequence sends its byte. A shorter start of one, such as "\033[1" against
        // "\033[15~", waits in pending for more input. Anything else drops only the escape byte,
        // so "\033x" still sends 'x'.
        if (pending[0] == '\033') {
            bool matched = false, prefix = false;
            for (auto& [seq, byte] : kFunctionKeys) {
                if (pending.compare(0, seq.size(), seq) == 0) {
                    send(byte);
                    pending.erase(0, seq.size());
                    matched = true;
                    break;
                }
                if (seq.compare(0, pending.size(), pending) == 0)
                    prefix = true;
            }
            if (matched)
                continue;
            if (prefix)
                break;
            pending.erase(0, 1);
            continue;
        }
        // Other bytes pass only when printable ASCII; control and high bytes are dropped.
        unsigned char c = (unsigned char)pending[0];
        pending.erase(0, 1);
        if (c >= 0x20 && c < 0x7F)
            send(c);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: panel STATE_DIR [RUNNER_PID]\n");
        return 2;
    }
    std::string state = argv[1];
    // Without a runner pid the panel never reports the board as stopped.
    int runner = watch_process(argc > 2 ? atoi(argv[2]) : 0);
    int keys = open((state + "/keys").c_str(), O_RDWR);
    if (keys < 0) {
        perror("panel: keys");
        return 1;
    }
    // Raw mode only when standard input is a terminal; otherwise g_raw stays false and
    // restore_terminal leaves the settings alone.
    if (isatty(0)) {
        tcgetattr(0, &g_saved);
        termios raw = g_saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        g_raw = true;
    }
    // Registered after the settings are saved, so every return from main and any exit() restores
    // them.
    atexit(restore_terminal);
    std::string pending;
    // One redraw per pass: every 200 ms with no input, or after each batch of keys.
    for (;;) {
        BoardState board = board_state(state, runner);
        draw(state, board);
        struct pollfd p {
            0, POLLIN, 0
        };
        // A timeout or an interrupted poll only redraws.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[32];
        ssize_t n = read(0, buf, sizeof buf);
        // End of input ends the panel. So does any key once the board has stopped for good, as the
        // status line says.
        if (n <= 0 || board == BoardState::stopped)
            break;
        // A sequence split across reads is completed here, because take_keys leaves an incomplete
        // prefix in pending.
        pending.append(buf, size_t(n));
        // Keys pressed while the board boots again reach no program.
        if (!take_keys(pending, keys, board == BoardState::running))
            return 0;
    }
    return 0;
}
