// Helpers around the settings and catalogue databases, the catalogue's rows, and helpers for log lines.
#ifndef ZQ80_SQLITE_H
#define ZQ80_SQLITE_H

#include <stddef.h>

#include <string>
#include <vector>

#include "paths.h"

struct sqlite3;

// Request record of the one row reader behind the generic helpers.
#define SQL_GET_INT 1
#define SQL_GET_STRING 2
#define SQL_GET_TEXT_CUT 3
#define SQL_DUMP 255

typedef struct {
    unsigned char cType;
    union {
        int iInt;
        char *acString;
    } uType;
    size_t iSize;   // size of acString's buffer, for SQL_GET_STRING and SQL_GET_TEXT_CUT
} tSomething;

// Generic helpers; the caller owns the connection.
sqlite3 *sqlOpenDb(const char *pcPath);
void sqlCloseDb(sqlite3 *pDb);
int sqlGetInteger(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition);
char *sqlGetString(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition,
                   char *pcBuffer, size_t iSize);
// As sqlGetString, but a value longer than the buffer is cut to fit: for a
// text the user is shown to edit, not for one that is used as it stands.
char *sqlGetTextCut(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition,
                    char *pcBuffer, size_t iSize);
int sqlUpdateString(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField,
                    const char *pcText);
int sqlUpdateInteger(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField,
                     int iValue);
int sqlDumpThis(sqlite3 *pDb, const char *pcSql);
// Every row of one query at once, so that they come from one read of the
// file: the column names first, then piRows rows of piColumns values (null
// for a null value). The result code; the table is freed with sqlFreeTable.
int sqlGetTable(sqlite3 *pDb, const char *pcSql, char ***pppcTable, int *piRows, int *piColumns);
void sqlFreeTable(char **ppcTable);

// Text from the files for a log line: control characters and the backslash
// become escapes (\n, \x1b, \\), so that a value cannot start a line of its
// own. Cut to fit pcOut; returns the length written.
size_t logEscapeText(char *pcOut, size_t iSize, const char *pcText);
// The same, whole: for a name or path in a log line.
std::string logEscaped(const char *pcText);

// A failing system call: "ERR: pcName <error text>" to syslog, then perror
// of pcPerror (none when null), both with the call's errno, which the caller
// still has afterwards.
void logCallFailed(const char *pcName, const char *pcPerror);

// Decimal text to integer: optional sign and the leading digits, else 0.
int sqlTextToInt(const char *pcText);

// Operations on the recordings catalogue; each opens and closes the file.
int sqlite_insert_recording(const char *pcPath, int iDuration, int iStartTime, int iMode, int iBitrate,
                            int iStereo, int iMarks, int iPreamp, int iGain, int iSource);
int sqlite_update_recording(int iRecId, const char *pcPath, int iDuration, int iMarks);
// Duration and marks only, the path left as the row has it now.
int sqlite_complete_recording(int iRecId, int iDuration, int iMarks);
int sqlite_delete_recording(const char *pcPath);
int sqlite_vacuum(const char *pcTable);
char *sqlite_get_latest_rec();
int sqlite_get_latest_recid();
// rec_id of the newest row of that path; 0 when it has none.
int sqlite_get_recid_of(const char *pcPath);
// rec_id of the row the last successful sqlite_insert_recording made; 0 before.
int sqlite_get_inserted_recid();

// A catalogue row that was never completed (duration 0 or none).
typedef struct {
    int iRecId;
    std::string sPath;
    int iMarks;
} tUnfinishedRec;
std::vector<tUnfinishedRec> sqlite_get_unfinished_recordings();
// Every row's path into pvPaths; 0, or the library's code when the catalogue
// could not be read (pvPaths then tells nothing).
int sqlite_get_recording_paths(std::vector<std::string> *pvPaths);

#endif
