// Runs the real recorder on a board of its own and drives it from outside,
// as a user and the board would.
#ifndef TESTS_E2E_H
#define TESTS_E2E_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class Board {
public:
    // options: sim/run's device options, e.g. {"--clock-rate", "10"}
    explicit Board(std::vector<std::string> options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& dir() const { return state_; }
    std::string path(const std::string& rel) const { return state_ + "/" + rel; }

    void set_config(const std::string& line);       // board/config, before start
    void set_answer(const std::string& tool, int status, const std::string& out = "");
    void start();
    void stop();
    // The recorder's process on the PC (found in the board's PID namespace).
    pid_t recorder_pid();
    // Waits until the recorder has a handler for the signal (start-up installs them late).
    bool wait_handler(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // Sends a signal to the recorder only; false when it is not running.
    bool signal_recorder(int sig);

    std::string read(const std::string& rel) const;
    bool wait_for(const std::string& rel, const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;
    void keys(const std::string& bytes);
    // Waits for the board to end; its exit status, or -1 on timeout.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(90));

private:
    std::string state_;
    std::vector<std::string> options_;
    pid_t pid_ = -1;
    int status_ = -1;
};

std::vector<std::string> lines_of(const std::string& text);
// What a shell command on the PC prints.
std::string command_output(const std::string& cmd);

#endif
