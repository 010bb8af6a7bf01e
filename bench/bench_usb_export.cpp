#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filelists.h"
#include "linkedlist.h"
#include "ratio_reporter.h"
#include "write_usb.h"

// A USB export of twenty small recordings must take little more than cp
// and sync of the same files take on the same board, started from the same
// process: the export's own waits are none of the time. Run on a board:
//   sim/sandbox -- build/bench/bench_usb_export

namespace {

const int kFiles = 20;
const size_t kBytes = 960 * 1024;

double wall_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string file_bytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Recording {
    std::string sPath;
    std::string sOnStick;
    std::string sBytes;
};

std::vector<Recording>& recordings()
{
    static std::vector<Recording> v;
    if (v.empty()) {
        std::mt19937 rGen(5);
        for (int i = 0; i < kFiles; i++) {
            char acName[32];
            snprintf(acName, sizeof acName, "1712260300%02d.mp3", i);
            Recording r;
            r.sPath = std::string(RECORDINGS_DIR) + acName;
            r.sOnStick = translate_for_fat(fl_shown_name(r.sPath.c_str()));
            r.sBytes.resize(kBytes);
            for (char& c : r.sBytes)
                c = char(rGen());
            std::ofstream(r.sPath, std::ios::binary) << r.sBytes;
            v.push_back(r);
        }
    }
    return v;
}

// Every recording on the stick, byte for byte; the stick emptied after.
bool all_arrived()
{
    if (mount_usb_stick(0) != 1)
        return false;
    bool bAll = true;
    for (const Recording& r : recordings()) {
        std::string sOnStick = std::string(USB_MOUNT_POINT "/") + r.sOnStick;
        bAll = bAll && file_bytes(sOnStick) == r.sBytes;
        std::remove(sOnStick.c_str());
    }
    umount(USB_MOUNT_POINT);
    return bAll;
}

// Runs a program from this process, as the export starts cp; 0 when it
// ran and succeeded.
int run(const char* const apcArgv[])
{
    pid_t iPid = fork();
    if (iPid == 0) {
        execv(apcArgv[0], const_cast<char* const*>(apcArgv));
        _exit(127);
    }
    int iStatus = 0;
    return iPid > 0 && waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 0 : -1;
}

// The same files by cp, one after another, then sync, on the stick mounted
// as the export mounts it.
double copy_and_sync(bool* pbAllRight)
{
    double t0 = wall_seconds();
    bool bRight = mount_usb_stick(0) == 1;
    for (const Recording& r : recordings()) {
        std::string sTo = std::string(USB_MOUNT_POINT "/") + r.sOnStick;
        const char* apcCopy[] = {"/bin/cp", r.sPath.c_str(), sTo.c_str(), nullptr};
        bRight = run(apcCopy) == 0 && bRight;
    }
    const char* apcSync[] = {"/bin/sync", nullptr};
    bRight = run(apcSync) == 0 && bRight;
    umount(USB_MOUNT_POINT);
    double d = wall_seconds() - t0;
    *pbAllRight = all_arrived() && bRight && *pbAllRight;
    return d;
}

double usb_export(bool* pbAllRight)
{
    linkedlist rList;
    for (const Recording& r : recordings())
        rList.add("-", nullptr, nullptr, nullptr, r.sPath.c_str(), nullptr);
    double t0 = wall_seconds();
    bool bRight = usb_write_list(&rList) == 0;
    double d = wall_seconds() - t0;
    *pbAllRight = all_arrived() && bRight && *pbAllRight;
    return d;
}

void BM_UsbExportVsCopyAndSync(benchmark::State& state)
{
    std::ofstream("/.hostboard/board/config", std::ios::app) << "usb=1\nusb_kib=65536\n";
    recordings();
    bench::Rounds r;
    if (!bench::checked_rounds(state, copy_and_sync, "cp and sync of the files", usb_export, "the export of the files",
                               &r))
        return;
    bench::report_rounds(state, "ratio", r, 1.5, "cp_sync_ms", "export_ms");
}
BENCHMARK(BM_UsbExportVsCopyAndSync)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCH_CHECKED_MAIN();
