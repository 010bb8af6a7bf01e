// Runs the real recorder on a board of its own and drives it from outside,
// as a user and the board would.
#ifndef TESTS_E2E_H
#define TESTS_E2E_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wait.h"

class Board {
public:
    // options: sim/run's device options, e.g. {"--clock-rate", "10"}
    explicit Board(std::vector<std::string> options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& dir() const { return state_; }
    std::string path(const std::string& rel) const { return state_ + "/" + rel; }

    void set_config(const std::string& line);  // board/config, before start
    // sim/run's options for the next start, e.g. a boot again with others
    void set_options(std::vector<std::string> options) { options_ = std::move(options); }
    void set_answer(const std::string& tool, int status, const std::string& out = "");
    void start();
    void stop();
    // Kills the whole board at once, as a power cut ends the device; start() boots it again.
    void power_cut();
    // The recorder's process on the PC (found in the board's PID namespace).
    pid_t recorder_pid();
    // Waits until the recorder has a handler for the signal (start-up installs them late).
    [[nodiscard]] bool wait_handler(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // Sends a signal to the recorder only; false when it is not running.
    bool signal_recorder(int sig);

    std::string read(const std::string& rel) const;
    [[nodiscard]] bool wait_for(const std::string& rel, const std::string& text,
                                std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;
    void keys(const std::string& bytes);
    // Waits for the board to end; its exit status, or -1 on timeout.
    [[nodiscard]] int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(90));

private:
    std::string state_;
    std::vector<std::string> options_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::vector<std::string> lines_of(const std::string& text);
// A file of /proc; a process may end while it is read, which leaves what came.
std::string proc_file(const std::string& path);
// What a shell command on the PC prints.
std::string command_output(const std::string& cmd);

// The LCD's text rows as sim/lcd-text reads them (decoded in this process):
// four per frame of "lcd", or of every frame kept in "lcd.frames".
std::vector<std::string> lcd_text(const Board& board, const std::string& file = "lcd");
// The LCD's rows joined by newlines, for failure messages.
std::string shown(const Board& board);
// Waits until the LCD's rows pass the check.
[[nodiscard]] bool wait_lcd(const Board& board, const std::function<bool(const std::vector<std::string>&)>& check,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Waits until the LCD shows exactly these rows.
[[nodiscard]] bool wait_lcd(const Board& board, const std::vector<std::string>& rows,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
// A folder of the running board as the recorder sees it, from the PC.
std::string board_dir(Board& board, const std::string& dir);
// The recording files (.wav, .mp3) in the running board's /recordings.
std::vector<std::string> recordings(Board& board);
// A recording's bytes, by its name in the running board's /recordings.
std::string recording_file(Board& board, const std::string& name);
// The frames kept in "lcd.frames" (board setting lcd_history=1), four rows each.
std::vector<std::vector<std::string>> lcd_frames(const Board& board);
// Whether any kept frame showed the text.
bool any_frame_shows(const Board& board, const std::string& text);
// Lines of the text that contain what.
size_t count_lines(const std::string& text, const std::string& what);
// What the sqlite3 shell prints for a statement on one of the board's
// databases in /var/sqlite_db, without the last newline.
std::string board_sql(const Board& board, const std::string& db, const std::string& sql);
// Stores a setting behind the recorder's back and tells it (0xDE), as the web
// pages do; true once the recorder has taken the notification.
bool change_setting(Board& board, const std::string& section, const std::string& key, const std::string& value);
// Tells the recorder that the settings changed (0xDE); true once it has taken it.
[[nodiscard]] bool notify_settings(Board& board);
// DHCP switched on that way, its start script kept waiting so that it never
// answers: lease and failure bytes sent by a test then count.
bool dhcp_on(Board& board);
// The browser's text of a recording's file name (DDMMYYhhmmss.ext), as the
// board's own clock formats it: "Fri 19 Feb 2010 10:51:36.mp3".
std::string browser_text(const std::string& name);
// The same as the LCD shows it, in capitals.
std::string lcd_upper(const std::string& text);
// Waits until some row of the LCD contains the text.
[[nodiscard]] bool wait_shown(const Board& board, const std::string& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(90));

// The time of day a clock row of the LCD shows, in seconds; -1 without one.
int clock_seconds(const std::string& row);
// Waits until the clock the LCD shows (the home screen's third row) has run
// on by that many seconds: the recorder's tasks have had at least that much
// less one second of the board's time meanwhile.
[[nodiscard]] testing::AssertionResult wait_clock(const Board& board, int iSeconds,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(90));

// The home screen of the conference mode, by its title row.
bool is_home(const std::vector<std::string>& rows);
// Starts the board and waits until the recorder shows its home screen.
[[nodiscard]] testing::AssertionResult boot_home(Board& board);
// A setting as stored in the board's settings database.
std::string setting(const Board& board, const std::string& section, const std::string& key);
// Waits until the recording being made holds that much more audio (its
// file's growth at the byte rate its header names), however fast the
// board's clock runs.
[[nodiscard]] testing::AssertionResult record_for(Board& board, double dSeconds,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(90));

#endif
