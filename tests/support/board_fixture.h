// Helpers for unit tests, which run on a fresh board of their own.
#ifndef TESTS_BOARD_FIXTURE_H
#define TESTS_BOARD_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

// A file of the board's state folder, as the board sees it.
std::string board_state(const std::string& rel);
std::vector<std::string> board_lines(const std::string& rel);
// The last value the panel file shows under this name, empty without one.
std::string board_panel(const std::string& sName);
// The journal's lines since the current case began: a program run whole
// shares one board among its cases.
std::vector<std::string> case_journal();
// Whether the journal has this line since the current case began.
bool journal_has(const std::string& sLine);
void board_set_config(const std::string& line);
void board_set_answer(const std::string& tool, int status, const std::string& out = "");

// The board's wall clock in milliseconds. Setting it changes only the
// board's clock; every test has a board of its own.
int64_t wall_ms();
void set_wall_ms(int64_t llMs);
// The monotonic clock in milliseconds, which the timers follow.
int64_t mono_ms();

// Runs the job lanes as the main loop would, until nothing runs in them and
// nothing waits that may start (a held lane keeps its queue); false when
// that takes longer than iMaxMs of the board's time.
bool run_jobs(int iMaxMs = 120000);

#endif
