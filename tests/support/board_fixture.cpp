// Unit-test helpers: the board's state files and panel, its configuration, tool answers, clocks.
#include "board_fixture.h"

#include "job_runner.h"
#include "lcd_decode.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string board_state(const std::string& rel)
{
    return lcd::read_state_file("/.hostboard/" + rel);
}

std::vector<std::string> board_lines(const std::string& rel)
{
    std::vector<std::string> out;
    std::istringstream in(board_state(rel));
    std::string line;
    // A trailing newline adds no empty last line.
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

namespace {

// Holds the journal as it stood when the current test began; CaseStart sets it.
std::string sJournalAtCase;

class CaseStart : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { sJournalAtCase = board_state("journal"); }
};

// Registers the listener while namespace-scope constants are initialised, before any test starts.
// gtest's listener list takes ownership of the object.
const bool bCaseStartListens = (testing::UnitTest::GetInstance()->listeners().Append(new CaseStart), true);

}  // namespace

std::vector<std::string> case_journal()
{
    // A journal that no longer begins with the case's start was removed
    // meanwhile: all of it is the case's.
    std::string sJournal = board_state("journal");
    // The snapshot is cut off only when the journal still begins with it.
    if (sJournal.compare(0, sJournalAtCase.size(), sJournalAtCase) == 0)
        sJournal.erase(0, sJournalAtCase.size());
    std::vector<std::string> vLines;
    std::istringstream in(sJournal);
    for (std::string sLine; std::getline(in, sLine);)
        vLines.push_back(sLine);
    return vLines;
}

bool journal_has(const std::string& sLine)
{
    std::vector<std::string> vLines = case_journal();
    return std::find(vLines.begin(), vLines.end(), sLine) != vLines.end();
}

void board_set_config(const std::string& line)
{
    // The file is opened for appending, so earlier config lines stay and a later line is added
    // after them.
    std::ofstream("/.hostboard/board/config", std::ios::app) << line << "\n";
}

void board_set_answer(const std::string& tool, int status, const std::string& out)
{
    std::ofstream("/.hostboard/board/answers/" + tool + ".status") << status << "\n";
    // Without output text no .out file is written, so one left by an earlier answer for the same
    // tool stays in place.
    if (!out.empty())
        std::ofstream("/.hostboard/board/answers/" + tool + ".out") << out;
}

int64_t wall_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int64_t mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void set_wall_ms(int64_t llMs)
{
    struct timeval tv;
    tv.tv_sec = llMs / 1000;
    tv.tv_usec = (llMs % 1000) * 1000;
    // Fails the current test when the clock cannot be set, for instance without the permission
    // settimeofday needs.
    ASSERT_EQ(settimeofday(&tv, nullptr), 0);
}

std::string board_panel(const std::string& sName)
{
    std::string sValue;
    // A name matches only when a space follows it, so "vol" finds "vol 5" but not "volume 3". The
    // last matching line wins.
    for (const std::string& sLine : board_lines("panel"))
        if (sLine.compare(0, sName.size() + 1, sName + " ") == 0)
            sValue = sLine.substr(sName.size() + 1);
    return sValue;
}

bool run_jobs(int iMaxMs)
{
    int64_t llEnd = mono_ms() + iMaxMs;
    // Polls every 2 ms while job_poll returns zero or more, and returns true once it goes
    // negative. The monotonic deadline is checked only between polls.
    while (job_poll() >= 0) {
        if (mono_ms() > llEnd)
            return false;
        usleep(2000);
    }
    return true;
}
