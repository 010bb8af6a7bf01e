// Helpers for unit tests, which run on a fresh board of their own.
#ifndef TESTS_BOARD_FIXTURE_H
#define TESTS_BOARD_FIXTURE_H

#include <string>
#include <vector>

// A file of the board's state folder, as the board sees it.
std::string board_state(const std::string& rel);
std::vector<std::string> board_lines(const std::string& rel);
void board_set_config(const std::string& line);
void board_set_answer(const std::string& tool, int status, const std::string& out = "");

#endif
