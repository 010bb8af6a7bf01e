// The recorder's process on a board of its own, seen from the PC: its
// processor time, its wake-ups and the part of its time the board's
// emulation took.
#ifndef BENCH_BOARD_PROCESS_H
#define BENCH_BOARD_PROCESS_H

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e.h"

// Calls f with the /proc folder of each thread of the process; false when
// there is no such process.
template <class F>
bool for_each_thread(pid_t pid, F f)
{
    std::string sTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* prDir = opendir(sTasks.c_str());
    if (!prDir)
        return false;
    while (dirent* prEntry = readdir(prDir))
        if (prEntry->d_name[0] != '.')
            f(sTasks + "/" + prEntry->d_name);
    closedir(prDir);
    return true;
}

// Processor time of the process, all its threads, in seconds.
inline double cpu_seconds(pid_t pid)
{
    double d = 0;
    for_each_thread(pid, [&](const std::string& sThread) {
        std::ifstream in(sThread + "/schedstat");
        double dNs = 0;
        if (in >> dNs)
            d += dNs / 1e9;
    });
    return d;
}

// Times the process's threads have gone to sleep of their own accord: each
// rest of the main loop is one; -1 without the process.
inline long voluntary_switches(pid_t pid)
{
    long l = 0;
    bool bThere = for_each_thread(pid, [&](const std::string& sThread) {
        std::ifstream in(sThread + "/status");
        std::string sLine;
        while (std::getline(in, sLine))
            if (sLine.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                l += std::stol(sLine.substr(24));
    });
    return bThere ? l : -1;
}

// The process's id inside the board's namespace.
inline std::string board_pid_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string sLine;
    while (std::getline(in, sLine)) {
        if (sLine.compare(0, 6, "NSpid:") != 0)
            continue;
        std::istringstream rFields(sLine.substr(6));
        std::string sLast, s;
        while (rFields >> s)
            sLast = s;
        return sLast;
    }
    return "";
}

// Seconds of processor time the board's devices have taken in the process
// so far (the device library's own count, DIR/cpu/PID); -1 without one.
inline double board_cpu_seconds(const Board& board, const std::string& sBoardPid)
{
    std::ifstream in(board.path("cpu/" + sBoardPid), std::ios::binary);
    int64_t llNs = 0;
    if (!in.read(reinterpret_cast<char*>(&llNs), sizeof llNs))
        return -1;
    return double(llNs) / 1e9;
}

#endif
