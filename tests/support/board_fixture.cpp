#include "board_fixture.h"

#include <fstream>
#include <sstream>

std::string board_state(const std::string& rel) {
    std::ifstream in("/.hostboard/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> board_lines(const std::string& rel) {
    std::vector<std::string> out;
    std::istringstream in(board_state(rel));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

void board_set_config(const std::string& line) {
    std::ofstream("/.hostboard/board/config", std::ios::app) << line << "\n";
}

void board_set_answer(const std::string& tool, int status, const std::string& out) {
    std::ofstream("/.hostboard/board/answers/" + tool + ".status") << status << "\n";
    if (!out.empty()) std::ofstream("/.hostboard/board/answers/" + tool + ".out") << out;
}
