// The key dispatcher: what every key byte and notification byte does, by
// activity and by the page shown.
#include "keys.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include "access.h"
#include "audio_buffer.h"
#include "audio_mix.h"
#include "ds1337.h"
#include "filelists.h"
#include "framebuffer.h"
#include "home.h"
#include "ini_config.h"
#include "job_runner.h"
#include "keymap.h"
#include "lcd_ctrl.h"
#include "list.h"
#include "machine_struct.h"
#include "mad_play.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "network.h"
#include "paths.h"
#include "playmode.h"
#include "preset.h"
#include "record.h"
#include "search.h"
#include "settings.h"
#include "shared_file.h"
#include "sqlite.h"
#include "timer.h"
#include "update.h"
#include "write_cd.h"

// A settings pass asked for while recording or playing waits until the
// recorder is idle: it would reset the sound device, the S/PDIF output and
// the gain under the audio. A plain pass waits as owed (ini_config), a
// reload (language and mode as well) here.
static int bReloadPending = 0;
static void ask_settings_pass(int bReload);
// The cable check takes eth0 down and up and applies the network again:
// asked for while busy, it waits for the idle recorder as the pass does.
static int bCableCheckPending = 0;

#define SERIAL_CONTROL_ON 0x01
#define UPDATE_ARCHIVE RECORDINGS_DIR "zq80.tar.gz"
#define DHCP_RESULT "/tmp/dhcp.set"
#define DHCP_LINE 40
#define DHCP_VALUES 5
#define DHCP_FIRST_DNS 3
#define LM75_TEXT 30
#define MARK_PRIO 64
#define MARK_COLUMN 80
#define MARK_LIFETIME 2
#define MESSAGE_SECONDS 3
#define KEY_POLL_US 100000

static int slot(int (*pfHandler)(void*))
{
    return pfHandler != nullptr ? pfHandler(nullptr) : 0;
}

static int recording()
{
    return playmode == PLAYMODE_RECORDING || playmode == PLAYMODE_REC_PAUSED;
}

static int entry_id(const tNode* prNode)
{
    return prNode != nullptr ? (int)(intptr_t)prNode->data : -1;
}

static void post_marked(const char* pcText)
{
    update_info(MARK_COLUMN, MARK_PRIO, MARK_LIFETIME, pcText);
}

static void mark(int iId, const char* pcText)
{
    if (mp3m_keypressed(iId))
        post_marked(pcText);
}

// Runs the bar entry under soft key iIndex; its result decides the redraw.
static int soft_key(int iIndex)
{
    current_bottom->rewind();
    for (int i = 0; i < iIndex; i++)
        current_bottom->advance(nullptr);
    if (current_bottom->current == nullptr)
        return 0;
    current_bottom->current->data = &current_menu;
    return current_bottom->execute(nullptr);
}

// ---- home-screen keys ----

static void cable_check()
{
    network_check_and_tell();
}

static void address_key()
{
    char acAddress[64] = "";
    char acText[100];

    get_ini_string("network", "ip_address", acAddress, sizeof acAddress);
    if (config.ip_nocable) {
        if (playmode == PLAYMODE_IDLE)
            cable_check();
        else
            bCableCheckPending = 1;
    } else if (config.ip_init == IP_INIT_UP) {
        snprintf(acText, sizeof acText, gettext("IP Address : %s"), acAddress);
        update_info(0, NET_PRIO, 10, acText);
    } else if (acAddress[0] != 0) {
        snprintf(acText, sizeof acText, gettext("IP Address: -%s"), acAddress);
        update_info(0, NET_PRIO, 10, acText);
    }
}

static void temperature_key()
{
    int iFd = open("/proc/lm75", O_RDONLY);
    if (iFd < 0)
        return;
    char acText[LM75_TEXT + 1];
    ssize_t iRead = read(iFd, acText, LM75_TEXT);
    if (iRead > 0) {
        acText[iRead] = 0;
        update_info(0, NET_PRIO, 10, acText);
    }
    close(iFd);
}

// The rate shows only where the info line takes priority 10, so not while
// recording.
static void rate_key()
{
    int iMode = config.compression_rate;
    if (playmode != PLAYMODE_RECORDING || iMode < 1 || iMode > 9)
        return;
    char acText[64];
    snprintf(acText, sizeof acText, iMode <= 4 ? "MP3 %d KBPS mono %d" : "MP3 %d KBPS stereo %d",
             mpeg_mode2rate((char)iMode), iMode);
    update_info(0, NET_PRIO, 10, acText);
}

static void home_keys(int iKey)
{
    switch (iKey) {
    case NUMPAD_SOFT1: address_key(); break;
    case NUMPAD_SOFT2: temperature_key(); break;
    case NUMPAD_SOFT3: ask_settings_pass(0); break;
    case NUMPAD_SOFT4: rate_key(); break;
    default: break;
    }
}

// ---- general keys ----

static void mode_key(int (*pfInit)(), int iMarkId, const char* pcMarked)
{
    if (playmode == PLAYMODE_IDLE && current_menu == &menudummy) {
        slot(transport_key.stp_handler);
        pfInit();
    } else if (recording()) {
        mark(iMarkId, pcMarked);
    }
}

static int menu_access()
{
    return config.acPassword[0] == 0 || security_password_check(nullptr) == 1;
}

// Yes on soft key 1, No on soft key 4; no other key answers.
static int confirm_update()
{
    fast_text_cls();
    // Fits columns 1-159.
    fast_l_printf(1, 1, gettext("Install the update?"));
    fast_l_printf(0, 3, gettext("Yes"));
    // Fits soft key 4.
    fast_l_printf(130, 3, gettext("No"));
    fb_print();
    int iKey;
    do {
        iKey = keyboard.getche_modal();
        if (iKey != NUMPAD_SOFT1 && iKey != NUMPAD_SOFT4)
            usleep(KEY_POLL_US);
    } while (iKey != NUMPAD_SOFT1 && iKey != NUMPAD_SOFT4);
    keyboard.release_notifications();
    return iKey == NUMPAD_SOFT1;
}

static void install_update()
{
    fast_text_cls();
    fb_print();
    // The root file system is read-only while the device runs.
    system(ROOT_WRITABLE);
    char acArchive[] = UPDATE_ARCHIVE;
    update_install(acArchive);
    system(ROOT_READ_ONLY);
}

// The setup menu on and off; a waiting update archive is installed only
// after the menu password and a question, as it may come from the network.
static void menu_key()
{
    if (playmode != PLAYMODE_IDLE)
        return;
    int bMainShown = current_menu == &main_menu;
    int iAccess = bMainShown ? 1 : -1;

    int iArchive = shared_file_open(UPDATE_ARCHIVE, 1, 1);
    if (iArchive >= 0) {
        close(iArchive);
        iAccess = menu_access();
        if (iAccess && confirm_update())
            install_update();
    }
    if (!bMainShown) {
        if (iAccess == -1)
            iAccess = menu_access();
        if (iAccess)
            menu_show(main_menu, bottom_menu_scrollselect);
    } else {
        menu_show(menudummy, bottom_menu_default);
    }
}

// A recordings or CD listing (not a queue view) has Select on its first label.
static int browser_lists_recordings()
{
    return bottom_menu_undef.start != nullptr && bottom_menu_undef.start->handler == execute_top_fp;
}

static void queue_key(tListType eList)
{
    if (current_menu == &menudummy) {
        if (playmode != PLAYMODE_IDLE)
            return;
        if (list_show(eList) == 0 && eList == LIST_CD) {
            cdw_tools_wrapper(nullptr);
            // count() would move the page's cursor to its last entry
            if (menu_options_second.start == nullptr)
                menu_show(menudummy, bottom_menu_default);
        }
    } else if (current_menu == &menu_browser) {
        if (browser_lists_recordings())
            list_append(eList, entry_id(menu_browser.current));
        else
            list_show(eList);
    } else if (current_menu == &menu_file_info) {
        int iId = entry_id(menu_file_info.start);
        if (iId < 0 && eList == LIST_CD)
            iId = sqlite_get_latest_recid();
        if (iId >= 0)
            list_append(eList, iId);
    }
}

static void delete_key()
{
    if (playmode != PLAYMODE_IDLE)
        return;
    const tNode* prEntry = current_menu->current;
    if (prEntry != nullptr && prEntry->delete_ != nullptr) {
        prEntry->delete_(nullptr);
        return;
    }
    // Fits soft key 1.
    browser_bar(gettext("Info"), do_recycle_info, default_menu_wrapper);
    search_load((void*)(intptr_t)SEARCH_BIN);
}

static void cd_key()
{
    if (playmode != PLAYMODE_IDLE)
        return;
    if (!config.cdsys_present) {
        assert_lcd("No CD System present");
        return;
    }
    int iStatus = cd_info();
    if (iStatus > 1) {
        if (load_cd() > 0) {
            browser_bar(gettext("Select"), execute_top_fp, cd_content_return);
            menu_show(menu_browser, bottom_menu_undef);
            transport_key.pse_handler = play_cd_recording;
        } else {
            assert_lcd("\x01No MP3/WAV Present on CD");
        }
    } else if (iStatus == 0) {
        assert_lcd("Nothing on CD");
    } else if (iStatus == -2) {
        assert_lcd("Insert CD");
    }
}

// A new recording starts before anything else: at the recording's priority,
// with only the preset's audio of a pass that the stop slot or a wait makes
// due; the rest of that pass, and the network limiter, follow the start.
static void record_key()
{
    if (transport_key.rec_handler == nullptr)
        return;
    int bStart = playmode != PLAYMODE_REC_PAUSED;
    if (bStart && recording_settings_refused())
        return;
    int bWas = config_recording_starts(bStart);
    if (bStart)
        audio_priority_recording();
    rPlayInfo.ePlayType = PT_DIRECT;
    if (bStart && transport_key.stp_handler != nullptr) {
        transport_key.stp_handler(nullptr);
        restore_output();
        mute_output();
    }
    transport_key.pse_handler = nullptr;
    mute_output();
    fast_text_cls();
    // Fits columns 1-159.
    fast_l_printf(1, 1, gettext("Starting recording"));
    fb_print();
    slot(transport_key.rec_handler);
    config_recording_starts(bWas);
    limiter_on(LIMITER_RECORD_KBPS);
}

static void stop_key()
{
    if (rPlayInfo.ePlayType == PT_LIST)
        rPlayInfo.ePlayType = PT_DIRECT;
    if (transport_key.stp_handler != nullptr) {
        int bRecording = playmode == PLAYMODE_RECORDING;
        if (bRecording)
            stop_drain(32);
        // A failure or the size limit during those blocks has ended the
        // recording; the slot now leaves its file information page.
        if (!bRecording || playmode == PLAYMODE_RECORDING)
            slot(transport_key.stp_handler);
        umount(CD_MOUNT_FOLDER);
        mute_output();
        if (transport_key.pse_handler == nullptr)
            transport_key.pse_handler = play_latest_recording;
    } else if (playmode == PLAYMODE_PLAY_PAUSED) {
        playmode = PLAYMODE_IDLE;
    }
}

static void play_key()
{
    if (transport_key.pse_handler == nullptr)
        return;
    transport_key.pse_handler(nullptr);
    if (playmode == PLAYMODE_PLAY_PAUSED)
        transport_key.pse_handler = play_latest_recording;
}

static void monitor_key()
{
    if (playmode == PLAYMODE_RECORDING) {
        if (config.compression_rate != WAV_COMPRESSION)
            set_int_spk(0, 1);
        return;
    }
    mute_state = !mute_state;
    spkled(mute_state);
    set_int_spk(mute_state, 1);
}

static int volume_keys_off()
{
    return playmode == PLAYMODE_RECORDING && config.compression_rate == WAV_COMPRESSION;
}

// The stored settings in force in one pass, the stored mode made active (its
// title with it); a reload applies the language too. A held file keeps the
// settings in force, without more waits for it; a start's pass of its audio
// alone leaves the reload due.
static void activate_stored_settings()
{
    init_preset(0);
    if (!bReloadPending || !config_pass_read() || config_pass_owed())
        return;
    bReloadPending = 0;
    settings_language((int)(0xFFFF0000u | config.usLanguage));
}

void settings_pass_on_leaving()
{
    activate_stored_settings();
}

int settings_pass_due()
{
    return bReloadPending || config_pass_owed();
}

void settings_pass_when_idle()
{
    if (playmode != PLAYMODE_IDLE)
        return;
    if (bCableCheckPending) {
        bCableCheckPending = 0;
        cable_check();
    }
    // Pages that bind the transport keys to their own ends (the file
    // information page's stop leaves it, the browser's play key plays its
    // entry): the pass, which puts the idle bindings back, waits until they
    // are left.
    if (current_menu == &menu_file_info || current_menu == &menu_browser)
        return;
    // What a pass held back at a recording's start runs now; a pass owed
    // meanwhile follows once those commands are done, as it decides from
    // what they leave.
    job_lane_hold(JOB_LANE_SETTINGS, 0);
    if (config_pass_commands_pending())
        return;
    if (bReloadPending)
        activate_stored_settings();
    else if (config_pass_owed())
        init_config();
}

static void ask_settings_pass(int bReload)
{
    if (bReload)
        bReloadPending = 1;
    else
        config_owe_pass();
    // Asked for while an earlier pass's commands run: what needs no command
    // is applied at once, the rest follows them.
    if (config_pass_commands_pending() && playmode == PLAYMODE_IDLE && current_menu != &menu_file_info &&
        current_menu != &menu_browser) {
        if (bReloadPending)
            activate_stored_settings();
        else
            init_config();
        return;
    }
    settings_pass_when_idle();
}

static void dhcp_failed()
{
    config.ip_init = 0;
    update_info(0, 5, 5, "DHCP Failed");
}

// Reads the complete lines of the DHCP result; a last line without newline
// and everything after it do not count. Returns the lines read.
static int read_dhcp_lines(FILE* prFile, char aacValues[DHCP_VALUES][DHCP_LINE])
{
    int iLines = 0;
    while (iLines < DHCP_VALUES && fgets(aacValues[iLines], DHCP_LINE, prFile) != nullptr) {
        if (feof(prFile))
            break;
        // A line may start with a zero byte: nothing to cut then.
        size_t uiLen = strlen(aacValues[iLines]);
        if (uiLen > 0)
            aacValues[iLines][uiLen - 1] = 0;
        iLines++;
    }
    return iLines;
}

static void dhcp_ok()
{
    static const char* const apcKeys[DHCP_VALUES] = {"ip_address", "ip_subnet", "ip_gateway", "primary_dns",
                                                     "secondary_dns"};
    FILE* prFile = shared_file_fopen(DHCP_RESULT, 1);
    config.ip_init = IP_INIT_UP;
    if (prFile == nullptr) {
        // No result to read stands there: it goes, as a read result does,
        // so that the next lease can be written.
        if (errno != ENOENT) {
            unlink(DHCP_RESULT);
            dhcp_failed();
        }
        return;
    }

    char aacValues[DHCP_VALUES][DHCP_LINE];
    int iLines = read_dhcp_lines(prFile, aacValues);
    fclose(prFile);
    unlink(DHCP_RESULT);

    // The file comes from outside the program: only addresses are stored. A
    // lease may lack name servers: their empty line is "none", as by default.
    struct in_addr rAddress;
    for (int i = 0; i < iLines; i++) {
        bool bNoServer = i >= DHCP_FIRST_DNS && aacValues[i][0] == '\0';
        if (!bNoServer && inet_pton(AF_INET, aacValues[i], &rAddress) != 1) {
            syslog(LOG_ERR, "ERR: dhcp.set %s is not an address", apcKeys[i]);
            dhcp_failed();
            return;
        }
    }
    for (int i = 0; i < iLines; i++) {
        save_ini_value("network", apcKeys[i], aacValues[i]);
        if (i == 0) {
            char acText[100];
            snprintf(acText, sizeof acText, gettext("IP address : %s"), aacValues[0]);
            update_info(0, NET_PRIO, 5, acText);
        }
    }
}

// A result of a start that switching DHCP off overtook: the static address
// stays stored and in force.
static bool dhcp_result_wanted(const char* pcWhat)
{
    if (config.ip_dhcp)
        return true;
    syslog(LOG_INFO, "DHCP %s while DHCP is off: ignored", pcWhat);
    return false;
}

static void digit_key(int iKey)
{
    if (recording())
        mark(iKey - '0', gettext("Marked"));
    else if (playmode == PLAYMODE_PLAYING)
        mad_handle_key((char)iKey);
    else if (current_menu == &menu_browser)
        list_handlekey((char)iKey);
}

static int serial_control()
{
    return config.ucSerialControl & SERIAL_CONTROL_ON;
}

// Returns non-zero when a soft key's handler asked for no redraw.
static int general_keys(int iKey)
{
    switch (iKey) {
    case NUMPAD_SOFT1: return soft_key(0);
    case NUMPAD_SOFT2: return soft_key(1);
    case NUMPAD_SOFT3: return soft_key(2);
    case NUMPAD_SOFT4: return soft_key(3);
    case NUMPAD_CONFERENCE: mode_key(init_conference, '1', gettext("Marked")); break;
    case NUMPAD_DICTATION: mode_key(init_dictationmode, '0', "Marked"); break;
    case NUMPAD_MENU: menu_key(); break;
    case NUMPAD_PLAYLIST: queue_key(LIST_PLAY); break;
    case NUMPAD_USBLIST: queue_key(LIST_USB); break;
    case NUMPAD_CDLIST: queue_key(LIST_CD); break;
    case NUMPAD_DELETE: delete_key(); break;
    case NUMPAD_CD: cd_key(); break;
    case 'F': slot(transport_key.fwd_handler); break;
    case '<': slot(transport_key.rev_handler); break;
    case 'G': slot(transport_key.ffd_handler); break;
    case 'R':
        if (!serial_control())
            record_key();
        break;
    case NUMPAD_RECORD: record_key(); break;
    case 'S':
        if (!serial_control())
            stop_key();
        break;
    case NUMPAD_STOP: stop_key(); break;
    case 'P':
        if (!serial_control())
            play_key();
        break;
    case NUMPAD_PLAY:
        // While recording the recorder binds the slot to pause.
        if (playmode != PLAYMODE_RECORDING)
            play_key();
        else
            slot(transport_key.pse_handler);
        break;
    case 'M': monitor_key(); break;
    case '+':
        if (!volume_keys_off())
            slot(transport_key.plus_handler);
        break;
    case '-':
        if (!volume_keys_off())
            slot(transport_key.min_handler);
        break;
    case '*':
        if (recording()) {
            if (mp3m_markinc())
                post_marked(gettext("Marked"));
        } else if (playmode == PLAYMODE_PLAYING) {
            mad_handle_key('*');
        }
        break;
    case '#':
        if (playmode == PLAYMODE_IDLE)
            search_recordings_wrapper(nullptr);
        break;
    case 'Q': do_sleep(nullptr); break;
    case 'T':
        if (playmode == PLAYMODE_IDLE)
            sync_from_ds1337();
        break;
    case NUMPAD_RELOAD_CONFIG: ask_settings_pass(1); break;
    case NUMPAD_DHCP_OK:
        if (dhcp_result_wanted("lease"))
            dhcp_ok();
        break;
    case NUMPAD_DHCP_FAILED:
        if (dhcp_result_wanted("failure"))
            dhcp_failed();
        break;
    default:
        if (iKey >= '0' && iKey <= '9')
            digit_key(iKey);
        break;
    }
    return 0;
}

void list_menu_engine_run()
{
    if (current_menu == nullptr || current_bottom == nullptr)
        return;
    if (current_menu != &menudummy)
        current_menu->show_menu();
    else
        fb_print();

    int iKey = keyboard.getche();
    if (iKey == 0)
        return;
    lcd_timer.reset(BACKLIGHT_TIMEOUT);
    syslog(LOG_INFO, "Keypressed %c (0x%x)", iKey, iKey);
    if (iKey != 0xFF && iKey != 'T')
        lcd_backlight_on(nullptr);

    if (current_menu == &menudummy)
        home_keys(iKey);
    if (general_keys(iKey) != 0)
        return;

    current_bottom->rewind();
    if (playmode != PLAYMODE_PLAY_PAUSED) {
        current_bottom->show_bot_menu();
        current_menu->show_menu();
    }
}
