// Helpers around the settings and catalogue databases, and the catalogue's row inserts and updates.
#include "sqlite.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <sqlite3.h>

#include "log_report.h"

// The web interface holds the files' locks for short writes; wait for it a
// little instead of losing a setting or a catalogue update.
#define SQL_BUSY_TIMEOUT_MS 1000
// Size of one dump line; the loop in sql_row_reader stops adding values once the line is full, so
// later columns of a wide row are left out.
#define SQL_DUMP_LINE 128
// Shared size for the latest path and for the id text in sqlite_get_latest_recid; a longer path is
// logged and leaves the empty text, not a cut one.
#define SQL_LATEST_PATH 90
#define SQL_LOG_TEXT 1024

// Returned by sqlite_get_latest_rec itself, so every call overwrites what earlier callers were
// handed.
static char acLatestRec[SQL_LATEST_PATH];
// Rowid of the last successful insert through catalogue_write; a failed insert leaves the previous
// value, and it is 0 before any insert.
static int iInsertedRecId = 0;

// A statement or value in a log line, escaped.
static void sql_log(int iPriority, const char *pcWhat, const char *pcText, const char *pcMore)
{
    char acText[SQL_LOG_TEXT];

    logEscapeText(acText, sizeof acText, pcText);
    if (pcMore)
        syslog(iPriority, "%s%s: %s", pcWhat, acText, pcMore);
    else
        syslog(iPriority, "%s%s", pcWhat, acText);
}

sqlite3 *sqlOpenDb(const char *pcPath)
{
    sqlite3 *pDb = nullptr;

    // READWRITE without CREATE: a missing file is an error, not a new empty file.
    int iRc = sqlite3_open_v2(pcPath, &pDb, SQLITE_OPEN_READWRITE, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here;
    // sqlite3_close accepts a null handle.
    if (iRc != SQLITE_OK) {
        syslog(LOG_ERR, "ERR: sqlOpenDb %s: %s", pcPath, sqlite3_errstr(iRc));
        sqlite3_close(pDb);
        return nullptr;
    }
    // Applies to every statement on this handle: a locked file is retried for up to one second
    // before SQLITE_BUSY is returned.
    sqlite3_busy_timeout(pDb, SQL_BUSY_TIMEOUT_MS);
    return pDb;
}

void sqlCloseDb(sqlite3 *pDb)
{
    sqlite3_close(pDb);
}

// Reads an optional sign and the leading decimal digits, stopping at the first other character,
// with no space skipping: "12ab" gives 12, "" or null gives 0, "-2147483648" gives INT_MIN and
// "3000000000" gives INT_MAX.
int sqlTextToInt(const char *pcText)
{
    if (pcText == nullptr)
        return 0;

    bool bNegative = false;
    if (*pcText == '-' || *pcText == '+')
        bNegative = (*pcText++ == '-');

    long long llValue = 0;
    for (; *pcText >= '0' && *pcText <= '9'; pcText++) {
        llValue = llValue * 10 + (*pcText - '0');
        // Clamping inside the loop keeps llValue from overflowing on a long run of digits; INT_MAX
        // + 1 is kept so that a negative sign can still reach INT_MIN.
        if (llValue > (long long)INT_MAX + 1)
            llValue = (long long)INT_MAX + 1;  // saturate: INT_MIN stays reachable
    }
    if (bNegative)
        return llValue > INT_MAX ? INT_MIN : -(int)llValue;
    return llValue > INT_MAX ? INT_MAX : (int)llValue;
}

// One reader for all generic queries; a non-zero result stops the query.
static int sql_row_reader(void *pvRequest, int iColumns, char **apcValues, char **)
{
    tSomething *prReq = (tSomething *)pvRequest;

    switch (prReq->cType) {
    // Returning 1 stops sqlite3_exec after the first row with SQLITE_ABORT, which sql_query does
    // not log, so only the first row's first column is read.
    case SQL_GET_INT: prReq->uType.iInt = (iColumns > 0) ? sqlTextToInt(apcValues[0]) : 0; return 1;
    case SQL_GET_STRING:
    case SQL_GET_TEXT_CUT:
        if (iColumns > 0 && apcValues[0] != nullptr) {
            size_t iLen = strlen(apcValues[0]);
            // A cut value (an address, a host name) would be a wrong one:
            // leave the caller's text as for a missing row.
            if (iLen < prReq->iSize) {
                memcpy(prReq->uType.acString, apcValues[0], iLen + 1);
            } else if (prReq->cType == SQL_GET_TEXT_CUT) {
                // Cut mode keeps the first iSize - 1 characters and ends them with a NUL.
                memcpy(prReq->uType.acString, apcValues[0], prReq->iSize - 1);
                prReq->uType.acString[prReq->iSize - 1] = '\0';
            } else {
                // String mode logs only the length and leaves the caller's buffer as it was.
                syslog(LOG_ERR, "ERR: sqlGetString value of %zu characters does not fit %zu", iLen, prReq->iSize);
            }
        }
        return 1;
    case SQL_DUMP: {
        char acLine[SQL_DUMP_LINE];
        // Each value is escaped after a space while room is left; returning 0 below keeps the
        // query going, so each row gets its own log line.
        int iPos = snprintf(acLine, sizeof acLine, " data:");
        for (int i = 0; i < iColumns && iPos + 1 < (int)sizeof acLine; i++) {
            acLine[iPos++] = ' ';
            iPos += (int)logEscapeText(acLine + iPos, sizeof acLine - iPos, apcValues[i] ? apcValues[i] : "NULL");
        }
        acLine[iPos] = '\0';
        syslog(LOG_INFO, "%s", acLine);
        return 0;
    }
    // An unknown request type stops the query at its first row.
    default: return 1;
    }
}

static int sql_query(sqlite3 *pDb, const char *pcSql, tSomething *prReq)
{
    // sqlite3_mprintf gives null when it runs out of memory, and that is reported as SQLITE_NOMEM.
    if (pcSql == nullptr)
        return SQLITE_NOMEM;
    int iRc = sqlite3_exec(pDb, pcSql, sql_row_reader, prReq, nullptr);
    // SQLITE_ABORT is the normal result when a reader stopped after the first row, so it is not
    // logged as an error.
    if (iRc != SQLITE_OK && iRc != SQLITE_ABORT)
        sql_log(LOG_ERR, "ERR: SQL ", pcSql, sqlite3_errmsg(pDb));
    return iRc;
}

// Table, field and condition go into the statement as raw SQL text; the result is 0 for a missing
// row, a NULL value, a failed query or no handle alike.
int sqlGetInteger(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition)
{
    tSomething rReq;

    rReq.cType = SQL_GET_INT;
    // Set before the handle check so that a null handle returns 0.
    rReq.uType.iInt = 0;
    rReq.iSize = 0;
    if (pDb == nullptr)
        return 0;
    char *pcSql = sqlite3_mprintf("SELECT %s FROM %s where %s;", pcField, pcTable, pcCondition);
    sql_query(pDb, pcSql, &rReq);
    sqlite3_free(pcSql);
    return rReq.uType.iInt;
}

static char *sql_get_text(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition,
                          char *pcBuffer, size_t iSize, unsigned char cType)
{
    tSomething rReq;

    // When no row is found, the buffer keeps whatever the caller put there, so callers fill it
    // with a default first.
    if (pDb == nullptr || pcBuffer == nullptr || iSize == 0)
        return pcBuffer;
    rReq.cType = cType;
    rReq.uType.acString = pcBuffer;
    rReq.iSize = iSize;
    char *pcSql = sqlite3_mprintf("SELECT %s FROM %s where %s", pcField, pcTable, pcCondition);
    sql_query(pDb, pcSql, &rReq);
    sqlite3_free(pcSql);
    return pcBuffer;
}

char *sqlGetString(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition, char *pcBuffer,
                   size_t iSize)
{
    return sql_get_text(pDb, pcTable, pcField, pcCondition, pcBuffer, iSize, SQL_GET_STRING);
}

char *sqlGetTextCut(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition, char *pcBuffer,
                    size_t iSize)
{
    return sql_get_text(pDb, pcTable, pcField, pcCondition, pcBuffer, iSize, SQL_GET_TEXT_CUT);
}

// The menu-password digest and the web interface's password never reach the log.
static bool sql_is_secret(const char *pcTable, const char *pcCondition, const char *pcField)
{
    // Both checks match exact table and field names; the settings check looks for the exact
    // condition substrings.
    if (strcmp(pcTable, "webif_user") == 0 && strcmp(pcField, "usr_passwd") == 0)
        return true;
    return strcmp(pcTable, "zq_settings") == 0 && strstr(pcCondition, "section='security'") != nullptr &&
           strstr(pcCondition, "key='password'") != nullptr;
}

// Every write goes through here: one "SQL Execute" line before it (none for
// secrets), and an error line when it fails or, for an UPDATE, changes no row.
static int sql_write(sqlite3 *pDb, const char *pcSql, bool bSecret, bool bMustChange, const char *pcTable)
{
    if (pcSql == nullptr)
        return SQLITE_NOMEM;
    if (!bSecret)
        sql_log(LOG_INFO, "SQL Execute ", pcSql, nullptr);
    int iRc = sqlite3_exec(pDb, pcSql, nullptr, nullptr, nullptr);
    if (iRc != SQLITE_OK) {
        if (bSecret)
            syslog(LOG_ERR, "ERR: SQL update of a secret in %s: %s", pcTable, sqlite3_errmsg(pDb));
        else
            sql_log(LOG_ERR, "ERR: SQL ", pcSql, sqlite3_errmsg(pDb));
    } else if (bMustChange && sqlite3_changes(pDb) == 0) {
        if (bSecret)
            syslog(LOG_ERR, "ERR: SQL update of a secret in %s changed no row", pcTable);
        else
            sql_log(LOG_ERR, "ERR: SQL changed no row: ", pcSql, nullptr);
    }
    return iRc;
}

int sqlUpdateString(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField, const char *pcText)
{
    if (pDb == nullptr)
        return -1;
    // %q doubles single quotes in the value and a null value becomes the empty text; table, field
    // and condition are pasted unquoted.
    char *pcSql =
        sqlite3_mprintf("UPDATE %s SET %s = '%q' where %s;", pcTable, pcField, pcText ? pcText : "", pcCondition);
    // The secret check only decides what is logged; the update runs the same either way.
    int iRc = sql_write(pDb, pcSql, sql_is_secret(pcTable, pcCondition, pcField), true, pcTable);
    sqlite3_free(pcSql);
    return iRc;
}

int sqlUpdateInteger(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField, int iValue)
{
    if (pDb == nullptr)
        return -1;
    char *pcSql = sqlite3_mprintf("UPDATE %s SET %s = %d where %s;", pcTable, pcField, iValue, pcCondition);
    // Integers are never treated as secrets, so every integer update is logged in full.
    int iRc = sql_write(pDb, pcSql, false, true, pcTable);
    sqlite3_free(pcSql);
    return iRc;
}

// Logs each row of pcSql and always returns 0, whatever the query did.
int sqlDumpThis(sqlite3 *pDb, const char *pcSql)
{
    tSomething rReq;

    rReq.cType = SQL_DUMP;
    rReq.uType.iInt = 0;
    rReq.iSize = 0;
    if (pDb != nullptr && pcSql != nullptr)
        sql_query(pDb, pcSql, &rReq);
    return 0;
}

// The outputs are zeroed first, so callers can pass the table to sqlFreeTable even after a
// failure.
int sqlGetTable(sqlite3 *pDb, const char *pcSql, char ***pppcTable, int *piRows, int *piColumns)
{
    *pppcTable = nullptr;
    *piRows = 0;
    *piColumns = 0;
    if (pDb == nullptr)
        return SQLITE_MISUSE;
    int iRc = sqlite3_get_table(pDb, pcSql, pppcTable, piRows, piColumns, nullptr);
    if (iRc != SQLITE_OK) {
        sql_log(LOG_ERR, "ERR: SQL ", pcSql, sqlite3_errmsg(pDb));
        // A failed query frees any partial result and returns the empty outputs.
        sqlite3_free_table(*pppcTable);
        *pppcTable = nullptr;
        *piRows = 0;
        *piColumns = 0;
    }
    return iRc;
}

void sqlFreeTable(char **ppcTable)
{
    sqlite3_free_table(ppcTable);
}

// ---- recordings catalogue ----

static int catalogue_write(const char *pcSql, bool bMustChange, bool bInsert)
{
    // Each catalogue write opens and closes the file, so no handle is held between writes.
    if (pcSql == nullptr)
        return SQLITE_NOMEM;
    sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return SQLITE_CANTOPEN;
    int iRc = sql_write(pDb, pcSql, false, bMustChange, "zq80_recordings");
    // Read from the same handle before it is closed, and only when the insert succeeded.
    if (iRc == SQLITE_OK && bInsert)
        iInsertedRecId = (int)sqlite3_last_insert_rowid(pDb);
    sqlCloseDb(pDb);
    return iRc;
}

int sqlite_insert_recording(const char *pcPath, int iDuration, int iStartTime, int iMode, int iBitrate, int iStereo,
                            int iMarks, int iPreamp, int iGain, int iSource)
{
    if (pcPath == nullptr)
        return SQLITE_MISUSE;
    char *pcSql = sqlite3_mprintf(
        "INSERT INTO zq80_recordings \t        (rec_filename, rec_bitrate, rec_type, "
        "rec_duration,\t        rec_timestamp,rec_stereo,rec_marks,preamp_setting,"
        "rec_gain,rec_src)  \t        VALUES('%q','%d','%d','%d','%d',%d,%d,%d,%d,%d)",
        pcPath, iBitrate, iMode, iDuration, iStartTime, iStereo, iMarks, iPreamp, iGain, iSource);
    // An INSERT always adds a row when it succeeds, so no change check is asked for.
    int iRc = catalogue_write(pcSql, false, true);
    sqlite3_free(pcSql);
    return iRc;
}

int sqlite_update_recording(int iRecId, const char *pcPath, int iDuration, int iMarks)
{
    if (pcPath == nullptr)
        return SQLITE_MISUSE;
    char *pcSql = sqlite3_mprintf(
        "UPDATE zq80_recordings SET  \t        rec_filename = '%q', rec_duration = %d, "
        "rec_marks = %d \t        where rec_id = %d;",
        pcPath, iDuration, iMarks, iRecId);
    // An update of a rec_id that is missing is logged as having changed no row.
    int iRc = catalogue_write(pcSql, true, false);
    sqlite3_free(pcSql);
    return iRc;
}

// A completion that waited for a held catalogue: the row may have moved to
// the recycle bin meanwhile, so its path stays as it is now.
int sqlite_complete_recording(int iRecId, int iDuration, int iMarks)
{
    char *pcSql = sqlite3_mprintf("UPDATE zq80_recordings SET rec_duration = %d, rec_marks = %d where rec_id = %d;",
                                  iDuration, iMarks, iRecId);
    // No change check here: a row that is gone meanwhile is not an error for a completion.
    int iRc = catalogue_write(pcSql, false, false);
    sqlite3_free(pcSql);
    return iRc;
}

int sqlite_delete_recording(const char *pcPath)
{
    // A null path deletes every row of the catalogue.
    char *pcSql = pcPath ? sqlite3_mprintf("DELETE FROM zq80_recordings WHERE rec_filename='%q';", pcPath)
                         : sqlite3_mprintf("DELETE FROM zq80_recordings;");
    int iRc = catalogue_write(pcSql, false, false);
    sqlite3_free(pcSql);
    return iRc;
}

// The whole file is compacted: the table name is not a schema name.
int sqlite_vacuum(const char *)
{
    // The argument is ignored; VACUUM rebuilds the whole recordings file.
    return catalogue_write("VACUUM;", false, false);
}

// Request for sql_latest_reader: the column to copy, the caller's buffer and its size, and whether
// a row was seen.
typedef struct {
    int iColumn;
    char *pcBuf;
    size_t iSize;
    bool bFound;
} tLatestReq;

static int sql_latest_reader(void *pvRequest, int iColumns, char **apcValues, char **)
{
    tLatestReq *prReq = (tLatestReq *)pvRequest;
    // A column index past the row's width is treated like a NULL value and yields the empty text.
    const char *pcValue = (prReq->iColumn < iColumns) ? apcValues[prReq->iColumn] : nullptr;

    // Cleared first, so a NULL or too-long value leaves the empty text.
    prReq->pcBuf[0] = '\0';
    if (pcValue != nullptr) {
        size_t iLen = strlen(pcValue);
        if (iLen < prReq->iSize)
            memcpy(prReq->pcBuf, pcValue, iLen + 1);
        else  // a cut path names another file
            syslog(LOG_ERR, "ERR: sqlite_get_latest path of %zu characters", iLen);
    }
    prReq->bFound = true;
    // Stops after the first row; sqlite3_exec then returns SQLITE_ABORT, which catalogue_first
    // accepts because bFound is set.
    return 1;
}

// First row of pcSql, column iColumn, into pcBuf; the empty text when there
// is no row or the query fails.
static int catalogue_first(const char *pcSql, int iColumn, char *pcBuf, size_t iSize)
{
    tLatestReq rReq = {iColumn, pcBuf, iSize, false};

    pcBuf[0] = '\0';
    sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return SQLITE_CANTOPEN;
    int iRc = sqlite3_exec(pDb, pcSql, sql_latest_reader, &rReq, nullptr);
    // With no rows the reader never runs, the result is SQLITE_OK and the buffer stays empty.
    if (iRc != SQLITE_OK && !(iRc == SQLITE_ABORT && rReq.bFound)) {
        sql_log(LOG_ERR, "ERR: SQL ", pcSql, sqlite3_errmsg(pDb));
        pcBuf[0] = '\0';
    }
    sqlCloseDb(pDb);
    return iRc;
}

char *sqlite_get_latest_rec()
{
    // Column 1 of SELECT * is taken as the path, so this relies on the table's column order; only
    // rows not marked removed count, newest timestamp first.
    catalogue_first(
        "SELECT * FROM zq80_recordings where (rec_removed is null) or (rec_removed =0) "
        "order by rec_timestamp DESC",
        1, acLatestRec, sizeof acLatestRec);
    return acLatestRec;
}

int sqlite_get_latest_recid()
{
    char acId[SQL_LATEST_PATH];

    // Unlike the latest path, removed rows count here; with no rows the text stays empty and the
    // result is 0.
    catalogue_first("SELECT * FROM zq80_recordings order by rec_timestamp DESC", 0, acId, sizeof acId);
    return sqlTextToInt(acId);
}

int sqlite_get_recid_of(const char *pcPath)
{
    // A null path returns 0 without opening the file.
    sqlite3 *pDb = pcPath ? sqlOpenDb(SQL_RECORDINGS_DB) : nullptr;
    if (pDb == nullptr)
        return 0;
    // sqlGetInteger pastes this after "where", so the ORDER BY and LIMIT ride in the condition;
    // equal timestamps fall to the higher rec_id.
    char *pcCondition = sqlite3_mprintf("rec_filename='%q' order by rec_timestamp DESC, rec_id DESC LIMIT 1", pcPath);
    // 0 when the path is not in the catalogue or the condition could not be built.
    int iId = pcCondition ? sqlGetInteger(pDb, "zq80_recordings", "rec_id", pcCondition) : 0;
    sqlite3_free(pcCondition);
    sqlCloseDb(pDb);
    return iId;
}

// Set only by sqlite_insert_recording in this process; it is not read back from the file.
int sqlite_get_inserted_recid()
{
    return iInsertedRecId;
}

static int sql_unfinished_reader(void *pvRows, int iColumns, char **apcValues, char **)
{
    // Rows with fewer than three columns or a NULL path are skipped; returning 0 keeps every other
    // row.
    if (iColumns >= 3 && apcValues[1] != nullptr)
        static_cast<std::vector<tUnfinishedRec> *>(pvRows)->push_back(
            {sqlTextToInt(apcValues[0]), apcValues[1], sqlTextToInt(apcValues[2])});
    return 0;
}

std::vector<tUnfinishedRec> sqlite_get_unfinished_recordings()
{
    // A duration of 0 or NULL marks a recording whose completion was never written.
    static const char *const pcSql =
        "SELECT rec_id, rec_filename, rec_marks FROM zq80_recordings "
        "WHERE rec_duration = 0 OR rec_duration IS NULL;";
    std::vector<tUnfinishedRec> vRows;
    sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return vRows;
    // Rows read before an error stay in the returned list.
    if (sqlite3_exec(pDb, pcSql, sql_unfinished_reader, &vRows, nullptr) != SQLITE_OK)
        syslog(LOG_ERR, "ERR: SQL %s: %s", pcSql, sqlite3_errmsg(pDb));
    sqlCloseDb(pDb);
    return vRows;
}

static int sql_path_reader(void *pvPaths, int iColumns, char **apcValues, char **)
{
    if (iColumns >= 1 && apcValues[0] != nullptr)
        static_cast<std::vector<std::string> *>(pvPaths)->push_back(apcValues[0]);
    return 0;
}

int sqlite_get_recording_paths(std::vector<std::string> *pvPaths)
{
    static const char *const pcSql = "SELECT rec_filename FROM zq80_recordings;";
    // Cleared first, so a failed open leaves an empty list next to SQLITE_CANTOPEN.
    pvPaths->clear();
    sqlite3 *pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return SQLITE_CANTOPEN;
    // Rows with a NULL path are left out by sql_path_reader.
    int iRc = sqlite3_exec(pDb, pcSql, sql_path_reader, pvPaths, nullptr);
    if (iRc != SQLITE_OK)
        syslog(LOG_ERR, "ERR: SQL %s: %s", pcSql, sqlite3_errmsg(pDb));
    sqlCloseDb(pDb);
    return iRc;
}
