// The general, security, LCD, language and information pages on a board,
// driven by key bytes only.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/statfs.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

const char* const kLanguageRow = "select value from zq_settings where section='general' and key='language'";

void open_main_menu(Board& board)
{
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
}

TEST(GeneralPagesEndToEnd, LanguageChosenOnItsPageShowsEverywhereAndStaysAcrossABoot)
{
    Board board;
    board.start();
    open_main_menu(board);
    // General Setup, then Set Language; the cursor goes to German.
    board.keys("@@@@!");
    ASSERT_TRUE(wait_shown(board, "SET LANGUAGE")) << shown(board);
    board.keys("@@!");
    ASSERT_TRUE(wait_shown(board, "ENGLISH")) << shown(board);
    board.keys("@@!");

    // The page and its bar are drawn again at once in the new language, the cursor on the choice.
    ASSERT_TRUE(wait_lcd(board, {" \u25cb ENGLISCH", "  \u2713 DEUTSCH", " \u25cb FRANZOESISCH",
                                 " WAHL       AB           AUF         ZUR."}))
        << shown(board);
    EXPECT_EQ(board.read("board/fs/var/lang.ini"), "de");
    EXPECT_EQ(board_sql(board, "zq_settings.db", kLanguageRow), "49");
    // Up the tree in the new language: the general page, then the main menu
    // with its cursor on the entry it was left by, home.
    board.keys("%");
    const std::string okBar = " OK           AB           AUF         ZUR.";
    EXPECT_TRUE(wait_lcd(board, {"  DATUM/ZEIT SETZEN", " LCD MODUS", " SPRACHE", okBar})) << shown(board);
    board.keys("%");
    EXPECT_TRUE(wait_lcd(board, {" NETZWERK", "  ALLGEMEIN", " INFO", okBar})) << shown(board);
    board.keys("%");
    EXPECT_TRUE(wait_shown(board, "KONFERENZMODUS")) << shown(board);

    board.stop();
    board.start();
    EXPECT_TRUE(wait_shown(board, "KONFERENZMODUS")) << shown(board);
    EXPECT_EQ(board.read("board/fs/var/lang.ini"), "de");
    EXPECT_EQ(board_sql(board, "zq_settings.db", kLanguageRow), "49");

    // A second change on the page: Serbian, whose locale is the board's own.
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SICHERHEIT")) << shown(board);
    board.keys("@@@@!@@!@@@@@@@!");
    EXPECT_TRUE(wait_shown(board, "\u2713 SRPSKI")) << shown(board);
    EXPECT_TRUE(wait_shown(board, "SPANSKI")) << shown(board);
    EXPECT_TRUE(wait_until([&] { return board.read("board/fs/var/lang.ini") == "sr"; })) << shown(board);
    EXPECT_EQ(board_sql(board, "zq_settings.db", kLanguageRow), "381");

    // Stored behind its back and announced: applied without a page.
    ASSERT_TRUE(change_setting(board, "general", "language", "31"));
    EXPECT_TRUE(wait_until([&] { return board.read("board/fs/var/lang.ini") == "nl"; })) << shown(board);
}

struct InfoCase {
    const char* pcName;
    std::vector<std::string> config;
    std::vector<std::string> hardware;  // what the two hardware rows hold, empty: no rows
};

class InfoPage : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoPage, ShowsFirmwareHardwareAndDiscOfTheBoard)
{
    const InfoCase& c = GetParam();
    Board board({"--disk", "40960"});
    for (auto& line : c.config)
        board.set_config(line);
    board.start();
    open_main_menu(board);
    board.keys("@@@@@!");
    ASSERT_TRUE(wait_shown(board, "FW VER.")) << shown(board);
    std::vector<std::string> rows = lcd_text(board);
    EXPECT_NE(rows[0].find(": 1.0.15"), std::string::npos) << shown(board);
    EXPECT_NE(rows[1].find("DATE"), std::string::npos) << shown(board);
    EXPECT_NE(rows[2].find("TIME"), std::string::npos) << shown(board);

    // Up from the first line shows the last three.
    board.keys("$");
    ASSERT_TRUE(wait_shown(board, "DISC")) << shown(board);
    rows = lcd_text(board);
    struct statfs fs;
    ASSERT_EQ(statfs(board_dir(board, "/recordings").c_str(), &fs), 0);
    char disc[64];
    snprintf(disc, sizeof disc, ": %d MB/%d MB", (int)(fs.f_blocks * fs.f_bsize / 1024 / 1024),
             (int)(fs.f_bavail * fs.f_bsize / 1024 / 1024));
    EXPECT_NE(rows[2].find(disc), std::string::npos) << disc << "\n" << shown(board);
    if (c.hardware.empty()) {
        EXPECT_NE(rows[0].find("DATE"), std::string::npos) << shown(board);
        EXPECT_NE(rows[1].find("TIME"), std::string::npos) << shown(board);
    } else {
        EXPECT_EQ(rows[0].find(" HW VER."), 0u) << shown(board);
        EXPECT_EQ(rows[0].substr(rows[0].rfind(':')), c.hardware[0]) << shown(board);
        EXPECT_EQ(rows[1].find(" HW SERIAL"), 0u) << shown(board);
        EXPECT_EQ(rows[1].substr(rows[1].rfind(':')), c.hardware[1]) << shown(board);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, InfoPage,
    ::testing::Values(InfoCase{"product_file", {"hw_version=3.7", "serial_number=SN-42"}, {": 3.7", ": SN-42"}},
                      // Another model: the words after a line that does not match stay empty.
                      InfoCase{"other_model", {"product_type=zq81"}, {":", ":"}},
                      InfoCase{"no_product_file", {"product_info=0"}, {}}),
    [](const auto& i) { return std::string(i.param.pcName); });

struct LcdCase {
    const char* pcName;
    bool bRowMissing;  // the settings row is gone: the store fails
};

class LcdModePage : public ::testing::TestWithParam<LcdCase> {};

TEST_P(LcdModePage, InvertIsStoredAndShownOrRefusedWhenTheStoreFails)
{
    Board board;
    board.start();
    open_main_menu(board);
    board.keys("@@@@!");
    ASSERT_TRUE(wait_shown(board, "SET LCD MODE")) << shown(board);
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "INVERT")) << shown(board);
    if (GetParam().bRowMissing)
        board_sql(board, "zq_settings.db", "delete from zq_settings where section='general' and key='lcd_invert'");
    size_t before = board.read("devices").size();
    board.keys("!");

    const char* row = "select value from zq_settings where section='general' and key='lcd_invert'";
    if (GetParam().bRowMissing) {
        ASSERT_TRUE(board.wait_for("syslog", "ERR: setting general/lcd_invert not stored"));
        EXPECT_TRUE(wait_shown(board, "SETTING NOT STORED")) << shown(board);
        ASSERT_TRUE(wait_shown(board, "NORMAL")) << shown(board);
        EXPECT_EQ(board.read("devices").find("LCD_CTRL_INVERT", before), std::string::npos);
        EXPECT_EQ(board_sql(board, "zq_settings.db", row), "");
    } else {
        EXPECT_TRUE(
            wait_until([&] { return board.read("devices").find("LCD_CTRL_INVERT", before) != std::string::npos; }));
        EXPECT_EQ(board_sql(board, "zq_settings.db", row), "1");
    }
}

const char* const kPasswordRow = "select value from zq_settings where section='security' and key='password'";

TEST(SecurityPageEndToEnd, PasswordSetByMultiTapLocksTheMenuUntilItIsTypedAndOkOnEmptyRemovesIt)
{
    Board board;
    board.set_config("lcd_history=1");
    board.start();
    open_main_menu(board);
    board.keys("@@!");
    ASSERT_TRUE(wait_shown(board, "SET PASSWORD")) << shown(board);
    // "2", "3", "4" tapped once each: "adg".
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("234!");
    std::string digest = command_output("printf adg | md5sum | cut -c1-32");
    digest.erase(digest.find_last_not_of("\n") + 1);
    ASSERT_TRUE(wait_until([&] { return board_sql(board, "zq_settings.db", kPasswordRow) == digest; }))
        << board_sql(board, "zq_settings.db", kPasswordRow);
    ASSERT_TRUE(wait_shown(board, "SET PASSWORD")) << shown(board);

    // CANCEL keeps it.
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "SET PASSWORD")) << shown(board);
    EXPECT_EQ(board_sql(board, "zq_settings.db", kPasswordRow), digest);

    // Home; the menu key asks for it: a wrong text goes home, the right one opens the menu.
    board.keys("%%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("2!");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("234!");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);

    // OK on the empty box removes it: the menu opens at once again.
    board.keys("@@!@!");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return board_sql(board, "zq_settings.db", kPasswordRow).empty(); }));
    board.keys("%%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("\x88");
    EXPECT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);

    // Neither the text nor its digest reached the log; the boxes showed only
    // the letter being tapped.
    std::string log = board.read("syslog");
    EXPECT_EQ(log.find(digest), std::string::npos);
    EXPECT_EQ(log.find("adg"), std::string::npos);
    bool masked = false;
    for (auto& frame : lcd_frames(board)) {
        EXPECT_EQ(frame[1].find("AD"), std::string::npos) << frame[1];
        EXPECT_EQ(frame[1].find("DG"), std::string::npos) << frame[1];
        masked = masked || frame[1].find("**G") != std::string::npos;
    }
    EXPECT_TRUE(masked);
}

struct ClockCase {
    const char* pcName;
    const char* pcDigits;  // DDMMYYhhmmss as typed
    bool bTaken;
};

class DateTimeBox : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DateTimeBox, SetsTheBoardsClockOrRefusesAnImpossibleDate)
{
    const ClockCase& c = GetParam();
    Board board;
    board.start();
    open_main_menu(board);
    board.keys("@@@@!");
    ASSERT_TRUE(wait_shown(board, "SET DATE/TIME")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "DATE/TIME (DD-MM-YY")) << shown(board);
    board.keys(std::string(c.pcDigits) + "!");
    // The box closes on the general page, and a clock set years ahead runs
    // out no timeout: the page stays until Return.
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return rows[0].find("DATE/TIME (DD-MM-YY") == std::string::npos &&
               rows[0].find("SET DATE/TIME") != std::string::npos;
    })) << shown(board);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> rows = lcd_text(board);
    EXPECT_NE(rows[0].find("SET DATE/TIME"), std::string::npos) << shown(board);
    EXPECT_NE(rows[1].find("SET LCD MODE"), std::string::npos) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "NETWORK SETUP")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    std::string year = " " +
                       std::to_string(1900 +
                                      [] {
                                          time_t t = time(nullptr);
                                          return localtime(&t)->tm_year;
                                      }()) +
                       " ";
    if (c.bTaken) {
        EXPECT_TRUE(wait_shown(board, "15 JUN 2030 10:1")) << shown(board);
        EXPECT_TRUE(board.wait_for("devices", "/dev/time DS1337_SET_DATE")) << board.read("devices");
    } else {
        EXPECT_TRUE(wait_shown(board, year)) << shown(board);
        EXPECT_EQ(board.read("devices").find("/dev/time DS1337_SET"), std::string::npos) << board.read("devices");
    }
    // The PC's clock is its own.
    EXPECT_NE(command_output("date +%Y"), "2030\n");
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTimeBox,
                         ::testing::Values(ClockCase{"taken", "150630101112", true},
                                           ClockCase{"impossible_date", "310226101112", false}),
                         [](const auto& i) { return std::string(i.param.pcName); });

INSTANTIATE_TEST_SUITE_P(Stores, LcdModePage, ::testing::Values(LcdCase{"stored", false}, LcdCase{"store_fails", true}),
                         [](const auto& i) { return std::string(i.param.pcName); });

}  // namespace
