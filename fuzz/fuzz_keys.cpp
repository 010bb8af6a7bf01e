// Key bytes (any byte the keypad daemon's pipe may bring, notifications of
// other programs among them) into the main loop's dispatcher and the modal
// loops its keys open: menus, questions, entry boxes, standby, the queues,
// the browsers, recording and playback, the CD, stick and mail exports with
// their runners and dot rows.
//
// The recorder starts once as the device does, with two recordings of its
// own, a CD drive with a data disc, a stick and a mail server. Each input's
// bytes wait in the pipe at once and the main loop runs until it has read
// them. A modal loop the keys leave open reads what a user would press to
// get out: while the loop has been in one pass for a while with the pipe
// empty, a watcher presses the next of Return, No and Stop. Then playback
// or recording is stopped and the pages are left by Return, so that every
// input starts from the home screen with the same recordings.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "fuzz.h"
#include "ini_config.h"
#include "keys.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "paths.h"
#include "playmode.h"

namespace {

constexpr size_t kMaxKeys = 64;
// A pass in which the pipe has stayed empty this long (the board's time)
// waits in a modal loop. Shorter than the longest message a page shows for
// seconds, which a key ends no worse than a user's would.
constexpr int kQuietMs = 4000;
constexpr int kWatchMs = 250;
constexpr int kLeaveRounds = 10;
const char* const kKept[] = {"010126100000.mp3", "020126100000.wav"};
// The players' seeds, after the keys their targets press.
const char* const kSeeds[] = {"corpus/mad_play/mono64.mp3", "corpus/wav_play/rec.wav"};
constexpr size_t kSeedKeys = 8;
const char* const kSettingsKept = "/tmp/fuzz_keys_settings.db";
std::string sSettingsKept;

std::atomic<bool> bInPass{false};
std::atomic<unsigned int> uiPassSerial{0};
int iPassCount = 0;

bool keys_waiting()
{
    struct pollfd rPoll = {keyboard.piFDPair[ZQ_INDEX], POLLIN, 0};
    return poll(&rPoll, 1, 0) == 1;
}

// Presses Return (soft key 4), No (soft key 3) and Stop ('S') in turn while
// one pass has lasted with the pipe empty; a byte waiting or a new pass
// starts the wait again. Its sleeps follow the board's clock.
void watch_modal_loops()
{
    static const unsigned char aucOut[] = {NUMPAD_SOFT4, NUMPAD_SOFT3, 'S'};
    unsigned int uiSeen = 0, uiNext = 0;
    int iQuietMs = 0;
    for (;;) {
        usleep(kWatchMs * 1000);
        unsigned int uiSerial = uiPassSerial.load();
        if (!bInPass.load() || uiSerial != uiSeen || keys_waiting()) {
            uiSeen = uiSerial;
            iQuietMs = 0;
            continue;
        }
        iQuietMs += kWatchMs;
        if (iQuietMs < kQuietMs)
            continue;
        iQuietMs = 0;
        unsigned char ucKey = aucOut[uiNext++ % sizeof aucOut];
        // Not press_key: its flag belongs to the loop's thread.
        FUZZ_CHECK(write(keyboard.piFDPair[KEYPAD_INDEX], &ucKey, 1) == 1);
    }
}

void pass()
{
    uiPassSerial++;
    bInPass = true;
    FUZZ_CHECK(main_loop_pass(&iPassCount) == 0);
    bInPass = false;
    // Idle, the recorder yields to everything else (priority 19); on a busy
    // PC its commands then start too late for their limits.
    setpriority(PRIO_PROCESS, 0, 0);
    FUZZ_CHECK(current_menu != nullptr && current_bottom != nullptr);
    FUZZ_CHECK(playmode >= PLAYMODE_PLAYING && playmode <= PLAYMODE_IDLE);
}

// Passes until the pipe is empty, and some more for what the last key started.
void run_out()
{
    while (keys_waiting())
        pass();
    for (int i = 0; i < 20; i++)
        pass();
}

void press(unsigned char ucKey)
{
    FUZZ_CHECK(keyboard.press_key(ucKey) == 0);
}

// From uiSkip bytes on.
void copy_file(const char* pcFrom, const char* pcTo, size_t uiSkip = 0)
{
    std::string sData = fuzz_read_file(pcFrom);
    FUZZ_CHECK(sData.size() > uiSkip);
    fuzz_write_file(pcTo, (const uint8_t*)sData.data() + uiSkip, sData.size() - uiSkip);
}

int add_row(void* pvRows, int iColumns, char** apcValues, char**)
{
    std::string& rsRows = *static_cast<std::string*>(pvRows);
    for (int i = 0; i < iColumns; i++)
        rsRows.append(apcValues[i] ? apcValues[i] : "(null)").push_back('\0');
    rsRows.push_back('\n');
    return 0;
}

// The settings rows, whatever the file's own counters.
std::string settings_rows()
{
    sqlite3* pDb = nullptr;
    std::string sRows;
    FUZZ_CHECK(sqlite3_open(SQL_SETTINGS_DB, &pDb) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(pDb, "SELECT section, key, value FROM zq_settings ORDER BY section, key, value;", add_row,
                            &sRows, nullptr) == SQLITE_OK);
    sqlite3_close(pDb);
    return sRows;
}

void start_once()
{
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    // Every recording stays, however short: the file information page and
    // the exports need one.
    for (int iPreset = 1; iPreset <= 2; iPreset++)
        FUZZ_CHECK(store_ini_int_preset((unsigned char)iPreset, "min_length", 0) == 0);
    // Two recordings another program left, adopted at the start, and the
    // same on the data disc.
    mkdir("/.hostboard/board/disc", 0755);
    for (size_t i = 0; i < 2; i++) {
        std::string sSeed = std::string(FUZZ_DIR "/") + kSeeds[i];
        copy_file(sSeed.c_str(), (std::string(RECORDINGS_DIR) + kKept[i]).c_str(), kSeedKeys);
        copy_file(sSeed.c_str(), (std::string("/.hostboard/board/disc/") + kKept[i]).c_str(), kSeedKeys);
    }
    // The program's fatal-signal exit would reboot the board instead of
    // letting the sanitizers report.
    struct sigaction rSegv, rBus;
    sigaction(SIGSEGV, nullptr, &rSegv);
    sigaction(SIGBUS, nullptr, &rBus);
    main_startup();
    sigaction(SIGSEGV, &rSegv, nullptr);
    sigaction(SIGBUS, &rBus, nullptr);
    std::thread(watch_modal_loops).detach();
    run_out();
    copy_file(SQL_SETTINGS_DB, kSettingsKept);
    sSettingsKept = settings_rows();
}

bool kept(const std::string& sName)
{
    return sName == kKept[0] || sName == kKept[1];
}

// What the keys recorded goes; the two recordings stay, out of the queues
// and the bin. Settings the keys changed are put back and reloaded, as
// another program of the device would.
void start_again()
{
    namespace fs = std::filesystem;
    std::error_code rErr;
    for (bool bBin : {true, false})
        for (const auto& rEntry : fs::directory_iterator(bBin ? RECYCLE_DIR : RECORDINGS_DIR, rErr)) {
            if (rEntry.is_directory(rErr))
                continue;
            if (!kept(rEntry.path().filename()))
                fs::remove(rEntry.path(), rErr);
            else if (bBin)
                fs::rename(rEntry.path(), RECORDINGS_DIR / rEntry.path().filename(), rErr);
        }
    sqlite3* pDb = nullptr;
    FUZZ_CHECK(sqlite3_open(SQL_RECORDINGS_DB, &pDb) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(pDb,
                            "DELETE FROM zq80_recordings WHERE rec_filename NOT IN ('" RECORDINGS_DIR
                            "010126100000.mp3', '" RECORDINGS_DIR "020126100000.wav');"
                            "UPDATE zq80_recordings SET rec_removed=0, listplay=NULL, listusb=NULL, listcd=NULL;",
                            nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(pDb);
    if (settings_rows() != sSettingsKept) {
        copy_file(kSettingsKept, SQL_SETTINGS_DB);
        press(NUMPAD_RELOAD_CONFIG);
        run_out();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    start_once();
    for (size_t i = 0; i < uiSize && i < kMaxKeys; i++)
        press(pucData[i]);
    run_out();

    // Out of whatever the keys left running or open, as a user would.
    for (int i = 0; i < kLeaveRounds && (playmode != PLAYMODE_IDLE || current_menu != &menudummy); i++) {
        press(playmode != PLAYMODE_IDLE ? NUMPAD_STOP : NUMPAD_SOFT4);
        run_out();
    }
    // A page without Return on soft key 4 (a question) is left as its timeout would.
    if (current_menu != &menudummy)
        default_menu_wrapper(nullptr);
    FUZZ_CHECK(playmode == PLAYMODE_IDLE);
    start_again();
    return 0;
}
