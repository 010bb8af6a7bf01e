/*
 * Tests the settings store behind the ini_config calls, which keep each section and key as one row
 * of the zq_settings table. The tests compare the rows, read with SQL of their own, with what the
 * get and save calls return and what they log. They also check what the db_create and db_repair
 * programs do to the rows. Writes only update existing rows, so a missing key or a missing
 * settings file is never created. The last test runs without the FreshDatabases fixture, where the
 * settings file is absent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "db_fixture.h"
#include "ini_config.h"

namespace {

using Settings = FreshDatabases;

// Reads a row's value text straight from the table, bypassing the ini calls, so a test sees
// exactly what was written.
std::string stored(const char* pcSection, const char* pcKey)
{
    return raw_one(kSettingsDb, std::string("SELECT value FROM zq_settings WHERE section='") + pcSection +
                                    "' AND key='" + pcKey + "'");
}

TEST_F(Settings, PresetKeysGoToTheirOwnSection)
{
    // Preset n is kept in the section named preset followed by n, so preset 1's gain_A is a row of
    // section preset1.
    EXPECT_EQ(save_ini_int_preset(1, "gain_A", 63), 0);
    EXPECT_EQ(stored("preset1", "gain_A"), "63");
    EXPECT_EQ(save_ini_preset(2, "min_length", "1200"), 0);
    // The same key in another preset; each preset keeps its own value.
    save_ini_int_preset(1, "min_length", 7);
    EXPECT_EQ(get_ini_int_preset(2, "min_length"), 1200);
    EXPECT_EQ(get_ini_int_preset(1, "min_length"), 7);
    save_ini_int_preset(2, "gain_B", -3);
    EXPECT_EQ(get_ini_int_preset(2, "gain_B"), -3);
}

TEST_F(Settings, TextValuesRoundTripExactly)
{
    // Counted first, so the end can show the writes only changed the existing row.
    const std::string sRows = raw_one(kSettingsDb, "SELECT count(*) FROM zq_settings WHERE section='network'");
    ASSERT_NE(sRows, "0");
    // A quote, a doubled quote, SQL text, printf directives and the empty string must all come
    // back byte for byte.
    for (const char* pcValue : {"Bob's recorder", "it''s", "'; DELETE FROM zq_settings; --", "%s%n", ""}) {
        SCOPED_TRACE(pcValue);
        EXPECT_EQ(save_ini_value("network", "name", pcValue), 0);
        // Prefilled, so the empty value must really overwrite the buffer.
        char acBuf[64] = "prefilled";
        // On success the call returns the buffer it filled.
        EXPECT_EQ(get_ini_string("network", "name", acBuf, sizeof acBuf), acBuf);
        EXPECT_STREQ(acBuf, pcValue);
    }
    EXPECT_EQ(raw_one(kSettingsDb, "SELECT count(*) FROM zq_settings WHERE section='network'"), sRows);
}

TEST_F(Settings, MissingRowsAndEmptyValues)
{
    char acBuf[16] = "0.0.0.0";
    // A missing row still returns the buffer but leaves it as it was, so the caller's default
    // stays.
    EXPECT_EQ(get_ini_string("network", "no_such_key", acBuf, sizeof acBuf), acBuf);
    EXPECT_STREQ(acBuf, "0.0.0.0");
    EXPECT_EQ(get_ini_int("network", "no_such_key"), 0);

    // An empty value reads as integer 0.
    save_ini_value("general", "preset", "");
    EXPECT_EQ(get_ini_int("general", "preset"), 0);

    // a write never creates a row, but it does not vanish silently either
    std::string count = raw_one(kSettingsDb, "SELECT count(*) FROM zq_settings");
    // The write still returns 0; the only trace of the lost write is the one error line.
    auto lines = logged_by([] { EXPECT_EQ(save_ini_value("general", "no_such_key", "1"), 0); });
    EXPECT_EQ(raw_one(kSettingsDb, "SELECT count(*) FROM zq_settings"), count);
    EXPECT_EQ(count_prefix(lines, "err ERR: SQL changed no row: UPDATE zq_settings"), 1u);
}

TEST_F(Settings, OneLogLinePerWriteAndNoneForTheMenuPassword)
{
    // 32 hexadecimal characters, the form of a stored menu password.
    const char* pcDigest = "0123456789abcdef0123456789abcdef";
    auto lines = logged_by([&] {
        save_ini_value("security", "password", pcDigest);
        save_ini_int_preset(1, "gain_A", 12);
    });
    EXPECT_EQ(stored("security", "password"), pcDigest);
    // Two writes but one info line: the password write logs no statement.
    ASSERT_EQ(count_prefix(lines, "info SQL Execute "), 1u);
    // The preset write logs the whole statement as it was run.
    EXPECT_EQ(count_prefix(lines,
                           "info SQL Execute UPDATE zq_settings SET value = '12' where section='preset1' "
                           "and key='gain_A';"),
              1u);
    // No line of any level may contain the digest.
    for (auto& l : lines)
        EXPECT_EQ(l.find(pcDigest), std::string::npos) << l;
}

TEST_F(Settings, FactoryDefaultsRecreateTheSettingsAndKeepTheCatalogue)
{
    save_ini_value("general", "language", "49");
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_timestamp) VALUES ('/recordings/a.mp3', 1)");
    // After the -s run the settings hold their defaults again: language is back to 44.
    ASSERT_EQ(std::system("/root/main_program/db_create -s"), 0);
    EXPECT_EQ(get_ini_int("general", "language"), 44);
    // The plain run must leave the recording row in place.
    ASSERT_EQ(std::system("/root/main_program/db_create"), 0);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "1");
}

TEST_F(Settings, RepairRebuildsWhatIsMissing)
{
    // Removes every preset2 row, so the repair has something to rebuild.
    raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='preset2'");
    raw_sql(kCatalogueDb,
            "INSERT INTO zq80_recordings (rec_filename, rec_timestamp) VALUES "
            "('/recordings/gone.mp3', 1), ('/recordings/here.mp3', 2)");
    // Only here.mp3 exists on disk; gone.mp3 does not.
    ASSERT_EQ(std::system("touch /recordings/here.mp3"), 0);
    save_ini_value("general", "language", "39");

    // Afterwards the preset2 rows are back with their defaults and the changed language is kept.
    // The catalogue row whose file is missing is dropped.
    ASSERT_EQ(std::system("/root/main_program/db_repair -l 3 >/dev/null"), 0);
    EXPECT_EQ(get_ini_int_preset(2, "button"), 2);
    EXPECT_EQ(get_ini_int("general", "language"), 39);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT group_concat(rec_filename) FROM zq80_recordings"), "/recordings/here.mp3");
}

// A plain TEST without the fixture, so there is no settings file. Reads return nullptr and leave
// the buffer, the integer read gives 0, and writes report 0 yet make no file.
TEST(SettingsMissingFile, ReadsGiveNothingAndWritesCreateNothing)
{
    char acBuf[8] = "keep";
    EXPECT_EQ(get_ini_string("general", "preset", acBuf, sizeof acBuf), nullptr);
    EXPECT_STREQ(acBuf, "keep");
    EXPECT_EQ(get_ini_int("general", "preset"), 0);
    EXPECT_EQ(save_ini_value("general", "preset", "2"), 0);
    EXPECT_EQ(save_ini_int_preset(1, "gain_A", 3), 0);
    EXPECT_NE(access(kSettingsDb, F_OK), 0);
}

}  // namespace
