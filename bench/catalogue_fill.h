// A catalogue of many rows for the benches, made on the board.
#ifndef BENCH_CATALOGUE_FILL_H
#define BENCH_CATALOGUE_FILL_H

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "sqlite.h"

// Replaces the catalogue's rows by iRows recordings in shuffled time order,
// one in ten of them in the recycle bin; returns the path of the newest
// recording outside the bin.
inline std::string fill_catalogue(int iRows)
{
    static bool bMade = false;
    if (!bMade && std::system("/root/main_program/db_create") != 0) {
        std::fprintf(stderr, "db_create failed\n");
        std::exit(1);
    }
    bMade = true;

    sqlite3 *pDb = nullptr;
    sqlite3_open(SQL_RECORDINGS_DB, &pDb);
    sqlite3_exec(pDb, "BEGIN; DELETE FROM zq80_recordings;", nullptr, nullptr, nullptr);
    sqlite3_stmt *pIns = nullptr;
    sqlite3_prepare_v2(pDb,
                       "INSERT INTO zq80_recordings (rec_filename, rec_bitrate, rec_type, rec_duration, "
                       "rec_timestamp, rec_stereo, rec_marks, preamp_setting, rec_gain, rec_src, rec_removed) "
                       "VALUES (?, 128000, 1, 60, ?, 1, 0, 0, 75, 1, ?)",
                       -1, &pIns, nullptr);
    std::mt19937 rGen(42);
    std::string sNewest;
    int iNewest = 0;
    for (int i = 0; i < iRows; i++) {
        int iStart = 1600000000 + (int)(rGen() % 100000000);
        char acPath[40];
        std::snprintf(acPath, sizeof acPath, "/recordings/%012d.mp3", i);
        sqlite3_bind_text(pIns, 1, acPath, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(pIns, 2, iStart);
        sqlite3_bind_int(pIns, 3, i % 10 == 0 ? 1 : 0);
        if (i % 10 != 0 && iStart > iNewest) {
            iNewest = iStart;
            sNewest = acPath;
        }
        sqlite3_step(pIns);
        sqlite3_reset(pIns);
    }
    sqlite3_finalize(pIns);
    sqlite3_exec(pDb, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(pDb);
    return sNewest;
}

#endif
