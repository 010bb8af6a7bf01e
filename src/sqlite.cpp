#include "sqlite.h"

#include <sqlite3.h>

sqlite3* sqlOpenDb(const char*) { return nullptr; }
void sqlCloseDb(sqlite3*) {}
int sqlDumpThis(sqlite3*, const char*) { return 0; }
std::string sqlite_get_latest_rec() { return ""; }
