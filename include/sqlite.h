// Helpers around the settings and catalogue databases and the catalogue's rows.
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
    size_t iSize;  // size of acString's buffer, for SQL_GET_STRING and SQL_GET_TEXT_CUT
} tSomething;

// Generic helpers; the caller owns the connection.
sqlite3 *sqlOpenDb(const char *pcPath);
void sqlCloseDb(sqlite3 *pDb);
int sqlGetInteger(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition);
char *sqlGetString(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition, char *pcBuffer,
                   size_t iSize);
// As sqlGetString, but a value longer than the buffer is cut to fit: for a
// text the user is shown to edit, not for one that is used as it stands.
char *sqlGetTextCut(sqlite3 *pDb, const char *pcTable, const char *pcField, const char *pcCondition, char *pcBuffer,
                    size_t iSize);
int sqlUpdateString(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField,
                    const char *pcText);
int sqlUpdateInteger(sqlite3 *pDb, const char *pcTable, const char *pcCondition, const char *pcField, int iValue);
int sqlDumpThis(sqlite3 *pDb, const char *pcSql);
// Every row of one query at once, so that they come from one read of the
// file: the column names first, then piRows rows of piColumns values (null
// for a null value). The result code; the table is freed with sqlFreeTable.
int sqlGetTable(sqlite3 *pDb, const char *pcSql, char ***pppcTable, int *piRows, int *piColumns);
void sqlFreeTable(char **ppcTable);

// Decimal text to integer: optional sign and the leading digits, else 0.
int sqlTextToInt(const char *pcText);

// Operations on the recordings catalogue; each opens and closes the file.
int sqlite_insert_recording(const char *pcPath, int iDuration, int iStartTime, int iMode, int iBitrate, int iStereo,
                            int iMarks, int iPreamp, int iGain, int iSource);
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
