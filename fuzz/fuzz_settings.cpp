// Values of the settings table (the web interface and other programs write
// it): one row takes the input, then the program reads and applies the
// settings. What it hands on (name servers, the TCP control's address and
// port) must be well formed.
#include <arpa/inet.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "ini_config.h"

// Every (section, key) pair of the settings table, read once on the first run in section and key
// order; each run's first input byte picks one of them by index modulo the count.
static std::vector<std::pair<std::string, std::string>> vKeys;

// Opens the database anew for each call and changes the value of the one row whose section and key
// match. The value is bound with its explicit length, so zero bytes inside the input stay in the
// stored text, and SQLITE_TRANSIENT makes sqlite take its own copy. The key strings can be bound
// as static because rKey outlives the statement.
static void set_value(const std::pair<std::string, std::string>& rKey, const std::string& sValue)
{
    sqlite3* pDb = nullptr;
    FUZZ_CHECK(sqlite3_open("/var/sqlite_db/zq_settings.db", &pDb) == SQLITE_OK);
    sqlite3_stmt* pStmt = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(pDb, "UPDATE zq_settings SET value=?1 WHERE section=?2 AND key=?3", -1, &pStmt,
                                  nullptr) == SQLITE_OK);
    sqlite3_bind_text(pStmt, 1, sValue.data(), (int)sValue.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(pStmt, 2, rKey.first.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(pStmt, 3, rKey.second.c_str(), -1, SQLITE_STATIC);
    FUZZ_CHECK(sqlite3_step(pStmt) == SQLITE_DONE);
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
}

static bool is_address(const std::string& s)
{
    struct in_addr rAddress;
    return inet_pton(AF_INET, s.c_str(), &rAddress) == 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    // Runs only on the first input. fuzz_board_once(true) has just created the database, and the
    // copy to /tmp keeps that untouched table so that each later run can start from it.
    if (vKeys.empty()) {
        sqlite3* pDb = nullptr;
        FUZZ_CHECK(sqlite3_open("/var/sqlite_db/zq_settings.db", &pDb) == SQLITE_OK);
        sqlite3_exec(
            pDb, "SELECT section, key FROM zq_settings ORDER BY section, key",
            [](void*, int, char** ppcValues, char**) {
                // A NULL section or key becomes an empty string instead of a null pointer in the
                // string constructor.
                vKeys.emplace_back(ppcValues[0] ? ppcValues[0] : "", ppcValues[1] ? ppcValues[1] : "");
                return 0;
            },
            nullptr, nullptr);
        sqlite3_close(pDb);
        FUZZ_CHECK(!vKeys.empty());
        FUZZ_CHECK(system("cp /var/sqlite_db/zq_settings.db /tmp/settings.db") == 0);
    }
    FuzzInput rIn{pucData, uiSize};
    // For example, with 40 rows an input starting with byte 45 changes the row at index 5.
    const auto& rKey = vKeys[rIn.byte() % vKeys.size()];
    // Restoring the snapshot first means only this input's one value differs from the created
    // table; values from earlier inputs do not carry over.
    FUZZ_CHECK(system("cp /tmp/settings.db /var/sqlite_db/zq_settings.db") == 0);
    set_value(rKey, std::string((const char*)rIn.pucData, rIn.uiSize));

    char acValue[64];
    // Filling with 'x' lets the memchr check catch a copy that fills all 64 bytes without a
    // terminating zero.
    memset(acValue, 'x', sizeof acValue);
    if (get_ini_string(rKey.first.c_str(), rKey.second.c_str(), acValue, sizeof acValue) != nullptr)
        FUZZ_CHECK(memchr(acValue, '\0', sizeof acValue) != nullptr);
    // The result is not checked; converting any stored text must only not crash.
    get_ini_int(rKey.first.c_str(), rKey.second.c_str());

    // Removing the last run's files means that, if they exist afterwards, init_config wrote them
    // during this run.
    unlink("/tmp/tcpctrl_ip");
    unlink("/tmp/tcpctrl_port");
    unsigned char ucPreset = init_config();
    FUZZ_CHECK(ucPreset == 1 || ucPreset == 2);
    std::ifstream rResolv("/etc/resolv.conf");
    for (std::string sLine; std::getline(rResolv, sLine);)
        FUZZ_CHECK(sLine.rfind("nameserver ", 0) == 0 && is_address(sLine.substr(11)));
    if (access("/tmp/tcpctrl_ip", F_OK) == 0) {
        FUZZ_CHECK(is_address(fuzz_read_file("/tmp/tcpctrl_ip")));
        std::string sPort = fuzz_read_file("/tmp/tcpctrl_port");
        // The port must be digits only and lie from 1 to 65535, so an empty file, "0" or "70000"
        // fails.
        FUZZ_CHECK(!sPort.empty() && sPort.find_first_not_of("0123456789") == std::string::npos);
        FUZZ_CHECK(atol(sPort.c_str()) >= 1 && atol(sPort.c_str()) <= 65535);
    }
    return 0;
}
