#include <gtest/gtest.h>

#include <string>

#include "shell_quote.h"

namespace {

// The whole quoted text and its NUL fit, or nothing is written: a cut
// argument must never reach a command line.
TEST(ShellQuote, FitsWholeOrNotAtAll)
{
    struct Case {
        const char* pcText;
        size_t uiSize;
        int iResult;
        const char* pcOut;
    } cases[] = {
        {"take 1", 32, 0, "'take 1'"},
        {"it's; rm -rf /", 32, 0, "'it'\\''s; rm -rf /'"},
        {"", 3, 0, "''"},
        {"", 2, -1, ""},
        {"abc", 6, 0, "'abc'"},
        {"abc", 5, -1, ""},
        {"a'", 8, 0, "'a'\\'''"},
        {"a'", 7, -1, ""},
        {"''''", SHELL_QUOTED(4), 0, "''\\'''\\'''\\'''\\'''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pcText) + " in " + std::to_string(c.uiSize));
        std::string sOut(c.uiSize, 'x');
        EXPECT_EQ(shell_quote(&sOut[0], c.uiSize, c.pcText), c.iResult);
        EXPECT_STREQ(sOut.c_str(), c.pcOut);
    }
    std::string sQuoted = "old";
    EXPECT_EQ(shell_quote(&sQuoted, "it's"), 0);
    EXPECT_EQ(sQuoted, "'it'\\''s'");
}

}  // namespace
