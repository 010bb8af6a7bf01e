/*
 * Exercises the recording catalogue and the settings-file helpers on database files that the
 * FreshDatabases fixture sets up for each test. The catalogue tests add rows through insert, then
 * check which row counts as newest, what update, delete and vacuum leave behind, and how paths are
 * quoted. The Helpers tests seed the settings table with awkward values and cover integer and
 * string reads, quoted updates, row dumps and log escaping. Log output is captured with logged_by
 * and counted by prefix with count_prefix. The last tests run without the fixture's files and
 * against a connection that holds a lock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "db_fixture.h"
#include "log_report.h"
#include "sqlite.h"

namespace {

using Catalogue = FreshDatabases;

// Only the path and the start time vary; the other fixed values come back in the row that the
// insert test reads. Returns the SQLite result code.
int insert(const char* pcPath, int iStart)
{
    return sqlite_insert_recording(pcPath, 0, iStart, 1, 128000, 1, 0, -2147450880, 75, 1);
}

TEST_F(Catalogue, EmptyCatalogueHasNoNewestRecording)
{
    // An empty catalogue gives empty text and id 0, not a null pointer.
    EXPECT_STREQ(sqlite_get_latest_rec(), "");
    EXPECT_EQ(sqlite_get_latest_recid(), 0);
}

TEST_F(Catalogue, InsertStoresTypedRowAndCompleteUpdatesTheInsertedRow)
{
    ASSERT_EQ(insert("/recordings/010224101500.mp3", 1706782500), SQLITE_OK);
    // The id of the row this insert created, used below to update exactly that row.
    int iFirst = sqlite_get_inserted_recid();
    // a clock step back: the second recording is not the newest by time
    ASSERT_EQ(insert("/recordings/010124090000.mp3", 1704099600), SQLITE_OK);
    int iSecond = sqlite_get_inserted_recid();
    EXPECT_NE(iFirst, iSecond);
    // The newest id follows rec_timestamp and not insertion order, so the first row, with the
    // later time, stays newest.
    EXPECT_EQ(sqlite_get_latest_recid(), iFirst);

    ASSERT_EQ(sqlite_update_recording(iSecond, "/recordings/010124090000.mp3", 61, 3), SQLITE_OK);
    // typeof shows that bitrate and timestamp are stored as integers, not text; rec_removed is
    // left NULL by insert and update.
    EXPECT_EQ(raw_one(kCatalogueDb,
                      "SELECT rec_bitrate, typeof(rec_bitrate), rec_type, rec_duration, rec_timestamp, "
                      "typeof(rec_timestamp), rec_stereo, rec_marks, preamp_setting, rec_gain, rec_src, "
                      "rec_removed FROM zq80_recordings WHERE rec_id=" +
                          std::to_string(iSecond)),
              "128000|integer|1|61|1704099600|integer|1|3|-2147450880|75|1|NULL");
    // The first row keeps duration and marks at 0, so the update touched only the row with its id.
    EXPECT_EQ(raw_one(kCatalogueDb,
                      "SELECT rec_duration, rec_marks FROM zq80_recordings WHERE rec_id=" + std::to_string(iFirst)),
              "0|0");
}

TEST_F(Catalogue, NewestSkipsRecycleBinButNewestIdDoesNot)
{
    // 999999999 < 1000000000 only as numbers
    insert("/recordings/090901014640.wav", 999999999);
    // As text, "999999999" sorts after "1000000000", so this row being newest proves the
    // comparison is numeric.
    insert("/recordings/090901014641.wav", 1000000000);
    // Taken before the bin row exists: the id of the 1000000000 row.
    int iOld = sqlite_get_latest_recid();
    insert("/recordings/trash/100901014640.mp3", 1000086400);
    int iBin = sqlite_get_inserted_recid();
    // Moves the newest row by time into the recycle bin.
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET rec_removed=1 WHERE rec_id=" + std::to_string(iBin));

    // rec_removed null and 0 both count as outside the recycle bin
    for (const char* pcRemoved : {"NULL", "0"}) {
        SCOPED_TRACE(pcRemoved);
        // rec_removed of iOld is set to NULL, then to 0; the path query must return that row both
        // times, while the id query still returns the bin row.
        raw_sql(kCatalogueDb, std::string("UPDATE zq80_recordings SET rec_removed=") + pcRemoved +
                                  " WHERE rec_id=" + std::to_string(iOld));
        EXPECT_STREQ(sqlite_get_latest_rec(), "/recordings/090901014641.wav");
        EXPECT_EQ(sqlite_get_latest_recid(), iBin);
    }
}

TEST_F(Catalogue, DeleteOneAllAndVacuum)
{
    insert("/recordings/010124090000.mp3", 1704099600);
    insert("/recordings/010124100000.mp3", 1704103200);
    insert("/recordings/010124110000.mp3", 1704106800);

    // Deleting by path removes only that row, and the newest path falls back to the next latest.
    EXPECT_EQ(sqlite_delete_recording("/recordings/010124110000.mp3"), SQLITE_OK);
    EXPECT_STREQ(sqlite_get_latest_rec(), "/recordings/010124100000.mp3");
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "2");

    // A null path deletes every row.
    EXPECT_EQ(sqlite_delete_recording(nullptr), SQLITE_OK);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
    EXPECT_EQ(sqlite_vacuum("zq80_recordings"), SQLITE_OK);
    // Vacuum succeeds both with a table name and with a null one.
    EXPECT_EQ(sqlite_vacuum(nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite_get_latest_rec(), "");
}

TEST_F(Catalogue, PathsAreQuotedLiterals)
{
    // a double-quoted path would be read as a column name
    const char* pcOdd = "/recordings/it's rec_filename.mp3";
    ASSERT_EQ(insert(pcOdd, 1704099600), SQLITE_OK);
    insert("/recordings/rec_filename", 1704000000);
    EXPECT_STREQ(sqlite_get_latest_rec(), pcOdd);
    // Deleting "rec_filename" must match no row: a literal, not the column compared with itself,
    // so both rows stay.
    EXPECT_EQ(sqlite_delete_recording("rec_filename"), SQLITE_OK);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "2");
    EXPECT_EQ(sqlite_delete_recording(pcOdd), SQLITE_OK);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_filename FROM zq80_recordings"), "/recordings/rec_filename");
}

TEST_F(Catalogue, FailingNewestQueryGivesEmptyTextNotThePreviousPath)
{
    insert("/recordings/010124090000.mp3", 1704099600);
    ASSERT_STREQ(sqlite_get_latest_rec(), "/recordings/010124090000.mp3");
    // Renaming the table makes both following queries fail.
    raw_sql(kCatalogueDb, "ALTER TABLE zq80_recordings RENAME TO gone");
    auto lines = logged_by([] {
        // The failed query gives empty text, not the path returned just above; the two failures
        // log two error lines.
        EXPECT_STREQ(sqlite_get_latest_rec(), "");
        EXPECT_EQ(sqlite_get_latest_recid(), 0);
    });
    EXPECT_EQ(count_prefix(lines, "err ERR: SQL "), 2u);
}

TEST_F(Catalogue, EachWriteLogsOneLineAndAFailedCompletionIsReported)
{
    auto lines = logged_by([] {
        insert("/recordings/010124090000.mp3", 1704099600);
        sqlite_update_recording(sqlite_get_inserted_recid(), "/recordings/010124090000.mp3", 5, 0);
        sqlite_delete_recording(nullptr);
    });
    // Insert, update and delete-all each log exactly one "info SQL Execute" line and no error.
    EXPECT_EQ(count_prefix(lines, "info SQL Execute "), 3u);
    EXPECT_EQ(count_prefix(lines, "err "), 0u);

    // No row has id 4711: the call still returns SQLITE_OK, but one error line reports that no row
    // changed.
    lines = logged_by([] { EXPECT_EQ(sqlite_update_recording(4711, "/recordings/x.mp3", 5, 0), SQLITE_OK); });
    EXPECT_EQ(count_prefix(lines, "err ERR: SQL changed no row: UPDATE zq80_recordings"), 1u);
}

// The same machinery on the settings file, seeded with odd values.
class Helpers : public FreshDatabases {
protected:
    // Connection to the settings file, opened in SetUp and closed in TearDown.
    sqlite3* pDb = nullptr;
    void SetUp() override
    {
        FreshDatabases::SetUp();
        // The seeded values cover NULL, digits followed by letters, a negative number, a word,
        // empty text, a number above the int range and printf directives.
        raw_sql(kSettingsDb,
                "INSERT INTO zq_settings VALUES ('t','null',NULL),('t','mixed','12ab'),('t','neg','-5'),"
                "('t','word','abc'),('t','empty',''),('t','big','99999999999'),('t','pct','a %s %n b')");
        pDb = sqlOpenDb(kSettingsDb);
        ASSERT_NE(pDb, nullptr);
    }
    void TearDown() override { sqlCloseDb(pDb); }
    // WHERE clause that selects one seeded key of section 't'.
    std::string cond(const char* pcKey) { return std::string("section='t' and key='") + pcKey + "'"; }
};

TEST_F(Helpers, IntegerReads)
{
    const struct {
        const char* pcKey;
        int iWant;
    } aCases[] = {
        {"missing", 0}, {"null", 0}, {"mixed", 12}, {"neg", -5}, {"word", 0}, {"empty", 0}, {"big", 2147483647},
    };
    for (auto& c : aCases) {
        SCOPED_TRACE(c.pcKey);
        EXPECT_EQ(sqlGetInteger(pDb, "zq_settings", "value", cond(c.pcKey).c_str()), c.iWant);
    }
    // a condition with its own semicolon, as the queues pass it
    EXPECT_EQ(sqlGetInteger(pDb, "zq_settings", "value", "section='t' and key='neg' order by key DESC LIMIT 1;"), -5);
}

TEST_F(Helpers, StringReadsKeepTheBufferWithoutAValue)
{
    for (const char* pcKey : {"missing", "null"}) {
        char acBuf[16] = "0.0.0.0";
        // With no row or a NULL value, the buffer pointer is returned and its text is kept.
        EXPECT_EQ(sqlGetString(pDb, "zq_settings", "value", cond(pcKey).c_str(), acBuf, sizeof acBuf), acBuf);
        EXPECT_STREQ(acBuf, "0.0.0.0") << pcKey;
    }
    char acBuf[16] = "keep";
    sqlGetString(pDb, "zq_settings", "value", cond("mixed").c_str(), acBuf, sizeof acBuf);
    EXPECT_STREQ(acBuf, "12ab");
    // too long for the buffer: not cut, reported
    char acSmall[4] = "old";
    // "a %s %n b" needs 10 bytes with its NUL, more than 4: the buffer keeps "old" and one error
    // line is logged.
    auto lines = logged_by([&] { sqlGetString(pDb, "zq_settings", "value", cond("pct").c_str(), acSmall, 4); });
    EXPECT_STREQ(acSmall, "old");
    EXPECT_EQ(count_prefix(lines, "err ERR: sqlGetString"), 1u);
}

TEST_F(Helpers, UpdatesQuoteTextAndNeedAConnection)
{
    const char* pcText = "x'); DROP TABLE zq_settings; --";
    // Text holding a quote and SQL is stored verbatim, so it went in as one quoted literal.
    EXPECT_EQ(sqlUpdateString(pDb, "zq_settings", cond("word").c_str(), "value", pcText), SQLITE_OK);
    EXPECT_EQ(raw_one(kSettingsDb, "SELECT value FROM zq_settings WHERE section='t' AND key='word'"), pcText);
    EXPECT_EQ(sqlUpdateInteger(pDb, "zq_settings", cond("empty").c_str(), "value", -17), SQLITE_OK);
    EXPECT_EQ(sqlGetInteger(pDb, "zq_settings", "value", cond("empty").c_str()), -17);

    // Without a connection, updates return -1 and the integer read returns 0.
    EXPECT_EQ(sqlUpdateString(nullptr, "zq_settings", cond("word").c_str(), "value", "v"), -1);
    EXPECT_EQ(sqlUpdateInteger(nullptr, "zq_settings", cond("word").c_str(), "value", 1), -1);
    EXPECT_EQ(sqlGetInteger(nullptr, "zq_settings", "value", cond("neg").c_str()), 0);
    // A table that does not exist gives a result other than SQLITE_OK.
    EXPECT_NE(sqlUpdateInteger(pDb, "no_table", "1", "value", 1), SQLITE_OK);
}

TEST_F(Helpers, DumpLogsEachRowAsPlainText)
{
    auto lines = logged_by([&] {
        EXPECT_EQ(sqlDumpThis(pDb,
                              "SELECT section, key, value FROM zq_settings WHERE section='t' "
                              "AND key IN ('pct','null') ORDER BY key"),
                  0);
    });
    // One line per row, prefixed "info  data: ", fields separated by spaces; NULL is written as
    // the word NULL and the % directives are printed as given.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "info  data: t null NULL");
    EXPECT_EQ(lines[1], "info  data: t pct a %s %n b");
}

// A value cannot start a log line of its own, in a dump or a statement.
TEST_F(Helpers, ControlCharactersReachTheLogEscaped)
{
    const char* pcValue = "a\nerr ERR: forged\r\t\x1b[2J\\n\x7f";
    // Newline, CR and tab become backslash letters, ESC and DEL become \x escapes, and a backslash
    // is doubled.
    const char* pcEscaped = "a\\nerr ERR: forged\\r\\t\\x1b[2J\\\\n\\x7f";
    auto lines = logged_by([&] {
        sqlUpdateString(pDb, "zq_settings", cond("word").c_str(), "value", pcValue);
        sqlDumpThis(pDb, "SELECT value FROM zq_settings WHERE section='t' AND key='word'");
    });
    ASSERT_EQ(lines.size(), 2u);
    // The statement's own log line carries the escaped value too, so the newline cannot start a
    // forged line.
    EXPECT_EQ(lines[0], std::string("info SQL Execute UPDATE zq_settings SET value = '") + pcEscaped +
                            "' where section='t' and key='word';");
    EXPECT_EQ(lines[1], std::string("info  data: ") + pcEscaped);

    // Cut to fit, never inside an escape.
    char acOut[6];
    // Six bytes hold "abc\\n" and its NUL, so 5 is returned. With five bytes the two-character
    // escape no longer fits after "abc", so the text stops at 3 rather than splitting it.
    EXPECT_EQ(logEscapeText(acOut, sizeof acOut, "abc\ndef"), 5u);
    EXPECT_STREQ(acOut, "abc\\n");
    EXPECT_EQ(logEscapeText(acOut, 5, "abc\ndef"), 3u);
    EXPECT_STREQ(acOut, "abc");
}

TEST_F(Helpers, WebInterfacePasswordIsNeverLogged)
{
    sqlite3* pCat = sqlOpenDb(kCatalogueDb);
    ASSERT_NE(pCat, nullptr);
    auto lines = logged_by([&] {
        // The root row exists, so this update succeeds; 'nobody' matches no row and logs an error
        // naming only the table.
        EXPECT_EQ(sqlUpdateString(pCat, "webif_user", "usr_name='root'", "usr_passwd", "s3cr3t'pw"), SQLITE_OK);
        sqlUpdateString(pCat, "webif_user", "usr_name='nobody'", "usr_passwd", "s3cr3t'pw");
        sqlUpdateInteger(pCat, "webif_user", "usr_name='root'", "usr_enable", 1);
    });
    sqlCloseDb(pCat);
    // The integer update of usr_enable is logged as usual, as it carries no secret.
    EXPECT_EQ(count_prefix(lines, "info SQL Execute UPDATE webif_user SET usr_enable"), 1u);
    EXPECT_EQ(count_prefix(lines, "err ERR: SQL update of a secret in webif_user changed no row"), 1u);
    for (auto& l : lines)
        EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
    // The password is stored exactly as given, quote included, even though no log line shows it.
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT usr_passwd FROM webif_user WHERE usr_name='root'"), "s3cr3t'pw");
}

TEST(MissingFiles, NothingIsCreatedAndResultsSayNothing)
{
    // Without the fixture neither file exists, and opening one does not create it.
    ASSERT_NE(access(kCatalogueDb, F_OK), 0);
    EXPECT_EQ(sqlOpenDb(kSettingsDb), nullptr);
    // Every write fails and every read gives empty text or 0; afterwards neither file has been
    // created.
    EXPECT_NE(insert("/recordings/010124090000.mp3", 1704099600), SQLITE_OK);
    EXPECT_NE(sqlite_update_recording(1, "/recordings/010124090000.mp3", 1, 0), SQLITE_OK);
    EXPECT_NE(sqlite_delete_recording(nullptr), SQLITE_OK);
    EXPECT_NE(sqlite_vacuum(nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite_get_latest_rec(), "");
    EXPECT_EQ(sqlite_get_latest_recid(), 0);
    EXPECT_NE(access(kSettingsDb, F_OK), 0);
    EXPECT_NE(access(kCatalogueDb, F_OK), 0);
}

TEST_F(Catalogue, LockedFileWaitsBrieflyThenReportsTheLostWrite)
{
    insert("/recordings/010124090000.mp3", 1704099600);
    int iId = sqlite_get_inserted_recid();

    sqlite3* pHolder = nullptr;
    // A second connection takes an exclusive lock that blocks the catalogue writes.
    ASSERT_EQ(sqlite3_open(kCatalogueDb, &pHolder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pHolder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    // held for good: the write gives up and says so
    auto lines =
        logged_by([&] { EXPECT_EQ(sqlite_update_recording(iId, "/recordings/010124090000.mp3", 9, 0), SQLITE_BUSY); });
    EXPECT_EQ(count_prefix(lines, "err ERR: SQL UPDATE zq80_recordings"), 1u);

    // held briefly, as the web interface does: the write waits and lands
    std::atomic<bool> bStarted{false};
    // Releases the lock 200 ms after the update below has started, so the update must wait for the
    // lock to land.
    std::thread rRelease([&] {
        while (!bStarted)
            std::this_thread::yield();
        usleep(200000);
        sqlite3_exec(pHolder, "COMMIT", nullptr, nullptr, nullptr);
    });
    bStarted = true;
    EXPECT_EQ(sqlite_update_recording(iId, "/recordings/010124090000.mp3", 9, 0), SQLITE_OK);
    rRelease.join();
    sqlite3_close(pHolder);
    // The duration written while the lock was held briefly is in the table.
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_duration FROM zq80_recordings"), "9");
}

}  // namespace
