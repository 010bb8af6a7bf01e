// Playback control: what plays from the browser, the queues or the latest recording;
// the PIN prompt and the bandwidth limiter.
#include "playmode.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "access.h"
#include "audio_buffer.h"
#include "audio_mix.h"
#include "codec.h"
#include "fileinfo.h"
#include "filelists.h"
#include "framebuffer.h"
#include "id3_check.h"
#include "keymap.h"
#include "linkedlist.h"
#include "log_report.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "paths.h"
#include "preset.h"
#include "scheduler.h"
#include "settings.h"
#include "search.h"
#include "sqlite.h"
#include "user_input_box.h"

int playmode = PLAYMODE_IDLE;
tPlayInfo rPlayInfo = {PT_DIRECT, 0};
int player_tid = -1;
tQuiMarInfo rQuiMarInfo = {"", 0};

// The file most recently recorded or played.
std::string latest_recording;

// Set while the play key starts the file of the information page shown:
// what that page said about the file is not said again.
static bool bFromInfoPage = false;

// Counts the starts, so that a start can tell that another one ran inside
// it (a key during a compressed file's decoding) and took over.
static unsigned int uiPlayStarts = 0;

static time_t pin_clock()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return rNow.tv_sec;
}

static void forget_pin()
{
    explicit_bzero(rQuiMarInfo.acPINCode, sizeof rQuiMarInfo.acPINCode);
}

static void show_home()
{
    menu_show(menudummy, bottom_menu_default);
}

static void mount_cd()
{
    mount(CD_NODE, CD_MOUNT_DIR, "iso9660", MS_RDONLY, nullptr);
}

static bool on_cd(const std::string& sPath)
{
    return sPath.compare(0, strlen(CD_MOUNT_DIR), CD_MOUNT_DIR) == 0;
}

// Stops the running player without what would follow its end: the new
// start decides what plays.
static void stop_running_player()
{
    int (*pfStop)(void*) = codec_play_info.codec_stop;
    if (pfStop == nullptr || playmode != PLAYMODE_PLAYING)
        return;
    tPlayInfo rOrigin = rPlayInfo;
    rPlayInfo.ePlayType = PT_DIRECT;
    pfStop(nullptr);
    codec_play_info.codec_stop = nullptr;
    rPlayInfo = rOrigin;
}

// A start that failed: idle, and the given page or the home screen.
static void start_failed(const char* pcLog, const char* pcLine1, const char* pcLine2)
{
    if (pcLog != nullptr)
        syslog(LOG_INFO, "%s", pcLog);
    forget_pin();
    playmode = PLAYMODE_IDLE;
    if (pcLine1 != nullptr)
        crypto_failure(pcLine1, pcLine2, play_latest_recording);
    else
        show_home();
}

int do_play(std::string sAudioFile)
{
    unsigned int uiThisStart = ++uiPlayStarts;
    bool bAfterInfo = bFromInfoPage;
    bFromInfoPage = false;
    if (!bAfterInfo)
        id3_forget_told();
    stop_running_player();

    mute_input();
    restore_output();
    fast_text_cls();
    fast_l_printf(1, 1, gettext("\x01Start Playback"));
    fb_print();
    // That wiped the bar of a paused playback: the playing screen draws its own again.
    if (current_bottom == &menu_options_quad)
        current_bottom = &bottom_menu_default;
    if (playmode != PLAYMODE_PLAY_PAUSED)
        playmode = PLAYMODE_PLAYING;
    if (usBandwidth == 0) {
        fast_l_printf(1, 1,
                      gettext("\x01"
                              "Enable Bandwidth Limiter"));
        fb_print();
        syslog(LOG_INFO, "Enable bandwith limiter");
        limiter_on(LIMITER_PLAY_KBPS);
    }
    latest_recording = sAudioFile;

    if (rQuiMarInfo.acPINCode[0] != 0 && difftime(pin_clock(), rQuiMarInfo.rPINCode) > PIN_LIFETIME_S)
        forget_pin();

    syslog(LOG_INFO, "init_codec_for_file(%s)", logEscaped(sAudioFile.c_str()).c_str());
    long lResult = init_codec_for_file(sAudioFile, rQuiMarInfo.acPINCode);
    if (uiThisStart != uiPlayStarts)
        return 0;

    if (lResult == CODEC_ERR_PIN_NEEDED) {
        syslog(LOG_INFO, "Do PIN CODE");
        char acTitle[64];
        snprintf(acTitle, sizeof acTitle, "%s", gettext("\x01PIN Code for ...."));
        if (!input_box_str(acTitle, rQuiMarInfo.acPINCode, sizeof rQuiMarInfo.acPINCode, 4, 4, INPUTSTR_NUMBER)) {
            playmode = PLAYMODE_IDLE;
            show_home();
            return 0;
        }
        rQuiMarInfo.rPINCode = pin_clock();
        syslog(LOG_INFO, "Initialize codec");
        lResult = init_codec_for_file(sAudioFile, rQuiMarInfo.acPINCode);
        syslog(LOG_INFO, "Initialize codec done");
        if (uiThisStart != uiPlayStarts)
            return 0;
        // OK on too few digits: no PIN to try, the start fails.
        if (lResult == CODEC_ERR_PIN_NEEDED) {
            start_failed("Crypto PIN missing", nullptr, nullptr);
            return 0;
        }
    }

    codec_task_fp pfTask = codec_task_of(lResult);
    if (pfTask != nullptr) {
        syslog(LOG_INFO, "Create Player task ");
        player_tid = def_task.create(pfTask, 0);
        latest_recording = sAudioFile;
        return 0;
    }
    switch (lResult) {
    case CODEC_ERR_NO_CARD:
        start_failed("Crypto needed not found", "\x01No Cryptocard Found", "\x01needed for playback");
        break;
    case CODEC_ERR_WRONG_CARD:
        start_failed("Crypto needed wrong inserted",
                     "\x01"
                     "Cryptocard Found",
                     "\x01Wrong card");
        break;
    case CODEC_ERR_PIN_FAILED:
        start_failed("Crypto needed PIN Failed",
                     "\x01"
                     "Cryptocard Found",
                     "\x01PIN Failed");
        break;
    case CODEC_ERR_NO_DEVICE: start_failed("Crypto Undefined error", nullptr, nullptr); break;
    case CODEC_ERR_BAD_FILE:
        // Back where the play began, with the keys of a playback's end.
        syslog(LOG_ERR, "ERR: %s cannot be played", logEscaped(sAudioFile.c_str()).c_str());
        playmode = PLAYMODE_IDLE;
        transport_key.stp_handler = nullptr;
        transport_key.pse_handler = play_latest_recording;
        if (!(bAfterInfo && file_info_told_unread(sAudioFile)))
            assert_lcd("Error Reading file");
        if (bAfterInfo && on_cd(sAudioFile)) {
            // The CD list it was chosen in is still loaded.
            return_cd(nullptr);
            transport_key.pse_handler = play_cd_recording;
        } else if (rPlayInfo.ePlayType == PT_DB) {
            search_load(nullptr);
        } else {
            show_home();
        }
        break;
    default:  // no such file, or no codec for it
        playmode = PLAYMODE_IDLE;
        show_home();
        break;
    }
    return 0;
}

int play_latest_recording(void*)
{
    bool bInfoPage = current_menu == &menu_file_info;
    if (current_menu != &menudummy)
        default_menu_wrapper(nullptr);
    if (!latest_recording.empty()) {
        if (on_cd(latest_recording))
            mount_cd();
        bFromInfoPage = bInfoPage;
        do_play(latest_recording);
        bFromInfoPage = false;
    }
    return 0;
}

// The path of the entry under the current menu's cursor, empty without one.
static std::string cursor_path()
{
    if (current_menu == nullptr || current_menu->current == nullptr || current_menu->current->path == nullptr)
        return "";
    return current_menu->current->path;
}

int play_db_recording(void*)
{
    if (current_menu == &menu_browser) {
        iScrollPosLast = menu_browser.scroll_pos;
        std::string sPath = cursor_path();
        if (!sPath.empty())
            show_file_info(sPath, 0);
        rPlayInfo.ePlayType = PT_DB;
    }
    play_latest_recording(nullptr);
    rPlayInfo.ePlayType = PT_DB;
    return 0;
}

int play_cd_recording(void*)
{
    if (current_menu == &menu_browser)
        iScrollPosLast = menu_browser.scroll_pos;
    mount_cd();
    std::string sPath = cursor_path();
    if (!sPath.empty())
        show_file_info(sPath, 0);
    play_latest_recording(nullptr);
    // The player holds the file open: the disc is let go once it closes it,
    // whichever way the playback ends.
    if (playmode != PLAYMODE_PLAY_PAUSED)
        umount2(CD_MOUNT_DIR, MNT_DETACH);
    return 0;
}

int action_filelist(void*)
{
    std::string sPath = cursor_path();
    if (!check_dir(RECORDINGS_DIR)) {
        load_filelist(RECORDINGS_DIR "/");
        return 0;
    }
    if (sPath.empty())
        return 0;
    if (on_cd(sPath)) {
        mount_cd();
        show_file_info(sPath, 0);
        transport_key.pse_handler = play_cd_recording;
        umount(CD_MOUNT_FOLDER);
    } else {
        show_file_info(sPath, 0);
    }
    return 0;
}

int cd_content_return(void*)
{
    umount(CD_MOUNT_FOLDER);
    default_menu_wrapper(nullptr);
    return 0;
}

int do_play_list(unsigned int uiIndex)
{
    if (def_task.tidexist(player_tid))
        def_task.stop(player_tid);
    rPlayInfo.ePlayType = PT_LIST;
    rPlayInfo.uiIndex = uiIndex;

    // The path whole, however long: an entry that cannot be played is
    // refused by the player and the queue goes on past it; only a position
    // without a row ends it.
    bool bQueued = false;
    std::string sFile;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr) {
        char acSql[96];
        snprintf(acSql, sizeof acSql, "SELECT rec_filename FROM zq80_recordings WHERE listplay=%u LIMIT 1;", uiIndex);
        char** ppcTable = nullptr;
        int iRows = 0;
        int iColumns = 0;
        if (sqlGetTable(pDb, acSql, &ppcTable, &iRows, &iColumns) == 0 && iRows > 0 && iColumns == 1) {
            bQueued = true;
            sFile = ppcTable[1] != nullptr ? ppcTable[1] : "";
        }
        sqlFreeTable(ppcTable);
        sqlCloseDb(pDb);
    }
    if (bQueued) {
        transport_key.ffd_handler = do_play_next;
        do_play(sFile);
    } else {
        transport_key.ffd_handler = nullptr;
        rPlayInfo.ePlayType = PT_DIRECT;
        show_home();
    }
    return 0;
}

int do_play_next(void* pvData)
{
    if (transport_key.stp_handler != nullptr && pvData == nullptr) {
        transport_key.stp_handler(nullptr);
        rPlayInfo.ePlayType = PT_LIST;
    } else {
        mute_output();
        do_play_list(rPlayInfo.uiIndex + 1);
    }
    return 0;
}

void playback_end_show(tPlaybackEnd eShow)
{
    if (eShow == END_SHOWS_BROWSER)
        search_load(nullptr);
    else if (eShow == END_PLAYS_BROWSER_NEXT)
        search_load((void*)(intptr_t)SEARCH_NEXT);
    else
        show_home();
}

int stop_playback(void*)
{
    mute_output();
    playmode = PLAYMODE_IDLE;
    init_preset(apparatus_mode);
    transport_key.stp_handler = nullptr;
    transport_key.ffd_handler = nullptr;
    transport_key.pse_handler = play_latest_recording;
    return 0;
}

static bool wav_recording()
{
    return playmode == PLAYMODE_RECORDING && config.compression_rate == WAV_COMPRESSION;
}

int mixer_inc_playback(void*)
{
    if (!wav_recording())
        settings_mixer_inc(SLIDER_FROM_PLAYBACK);
    return 0;
}

int mixer_dec_playback(void*)
{
    if (!wav_recording())
        settings_mixer_dec(SLIDER_FROM_PLAYBACK);
    return 0;
}
