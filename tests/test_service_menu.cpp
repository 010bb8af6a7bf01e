// The service menu: its pages, the log level in the program, the keypad
// daemon and the settings, factory defaults that never lose the settings,
// the catalogue repair and the emptying of the recordings.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "held_clock.h"
#include "list_fixture.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "panel_fixture.h"
#include "settings.h"

// Name of the newest recording; emptying the recordings must clear it.
extern std::string latest_recording;

namespace {

using Strings = std::vector<std::string>;

bool has(const Strings& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each case starts on the main menu with log level 6, so a changed level is always a visible
// change.
class ServiceMenu : public KeypadPipeTest {
protected:
    void SetUp() override
    {
        KeypadPipeTest::SetUp();
        menu_init_main();
        config.loglevel = 6;
    }

    // Pending keys are read off first, so leftovers from an earlier case cannot feed the menu's
    // reads before the keys given.
    static void press(const std::string& keys)
    {
        while (keyboard.key_is_pressed())
            keyboard.getche();
        ::press(keys);
    }

    // After each action, the menu must come back to the service menu with the scroll-select bar
    // and Logging as its first entry.
    static void expect_service_menu()
    {
        EXPECT_EQ(current_menu, &menu_options_first);
        EXPECT_EQ(current_bottom, &bottom_menu_scrollselect);
        ASSERT_NE(menu_options_first.start, nullptr);
        EXPECT_STREQ(menu_options_first.start->name, "Logging");
    }

    static void add_row(const std::string& path)
    {
        raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('" + path + "', 10)");
    }

    static void make_file(const std::string& path)
    {
        // Creates the trash directory so that paths below it can be written; an existing directory
        // is left as is.
        mkdir("/recordings/trash", 0755);
        std::ofstream(path) << "audio";
        ASSERT_EQ(access(path.c_str(), F_OK), 0) << path;
    }

    static std::string rows() { return raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"); }
};

// The service menu has four entries, and each confirmation page shows one question entry bound to
// doetniks, with a bar of Yes for the action, two blank fillers and No back to the service menu.
TEST_F(ServiceMenu, PagesConfirmationsAndTheirWayBack)
{
    menu_hidden_show(nullptr);
    EXPECT_EQ(entries_of(menu_options_first), (Entries{{"Logging", menu_logging_defaults},
                                                       {"Factory Defaults", menu_factory_defaults},
                                                       {"Check recording DB", settings_repair_recdb},
                                                       {"Empty recordings DB", menu_empty_recordings}}));
    EXPECT_EQ(current_bottom, &bottom_menu_scrollselect);

    struct Case {
        int (*pfPage)(void*);
        const char* pcQuestion;
        int (*pfYes)(void*);
    } cases[] = {
        {menu_factory_defaults, "\x01Sure to go Factory Defaults", setting_factorydefault},
        {menu_empty_recordings, "\x01Sure to go Emty recordings DB", setting_empty_recordings},
    };
    for (const Case& c : cases) {
        c.pfPage(nullptr);
        EXPECT_EQ(entries_of(menu_options_first), (Entries{{c.pcQuestion, doetniks}}));
        EXPECT_EQ(current_bottom, &bottom_menu_confirm);
        EXPECT_EQ(entries_of(bottom_menu_confirm),
                  (Entries{{"Yes", c.pfYes}, {"   ", doetniks}, {"   ", doetniks}, {"      No", menu_hidden_show}}));
    }

    menu_logging_defaults(nullptr);
    EXPECT_EQ(entries_of(menu_options_first),
              (Entries{{"Logging level", settings_loglevel}, {"Clear", menu_logclear}}));
    EXPECT_EQ(current_bottom, &bottom_menu_toggleselect);
    // "return" from the logging page and from the service menu goes home
    for (int (*pfPage)(void*) : {menu_logging_defaults, menu_hidden_show}) {
        pfPage(nullptr);
        default_menu_wrapper(nullptr);
        EXPECT_EQ(current_menu, &menudummy);
    }
}

// The level typed is in force in the program and the daemon and stored,
// any digit; CANCEL changes nothing.
TEST_F(ServiceMenu, LogLevelReachesSyslogMaskDaemonAndSettings)
{
    struct Case {
        const char* pcKeys;
        const char* pcStored;
        int iLevel;
        int iMask;
        const char* pcTold;
    } cases[] = {
        {"9!", "9", 9, 0x3FF, "'l9"},
        {"0!", "0", 0, 0x01, "'l0"},
        {"3!", "3", 3, 0x0F, "'l3"},
        {"5%", "3", 3, 0x0F, ""},
    };
    for (const Case& c : cases) {
        press(c.pcKeys);
        settings_loglevel(nullptr);
        EXPECT_EQ(stored_setting("logging", "level"), c.pcStored) << c.pcKeys;
        EXPECT_EQ(config.loglevel, c.iLevel) << c.pcKeys;
        EXPECT_EQ(setlogmask(0), c.iMask) << c.pcKeys;
        EXPECT_EQ(told_daemon(), c.pcTold) << c.pcKeys;
        expect_service_menu();
    }
}

// A daemon that does not read its pipe, or no pipe at all: the level is in
// force all the same, the menu goes on and nothing is made in the pipe's place.
TEST_F(ServiceMenu, LogLevelNeverWaitsForTheDaemon)
{
    // With the test's own descriptor on the pipe closed, the first pass has a pipe with nothing
    // reading it and the second has no pipe at all.
    close(iCommFd);
    iCommFd = -1;
    for (bool bPipe : {true, false}) {
        if (!bPipe)
            unlink(kCommPipe);
        press("7!");
        Strings log = logged_by([] { settings_loglevel(nullptr); });
        EXPECT_EQ(config.loglevel, 7);
        EXPECT_EQ(stored_setting("logging", "level"), "7");
        EXPECT_EQ(count_prefix(log, "err ERR: keypad_d_comm_pipe"), 1u);
        expect_service_menu();
        // Reset so that the next pass sets 7 from a different level.
        config.loglevel = 6;
    }
    // The program must not leave an ordinary file where the pipe was.
    EXPECT_EQ(access(kCommPipe, F_OK), -1);
}

TEST_F(ServiceMenu, FactoryDefaultsGiveTheDefaultSettings)
{
    set_setting("general", "language", "49");
    set_setting("cd", "burn_options", "1");
    // Factory defaults run db_create -s and open the new settings file to everyone, and the tests
    // expect language 44 and burn options 4 afterwards.
    Strings journal = journal_of([] { setting_factorydefault(nullptr); });
    EXPECT_TRUE(has(journal, "/root/main_program/db_create -s"));
    EXPECT_TRUE(has(journal, "chmod 777 /var/sqlite_db/zq_settings.db"));
    EXPECT_EQ(stored_setting("general", "language"), "44");
    EXPECT_EQ(stored_setting("cd", "burn_options"), "4");
    // in force at once
    EXPECT_EQ(config.burn_options, 4);
    struct stat st;
    ASSERT_EQ(stat(kSettingsDb, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_EQ(access("/var/sqlite_db/zq_settings.db.old", F_OK), -1);
    expect_service_menu();
}

// The tool fails, or says it succeeded without making the file: the old
// settings are there and in force, and the failure is told.
TEST_F(ServiceMenu, FactoryDefaultsThatTheToolDoesNotMakeKeepTheOldSettings)
{
    // Status 1 is a failing tool; status 0 is a tool that reports success without making the file.
    // Both must leave 1 in force and log the failure once.
    for (int iStatus : {1, 0}) {
        set_setting("cd", "burn_options", "1");
        board_set_answer("db_create.-s", iStatus);
        Strings log = logged_by([] { setting_factorydefault(nullptr); });
        EXPECT_EQ(stored_setting("cd", "burn_options"), "1") << iStatus;
        EXPECT_EQ(config.burn_options, 1);
        EXPECT_EQ(access("/var/sqlite_db/zq_settings.db.old", F_OK), -1);
        EXPECT_EQ(count_prefix(log, "err ERR: db_create -s exit status"), 1u) << iStatus;
        expect_service_menu();
    }
}

// A database tool that never ends is ended at its limit: the old settings
// stay, the failure is told and the menu is back.
TEST_F(ServiceMenu, HangingDatabaseToolsAreEndedAtTheirLimit)
{
    struct Case {
        const char* pcAnswer;
        const char* pcLine;
        int (*pfMenu)(void*);
        const char* pcLogged;
    } aCases[] = {
        {"db_create.-s", "/root/main_program/db_create -s", setting_factorydefault,
         "err ERR: db_create -s exit status -1"},
        {"db_repair", "/root/main_program/db_repair -l 3", settings_repair_recdb, "err ERR: db_repair exit status -1"},
    };
    set_setting("cd", "burn_options", "1");
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pcLine);
        const std::string sAnswer = std::string("/.hostboard/board/answers/") + c.pcAnswer + ".status";
        // The answer status file is replaced by a FIFO and the journal is cleared, so has() only
        // sees this case's command line.
        unlink(sAnswer.c_str());
        ASSERT_EQ(mkfifo(sAnswer.c_str(), 0644), 0);
        unlink("/.hostboard/journal");
        Strings log;
        {
            // The clock is scoped to the menu call, given 121 * 1000 ms and a check that the
            // tool's command line is already in the journal; after it the FIFO is removed.
            SteppingClock rClock(121 * 1000, [&] { return has(board_lines("journal"), c.pcLine); });
            log = logged_by([&] { c.pfMenu(nullptr); });
        }
        unlink(sAnswer.c_str());
        EXPECT_EQ(count_prefix(log, c.pcLogged), 1u);
        EXPECT_EQ(stored_setting("cd", "burn_options"), "1");
        EXPECT_EQ(config.burn_options, 1);
        expect_service_menu();
    }
}

TEST_F(ServiceMenu, RepairRunsTheToolWhichDropsRowsWithoutFiles)
{
    make_file("/recordings/here.mp3");
    add_row("/recordings/here.mp3");
    add_row("/recordings/gone.mp3");
    Strings journal = journal_of([] { settings_repair_recdb(nullptr); });
    EXPECT_TRUE(has(journal, "/root/main_program/db_repair -l 3"));
    // The row whose file exists stays; the row for gone.mp3 is dropped.
    EXPECT_EQ(raw_sql(kCatalogueDb, "SELECT rec_filename FROM zq80_recordings"), Strings{"/recordings/here.mp3"});
    expect_service_menu();
}

// Whatever the script does, the catalogue's files are gone with their rows;
// only files below /recordings are removed, and one that stays is told.
TEST_F(ServiceMenu, EmptyingLeavesNoRowsAndNoFiles)
{
    struct Case {
        const char* name;
        int iScript;  // -1: the board's own script
        Strings vFiles;
        Strings vKept;
        const char* pcLogged;
    } cases[] = {
        {"script", -1, {"/recordings/a.mp3", "/recordings/trash/b.wav"}, {}, nullptr},
        {"script removes nothing",
         1,
         {"/recordings/a.mp3", "/recordings/trash/b.wav"},
         {},
         "err ERR: empty_recordings.sh"},
        {"empty catalogue", -1, {}, {}, nullptr},
        {"row outside the recordings",
         -1,
         {"/recordings/a.mp3", "/var/keep.txt", "/recordings/../var/up.txt"},
         {"/var/keep.txt", "/var/up.txt"},
         "err ERR: not removed, no recording: /var/keep.txt"},
    };
    for (const Case& c : cases) {
        unlink("/.hostboard/board/answers/empty_recordings.sh.status");
        if (c.iScript >= 0)
            board_set_answer("empty_recordings.sh", c.iScript);
        for (auto& f : c.vFiles) {
            make_file(f);
            add_row(f);
        }
        // Set beforehand so that its clearing can be seen.
        latest_recording = c.vFiles.empty() ? "/recordings/old.mp3" : c.vFiles[0];
        // Emptying must leave the process priority as it found it.
        int iPriority = getpriority(PRIO_PROCESS, 0);
        Strings journal;
        Strings log = logged_by([&] { journal = journal_of([] { setting_empty_recordings(nullptr); }); });
        EXPECT_TRUE(has(journal, "/root/main_program/empty_recordings.sh")) << c.name;
        EXPECT_EQ(rows(), "0") << c.name;
        for (auto& f : c.vFiles) {
            // A file is expected to stay if the case lists it or its path climbs out with "/..",
            // as /recordings/../var/up.txt does, though its row is gone.
            bool bKept =
                std::find(c.vKept.begin(), c.vKept.end(), f) != c.vKept.end() || (f.find("/..") != std::string::npos);
            EXPECT_EQ(access(f.c_str(), F_OK) == 0, bKept) << c.name << " " << f;
        }
        EXPECT_EQ(latest_recording, "") << c.name;
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), iPriority) << c.name;
        if (c.pcLogged) {
            EXPECT_EQ(count_prefix(log, c.pcLogged), 1u) << c.name;
        } else {
            EXPECT_EQ(count_prefix(log, "err ERR: empty_recordings.sh"), 0u) << c.name;
            EXPECT_EQ(count_prefix(log, "err ERR: not removed"), 0u) << c.name;
        }
        expect_service_menu();
        // Files that stayed are removed so the next case starts without them.
        for (auto& f : c.vKept)
            unlink(f.c_str());
    }
}

// A catalogue that cannot be emptied keeps its files and the script is not run.
TEST_F(ServiceMenu, CatalogueNotEmptiedLosesNothing)
{
    make_file("/recordings/a.mp3");
    // Without the table, the catalogue cannot be emptied, so the script must not run and the file
    // must stay.
    raw_sql(kCatalogueDb, "DROP TABLE zq80_recordings");
    Strings journal;
    Strings log = logged_by([&] { journal = journal_of([] { setting_empty_recordings(nullptr); }); });
    EXPECT_FALSE(has(journal, "/root/main_program/empty_recordings.sh"));
    EXPECT_EQ(access("/recordings/a.mp3", F_OK), 0);
    EXPECT_EQ(count_prefix(log, "err ERR: recordings DB not emptied"), 1u);
    expect_service_menu();
}

}  // namespace
