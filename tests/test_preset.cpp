// Presets and modes: the transport slots, the stored mode, the serial-control
// poll and the key bytes it injects.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <sqlite3.h>

#include "config_fixture.h"
#include "ini_config.h"
#include "menu.h"
#include "menu_declarations.h"
#include "record.h"
#include "keymap.h"
#include "machine_struct.h"
#include "numpad.h"
#include "playmode.h"
#include "preset.h"
#include "scheduler.h"

extern int iScrollPosLast;

namespace {

using Bytes = std::vector<int>;

int other_handler(void*)
{
    return 0;
}

// The serial-control tasks in the ring, with the state of the last one.
int serial_tasks(state_n* peState = nullptr)
{
    int n = 0;
    slot_t* s = def_task.start_slot;
    for (int i = 0; s && i < def_task.num_threads; i++, s = s->next) {
        if (s->handler != serial_check)
            continue;
        n++;
        if (peState)
            *peState = s->state;
    }
    return n;
}

// What is waiting in the key pipe.
Bytes injected()
{
    Bytes v;
    unsigned char c;
    while (read(keyboard.piFDPair[ZQ_INDEX], &c, 1) == 1)
        v.push_back(c);
    return v;
}

// Each case starts where the program starts: no pass has read the
// settings, the mode is the one it is loaded with, no serial poll is made.
class Presets : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        config_forget();
        apparatus_mode = 1;
        playmode = PLAYMODE_IDLE;
        for (int iTid; (iTid = def_task.tidof(serial_check)) != -1;)
            ASSERT_EQ(def_task.stop(iTid), 0);
        tid_serialcontrol = -1;
        set_setting("logging", "level", "6");
        injected();
    }
};

TEST_F(Presets, ActivationRestoresTheDefaultSlotsAndStoresThePreset)
{
    memset(&transport_key, 0, sizeof transport_key);
    transport_key.rev_handler = other_handler;
    transport_key.ffd_handler = other_handler;
    playmode = PLAYMODE_PLAYING;
    config.compression_rate = 10;
    set_setting("preset2", "master_compression_mode", "11");

    EXPECT_EQ(init_preset(2), 0);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(stored_setting("general", "preset"), "2");
    EXPECT_EQ(apparatus_mode, 2);
    EXPECT_EQ(transport_key.plus_handler, mixer_inc_playback);
    EXPECT_EQ(transport_key.min_handler, mixer_dec_playback);
    EXPECT_EQ(transport_key.rec_handler, start_recording);
    EXPECT_EQ(transport_key.rev_handler, nullptr);
    EXPECT_EQ(transport_key.stp_handler, stop_playback);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    EXPECT_EQ(transport_key.fwd_handler, nullptr);
    EXPECT_EQ(transport_key.ffd_handler, nullptr);

    // A stored mode outside 1 to 10 records with the factory mode.
    EXPECT_EQ(config.compression_rate, 7);
    // A mode above 10 in force keeps whatever the slots hold.
    config.compression_rate = 11;
    transport_key.rev_handler = other_handler;
    init_preset(1);
    EXPECT_EQ(transport_key.rev_handler, other_handler);
    EXPECT_EQ(config.compression_rate, 7);
    init_preset(1);
    EXPECT_EQ(transport_key.rev_handler, nullptr);
}

TEST_F(Presets, UnreadableSettingsLeaveModeZero)
{
    unlink(kSettingsDb);
    init_preset(1);
    EXPECT_EQ(apparatus_mode, 0);
}

// Another program's write transaction on the settings file, from open to close.
class Hold {
public:
    Hold()
    {
        sqlite3_open(kSettingsDb, &pDb_);
        EXPECT_EQ(sqlite3_exec(pDb_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Hold() { sqlite3_close(pDb_); }

private:
    sqlite3* pDb_ = nullptr;
};

// Before any pass has read the settings nothing of them is in force: no
// recording, the menu locked, the mode never stored as 0; a read applies the
// stored mode.
TEST_F(Presets, SettingsNotYetReadRefuseRecordingAndLockTheMenu)
{
    set_setting("general", "preset", "2");
    {
        Hold rHold;
        init_preset(get_ini_int("general", "preset"));
        EXPECT_EQ(apparatus_mode, 0);
        EXPECT_FALSE(settings_in_force());
        EXPECT_STREQ(config.acPassword, "*");
        auto vLog = logged_by([] { EXPECT_EQ(start_recording(nullptr), 0); });
        EXPECT_EQ(count_prefix(vLog, "err ERR: settings cannot be read, no recording"), 1u);
        EXPECT_EQ(playmode, PLAYMODE_IDLE);
        init_preset(apparatus_mode);
    }
    EXPECT_EQ(stored_setting("general", "preset"), "2");
    init_preset(get_ini_int("general", "preset"));
    EXPECT_TRUE(settings_in_force());
    EXPECT_EQ(apparatus_mode, 2);
    EXPECT_STREQ(config.acPassword, "");
}

// A held file is waited for once per action: what would follow the access
// that found it held is not tried, and the mode in force stays stored.
TEST_F(Presets, HeldFileIsWaitedForOncePerAction)
{
    init_preset(2);
    ASSERT_EQ(config.compression_rate, 2);
    struct Case {
        const char* pcName;
        void (*pfAction)();
    } aCases[] = {
        {"mode key", [] { init_conference(); }},
        {"activation", [] { init_preset(1); }},
        {"stored mode", [] { init_preset(0); }},
        {"return home",
         [] {
             current_menu = &main_menu;
             default_menu_wrapper(nullptr);
         }},
    };
    for (const Case& c : aCases) {
        std::vector<std::string> vLog;
        {
            Hold rHold;
            vLog = logged_by(c.pfAction);
        }
        // One access to the file: one line of the database helpers.
        EXPECT_EQ(count_prefix(vLog, "err ERR: SQL "), 1u) << c.pcName;
        EXPECT_EQ(stored_setting("general", "preset"), "2") << c.pcName;
        EXPECT_EQ(apparatus_mode, 2) << c.pcName;
        EXPECT_EQ(config.compression_rate, 2) << c.pcName;
        EXPECT_EQ(transport_key.stp_handler, stop_playback) << c.pcName;
    }
}

TEST_F(Presets, SerialPollIsMadeOnceThenSuspendedAndWoken)
{
    init_preset(1);
    EXPECT_EQ(tid_serialcontrol, -1) << "no task while serial control is off";
    EXPECT_EQ(serial_tasks(), 0);

    set_setting("preset1", "serial", "1");
    init_preset(1);
    int iTid = tid_serialcontrol;
    ASSERT_NE(iTid, -1);
    state_n eState = SLEEP;
    EXPECT_EQ(serial_tasks(&eState), 1);
    EXPECT_EQ(eState, RUNNING);

    set_setting("preset1", "serial", "2");  // bit 0 clear
    init_preset(1);
    EXPECT_EQ(serial_tasks(&eState), 1);
    EXPECT_EQ(eState, SLEEP);
    board_set_config("mixer_status=1");
    EXPECT_EQ(serial_check(nullptr), 0);
    EXPECT_EQ(injected(), Bytes{}) << "off means no bytes, even when called";

    set_setting("preset1", "serial", "3");
    init_preset(1);
    EXPECT_EQ(tid_serialcontrol, iTid);
    EXPECT_EQ(serial_tasks(&eState), 1);
    EXPECT_EQ(eState, RUNNING);
}

struct LineCase {
    const char* pcName;
    int iLines;  // bit 0 record line, bit 1 play line
    int iPlaymode;
    Bytes vBytes;
};

class SerialLines : public Presets, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLines, InjectRecordStopAndPlay)
{
    const LineCase& c = GetParam();
    config.ucSerialControl = 1;
    board_set_config("mixer_status=" + std::to_string(c.iLines));
    playmode = c.iPlaymode;
    EXPECT_EQ(serial_check(nullptr), 0);
    EXPECT_EQ(injected(), c.vBytes);
    // The line keeps its byte coming while the activity has not followed.
    serial_check(nullptr);
    EXPECT_EQ(injected(), c.vBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialLines,
                         ::testing::Values(LineCase{"RecordWhileIdle", 1, PLAYMODE_IDLE, {0xD2}},
                                           LineCase{"RecordHeld", 1, PLAYMODE_RECORDING, {}},
                                           LineCase{"RecordDroppedWhileRecording", 0, PLAYMODE_RECORDING, {0xD3}},
                                           // After a stop no play: it would play the recording just made.
                                           LineCase{"BothDroppedWhilePausedStopsOnly", 0, PLAYMODE_REC_PAUSED, {0xD3}},
                                           LineCase{"RecordDroppedPlayHeldStopsOnly", 2, PLAYMODE_RECORDING, {0xD3}},
                                           LineCase{"PlayDroppedWhilePausedResumes", 1, PLAYMODE_REC_PAUSED, {0xD0}},
                                           LineCase{"PlayRaisedWhileRecordingPauses", 3, PLAYMODE_RECORDING, {0xD0}},
                                           LineCase{"PlayWhileIdle", 2, PLAYMODE_IDLE, {0xD0}},
                                           LineCase{"BothWhileIdleRecordFirst", 3, PLAYMODE_IDLE, {0xD2, 0xD0}},
                                           LineCase{"PlayHeldWhilePlaying", 2, PLAYMODE_PLAYING, {}},
                                           LineCase{"PlayDroppedWhilePlaying", 0, PLAYMODE_PLAYING, {0xD3}},
                                           LineCase{"PlayWhilePlaybackPaused", 2, PLAYMODE_PLAY_PAUSED, {0xD0}},
                                           LineCase{"NothingWhileIdle", 0, PLAYMODE_IDLE, {}}),
                         [](const auto& i) { return std::string(i.param.pcName); });

TEST_F(Presets, ModeKeysStoreTheModeTwiceAndApplyItsPreset)
{
    auto vLog = logged_by([] { EXPECT_EQ(init_dictationmode(), 0); });
    const std::string sStore =
        "info SQL Execute UPDATE zq_settings SET value = '2' where section='general' and key='preset';";
    EXPECT_EQ(count_prefix(vLog, sStore), 2u);
    EXPECT_EQ(apparatus_mode, 2);
    EXPECT_EQ(config.button, 2);
    EXPECT_EQ(config.compression_rate, 2);
    EXPECT_EQ(transport_key.stp_handler, stop_playback);

    set_setting("preset1", "button", "7");
    init_conference();
    EXPECT_EQ(stored_setting("general", "preset"), "1");
    EXPECT_EQ(apparatus_mode, 1);
    EXPECT_EQ(config.button, 7) << "the stored title replaces the one set for the redraw";
}

TEST_F(Presets, AudioSetupEntriesChooseThePresetToEdit)
{
    iScrollPosLast = 4;
    EXPECT_EQ(dictation_audio_setup_menu_wrapper(nullptr), 0);
    EXPECT_EQ(select_audio_preset, 2);
    EXPECT_EQ(iScrollPosLast, 0);
    iScrollPosLast = 3;
    EXPECT_EQ(conference_audio_setup_menu_wrapper(nullptr), 0);
    EXPECT_EQ(select_audio_preset, 1);
    EXPECT_EQ(iScrollPosLast, 0);
    EXPECT_EQ(apparatus_mode, 1) << "editing a preset does not activate it";
}

}  // namespace
