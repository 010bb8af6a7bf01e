// Modes, presets and the serial-control poll.
#include "preset.h"

#include <stdio.h>

#include "audio_mix.h"
#include "home.h"
#include "ini_config.h"
#include "keymap.h"
#include "machine_struct.h"
#include "menu.h"
#include "numpad.h"
#include "playmode.h"
#include "scheduler.h"
#include "settings.h"

#define SERIAL_CHECK_INTERVAL 750
#define SERIAL_ON 0x01
#define SERIAL_RECORD_LINE 0x01
#define SERIAL_PLAY_LINE 0x02
// Above this compression mode the transport slots keep their bindings.
#define COMPRESSION_KEEPS_KEYS 10

unsigned char apparatus_mode = 1;
unsigned char select_audio_preset = 1;
int tid_serialcontrol = -1;
complex_key_map_T transport_key;

// The cursor position the menu engine saves; defined there once it is built.
__attribute__((weak)) int iScrollPosLast = 0;

void idle_volume_keys()
{
    transport_key.plus_handler = mixer_inc_playback;
    transport_key.min_handler = mixer_dec_playback;
}

// The idle bindings of the transport keys.
static void default_transport_keys()
{
    idle_volume_keys();
    transport_key.rec_handler = start_recording;
    transport_key.rev_handler = nullptr;
    transport_key.stp_handler = stop_playback;
    transport_key.pse_handler = play_latest_recording;
    transport_key.fwd_handler = nullptr;
    transport_key.ffd_handler = nullptr;
}

// Only a preset is stored as the mode; SETTINGS_BUSY when the file is held.
static int store_preset(int iPreset)
{
    char acValue[12];

    if (iPreset != 1 && iPreset != 2)
        return -1;
    snprintf(acValue, sizeof acValue, "%d", iPreset);
    return store_ini_value("general", "preset", acValue);
}

// With bApply the preset is stored and applied; a file another program holds
// is waited for once, not again by the pass.
static void activate_preset(int iPreset, int bApply)
{
    playmode = PLAYMODE_IDLE;
    if (config.compression_rate <= COMPRESSION_KEEPS_KEYS)
        default_transport_keys();
    if (bApply && store_preset(iPreset) != SETTINGS_BUSY)
        apparatus_mode = init_config();

    // The poll is made once and afterwards only woken or suspended.
    if (tid_serialcontrol == -1 && (config.ucSerialControl & SERIAL_ON))
        tid_serialcontrol = def_task.create(serial_check, SERIAL_CHECK_INTERVAL);
    if (config.ucSerialControl & SERIAL_ON)
        def_task.wakeup(tid_serialcontrol);
    else if (tid_serialcontrol != -1)
        def_task.suspend(tid_serialcontrol);
}

int init_preset(int iPreset)
{
    activate_preset(iPreset, 1);
    return 0;
}

int init_preset_in_force()
{
    activate_preset(0, 0);
    return 0;
}

static int init_mode(int iPreset)
{
    // A held file keeps the mode in force, and is not waited for again.
    if (store_preset(iPreset) == SETTINGS_BUSY)
        return init_preset_in_force();
    // The new title shows at once, before the settings are applied.
    config.button = (unsigned char)iPreset;
    update_dummy(nullptr);
    update_lcd(nullptr);
    apparatus_mode = init_config();
    if (config_pass_read())
        init_preset(apparatus_mode);
    else
        init_preset_in_force();
    return 0;
}

int init_conference()
{
    return init_mode(1);
}

int init_dictationmode()
{
    return init_mode(2);
}

static int audio_setup_of(unsigned char ucPreset)
{
    iScrollPosLast = 0;
    select_audio_preset = ucPreset;
    menu_audio_setup(nullptr);
    return 0;
}

int conference_audio_setup_menu_wrapper(void*)
{
    return audio_setup_of(1);
}

int dictation_audio_setup_menu_wrapper(void*)
{
    return audio_setup_of(2);
}

// Two remote-control lines in the mixer driver's status word become record,
// stop and play/pause key bytes, until the activity follows them.
int serial_check(void*)
{
    if (!(config.ucSerialControl & SERIAL_ON))
        return 0;
    int iLines = mixer_test();
    int iMode = playmode;

    int bRecording = iMode == PLAYMODE_RECORDING || iMode == PLAYMODE_REC_PAUSED;
    if (iLines & SERIAL_RECORD_LINE) {
        if (!bRecording)
            keyboard.press_key(NUMPAD_RECORD);
    } else if (bRecording) {
        keyboard.press_key(NUMPAD_STOP);
        // A play byte after the stop would start the playback of the
        // recording just made.
        return 0;
    }

    if (iLines & SERIAL_PLAY_LINE) {
        if (iMode != PLAYMODE_PLAYING && iMode != PLAYMODE_REC_PAUSED)
            keyboard.press_key(NUMPAD_PLAY);
    } else if (iMode == PLAYMODE_PLAYING) {
        keyboard.press_key(NUMPAD_STOP);
    } else if (iMode == PLAYMODE_REC_PAUSED) {
        keyboard.press_key(NUMPAD_PLAY);
    }
    return 0;
}
