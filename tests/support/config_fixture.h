// Settings rows, the journal of one step and the board's processes, for the
// tests that apply the settings.
#ifndef TESTS_CONFIG_FIXTURE_H
#define TESTS_CONFIG_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.h"
#include "numpad.h"
#include "wait.h"

inline void set_setting(const std::string& section, const std::string& key, const std::string& value)
{
    std::string quoted;
    for (char c : value)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    raw_sql(kSettingsDb,
            "UPDATE zq_settings SET value='" + quoted + "' WHERE section='" + section + "' AND key='" + key + "'");
    ASSERT_EQ(
        raw_one(kSettingsDb, "SELECT value FROM zq_settings WHERE section='" + section + "' AND key='" + key + "'"),
        value);
}

inline std::string stored_setting(const std::string& section, const std::string& key)
{
    return raw_one(kSettingsDb, "SELECT value FROM zq_settings WHERE section='" + section + "' AND key='" + key + "'");
}

// The commands that fn gave the shell or started, the jobs it queued run to
// their end. A child that fn forked journals its own when it runs them: at
// least iAwaited lines are waited for.
template <class F>
std::vector<std::string> journal_of(F fn, size_t iAwaited = 0)
{
    size_t from = board_lines("journal").size();
    fn();
    EXPECT_TRUE(run_jobs());
    EXPECT_TRUE(wait_until([&] { return board_lines("journal").size() >= from + iAwaited; }))
        << "awaited " << iAwaited << " commands in the journal";
    auto lines = board_lines("journal");
    return std::vector<std::string>(lines.begin() + (long)from, lines.end());
}

inline std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Live processes of the board by kernel name, without running a command; an
// ended one that init has not yet reaped does not count.
inline int process_count(const std::string& comm)
{
    int n = 0;
    DIR* d = opendir("/proc");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        if (atoi(e->d_name) <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        n += stat.substr(open + 1, close - open - 1) == comm && stat[close + 2] != 'Z';
    }
    closedir(d);
    return n;
}

// A process of the board whose kernel name is that program's (a copy of
// sleep), until killed; waited for until the process table shows it.
inline pid_t start_named(const std::string& program)
{
    std::string copy = "/tmp/" + program;
    if (system(("cp /bin/sleep '" + copy + "'").c_str()) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        execl(copy.c_str(), program.c_str(), "300", (char*)nullptr);
        _exit(127);
    }
    std::string comm = program.substr(0, 15);
    EXPECT_TRUE(wait_until([&] { return process_count(comm) > 0; })) << program;
    return pid;
}

// Fresh databases and the keypad daemon's command pipe, read by the test in
// the daemon's place; the syslog mask is the test's own again afterwards.
class KeypadPipeTest : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        // The pipe is read here in the daemon's place: the program's own
        // daemon, when one was started, goes with the pipe it made.
        if (keyboard.iKeyPadPid > 0) {
            kill(keyboard.iKeyPadPid, SIGKILL);
            waitpid(keyboard.iKeyPadPid, nullptr, 0);
            keyboard.iKeyPadPid = 0;
        }
        unlink(kCommPipe);
        ASSERT_EQ(mkfifo(kCommPipe, 0666), 0);
        iCommFd = open(kCommPipe, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(iCommFd, 0);
    }
    void TearDown() override
    {
        setlogmask(LOG_UPTO(LOG_DEBUG));
        if (iCommFd >= 0)
            close(iCommFd);
    }

    std::string told_daemon()
    {
        char acBuf[64];
        ssize_t n = read(iCommFd, acBuf, sizeof acBuf);
        return n > 0 ? std::string(acBuf, (size_t)n) : "";
    }

    static constexpr const char* kCommPipe = "/tmp/keypad_d_comm_pipe";
    int iCommFd = -1;
};

#endif
