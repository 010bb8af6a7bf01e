// Runs the real recorder on a board of its own and drives it from outside: keys, LCD, logs.
#include "e2e.h"

#include "audio_check.h"
#include "lcd_decode.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

Board::Board(std::vector<std::string> options) : options_(std::move(options))
{
    const char* pcTmp = getenv("TMPDIR");
    std::string tmpl = std::string(pcTmp && *pcTmp ? pcTmp : "/tmp") + "/e2e-board.XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp " + tmpl);
    state_ = tmpl;
    std::string prepare = std::string(SOURCE_DIR) + "/sim/board-prepare " + state_;
    if (system(prepare.c_str()) != 0)
        throw std::runtime_error("board-prepare");
    // The recorder runs in its fixed zone; local times a test works out are the board's.
    setenv("TZ", "GMT-1,GMT-2", 1);
    tzset();
}

Board::~Board()
{
    stop();
    // A failed test's journal, syslog, LCD frames and devices are what explain it.
    const char* pcKeep = getenv("KEEP_BOARD");
    if (testing::Test::HasFailure() || (pcKeep && *pcKeep && strcmp(pcKeep, "0") != 0)) {
        fprintf(stderr, "board state kept in %s\n", state_.c_str());
        return;
    }
    std::string rm = "rm -rf " + state_;
    (void)!system(rm.c_str());
}

void Board::set_config(const std::string& line)
{
    std::ofstream(path("board/config"), std::ios::app) << line << "\n";
}

void Board::set_answer(const std::string& tool, int status, const std::string& out)
{
    std::ofstream(path("board/answers/" + tool + ".status")) << status << "\n";
    if (!out.empty())
        std::ofstream(path("board/answers/" + tool + ".out")) << out;
}

void Board::start()
{
    std::vector<std::string> args = {
        std::string(SOURCE_DIR) + "/sim/run", "--no-panel", "--state", state_, "--build", BUILD_DIR};
    args.insert(args.end(), options_.begin(), options_.end());
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The board ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        int log = open(path("console").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 1);
        dup2(log, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
}

int Board::wait_exit(std::chrono::milliseconds timeout)
{
    if (pid_ < 0)
        return status_;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void Board::stop()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    if (wait_exit(std::chrono::seconds(10)) < 0) {
        kill(-pid_, SIGKILL);
        (void)wait_exit(std::chrono::seconds(10));
    }
}

void Board::power_cut()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGKILL);
    (void)wait_exit(std::chrono::seconds(10));
    // The display goes dark with the power: the next boot draws it anew.
    unlink(path("lcd").c_str());
}

pid_t Board::recorder_pid()
{
    // The board's processes are the PC's too: the recorder is the process
    // named so in the process group of the board we started; a child it has
    // forked for a command carries the name too until its exec.
    if (pid_ <= 0)
        return -1;
    DIR* d = opendir("/proc");
    if (!d)
        return -1;
    std::vector<pid_t> named;
    while (dirent* e = readdir(d)) {
        pid_t p = atoi(e->d_name);
        // The group first: the waits call this every 20 ms, and reading the
        // name of every process on the PC cost more than the board.
        if (p <= 0 || getpgid(p) != pid_)
            continue;
        if (proc_file("/proc/" + std::string(e->d_name) + "/comm") == "recorder\n")
            named.push_back(p);
    }
    closedir(d);
    for (pid_t p : named) {
        std::string stat = proc_file("/proc/" + std::to_string(p) + "/stat");
        size_t after = stat.rfind(')');
        pid_t parent = after == std::string::npos ? -1 : (pid_t)atoi(stat.c_str() + after + 4);
        if (std::find(named.begin(), named.end(), parent) == named.end())
            return p;
    }
    return -1;
}

bool Board::wait_handler(int sig, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        pid_t p = recorder_pid();
        std::ifstream in("/proc/" + std::to_string(p) + "/status");
        std::string line;
        while (p > 0 && std::getline(in, line)) {
            if (line.compare(0, 7, "SigCgt:") != 0)
                continue;
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ULL << (sig - 1)))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool Board::signal_recorder(int sig)
{
    pid_t p = recorder_pid();
    return p > 0 && kill(p, sig) == 0;
}

std::string Board::read(const std::string& rel) const
{
    return lcd::read_state_file(path(rel));
}

bool Board::wait_for(const std::string& rel, const std::string& text, std::chrono::milliseconds timeout) const
{
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (read(rel).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void Board::keys(const std::string& bytes)
{
    int fd = open(path("keys").c_str(), O_WRONLY);
    if (fd < 0)
        throw std::runtime_error("keys");
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string proc_file(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    if (fd >= 0)
        close(fd);
    return text;
}

std::string command_output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

std::vector<std::string> lcd_text(const Board& board, const std::string& file)
{
    // Before the first frame there is nothing to decode.
    if (access(board.path(file).c_str(), R_OK) != 0)
        return {};
    if (file == "lcd.frames") {
        // as sim/lcd-text prints a history: "--" between frames
        std::vector<std::string> lines;
        for (const auto& frame : lcd_frames(board)) {
            if (!lines.empty())
                lines.push_back("--");
            lines.insert(lines.end(), frame.begin(), frame.end());
        }
        return lines;
    }
    // Decoded here as lcd-text decodes it: the waits poll every 20 ms, and a
    // process per poll cost more than the boards under test.
    return lcd::decode_file(board.read(file));
}

std::string shown(const Board& board)
{
    std::string s;
    for (auto& l : lcd_text(board))
        s += l + "\n";
    return s;
}

bool wait_lcd(const Board& board, const std::function<bool(const std::vector<std::string>&)>& check,
              std::chrono::milliseconds timeout)
{
    return wait_until([&] { return check(lcd_text(board)); }, timeout);
}

bool wait_lcd(const Board& board, const std::vector<std::string>& rows, std::chrono::milliseconds timeout)
{
    return wait_lcd(
        board, [&](const std::vector<std::string>& now) { return now == rows; }, timeout);
}

bool wait_shown(const Board& board, const std::string& text, std::chrono::milliseconds timeout)
{
    return wait_lcd(
        board,
        [&](const std::vector<std::string>& now) {
            for (auto& row : now)
                if (row.find(text) != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}

namespace {

struct DecodedHistory {
    std::string first;  // the history's first frame: a new history starts again
    size_t bytes = 0;
    std::vector<std::vector<std::string>> frames;
};
std::mutex history_lock;
std::map<std::string, DecodedHistory> history_cache;

// The history only grows while its board runs, and waits read it again and
// again: only what came since the last read is read, each frame decoded
// once. A dot row's sweeps leave histories of a hundred megabytes.
// history_lock is held.
const std::vector<std::vector<std::string>>& decoded_history(const Board& board)
{
    std::string path = board.path("lcd.frames");
    DecodedHistory& d = history_cache[path];
    std::ifstream in(path, std::ios::binary);
    std::string first(lcd::kFrameSize, '\0');
    if (!in.read(&first[0], std::streamsize(first.size()))) {
        d = DecodedHistory{};
        return d.frames;
    }
    in.seekg(0, std::ios::end);
    size_t whole = size_t(in.tellg()) / lcd::kFrameSize * lcd::kFrameSize;
    if (whole < d.bytes || first != d.first) {
        d = DecodedHistory{};
        d.first = first;
    }
    std::string data(whole - d.bytes, '\0');
    in.seekg(std::streamoff(d.bytes));
    // What could not be read now is read the next time.
    if (!in.read(&data[0], std::streamsize(data.size())))
        data.resize(size_t(in.gcount()) / lcd::kFrameSize * lcd::kFrameSize);
    for (size_t at = 0; at < data.size(); at += lcd::kFrameSize)
        d.frames.push_back(lcd::decode(data.substr(at, lcd::kFrameSize)));
    d.bytes += data.size();
    return d.frames;
}

}  // namespace

std::vector<std::vector<std::string>> lcd_frames(const Board& board)
{
    std::lock_guard<std::mutex> hold(history_lock);
    return decoded_history(board);
}

bool any_frame_shows(const Board& board, const std::string& text)
{
    // Searched where it is kept: a copy of a long history costs more than the search.
    std::lock_guard<std::mutex> hold(history_lock);
    for (auto& f : decoded_history(board))
        for (auto& row : f)
            if (row.find(text) != std::string::npos)
                return true;
    return false;
}

size_t count_lines(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (auto& line : lines_of(text))
        n += line.find(what) != std::string::npos;
    return n;
}

std::string board_sql(const Board& board, const std::string& db, const std::string& sql)
{
    // The recorder may hold the file for a moment: wait for it rather than lose the statement.
    std::string out = command_output("sqlite3 -cmd '.timeout 10000' " + board.path("board/fs/var/sqlite_db/" + db) +
                                     " \"" + sql + "\"");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool change_setting(Board& board, const std::string& section, const std::string& key, const std::string& value)
{
    board_sql(board, "zq_settings.db",
              "update zq_settings set value='" + value + "' where section='" + section + "' and key='" + key + "'");
    return notify_settings(board);
}

bool notify_settings(Board& board)
{
    size_t seen = count_lines(board.read("syslog"), "(0xde)");
    board.keys("\xDE");
    return wait_until([&] { return count_lines(board.read("syslog"), "(0xde)") > seen; });
}

bool dhcp_on(Board& board)
{
    std::ofstream(board.path("board/answers/start_dhclient.sh.delay")) << "1000000\n";
    return change_setting(board, "network", "ip_dhcp", "1");
}

std::string board_dir(Board& board, const std::string& dir)
{
    return "/proc/" + std::to_string(board.recorder_pid()) + "/root" + dir;
}

std::vector<std::string> recordings(Board& board)
{
    // Read here rather than by ls: the waits poll this every 20 ms.
    std::vector<std::string> names;
    DIR* d = opendir(board_dir(board, "/recordings").c_str());
    for (dirent* e; d && (e = readdir(d));) {
        std::string name = e->d_name;
        if (name[0] != '.' && (name.find(".wav") != std::string::npos || name.find(".mp3") != std::string::npos))
            names.push_back(name);
    }
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());  // in ls's order
    return names;
}

std::string recording_file(Board& board, const std::string& name)
{
    return slurp(board_dir(board, "/recordings/") + name);
}

std::string browser_text(const std::string& name)
{
    struct tm rTm = {};
    auto two = [&](size_t at) { return std::stoi(name.substr(at, 2)); };
    rTm.tm_mday = two(0);
    rTm.tm_mon = two(2) - 1;
    rTm.tm_year = two(4) + 100;
    rTm.tm_hour = two(6);
    rTm.tm_min = two(8);
    rTm.tm_sec = two(10);
    time_t t = timegm(&rTm);
    char acText[64];
    strftime(acText, sizeof acText, "%a %d %b %Y %H:%M:%S", gmtime(&t));
    return std::string(acText) + (name.find("mp3") != std::string::npos ? ".mp3" : ".wav");
}

std::string lcd_upper(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

int clock_seconds(const std::string& row)
{
    std::smatch m;
    if (!std::regex_search(row, m, std::regex("(\\d\\d):(\\d\\d):(\\d\\d)")))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

testing::AssertionResult wait_clock(const Board& board, int iSeconds, std::chrono::milliseconds timeout)
{
    int from = -1, now = -1;
    bool ran = wait_until(
        [&] {
            std::vector<std::string> rows = lcd_text(board);
            now = rows.size() == 4 ? clock_seconds(rows[2]) : -1;
            if (now < 0)
                return false;
            if (from < 0)
                from = now;
            return (now - from + 86400) % 86400 >= iSeconds;  // across midnight too
        },
        timeout);
    if (ran)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "awaited the LCD's clock " << iSeconds << " s on from " << from
                                       << " s of the day; it shows " << now << ":\n"
                                       << shown(board);
}

bool is_home(const std::vector<std::string>& rows)
{
    return rows.size() == 4 && rows[0] == "              CONFERENCE MODE";
}

testing::AssertionResult boot_home(Board& board)
{
    board.start();
    if (wait_shown(board, "CONFERENCE MODE"))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "awaited the home screen after the boot; the LCD shows:\n" << shown(board);
}

std::string setting(const Board& board, const std::string& section, const std::string& key)
{
    return board_sql(board, "zq_settings.db",
                     "select value from zq_settings where section='" + section + "' and key='" + key + "'");
}

namespace {

// Bytes a second of the recording holds, from its file's head: a WAV
// header's byte rate, or the bit rate of the Layer II frame that follows the
// tag; 0 while the head is not written yet. A scrambled recording's frames
// hold no readable header, and sync bits turn up anywhere in them: its start
// tag's bit rate comment counts.
double recorded_byte_rate(const std::string& head, bool wav)
{
    auto byte = [&](size_t i) { return (unsigned)(unsigned char)head[i]; };
    if (wav)
        return head.size() < 44 ? 0 : byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24;
    size_t at = 0;
    if (head.size() >= 10 && head.compare(0, 3, "ID3") == 0)
        at = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9)) + ((byte(5) & 0x10) ? 10 : 0);
    if (at + 4 > head.size())
        return 0;
    std::string tag = head.substr(0, at);
    auto comment = [&](const char* description) {
        std::string key = std::string("XXX") + description + '\0';
        size_t found = tag.find(key);
        return found == std::string::npos ? nullptr : tag.c_str() + found + key.size();
    };
    if (comment("Encrypted")) {
        const char* bits = comment("ZQZQ");
        return bits ? std::strtod(bits, nullptr) / 8 : 0;
    }
    if (byte(at) != 0xFF || (byte(at + 1) & 0xE6) != 0xE4)
        return 0;  // a sync word and Layer II
    static const int kMpeg1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    const int* table = (byte(at + 1) & 0x08) ? kMpeg1 : kMpeg2;
    return table[(byte(at + 2) >> 4) & 0x0F] * 1000 / 8.0;
}

}  // namespace

testing::AssertionResult record_for(Board& board, double dSeconds, std::chrono::milliseconds timeout)
{
    std::string file;
    double rate = 0;
    long long from = -1, size = 0;
    bool grown = wait_until(
        [&] {
            std::vector<std::string> names = recordings(board);
            if (names.empty())
                return false;
            // the file being written is the newest
            std::string dir = board_dir(board, "/recordings/"), newest;
            time_t at = 0;
            for (auto& name : names) {
                struct stat st;
                if (stat((dir + name).c_str(), &st) == 0 && (newest.empty() || st.st_mtime >= at)) {
                    at = st.st_mtime;
                    newest = dir + name;
                    size = st.st_size;
                }
            }
            if (newest.empty())
                return false;
            if (newest != file) {  // a new file: measured from its own head and size
                file = newest;
                rate = 0;
                from = -1;
            }
            if (rate == 0) {
                std::ifstream in(file, std::ios::binary);
                std::string head(64 * 1024, '\0');
                in.read(&head[0], (std::streamsize)head.size());
                head.resize((size_t)in.gcount());
                rate = recorded_byte_rate(head, file.find(".wav") != std::string::npos);
                if (rate == 0)
                    return false;
            }
            if (from < 0)
                from = size;
            return (double)(size - from) >= dSeconds * rate;
        },
        timeout);
    if (grown)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "awaited " << dSeconds << " s more audio in the recording " << file << " ("
                                       << rate << " bytes/s; it grew by " << (from < 0 ? 0 : size - from) << " bytes)";
}
