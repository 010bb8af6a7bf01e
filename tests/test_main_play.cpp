// Playback control with stand-in codecs: the PIN prompt and cache, the card
// problem pages, nested starts, the limiter, the queue and the default keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "board_fixture.h"
#include "panel_fixture.h"
#include "codec.h"
#include "db_fixture.h"
#include "keymap.h"
#include "linkedlist.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "fileinfo.h"
#include "home.h"
#include "numpad.h"
#include "playmode.h"
#include "scheduler.h"
#include "search.h"

// Defined by the player code; the cases read it to see which file was started last.
extern std::string latest_recording;

namespace {

// Each codec init pops the front value; when the queue is empty the init answers with a runnable
// task_a.
std::deque<long> g_results;        // what the stand-in codec answers, in turn
// An entry is the path, a space and the PIN passed, so a call without a PIN reads "path " with a
// trailing space.
std::vector<std::string> g_calls;  // "file pin" per call
// Cleared before use, so only the first mp3 init starts it.
std::string g_sNested;             // a file the compressed stand-in starts inside its call

// task_a and task_b are distinct functions so that def_task.tidof can tell which result the player
// actually runs as its task.
int task_a(void*)
{
    return 0;
}
int task_b(void*)
{
    return 0;
}

// Logs the call, then answers from g_results or with task_a's result.
long fake_init(void* pFile, void* pcPin)
{
    g_calls.push_back(std::string(static_cast<char*>(pFile)) + " " + static_cast<char*>(pcPin));
    if (g_results.empty())
        return codec_task_result(task_a);
    long l = g_results.front();
    g_results.pop_front();
    return l;
}

// A compressed file during whose decoding a key starts another file.
long fake_nesting_init(void* pFile, void* pcPin)
{
    long l = fake_init(pFile, pcPin);
    if (!g_sNested.empty()) {
        std::string s = g_sNested;
        g_sNested.clear();
        g_results.push_front(codec_task_result(task_b));
        do_play(s);
    }
    return l;
}
// Returns 0; the stop case also uses it as an arbitrary non-null key handler.
int fake_close(void*)
{
    return 0;
}

// The PIN's age is measured on this clock, so the cases stamp rPINCode with it instead of time().
time_t mono_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// O_CREAT without O_TRUNC creates an empty file or leaves an existing one as it is; do_play needs
// the file to exist.
void touch(const char* pcPath)
{
    close(open(pcPath, O_WRONLY | O_CREAT, 0644));
}

void register_fakes()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    zq80_codex.codec_register("mp3", "stand-in", fake_nesting_init, fake_close);
    zq80_codex.codec_register("wav", "stand-in", fake_init, fake_close);
}

// Resets the player's shared globals before each case, because every case drives the same
// process-wide state.
class MainPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_fakes();
        touch("/tmp/a.wav");
        touch("/tmp/b.wav");
        touch("/tmp/c.mp3");
        g_results.clear();
        g_calls.clear();
        playmode = PLAYMODE_IDLE;
        rPlayInfo = {PT_DIRECT, 0};
        memset(&rQuiMarInfo, 0, sizeof rQuiMarInfo);
        // 1 is the value the limiter leaves once it is installed (see LimiterIsInstalledOnce), so
        // other cases queue no tc command.
        usBandwidth = 1;
        // Drops keys left over from an earlier case so they do not reach this case's prompt.
        while (keyboard.key_is_pressed())
            keyboard.getche();
    }
    void TearDown() override
    {
        for (int t : {def_task.tidof(task_a), def_task.tidof(task_b)})
            if (t >= 0)
                def_task.stop(t);
    }
    static std::string page_line(int i)
    {
        tNode* p = current_menu ? current_menu->start : nullptr;
        for (; p && i > 0; i--)
            p = p->next;
        return p && p->name ? p->name : "";
    }
};

// The first call has no PIN and asks for one; the typed "1234" ending with '!' is sent on the
// second call. The queue is then empty, so task_a runs as the player. The PIN must never appear in
// the log.
TEST_F(MainPlay, PinIsAskedOnceAndKeptByTheTimeOfTyping)
{
    g_results = {CODEC_ERR_PIN_NEEDED};
    press("1234!");
    std::vector<std::string> log = logged_by([] { do_play("/tmp/a.wav"); });
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "/tmp/a.wav ");
    EXPECT_EQ(g_calls[1], "/tmp/a.wav 1234");
    EXPECT_TRUE(def_task.tidexist(player_tid));
    EXPECT_EQ(def_task.tidof(task_a), player_tid);
    EXPECT_EQ(latest_recording, "/tmp/a.wav");
    EXPECT_EQ(count_prefix(log, "info Do PIN CODE"), 1u);
    EXPECT_EQ(count_prefix(log, "info Initialize codec done"), 1u);
    for (const std::string& l : log)
        EXPECT_EQ(l.find("1234"), std::string::npos) << l;
    def_task.stop(player_tid);

    // The age counts on the monotonic clock: a step of the wall clock
    // neither ends nor lengthens it.
    struct Case {
        int iAgeS;
        long long llWallStepMs;
        const char* pcPinSeen;
    } aCases[] = {
        {100, 0, "1234"}, {200, -86400000LL, "1234"}, {200, 86400000LL, "1234"}, {301, -86400000LL, ""}, {301, 0, ""},
    };
    for (const Case& c : aCases) {
        strcpy(rQuiMarInfo.acPINCode, "1234");
        rQuiMarInfo.rPINCode = mono_s() - c.iAgeS;
        // Moving the wall clock by a day must not change the outcome, because the age is taken on
        // the monotonic clock.
        if (c.llWallStepMs)
            set_wall_ms(wall_ms() + c.llWallStepMs);
        g_calls.clear();
        do_play("/tmp/b.wav");
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], std::string("/tmp/b.wav ") + c.pcPinSeen) << c.iAgeS << " " << c.llWallStepMs;
        def_task.stop(player_tid);
    }
}

// Both queued answers ask for a PIN, so even a retried call ends idle. '%' cancels before any
// second call, while '!' makes one, with or without digits. In every case no task starts and the
// cached PIN ends empty.
TEST_F(MainPlay, PromptEndsIdleOnCancelOrWithoutDigits)
{
    struct Case {
        const char* pcKeys;
        size_t uiCalls;
    } aCases[] = {{"%", 1}, {"!", 2}, {"12!", 2}};
    for (const Case& c : aCases) {
        g_calls.clear();
        g_results = {CODEC_ERR_PIN_NEEDED, CODEC_ERR_PIN_NEEDED};
        press(c.pcKeys);
        // Taken before the play so the case can check that no task was added.
        int iTasks = def_task.num_threads;
        do_play("/tmp/a.wav");
        EXPECT_EQ(g_calls.size(), c.uiCalls) << c.pcKeys;
        EXPECT_EQ(def_task.num_threads, iTasks) << c.pcKeys;  // nothing run as a task
        EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.pcKeys;
        EXPECT_EQ(current_menu, &menudummy) << c.pcKeys;
        EXPECT_STREQ(rQuiMarInfo.acPINCode, "") << c.pcKeys;
        g_results.clear();
    }
}

TEST_F(MainPlay, CardAndDeviceFailuresForgetThePinAndShowTheirPage)
{
    // The split literals keep the C of Cryptocard out of the \x01 escape, because a hex escape
    // takes every hex digit that follows it.
    struct Case {
        long lResult;
        const char* pcLine1;  // null: the home screen
        const char* pcLine2;
        const char* pcLog;
    } aCases[] = {
        {CODEC_ERR_NO_CARD, "\x01No Cryptocard Found", "\x01needed for playback", "info Crypto needed not found"},
        {CODEC_ERR_WRONG_CARD,
         "\x01"
         "Cryptocard Found",
         "\x01Wrong card", "info Crypto needed wrong inserted"},
        {CODEC_ERR_PIN_FAILED,
         "\x01"
         "Cryptocard Found",
         "\x01PIN Failed", "info Crypto needed PIN Failed"},
        {CODEC_ERR_NO_DEVICE, nullptr, nullptr, "info Crypto Undefined error"},
        {0, nullptr, nullptr, nullptr},
    };
    // Each case starts with a fresh cached PIN, so clearing it can be seen; a zero answer and
    // CODEC_ERR_NO_DEVICE both end on the home screen.
    for (const Case& c : aCases) {
        strcpy(rQuiMarInfo.acPINCode, "1234");
        rQuiMarInfo.rPINCode = mono_s();
        g_results = {c.lResult};
        std::vector<std::string> log = logged_by([] { do_play("/tmp/a.wav"); });
        EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.lResult;
        if (c.lResult != 0) {
            EXPECT_STREQ(rQuiMarInfo.acPINCode, "") << c.lResult;
            EXPECT_EQ(count_prefix(log, c.pcLog), 1u) << c.lResult;
        }
        if (c.pcLine1) {
            EXPECT_EQ(page_line(1), c.pcLine1);
            EXPECT_EQ(page_line(2), c.pcLine2);
            ASSERT_NE(current_bottom->start, nullptr);
            EXPECT_EQ(current_bottom->start->handler, play_latest_recording);
        } else {
            EXPECT_EQ(current_menu, &menudummy) << c.lResult;
        }
    }
}

// A file no player can play: its message, then back where the play began,
// the browser on the entry played or the home screen; the PIN stays.
TEST_F(MainPlay, UnplayableFileGoesBackWhereThePlayBegan)
{
    // eOrigin decides where the play returns to: PT_DIRECT returns to the home screen, PT_DB to
    // the browser.
    struct Case {
        tPlayType eOrigin;
        linkedlist* prPage;
    } aCases[] = {{PT_DIRECT, &menudummy}, {PT_DB, &menu_browser}};
    for (const Case& c : aCases) {
        menu_browser.clear();
        menu_browser.add("a", action_filelist, nullptr, nullptr, "/tmp/a.wav", nullptr);
        menu_browser.add("b", action_filelist, nullptr, nullptr, "/tmp/b.wav", nullptr);
        // 1 is b's place among the two entries, and the browser has to come back on b.
        iScrollPosLast = 1;
        strcpy(rQuiMarInfo.acPINCode, "1234");
        rQuiMarInfo.rPINCode = mono_s();
        rPlayInfo = {c.eOrigin, 0};
        g_results = {CODEC_ERR_BAD_FILE};
        // Set beforehand so the case can see the failure clear it.
        transport_key.stp_handler = stop_playback;
        std::vector<std::string> log = logged_by([] { do_play("/tmp/b.wav"); });
        EXPECT_EQ(count_prefix(log, "err ERR: /tmp/b.wav cannot be played"), 1u) << c.eOrigin;
        EXPECT_EQ(playmode, PLAYMODE_IDLE) << c.eOrigin;
        EXPECT_EQ(current_menu, c.prPage) << c.eOrigin;
        EXPECT_STREQ(rQuiMarInfo.acPINCode, "1234") << c.eOrigin;
        EXPECT_EQ(transport_key.stp_handler, nullptr) << c.eOrigin;
        EXPECT_EQ(transport_key.pse_handler, c.eOrigin == PT_DB ? play_db_recording : play_latest_recording);
        if (c.eOrigin == PT_DB) {
            EXPECT_EQ(current_bottom, &bottom_menu_undef);
            ASSERT_NE(menu_browser.current, nullptr);
            EXPECT_STREQ(menu_browser.current->path, "/tmp/b.wav");
        }
    }
}

// The home screen asks the player for its position; an end that this
// brings shows its own page, which the home screen then leaves alone.
TEST_F(MainPlay, EndSeenByTheHomeScreenKeepsThePageItShowed)
{
    menu_browser.clear();
    menu_browser.add("a", action_filelist, nullptr, nullptr, "/tmp/a.wav", nullptr);
    menu_show(menudummy, bottom_menu_default);
    playmode = PLAYMODE_PLAYING;
    // Runs once: it clears itself, ends the play and loads the browser, just as an end noticed
    // during the position query would.
    codec_play_info.codec_pos = [](int*, int*) {
        playmode = PLAYMODE_IDLE;
        codec_play_info.codec_pos = nullptr;
        iScrollPosLast = 0;
        return search_load(nullptr);
    };
    // The home screen's update has to leave the browser page that the end brought up.
    update_dummy(nullptr);
    EXPECT_EQ(current_menu, &menu_browser);
    EXPECT_EQ(current_bottom, &bottom_menu_undef);
}

TEST_F(MainPlay, NestedStartPlaysTheNewFileOnly)
{
    // b.wav starts inside c.mp3's init; the outer init's own answer, task_a, must not be run
    // afterwards.
    g_sNested = "/tmp/b.wav";
    do_play("/tmp/c.mp3");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1], "/tmp/b.wav ");
    EXPECT_EQ(def_task.tidof(task_b), player_tid);
    EXPECT_EQ(def_task.tidof(task_a), -1);  // the outer file is not run again
    EXPECT_EQ(latest_recording, "/tmp/b.wav");
}

TEST_F(MainPlay, LimiterIsInstalledOnce)
{
    // 0 makes the first play install the limiter; the second play, after a stop and a return to
    // idle, must not install it again.
    usBandwidth = 0;
    do_play("/tmp/a.wav");
    def_task.stop(player_tid);
    playmode = PLAYMODE_IDLE;
    do_play("/tmp/a.wav");
    EXPECT_EQ(usBandwidth, 1);
    // The tc command is queued as a job, so the journal line only appears once the jobs have run.
    ASSERT_TRUE(run_jobs());
    std::string sTc = "tc qdisc add dev eth0 root tbf rate 100kbps burst 5kb latency 10ms peakrate 1mbps minburst 1540";
    EXPECT_EQ(count_prefix(board_lines("journal"), sTc), 1u);
}

TEST_F(MainPlay, PlayKeyWithoutRecordingOnlyGoesHome)
{
    // With no recording, the play key only shows the home screen and never calls the codec.
    latest_recording.clear();
    menu_show(menu_browser, bottom_menu_default);
    play_latest_recording(nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(current_menu, &menudummy);
}

TEST_F(MainPlay, BrowserEntryShowsItsPageAndThePlayKeyPlaysIt)
{
    menu_browser.clear();
    menu_browser.add("a", action_filelist, nullptr, nullptr, "/tmp/a.wav", nullptr);
    menu_browser.add("b", action_filelist, nullptr, nullptr, "/tmp/b.wav", nullptr);
    menu_show(menu_browser, bottom_menu_default);
    // Moves the browser from a to b, so the entry that is shown and played is b.
    menu_browser.advance(nullptr);
    action_filelist(nullptr);
    EXPECT_EQ(current_menu, &menu_file_info);
    EXPECT_EQ(latest_recording, "/tmp/b.wav");
    EXPECT_TRUE(g_calls.empty());  // the page only; the play key plays

    menu_show(menu_browser, bottom_menu_default);
    menu_browser.advance(nullptr);
    play_db_recording(nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "/tmp/b.wav ");
    EXPECT_EQ(rPlayInfo.ePlayType, PT_DB);
}

TEST_F(MainPlay, StopLeavesTheDefaultSlots)
{
    transport_key.stp_handler = fake_close;
    transport_key.ffd_handler = fake_close;
    transport_key.pse_handler = fake_close;
    playmode = PLAYMODE_PLAYING;
    stop_playback(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(transport_key.stp_handler, nullptr);
    EXPECT_EQ(transport_key.ffd_handler, nullptr);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
}

// Volume keys work while playing and while recording at any other compression; they do nothing
// only while recording at WAV_COMPRESSION.
TEST_F(MainPlay, VolumeKeysRestOnlyDuringAWavRecording)
{
    struct Case {
        int iPlaymode;
        int iCompression;
        bool bChanges;
    } aCases[] = {
        {PLAYMODE_PLAYING, WAV_COMPRESSION, true},
        {PLAYMODE_RECORDING, 7, true},
        {PLAYMODE_RECORDING, WAV_COMPRESSION, false},
    };
    for (const Case& c : aCases) {
        playmode = c.iPlaymode;
        config.compression_rate = (unsigned char)c.iCompression;
        volume_set.master_output_volume_L = volume_set.master_output_volume_R = 20;
        mixer_inc_playback(nullptr);
        EXPECT_EQ(volume_set.master_output_volume_L > 20, c.bChanges) << c.iPlaymode << " " << c.iCompression;
        volume_set.master_output_volume_L = volume_set.master_output_volume_R = 20;
        mixer_dec_playback(nullptr);
        EXPECT_EQ(volume_set.master_output_volume_L < 20, c.bChanges) << c.iPlaymode << " " << c.iCompression;
    }
    playmode = PLAYMODE_IDLE;
}

class PlayQueue : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        register_fakes();
        g_calls.clear();
        g_results.clear();
        usBandwidth = 1;
        // Positions 1, 2 and 4 are filled and 3 is left out, so the queue has a gap after q2.
        for (int i : {1, 2, 4}) {
            std::string f = "/tmp/q" + std::to_string(i) + ".wav";
            touch(f.c_str());
            raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, listplay) VALUES ('" + f + "', " +
                                      std::to_string(i) + ");");
        }
    }
};

TEST_F(PlayQueue, PlaysUpToTheFirstMissingPosition)
{
    do_play_list(1);
    EXPECT_EQ(transport_key.ffd_handler, do_play_next);
    // what the audio pump does while idle in queue mode
    for (int i = 0; i < 5 && rPlayInfo.ePlayType == PT_LIST; i++) {
        def_task.stop(player_tid);
        playmode = PLAYMODE_IDLE;
        do_play_next(reinterpret_cast<void*>(intptr_t(-1)));
    }
    std::vector<std::string> want = {"/tmp/q1.wav ", "/tmp/q2.wav "};
    EXPECT_EQ(g_calls, want);
    // At the gap the play type goes back to PT_DIRECT, the fast-forward key is released and the
    // home screen is shown.
    EXPECT_EQ(rPlayInfo.ePlayType, PT_DIRECT);
    EXPECT_EQ(transport_key.ffd_handler, nullptr);
    EXPECT_EQ(current_menu, &menudummy);
}

// A path longer than any fixed buffer is played whole, and an entry without
// a file name is refused: the queue goes on past both to its end.
TEST_F(PlayQueue, GoesOnPastLongAndNamelessEntries)
{
    // The full path is 5 + 200 + 1 + 100 + 4 = 310 characters.
    const std::string sDir = "/tmp/" + std::string(200, 'd');
    const std::string sLong = sDir + "/" + std::string(100, 'f') + ".wav";
    mkdir(sDir.c_str(), 0755);
    touch(sLong.c_str());
    raw_sql(kCatalogueDb, "UPDATE zq80_recordings SET rec_filename='" + sLong + "' WHERE listplay=2;");
    // A NULL file name at position 3 fills the gap, so the queue goes on to q4 after refusing it.
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, listplay) VALUES (NULL, 3);");
    do_play_list(1);
    for (int i = 0; i < 8 && rPlayInfo.ePlayType == PT_LIST; i++) {
        def_task.stop(player_tid);
        playmode = PLAYMODE_IDLE;
        do_play_next(reinterpret_cast<void*>(intptr_t(-1)));
    }
    std::vector<std::string> want = {"/tmp/q1.wav ", sLong + " ", "/tmp/q4.wav "};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(rPlayInfo.ePlayType, PT_DIRECT);
}

}  // namespace
