// The audio setup pages and their actions: slider text, channel letter,
// stored values kept in range, live effects only after a stored change.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "audio_mix.h"
#include "config_fixture.h"
#include "ini_config.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "preset.h"
#include "settings.h"

namespace {

TEST(Slider, FiftyCellsBetweenItsEndsWhateverTheProgress)
{
    struct Case {
        int iSize, iProgress, iFilled;
    } cases[] = {
        {100, 100, 50},
        {100, 99, 49},
        {100, 1, 0},
        {100, 0, 0},
        {65, 38, 29},
        {65, 65, 50},
        // outside the range: an empty or a full bar, never more cells
        {100, 101, 50},
        {100, 1000, 50},
        {100, -1, 0},
        {100, -300, 0},
        {0, 5, 0},
        {-10, 5, 0},
    };
    for (const Case& c : cases) {
        char acSlider[SLIDER_TEXT + 8];
        memset(acSlider, 'x', sizeof acSlider);
        menu_build_slider(c.iSize, c.iProgress, acSlider);
        std::string s(acSlider);
        std::string expected = std::string(8, ' ') + "\x1b" + std::string(c.iFilled, '\x1a') +
                               std::string(50 - c.iFilled, '\x1c') + ")" + std::string(16, ' ');
        EXPECT_EQ(s, expected) << c.iSize << " " << c.iProgress;
        EXPECT_EQ(s.size() + 1, size_t(SLIDER_TEXT));
    }
}

TEST(ChannelLetter, OneRuleForEveryEntryThatNamesAChannel)
{
    struct Case {
        const char* pcEntry;
        char cChannel;
    } cases[] = {
        {"\x16 Pre Amplifier Channel A", 'A'},
        {"\x15 48V Phantom Power Channel B", 'B'},
        {"Set Preamplifier Gain Channel B", 'B'},
        {"\x01"
         "Amplifier Gain Channel B",
         'B'},
        // a translation that ends in blanks still names its channel
        {"\x15 AGC Kanal B  ", 'B'},
        {"Verstaerkung Kanal A ", 'A'},
        // no letter: channel A, never a third key
        {"\x15 AGC Channel ", 'A'},
        {"\x15 AGC Channel C", 'A'},
        {"B", 'A'},
        {"B   ", 'A'},
        {"", 'A'},
        {nullptr, 'A'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_channel_letter(c.pcEntry), c.cChannel) << (c.pcEntry ? c.pcEntry : "null");
}

class AudioActions : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        apparatus_mode = 1;
        select_audio_preset = 1;
        iScrollPosLast = 0;
    }

    // The list an action is given on, its cursor on an entry with this text.
    void on_entry(const char* pcEntry, linkedlist& rList = menu_options_second)
    {
        rList.clear();
        rList.add(pcEntry, doetniks);
        current_menu = &rList;
    }

    static std::string stored(int iPreset, const std::string& key)
    {
        return raw_one(kSettingsDb, "SELECT value FROM zq_settings WHERE section='preset" + std::to_string(iPreset) +
                                        "' AND key='" + key + "'");
    }
};

// The gain page's soft keys and '+'/'-' at and beyond both ends of the range;
// the other channel's gain is left alone.
TEST_F(AudioActions, GainStepsStayInRange)
{
    struct Case {
        const char* pcStored;
        int (*pfStep)(void*);
        const char* pcAfter;
    } cases[] = {
        {"62", settings_preamp_gain_inc, "63"}, {"63", settings_preamp_gain_inc, "63"},
        {"1", settings_preamp_gain_dec, "0"},   {"0", settings_preamp_gain_dec, "0"},
        {"99", settings_preamp_gain_dec, "63"}, {"99", settings_preamp_gain_inc, "63"},
        {"-3", settings_preamp_gain_inc, "0"},  {"-3", settings_preamp_gain_dec, "0"},
        {"", settings_preamp_gain_inc, "1"},
    };
    for (char cChannel : {'A', 'B'}) {
        std::string key = std::string("gain_") + cChannel, other = cChannel == 'A' ? "gain_B" : "gain_A";
        std::string title = std::string(
                                "\x01"
                                "Amplifier Gain Channel ") +
                            cChannel;
        for (const Case& c : cases) {
            set_setting("preset1", key, c.pcStored);
            set_setting("preset1", other, "30");
            on_entry(title.c_str(), menu_volume_slider);
            c.pfStep(nullptr);
            EXPECT_EQ(stored(1, key), c.pcAfter) << key << " from " << c.pcStored;
            EXPECT_EQ(stored(1, other), "30");
            // the page rebuilt shows the same channel
            ASSERT_EQ(current_menu, &menu_volume_slider);
            EXPECT_EQ(settings_channel_letter(menu_volume_slider.start->name), cChannel);
        }
    }
}

// The minimum length box starts from the edited preset's stored value; what
// OK gives is stored for that preset and is in force at once only for the
// preset in force; CANCEL and a failed store change nothing.
TEST_F(AudioActions, MinimumLengthOfTheEditedPreset)
{
    struct Case {
        const char* name;
        int iEdited;
        const char* pcKeys;
        bool bRowMissing;
        const char* pcStored;
        unsigned short usLive;
    } cases[] = {
        {"unchanged other preset", 2, "!", false, "5", 7},
        {"other preset", 2, "@30!", false, "30", 7},
        {"preset in force", 1, "@12!", false, "12", 12},
        {"emptied", 1, "@!", false, "0", 0},
        {"cancel", 1, "@9%", false, "5", 7},
        {"store fails", 1, "@3!", true, "<no row>", 7},
    };
    for (const Case& c : cases) {
        std::string section = "preset" + std::to_string(c.iEdited);
        if (c.bRowMissing)
            raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='" + section + "' AND key='min_length'");
        else
            set_setting(section, "min_length", "5");
        select_audio_preset = (unsigned char)c.iEdited;
        config.usMinumumLength = 7;
        while (keyboard.key_is_pressed())
            keyboard.getche();
        for (const char* pc = c.pcKeys; *pc; pc++)
            ASSERT_EQ(keyboard.press_key((unsigned char)*pc), 0);

        settings_min_len(nullptr);
        EXPECT_EQ(stored(c.iEdited, "min_length"), c.pcStored) << c.name;
        EXPECT_EQ(config.usMinumumLength, c.usLive) << c.name;
        EXPECT_EQ(current_menu, &menu_options_second) << c.name;
        if (c.bRowMissing)
            raw_sql(kSettingsDb, "INSERT INTO zq_settings VALUES ('" + section + "', 'min_length', '5')");
    }
}

// '+' and '-' still bound to a slider page that the timeout has left: no
// stored gain or record volume changes; the keys are the playback volume's.
TEST_F(AudioActions, SliderKeysOutlivingTheirPageChangeNothingStored)
{
    set_setting("preset1", "gain_A", "30");
    set_master_in_volume(0, 50);
    for (int (*pfKey)(void*) :
         {settings_preamp_gain_inc, settings_preamp_gain_dec, settings_record_inc, settings_record_dec}) {
        on_entry("                                                  A", menudummy);
        pfKey(nullptr);
        ASSERT_EQ(current_menu, &menu_volume_slider);
        EXPECT_STREQ(menu_volume_slider.start->name, "\x01Playback volume");
        EXPECT_EQ(stored(1, "gain_A"), "30");
        EXPECT_EQ(stored(1, "master_input_volume"), "75");
        EXPECT_EQ(volume_set.master_input_volume_R, 50);
    }
}

// A record source chosen for the active preset is live at once, one for the
// other preset waits for its activation, and one that could not be stored
// changes nothing.
TEST_F(AudioActions, RecordSourceIsLiveOnlyOnceStoredForTheActivePreset)
{
    struct Case {
        const char* name;
        int iEdited;
        bool bRowMissing;
        const char* pcStored;
        unsigned char ucLive;
    } cases[] = {
        {"active", 1, false, "1", RECSRC_MIC},
        {"other preset", 2, false, "1", RECSRC_LINE},
        {"store fails", 1, true, "<no row>", RECSRC_LINE},
    };
    for (const Case& c : cases) {
        set_setting("preset1", "mic_input", "0");
        set_setting("preset2", "mic_input", "0");
        if (c.bRowMissing)
            raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='preset1' AND key='mic_input'");
        mixer_record_line(nullptr);
        config.rec_src = RECSRC_LINE;
        select_audio_preset = (unsigned char)c.iEdited;

        auto lines = logged_by([] { settings_mixer_record_mic(nullptr); });
        EXPECT_EQ(stored(c.iEdited, "mic_input"), c.pcStored) << c.name;
        EXPECT_EQ(volume_set.recsrc, c.ucLive) << c.name;
        EXPECT_EQ(config.rec_src, c.ucLive) << c.name;
        EXPECT_EQ(count_prefix(lines, "err ERR: SQL changed no row"), c.bRowMissing ? 1u : 0u) << c.name;
        if (c.bRowMissing)
            raw_sql(kSettingsDb, "INSERT INTO zq_settings VALUES ('preset1', 'mic_input', '0')");
    }
}

// Switching a preamplifier off silences its channel at once, only when the
// preset edited is the one in force; the rest of the word stays.
TEST_F(AudioActions, PreamplifierOffClearsOnlyItsChannelsLiveGain)
{
    struct Case {
        const char* pcEntry;
        int iEdited;
        unsigned int uiGainA, uiGainB;
    } cases[] = {
        {"\x16 Pre Amplifier Channel A", 1, 0, 40},
        {"\x16 Pre Amplifier Channel B", 1, 40, 0},
        {"\x16 Pre Amplifier Channel A", 2, 40, 40},
    };
    for (const Case& c : cases) {
        tPGA2500_Config rWord{};
        rWord.bGainA = rWord.bGainB = 40;
        rWord.bGPO1A = rWord.bGPO2B = rWord.bOverloadA = rWord.bOverloadB = 1;
        set_line_preamp(rWord);
        select_audio_preset = (unsigned char)c.iEdited;
        char cChannel = settings_channel_letter(c.pcEntry);
        set_setting("preset" + std::to_string(c.iEdited), std::string("preamp_") + cChannel, "1");
        on_entry(c.pcEntry);

        settings_line_preamp_off(nullptr);
        EXPECT_EQ(stored(c.iEdited, std::string("preamp_") + cChannel), "0") << c.pcEntry;
        tPGA2500_Config rLive = volume_set.rPGA2500_Config;
        EXPECT_EQ(rLive.bGainA, c.uiGainA) << c.pcEntry << " preset " << c.iEdited;
        EXPECT_EQ(rLive.bGainB, c.uiGainB) << c.pcEntry << " preset " << c.iEdited;
        EXPECT_EQ(rLive.bGPO1A + rLive.bGPO2B + rLive.bOverloadA + rLive.bOverloadB, 4u);

        // on again: the stored gain starts over at 30
        set_setting("preset" + std::to_string(c.iEdited), std::string("gain_") + cChannel, "55");
        on_entry(c.pcEntry);
        settings_line_preamp_on(nullptr);
        EXPECT_EQ(stored(c.iEdited, std::string("preamp_") + cChannel), "1");
        EXPECT_EQ(stored(c.iEdited, std::string("gain_") + cChannel), "30");
    }
}

// The record and playback levels stored are the ones the pages show; a level
// that could not be stored is taken back.
TEST_F(AudioActions, VolumeStepsStoreTheLevelShownOrTakeTheStepBack)
{
    current_menu = &menu_volume_slider;
    set_master_in_volume(0, 70);
    settings_record_inc(nullptr);
    EXPECT_EQ(stored(1, "master_input_volume"), "71");
    EXPECT_EQ(volume_set.master_input_volume_L, 1);

    set_master_in_volume(0, 2);
    settings_record_dec(nullptr);
    EXPECT_EQ(stored(1, "master_input_volume"), "2");

    // the playback level belongs to the preset in force, not the edited one
    select_audio_preset = 2;
    set_master_out_volume(100, 100);
    settings_mixer_inc(nullptr);
    EXPECT_EQ(stored(1, "master_output_volume"), "100");
    EXPECT_EQ(stored(2, "master_output_volume"), "75");
    settings_mixer_dec(SLIDER_FROM_PLAYBACK);
    EXPECT_EQ(volume_set.master_output_volume_L, 99);
    EXPECT_EQ(stored(1, "master_output_volume"), "100");

    raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='preset2' AND key='master_input_volume'");
    set_master_in_volume(40, 40);
    settings_record_inc(nullptr);
    EXPECT_EQ(volume_set.master_input_volume_L, 40);
    EXPECT_EQ(volume_set.master_input_volume_R, 40);
}

}  // namespace
