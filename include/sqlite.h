#ifndef ZQ80_SQLITE_H
#define ZQ80_SQLITE_H

#include <string>

struct sqlite3;

sqlite3* sqlOpenDb(const char* pcPath);
void sqlCloseDb(sqlite3* pDb);
int sqlDumpThis(sqlite3* pDb, const char* pcSql);
std::string sqlite_get_latest_rec();

#endif
