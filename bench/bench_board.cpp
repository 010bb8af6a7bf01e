// What the host board's emulation costs the recorder it hosts: a board of
// its own records in three modes, plays a WAV recording and rests on the
// home screen, and each mode's board share is measured.
//
// How it is measured: the device library sums the time each thread spends
// inside the emulated devices (opens, requests, reads and writes, with their
// pacing, microphone source and state files, less the waits that stand for
// the hardware's) in DIR/cpu/PID, on the monotonic clock: a device call is
// microseconds long, and a preemption inside one counts against the board.
// The process's own processor time is the sum of its threads' schedstat. The
// share is the one's growth over the other's across a span of the mode.
// Counted, not timed: a loaded PC slows both alike.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "e2e.h"
#include "ratio_reporter.h"

namespace {

constexpr double kSpan = 6;  // seconds of each mode measured
constexpr double kLimit = 0.25;

// A minute of a 16-bit stereo WAV at 44.1 kHz, a tone, for the microphone:
// the device reads it as it goes rather than holding it.
std::string mic_file()
{
    const unsigned uiRate = 44100, uiFrames = uiRate * 60;
    std::string s(44 + size_t(uiFrames) * 4, '\0');
    auto p32 = [&](size_t o, unsigned v) { for (int i = 0; i < 4; i++) s[o + size_t(i)] = char(v >> (8 * i)); };
    auto p16 = [&](size_t o, unsigned v) { s[o] = char(v); s[o + 1] = char(v >> 8); };
    memcpy(&s[0], "RIFF", 4);
    p32(4, unsigned(s.size() - 8));
    memcpy(&s[8], "WAVEfmt ", 8);
    p32(16, 16);
    p16(20, 1);
    p16(22, 2);
    p32(24, uiRate);
    p32(28, uiRate * 4);
    p16(32, 4);
    p16(34, 16);
    memcpy(&s[36], "data", 4);
    p32(40, uiFrames * 4);
    for (unsigned k = 0; k < uiFrames; k++) {
        short v = short(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * k / uiRate)));
        p16(44 + size_t(k) * 4, unsigned(v) & 0xFFFF);
        p16(46 + size_t(k) * 4, unsigned(v) & 0xFFFF);
    }
    char acPath[] = "/tmp/bench_board_micXXXXXX";
    int fd = mkstemp(acPath);
    if (fd < 0) return "";
    bool bOk = write(fd, s.data(), s.size()) == ssize_t(s.size());
    close(fd);
    return bOk ? acPath : "";
}

long long file_size(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary | std::ios::ate);
    return in ? (long long)in.tellg() : -1;
}

// The board's share of the recorder's processor time over kSpan seconds;
// -1 when either count is missing.
double board_share(Board& board)
{
    pid_t pid = board.recorder_pid();
    std::string sPid = board_pid_of(pid);
    double dBoard0 = board_cpu_seconds(board, sPid), dAll0 = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSpan));
    double dBoard1 = board_cpu_seconds(board, sPid), dAll1 = cpu_seconds(pid);
    if (dBoard0 < 0 || dBoard1 < 0 || dAll1 <= dAll0) return -1;
    return (dBoard1 - dBoard0) / (dAll1 - dAll0);
}

struct RecordMode {
    const char* pcName;
    int iMode;
    double dBytesPerSecond;  // of the recording file
};

// The WAV one last: the play key on its stop page plays it.
const RecordMode kModes[] = {{"mp3_64k_mono", 4, 8000}, {"mp3_320k", 5, 40000}, {"wav_record", 10, 176400}};

// The newest recording's file in the board's /recordings (named by the time).
std::string newest_recording(Board& board)
{
    std::vector<std::string> v = recordings(board);
    std::string sNewest;
    for (const std::string& s : v)
        if (s > sNewest) sNewest = s;
    return sNewest;
}

void BM_BoardShareOfTheRecordersTime(benchmark::State& state)
{
    std::string sMic = mic_file();
    if (!bench::check_work(state, !sMic.empty(), "the microphone's file written")) return;
    Board board({"--mic", sMic});
    board.start();
    bool bHome = wait_shown(board, "CONFERENCE MODE");
    unlink(sMic.c_str());  // the board has its own copy by now
    if (!bench::check_work(state, bHome, "the home screen shown")) return;
    std::string sDir = board_dir(board, "/recordings/");
    std::vector<std::pair<std::string, double>> vShares;
    for (auto _ : state) {
        // Start-up's own work is done by now.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double dIdle = board_share(board);
        if (!bench::check_work(state, dIdle >= 0, "the idle counts read")) return;
        vShares.emplace_back("idle", dIdle);

        std::string sWav;
        for (const RecordMode& m : kModes) {
            if (!bench::check_work(state,
                                   change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)),
                                   std::string(m.pcName) + ": the mode set"))
                return;
            board.keys("R");
            if (!bench::check_work(state, wait_shown(board, "RECORDING. . ."), std::string(m.pcName) + ": started"))
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double dShare = board_share(board);
            // a second more, so that the playback outlasts its span
            std::this_thread::sleep_for(std::chrono::seconds(1));
            board.keys("S");
            if (!bench::check_work(state, wait_shown(board, "BITRATE"), std::string(m.pcName) + ": stopped")) return;
            // The recording holds at least the span measured.
            std::string sName = newest_recording(board);
            long long llBytes = sName.empty() ? -1 : file_size(sDir + sName);
            if (!bench::check_work(state, dShare >= 0 && llBytes >= (long long)(kSpan * m.dBytesPerSecond * 0.9),
                                   std::string(m.pcName) + ": " + std::to_string(llBytes) + " bytes recorded"))
                return;
            if (m.iMode == 10) sWav = sName;
            vShares.emplace_back(m.pcName, dShare);
        }

        // The WAV recording played back by the play key on its stop page;
        // what the device played lands in its file.
        if (!bench::check_work(state, !sWav.empty(), "the WAV recording made")) return;
        board.keys("P");
        if (!bench::check_work(state, wait_shown(board, "PLAYING"), "wav_play: started")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long long llPlayed0 = file_size(board.path("dsp_playback.wav"));
        double dPlay = board_share(board);
        long long llPlayed1 = file_size(board.path("dsp_playback.wav"));
        if (!bench::check_work(state, dPlay >= 0 && llPlayed1 - llPlayed0 >= (long long)(kSpan * 176400 * 0.9),
                               "wav_play: " + std::to_string(llPlayed1 - llPlayed0) + " bytes played"))
            return;
        vShares.emplace_back("wav_play", dPlay);
    }
    board.stop();
    for (auto& s : vShares) bench::report_ratio(state, "board_share_" + s.first, s.second, kLimit);
}
BENCHMARK(BM_BoardShareOfTheRecordersTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCH_CHECKED_MAIN();
