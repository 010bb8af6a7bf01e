// What the host board's emulation costs the recorder it hosts, and what
// playback costs beside recording: a board of its own rests on the home
// screen, records in four modes and plays each recording back, in rounds
// that take every side in turn, so that a busy spell of the PC falls on one
// round and not on one side.
//
// How the board's share is measured: the device library sums the time each
// thread spends inside the emulated devices (opens, requests, reads and
// writes, with their pacing, microphone source and state files, less the
// waits that stand for the hardware's) in DIR/cpu/PID, on the monotonic
// clock: a device call is microseconds long, and a preemption inside one
// counts against the board. The process's own processor time is the sum of
// its threads' schedstat. The share is the one's growth over the other's
// across a span of the mode: a ratio within one span, of which the median
// of the rounds counts. The device writes what it played to its file a
// piece at a time, about one a second: a playback's span runs from one
// piece to the first after kSpan, so that it holds whole periods of them.
//
// Beside it, each playback's wake-ups a second (the times the recorder went
// to sleep of its own accord) and its processor time against recording the
// same mode: the best round of each side.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "e2e.h"
#include "ratio_reporter.h"

namespace {

constexpr double kSpan = 3;  // seconds of each side measured in a round
constexpr int kRounds = 3;
constexpr double kShareLimit = 0.25;
constexpr double kWakeUpLimit = 50;    // a second, while playing
constexpr double kPlayCpuLimit = 1.0;  // playback's processor time over recording's

// A minute of a 16-bit stereo WAV at 44.1 kHz, a tone, for the microphone:
// the device reads it as it goes rather than holding it.
std::string mic_file()
{
    const unsigned uiRate = 44100, uiFrames = uiRate * 60;
    std::string s(44 + size_t(uiFrames) * 4, '\0');
    auto p32 = [&](size_t o, unsigned v) {
        for (int i = 0; i < 4; i++)
            s[o + size_t(i)] = char(v >> (8 * i));
    };
    auto p16 = [&](size_t o, unsigned v) {
        s[o] = char(v);
        s[o + 1] = char(v >> 8);
    };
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
    if (fd < 0)
        return "";
    bool bOk = write(fd, s.data(), s.size()) == ssize_t(s.size());
    close(fd);
    return bOk ? acPath : "";
}

long long file_size(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary | std::ios::ate);
    return in ? (long long)in.tellg() : -1;
}

// One span of a side: the board's share of the recorder's processor time,
// that time a second, and the recorder's wake-ups a second.
struct Span {
    double dShare = -1, dCpuPerS = 0, dWakeUpsPerS = 0, dWall = 0;
};

// A span of kSpan seconds.
bool sleep_span()
{
    std::this_thread::sleep_for(std::chrono::duration<double>(kSpan));
    return true;
}

// The recorder from now until end() returns; false when a count is missing
// or end() fails.
template <class End>
bool measure(Board& board, Span* prSpan, End end)
{
    pid_t pid = board.recorder_pid();
    std::string sPid = board_pid_of(pid);
    double dBoard0 = board_cpu_seconds(board, sPid), dAll0 = cpu_seconds(pid);
    long lSwitches0 = voluntary_switches(pid);
    auto t0 = std::chrono::steady_clock::now();
    if (!end())
        return false;
    double dBoard1 = board_cpu_seconds(board, sPid), dAll1 = cpu_seconds(pid);
    long lSwitches1 = voluntary_switches(pid);
    double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (dBoard0 < 0 || dBoard1 < 0 || dAll1 <= dAll0 || lSwitches0 < 0 || lSwitches1 < lSwitches0)
        return false;
    prSpan->dShare = (dBoard1 - dBoard0) / (dAll1 - dAll0);
    prSpan->dCpuPerS = (dAll1 - dAll0) / dWall;
    prSpan->dWakeUpsPerS = double(lSwitches1 - lSwitches0) / dWall;
    prSpan->dWall = dWall;
    return true;
}

// The spans of one side over the rounds.
struct Side {
    std::vector<double> vShares, vCpuPerS, vWakeUpsPerS;
    void add(const Span& r)
    {
        vShares.push_back(r.dShare);
        vCpuPerS.push_back(r.dCpuPerS);
        vWakeUpsPerS.push_back(r.dWakeUpsPerS);
    }
    double best_cpu() const { return *std::min_element(vCpuPerS.begin(), vCpuPerS.end()); }
    double best_wake_ups() const { return *std::min_element(vWakeUpsPerS.begin(), vWakeUpsPerS.end()); }
};

// A 32-bit count in the header of the board's playback file, -1 without
// one: the byte rate (what the device plays a second) at 28, the bytes the
// file holds at 40, which the device rewrites after each piece it adds.
long long played_header(Board& board, size_t uiAt)
{
    std::ifstream in(board.path("dsp_playback.wav"), std::ios::binary);
    unsigned char auc[44];
    if (!in.read(reinterpret_cast<char*>(auc), sizeof auc))
        return -1;
    const unsigned char* p = auc + uiAt;
    return (long long)p[0] | (long long)p[1] << 8 | (long long)p[2] << 16 | (long long)p[3] << 24;
}

// Waits for the device's next piece of its playback file, and for the call
// that wrote it to end; the bytes the file holds then, -1 when no piece
// came within 3 s.
long long next_piece(Board& board)
{
    long long llFrom = played_header(board, 40);
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        long long ll = played_header(board, 40);
        if (ll != llFrom) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return ll;
        }
    }
    return -1;
}

struct RecordMode {
    const char* pcName;
    int iMode;
    double dBytesPerSecond;  // of the recording file
};

const RecordMode kModes[] = {
    {"mp3_64k_mono", 4, 8000}, {"mp3_128k_stereo", 7, 16000}, {"mp3_320k", 5, 40000}, {"wav", 10, 176400}};

// The newest recording's file in the board's /recordings (named by the time).
std::string newest_recording(Board& board)
{
    std::vector<std::string> v = recordings(board);
    std::string sNewest;
    for (const std::string& s : v)
        if (s > sNewest)
            sNewest = s;
    return sNewest;
}

// One round of a mode: a recording of kSpan measured, then its playback by
// the play key on its stop page, stopped by the stop key once measured.
// Each side's work is checked: the recording holds its span, the device
// played the playback's span.
bool record_and_play(benchmark::State& state, Board& board, const RecordMode& m, Side* prRecord, Side* prPlay)
{
    std::string sName = m.pcName;
    if (!bench::check_work(state, change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)),
                           sName + ": the mode set"))
        return false;
    board.keys("R");
    if (!bench::check_work(state, wait_shown(board, "RECORDING. . ."), sName + ": recording started"))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Span rRecord;
    bool bMeasured = measure(board, &rRecord, sleep_span);
    // three seconds more, so that the playback outlasts its span, which
    // may reach a piece of the file beyond kSpan at each end
    std::this_thread::sleep_for(std::chrono::seconds(3));
    board.keys("S");
    if (!bench::check_work(state, wait_shown(board, "BITRATE"), sName + ": recording stopped"))
        return false;
    std::string sFile = newest_recording(board);
    long long llBytes = sFile.empty() ? -1 : file_size(board_dir(board, "/recordings/") + sFile);
    if (!bench::check_work(state, bMeasured && llBytes >= (long long)(kSpan * m.dBytesPerSecond * 0.9),
                           sName + ": " + std::to_string(llBytes) + " bytes recorded"))
        return false;
    prRecord->add(rRecord);

    board.keys("P");
    if (!bench::check_work(state, wait_shown(board, "PLAYING"), sName + ": playback started"))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long long llPlayed0 = next_piece(board), llPlayed1 = -1;
    Span rPlay;
    bMeasured = llPlayed0 >= 0 && measure(board, &rPlay, [&] {
                    sleep_span();
                    return (llPlayed1 = next_piece(board)) >= 0;
                });
    long long llRate = played_header(board, 28);
    board.keys("S");
    // From piece to piece the file grew by what was heard over the span.
    if (!bench::check_work(
            state, bMeasured && llRate > 0 && llPlayed1 - llPlayed0 >= (long long)(rPlay.dWall * double(llRate) * 0.9),
            sName + ": " + std::to_string(llPlayed1 - llPlayed0) + " bytes played"))
        return false;
    if (!bench::check_work(state, wait_shown(board, "CONFERENCE MODE"), sName + ": playback stopped"))
        return false;
    prPlay->add(rPlay);
    return true;
}

void BM_BoardShareOfTheRecordersTime(benchmark::State& state)
{
    std::string sMic = mic_file();
    if (!bench::check_work(state, !sMic.empty(), "the microphone's file written"))
        return;
    Board board({"--mic", sMic});
    board.start();
    bool bHome = wait_shown(board, "CONFERENCE MODE");
    unlink(sMic.c_str());  // the board has its own copy by now
    if (!bench::check_work(state, bHome, "the home screen shown"))
        return;
    Side rIdle;
    std::vector<Side> vRecord(std::size(kModes)), vPlay(std::size(kModes));
    for (auto _ : state) {
        // Start-up's own work is done by now.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int iRound = 0; iRound < kRounds; iRound++) {
            Span rSpan;
            if (!bench::check_work(state, measure(board, &rSpan, sleep_span), "the idle counts read"))
                return;
            rIdle.add(rSpan);
            for (size_t i = 0; i < std::size(kModes); i++)
                if (!record_and_play(state, board, kModes[i], &vRecord[i], &vPlay[i]))
                    return;
        }
    }
    board.stop();
    bench::report_ratio(state, "board_share_idle", bench::median(rIdle.vShares), kShareLimit);
    for (size_t i = 0; i < std::size(kModes); i++) {
        std::string sName = kModes[i].pcName;
        bench::report_ratio(state, "board_share_" + sName + "_record", bench::median(vRecord[i].vShares), kShareLimit);
        bench::report_ratio(state, "board_share_" + sName + "_play", bench::median(vPlay[i].vShares), kShareLimit);
        bench::report_ratio(state, sName + "_play_wake_ups_per_s", vPlay[i].best_wake_ups(), kWakeUpLimit);
        bench::report_ratio(state, sName + "_play_cpu_over_record", vPlay[i].best_cpu() / vRecord[i].best_cpu(),
                            kPlayCpuLimit);
        bench::report_ratio(state, sName + "_record_cpu_ms_per_s", 1000 * vRecord[i].best_cpu());
        bench::report_ratio(state, sName + "_play_cpu_ms_per_s", 1000 * vPlay[i].best_cpu());
    }
}
BENCHMARK(BM_BoardShareOfTheRecordersTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCH_CHECKED_MAIN();
