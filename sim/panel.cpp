// The board's front panel on a terminal: shows the panel state and turns the
// PC's keys into keypad bytes on the state folder's `keys`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

termios g_saved;
bool g_raw = false;

void restore_terminal() {
    if (g_raw) tcsetattr(0, TCSANOW, &g_saved);
    printf("\033[?25h\n");
}

const std::map<std::string, unsigned char> kFunctionKeys = {
    {"\033OP", 0x83},   {"\033OQ", 0x84},   {"\033OR", 0x85},   {"\033OS", 0x86},
    {"\033[15~", 0x87}, {"\033[17~", 0x88}, {"\033[18~", 0x89}, {"\033[19~", 0x8A},
    {"\033[20~", 0xD0}, {"\033[21~", 0xD2}, {"\033[23~", 0xD3},
};

const char* kKeyMap =
    "keys: 0-9 * # + -   soft keys ! @ $ %   R record  S stop  P play\n"
    "      F forward  < rewind  G fast-forward  M speaker  Q standby  T clock\n"
    "      F1-F8 function keys 0x83-0x8A   F9 play  F10 record  F11 stop\n"
    "      Ctrl-C leaves the panel (the board stops)\n";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void draw(const std::string& state) {
    std::string panel = read_file(state + "/panel");
    printf("\033[H\033[2J\033[?25l");
    printf("recorder front panel - board %s\n\n", state.c_str());
    printf("%s\n", panel.empty() ? "(no panel state yet)\n" : panel.c_str());
    printf("%s", kKeyMap);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: panel STATE_DIR [BOARD_PID]\n");
        return 2;
    }
    std::string state = argv[1];
    pid_t board = argc > 2 ? atoi(argv[2]) : 0;
    int keys = open((state + "/keys").c_str(), O_RDWR);
    if (keys < 0) {
        perror("panel: keys");
        return 1;
    }
    if (isatty(0)) {
        tcgetattr(0, &g_saved);
        termios raw = g_saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        g_raw = true;
    }
    atexit(restore_terminal);
    std::string pending;
    for (;;) {
        if (board > 0 && waitpid(board, nullptr, WNOHANG) == board) break;
        draw(state);
        struct pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[32];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        while (!pending.empty()) {
            if (pending[0] == 3) return 0;
            if (pending[0] == '\033') {
                bool matched = false, prefix = false;
                for (auto& [seq, byte] : kFunctionKeys) {
                    if (pending.compare(0, seq.size(), seq) == 0) {
                        (void)!write(keys, &byte, 1);
                        pending.erase(0, seq.size());
                        matched = true;
                        break;
                    }
                    if (seq.compare(0, pending.size(), pending) == 0) prefix = true;
                }
                if (matched) continue;
                if (prefix) break;
                pending.erase(0, 1);
                continue;
            }
            unsigned char c = (unsigned char)pending[0];
            pending.erase(0, 1);
            if (c >= 0x20 && c < 0x7F) (void)!write(keys, &c, 1);
        }
    }
    return 0;
}
