// Fresh databases from the board's own tool, raw access to them, and the
// syslog lines one step of a test produced.
#ifndef TESTS_DB_FIXTURE_H
#define TESTS_DB_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board_fixture.h"

inline constexpr const char* kSettingsDb = "/var/sqlite_db/zq_settings.db";
inline constexpr const char* kCatalogueDb = "/var/sqlite_db/tarnwell.db";

// Runs SQL on its own connection; returns the rows as "a|b|c" lines.
inline std::vector<std::string> raw_sql(const char* pcFile, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(pcFile, &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << pcFile;
    char* err = nullptr;
    int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* p, int n, char** v, char**) {
            std::string row;
            for (int i = 0; i < n; i++)
                row += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
            static_cast<std::vector<std::string>*>(p)->push_back(row);
            return 0;
        },
        &rows, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return rows;
}

inline std::string raw_one(const char* pcFile, const std::string& sql)
{
    auto rows = raw_sql(pcFile, sql);
    return rows.empty() ? "<no row>" : rows[0];
}

// Marks the syslog and waits until the receiver has written the mark, so that
// everything logged before it is in the file.
inline size_t syslog_mark()
{
    static int iMark = 0;
    std::string mark = "test-mark " + std::to_string(++iMark);
    syslog(LOG_INFO, "%s", mark.c_str());
    for (int i = 0; i < 400; i++) {
        auto lines = board_lines("syslog");
        for (size_t n = lines.size(); n-- > 0;)
            if (lines[n] == "info " + mark)
                return n;
        usleep(5000);
    }
    ADD_FAILURE() << "syslog mark never arrived";
    return 0;
}

// The lines logged by fn, without the marks.
template <class F>
std::vector<std::string> logged_by(F fn)
{
    size_t from = syslog_mark();
    fn();
    size_t to = syslog_mark();
    auto lines = board_lines("syslog");
    return std::vector<std::string>(lines.begin() + from + 1, lines.begin() + to);
}

inline size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (auto& l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class FreshDatabases : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("/root/main_program/db_create"), 0);
        ASSERT_EQ(access(kSettingsDb, F_OK), 0);
        ASSERT_EQ(access(kCatalogueDb, F_OK), 0);
    }
};

#endif
