// The recorder's process on a board of its own, seen from the PC: its
// processor time and its wake-ups.
#ifndef BENCH_BOARD_PROCESS_H
#define BENCH_BOARD_PROCESS_H

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

// Calls f with the /proc folder of each thread of the process; false when
// there is no such process.
template <class F>
bool for_each_thread(pid_t pid, F f)
{
    std::string sTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* prDir = opendir(sTasks.c_str());
    if (!prDir) return false;
    while (dirent* prEntry = readdir(prDir))
        if (prEntry->d_name[0] != '.') f(sTasks + "/" + prEntry->d_name);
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
        if (in >> dNs) d += dNs / 1e9;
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
            if (sLine.compare(0, 24, "voluntary_ctxt_switches:") == 0) l += std::stol(sLine.substr(24));
    });
    return bThere ? l : -1;
}

#endif
