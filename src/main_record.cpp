// Recording control: start, pause, resume and stop of one recording.
#include "record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access.h"
#include "audio_buffer.h"
#include "audio_mix.h"
#include "cryptocard.h"
#include "fileinfo.h"
#include "filelists.h"
#include "framebuffer.h"
#include "home.h"
#include "ini_config.h"
#include "job_runner.h"
#include "keymap.h"
#include "keys.h"
#include "lcd_ctrl.h"
#include "lcd_if.h"
#include "log_report.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "paths.h"
#include "playmode.h"
#include "preset.h"
#include "recycle.h"
#include "scheduler.h"
#include "shell_quote.h"
#include "sqlite.h"
#include "user_input_box.h"
#include "wavehdr.h"

extern std::string latest_recording;

time_t start_of_recording = 0;
tInfoRecPause rInfoRecPause = {0, 0};
int iRecordingRowId = 0;
// The file being recorded; latest_recording may come to name another one
// (playback, the browser) before the stop.
static std::string sRecordingPath;
int bStopDraining = 0;
tOpenRecording rOpenRecording = {0, 0, 0, 0, 0};

static const char* const kStartScript = PROGRAM_DIR "scripts/start_recording.sh";
static const char* const kStopScript = PROGRAM_DIR "scripts/stop_recording.sh";
// Counts finished recordings, so that a stop can tell whether a nested stop
// (an error inside its own drain) has already finished this one.
static unsigned int uiFinished = 0;

int mpeg_mode2rate(char cMode)
{
    switch (cMode) {
    case 1:
    case 6: return 192;
    case 2:
    case 7: return 128;
    case 3:
    case 8: return 96;
    case 4:
    case 9: return 64;
    case 5: return 320;
    default: return 0;
    }
}

int mpeg_mode_channels(int iMode)
{
    return iMode >= 5 && iMode <= 9 ? 2 : 1;
}

void open_recording_set(int iMode, int bCryptoCard)
{
    if (iMode != WAV_COMPRESSION && (iMode < 1 || iMode > 9))
        iMode = 4;
    rOpenRecording.iMode = iMode;
    rOpenRecording.iChannels = iMode == WAV_COMPRESSION ? 2 : mpeg_mode_channels(iMode);
    rOpenRecording.iFrameRate = 44100;
    rOpenRecording.iKbps = mpeg_mode2rate((char)iMode);
    rOpenRecording.bCryptoCard = bCryptoCard;
}

// The recording's scripts and the owner of its file run as jobs in their
// order, after the capture has taken a block; one that fails or hangs is
// logged, and the recording goes on.
static void run_script(const char* pcPath)
{
    struct stat rSt;
    if (config.ucTCPServer && stat(pcPath, &rSt) == 0)
        job_command(JOB_LANE_RECORDING, pcPath, JOB_LIMIT_S, JOB_LOG_FAILURE, nullptr, nullptr);
}

// "/recordings/" and the local start time; a name already taken moves on to
// the next free second, so that no recording is ever overwritten. The form
// DDMMYYhhmmss stays: stored recordings carry it and the browser reads it back.
static std::string recording_path(time_t rStart, const char* pcExt)
{
    for (time_t t = rStart;; t++) {
        char acName[32];
        struct tm rTm;
        localtime_r(&t, &rTm);
        strftime(acName, sizeof acName, "%d%m%y%H%M%S", &rTm);
        std::string sPath = std::string(RECORDINGS_DIR) + acName + pcExt;
        // Any entry takes the name, a dangling link too: the create would fail on it.
        struct stat rSt;
        if (lstat(sPath.c_str(), &rSt) != 0)
            return sPath;
    }
}

static void bind_recording()
{
    transport_key.rev_handler = nullptr;
    transport_key.stp_handler = stop_recording;
    transport_key.pse_handler = pause_recording;
    transport_key.rec_handler = nullptr;
}

static void bind_idle()
{
    transport_key.rec_handler = start_recording;
    transport_key.stp_handler = nullptr;
    transport_key.pse_handler = play_latest_recording;
}

static void start_meter()
{
    if (rOpenRecording.bCryptoCard)
        return;
    if (iFdVu >= 0)
        ioctl(iFdVu, LCD_VU_CTRL, 80);
    if (vu_tid == -1)
        vu_tid = def_task.create(update_vu, 250);
}

// The values of a recording's row as its start took them: a catalogue that
// another program holds at the start gets the row later with these.
typedef struct {
    std::string sPath;
    int iStart, iMode, iBitrate, iStereo, iPreamp, iGain, iSource, iMarks;
} tRowValues;
static tRowValues rStartRow;
// Rows the catalogue could not take even at the stop, oldest first.
static std::vector<tRowValues> vPendingRows;
// Completions (length, marks) of rows the catalogue held at the stop.
typedef struct {
    int iRecId;
    std::string sPath;
    int iDuration, iMarks;
} tPendingCompletion;
static std::vector<tPendingCompletion> vPendingCompletions;
static int iPendingRowsTid = -1;

static bool insert_values(const tRowValues& r, int iDuration)
{
    if (sqlite_insert_recording(r.sPath.c_str(), iDuration, r.iStart, r.iMode, r.iBitrate, r.iStereo, r.iMarks,
                                r.iPreamp, r.iGain, r.iSource) != 0)
        return false;
    iRecordingRowId = sqlite_get_inserted_recid();
    return true;
}

static void insert_row(const std::string& sPath, int iBitrate, int iStereo)
{
    int iPreamp;
    memcpy(&iPreamp, &volume_set.rPGA2500_Config, sizeof iPreamp);
    rStartRow = {sPath,   (int)start_of_recording,          apparatus_mode,    iBitrate, iStereo,
                 iPreamp, volume_set.master_input_volume_L, volume_set.recsrc, 0};
    iRecordingRowId = 0;
    insert_values(rStartRow, 0);
}

// Waits for a free catalogue while idle only: a wait for its lock while
// recording or playing would cost audio.
static int write_pending_rows(void*)
{
    if (playmode != PLAYMODE_IDLE)
        return 0;
    while (!vPendingRows.empty()) {
        const tRowValues& r = vPendingRows.front();
        struct stat rSt;
        // A file deleted meanwhile needs no row.
        if (lstat(r.sPath.c_str(), &rSt) == 0) {
            int iSeconds = recording_seconds(r.sPath);
            int iKeep = iRecordingRowId;
            bool bDone = insert_values(r, iSeconds > 0 ? iSeconds : 0);
            iRecordingRowId = iKeep;
            if (!bDone)
                return 0;
            syslog(LOG_INFO, "Catalogue row of %s inserted", logEscaped(r.sPath.c_str()).c_str());
        }
        vPendingRows.erase(vPendingRows.begin());
    }
    while (!vPendingCompletions.empty()) {
        const tPendingCompletion& r = vPendingCompletions.front();
        if (sqlite_complete_recording(r.iRecId, r.iDuration, r.iMarks) != 0)
            return 0;
        syslog(LOG_INFO, "Catalogue row of %s completed", logEscaped(r.sPath.c_str()).c_str());
        vPendingCompletions.erase(vPendingCompletions.begin());
    }
    iPendingRowsTid = -1;
    return -1;
}

static void retry_pending_rows()
{
    if (iPendingRowsTid == -1)
        iPendingRowsTid = def_task.create(write_pending_rows, 5000);
}

void keep_completion_for_later(int iRecId, const std::string& sPath, int iDuration, int iMarks)
{
    syslog(LOG_ERR, "ERR: catalogue busy, the length of %s follows when it is free", logEscaped(sPath.c_str()).c_str());
    vPendingCompletions.push_back({iRecId, sPath, iDuration, iMarks});
    retry_pending_rows();
}

// A scrambled recording names its card by the number the card gives.
static bool card_number_readable()
{
    char acNumber[64];
    bool bRead = cc_init(CARD_NODE) == 0 && cc_cardnumber(acNumber, sizeof acNumber) == 1;
    cc_close();
    return bRead;
}

// Why a start could not make its file or encoder, for the info line.
static const char* start_error_text(bool bCompressed)
{
    if (access(RECORDINGS_FOLDER, W_OK) != 0)
        return errno == EROFS || errno == EACCES || errno == EPERM ? gettext("Not possible, Disk Read-only")
                                                                   : gettext("Not possible, Disk Error");
    // Free blocks without a free inode are a full disk too (a file system
    // without inode counts reports none at all).
    struct statvfs rFs;
    if (disk_free(RECORDINGS_FOLDER) <= DISK_STOP_KIB ||
        (statvfs(RECORDINGS_FOLDER, &rFs) == 0 && rFs.f_files > 0 && rFs.f_favail == 0))
        return gettext("Not possible, Disk Full");
    if (!bCompressed)
        return gettext("Not possible, Disk Error");
    if (config.bCryptoCard && !card_number_readable())
        return gettext("Not possible, CryptoCard Error");
    return gettext("Not possible, Encoder Error");
}

// Names, catalogues and creates the open recording's next file; 0, or -1
// when it cannot be created.
static int create_recording_file()
{
    bool bWav = rOpenRecording.iMode == WAV_COMPRESSION;
    std::string sPath = recording_path(start_of_recording, bWav ? ".wav" : ".mp3");
    latest_recording = sPath;
    sRecordingPath = sPath;
    if (bWav) {
        insert_row(sPath, 44100, 1);
        return wav_file_create(sPath.c_str());
    }
    insert_row(sPath, rOpenRecording.iKbps * 1000, rOpenRecording.iChannels == 2);
    if (mp3m_init(const_cast<char*>(sPath.c_str()), rOpenRecording.iFrameRate, rOpenRecording.iKbps,
                  rOpenRecording.iChannels, rOpenRecording.bCryptoCard, apparatus_mode) == 1)
        return -1;
    return 0;
}

// A start that failed part way: back to idle, without tasks, row or file.
static int undo_start(const std::string& sPath, const std::string& sPrevious, int (*pfRev)(void*), bool bCompressed)
{
    const char* pcWhy = start_error_text(bCompressed);
    playmode = PLAYMODE_IDLE;
    mute_input();
    if (vu_tid >= 0)
        def_task.stop(vu_tid);
    vu_tid = -1;
    if (check_diskspace_tid >= 0)
        def_task.stop(check_diskspace_tid);
    check_diskspace_tid = -1;
    if (iFdVu >= 0)
        ioctl(iFdVu, LCD_VU_CTRL, 0);
    if (iRecordingRowId)
        sqlite_delete_recording(sPath.c_str());
    iRecordingRowId = 0;
    rStartRow.sPath.clear();
    rOpenRecording.iMode = 0;
    // No file of this start is left: the WAV create failed at its open and the
    // encoder removes what it made. A file at the name now is someone else's.
    bind_idle();
    transport_key.rev_handler = pfRev;
    latest_recording = sPrevious;
    sRecordingPath.clear();
    // The start script has told its peers that a recording began.
    run_script(kStopScript);
    update_info(0, 20, 20, pcWhy);
    return -1;
}

int recording_settings_refused()
{
    // Before the settings are read, the preset, the card option and the
    // volumes are not known.
    if (settings_in_force())
        return 0;
    syslog(LOG_ERR, "ERR: settings cannot be read, no recording");
    update_info(0, 20, 20, gettext("Not possible, Settings busy"));
    return 1;
}

static int start_now()
{
    if (recording_settings_refused())
        return 0;
    if (current_menu != &menudummy) {
        current_menu = &menudummy;
        current_bottom = &bottom_menu_default;
        default_menu_wrapper(nullptr);
    }
    // A pass that waited (a page it waited for is left now): the recording
    // takes its audio, the rest follows the recording.
    if (settings_pass_due())
        apparatus_mode = init_config();
    volume_set.rPGA2500_Config = config.rPGA2500_Config;

    rDiskInfo.uiDiskFree = disk_free(RECORDINGS_FOLDER);
    if (rDiskInfo.uiDiskFree <= DISK_STOP_KIB) {
        update_info(0, 20, 20, gettext("Not possible, Disk Full"));
        return 0;
    }

    if (config.bCryptoCard) {
        if (cc_init(CARD_NODE) < 0) {
            update_info(0, 20, 20, gettext("Not possible, CryptoCard Error"));
            return -1;
        }
        if (!cc_cardpresent()) {
            cc_close();
            syslog(LOG_ERR, "ERR: no crypto card, needed for recording");
            crypto_failure("\x01No Cryptocard Found", "\x01needed for recording", start_recording);
            return -1;
        }
        cc_close();
    }

    int (*pfRev)(void*) = transport_key.rev_handler;
    std::string sPrevious = latest_recording;

    mute_output();
    restore_input();
    spdif(0);
    open_recording_set(config.compression_rate, config.bCryptoCard);
    playmode = PLAYMODE_RECORDING;

    tzset();
    start_of_recording = time(nullptr);
    rInfoRecPause.rPauseTimeStart = 0;
    rInfoRecPause.iPauseTimeTotal = 0;
    rDiskInfo.sInterval = 200;
    rDiskInfo.sCounter = 0;

    // Also with the card option: a full disk would end the recording at a
    // failed write, with no room left for the drain and the final tag.
    if (check_diskspace_tid == -1) {
        check_diskspace_tid = def_task.create(check_diskspace, 750);
        syslog(LOG_INFO, "Task check_diskspace created");
    }

    run_script(kStartScript);

    int iMode = rOpenRecording.iMode;
    if (iMode == WAV_COMPRESSION) {
        syslog(LOG_INFO, "Start Wave Pcm recording");
        bind_recording();
        start_meter();
        open_dsp(rOpenRecording.iFrameRate, rOpenRecording.iChannels, 16);
        set_line_preamp(config.rPGA2500_Config);
        if (create_recording_file() != 0)
            return undo_start(std::string(sRecordingPath), sPrevious, pfRev, false);
    } else {
        syslog(LOG_INFO, "Start MP3 recording");
        bind_recording();
        vu_current = 0;
        start_meter();
        open_dsp(rOpenRecording.iFrameRate, rOpenRecording.iChannels, 16);
        set_line_preamp(config.rPGA2500_Config);
        if (create_recording_file() != 0)
            return undo_start(std::string(sRecordingPath), sPrevious, pfRev, true);
        bind_recording();
        vu_current = 0;
    }

    update_dummy(nullptr);
    fb_print();
    return 0;
}

int start_recording(void*)
{
    int bWas = config_recording_starts(1);
    job_lane_hold(JOB_LANE_RECORDING, 1);
    audio_priority_recording();
    int iRc = start_now();
    config_recording_starts(bWas);
    return iRc;
}

// A mark asked for while paused has no frame to go with until the audio goes
// on: it is kept before another one replaces it or the file ends, at the next
// frame's place (at a stop: the last frame's).
static void keep_pending_mark(unsigned long uilOffset)
{
    if (!rMP3rec_info.prContext || rMP3rec_info.iDoMark < 0)
        return;
    mp3m_store_mark(rMP3rec_info.uilFrameNumber + uilOffset, (unsigned char)(rMP3rec_info.iDoMark & 0xFF));
    rMP3rec_info.iDoMark = -1;
}

// After the file information step: a recording kept without a row (the
// catalogue still busy) gets it once the catalogue is free.
static void keep_row_for_later()
{
    struct stat rSt;
    if (!iRecordingRowId && !rStartRow.sPath.empty() && lstat(rStartRow.sPath.c_str(), &rSt) == 0) {
        syslog(LOG_ERR, "ERR: catalogue busy, the row of %s follows when it is free",
               logEscaped(rStartRow.sPath.c_str()).c_str());
        rStartRow.iMarks = rMP3rec_info.iNrMarks;
        vPendingRows.push_back(rStartRow);
        retry_pending_rows();
    }
    rStartRow.sPath.clear();
}

// Closes whichever file is open, with its final header or tag.
static void finish_file()
{
    wav_file_finish();
    keep_pending_mark(0);
    mp3m_stop();
}

// A finished file gets its owner and goes to the file information step,
// which completes or discards its row.
static void hand_over(const std::string& sPath)
{
    bool bOwnRow = !rStartRow.sPath.empty() && rStartRow.sPath == sPath;
    // The catalogue was busy at the start: its row now, for the step below to complete.
    if (bOwnRow && !iRecordingRowId)
        insert_values(rStartRow, 0);
    std::string sQuoted;
    if (shell_quote(&sQuoted, sPath.c_str()) == 0)
        job_command(JOB_LANE_RECORDING, ("sh do_chown.sh " + sQuoted).c_str(), JOB_LIMIT_S, JOB_LOG_FAILURE, nullptr,
                    nullptr);
    else
        syslog(LOG_ERR, "ERR: shell_quote %s too long, owner not set", logEscaped(sPath.c_str()).c_str());
    show_file_info(sPath, 1);
    if (bOwnRow)
        keep_row_for_later();
}

int stop_recording(void* pArg)
{
    int iCode = pArg ? *static_cast<int*>(pArg) : 0;
    unsigned int uiBefore = uiFinished;

    fast_text_cls();
    // Fits columns 1-159.
    fast_l_printf(1, 1, gettext("Stopping recording"));
    fb_print();

    run_script(kStopScript);

    if (playmode == PLAYMODE_REC_PAUSED) {
        rInfoRecPause.iPauseTimeTotal += (int)(time(nullptr) - rInfoRecPause.rPauseTimeStart);
    } else if (playmode == PLAYMODE_RECORDING && iCode >= 0) {
        stop_drain(32);
        // An error inside the drain has finished the recording already.
        if (uiFinished != uiBefore)
            return 0;
    }

    if (playmode == PLAYMODE_PLAYING) {
        stop_playback(nullptr);
        playmode = PLAYMODE_RECORDING;
    }

    if (playmode == PLAYMODE_RECORDING || playmode == PLAYMODE_REC_PAUSED) {
        spkled(0);
        mute_input();
        playmode = PLAYMODE_IDLE;
        if (iFdVu >= 0)
            ioctl(iFdVu, LCD_VU_CTRL, 0);
        finish_file();
        transport_key.rec_handler = start_recording;
        rOpenRecording.iMode = 0;
        uiFinished++;
        if (!sRecordingPath.empty())
            latest_recording = sRecordingPath;
        sRecordingPath.clear();
    }

    transport_key.stp_handler = nullptr;
    transport_key.pse_handler = play_latest_recording;

    hand_over(latest_recording);
    return 0;
}

void stop_drain(int iBlocks)
{
    unsigned int uiBefore = uiFinished;
    bStopDraining = 1;
    for (int i = 0; i < iBlocks && uiFinished == uiBefore; i++)
        copy_audio_data_in(nullptr);
    bStopDraining = 0;
}

int split_recording()
{
    std::string sFinished = sRecordingPath;
    job_lane_hold(JOB_LANE_RECORDING, 1);
    run_script(kStopScript);
    finish_file();
    hand_over(sFinished);

    tzset();
    start_of_recording = time(nullptr);
    rInfoRecPause.rPauseTimeStart = 0;
    rInfoRecPause.iPauseTimeTotal = 0;
    // A new encoder counts its frames from 0 again.
    rDiskInfo.uiDiskFree = disk_free(RECORDINGS_FOLDER);
    run_script(kStartScript);
    if (create_recording_file() != 0)
        return undo_start(std::string(sRecordingPath), sFinished, nullptr, rOpenRecording.iMode != WAV_COMPRESSION);
    bind_recording();
    menu_show(menudummy, bottom_menu_default);
    update_dummy(nullptr);
    fb_print();
    return 0;
}

int pause_recording(void*)
{
    if (playmode != PLAYMODE_RECORDING && playmode != PLAYMODE_REC_PAUSED)
        return 0;
    unsigned int uiBefore = uiFinished;
    for (int i = 0; i < 8 && uiFinished == uiBefore; i++)
        copy_audio_data_in(nullptr);
    // Ended among those blocks, or a split could not open the next file.
    if (uiFinished != uiBefore || playmode == PLAYMODE_IDLE)
        return 0;

    // Bound after the blocks: a split among them binds the recording's slots.
    transport_key.pse_handler = resume_recording;
    transport_key.rec_handler = resume_recording;
    playmode = PLAYMODE_REC_PAUSED;
    rInfoRecPause.rPauseTimeStart = time(nullptr);
    if (output_fd < 0)
        mp3m_keypressed('P');
    return 0;
}

int resume_recording(void*)
{
    if (playmode != PLAYMODE_RECORDING && playmode != PLAYMODE_REC_PAUSED)
        return 0;
    transport_key.pse_handler = pause_recording;
    transport_key.rec_handler = nullptr;
    if (playmode == PLAYMODE_REC_PAUSED) {
        rInfoRecPause.iPauseTimeTotal += (int)(time(nullptr) - rInfoRecPause.rPauseTimeStart);
        playmode = PLAYMODE_RECORDING;
        if (output_fd < 0) {
            keep_pending_mark(1);
            mp3m_keypressed('R');
        }
    }
    mute_output();
    restore_input();
    playmode = PLAYMODE_RECORDING;
    return 0;
}

static bool is_wav_path(const std::string& sPath)
{
    return fl_file_kind(sPath.c_str()) == FILE_KIND_WAV;
}

void repair_recordings()
{
    for (const tUnfinishedRec& rRow : sqlite_get_unfinished_recordings()) {
        // Only files of the recordings folders are touched, whatever a row names.
        if (rRow.sPath.compare(0, strlen(RECORDINGS_DIR), RECORDINGS_DIR) != 0 ||
            rRow.sPath.find("/..") != std::string::npos)
            continue;
        struct stat rSt;
        if (lstat(rRow.sPath.c_str(), &rSt) != 0 || !S_ISREG(rSt.st_mode))
            continue;
        if (is_wav_path(rRow.sPath))
            wav_file_repair(rRow.sPath.c_str());
        // A completion that waited for a held catalogue when the power went:
        // the marks are in the file's final tag.
        int iSeconds = 0, iBitrate, iStereo, iMarks = 0;
        if (recording_measure(rRow.sPath, &iSeconds, &iBitrate, &iStereo, &iMarks) != 0 || iSeconds <= 0)
            continue;
        if (iMarks < rRow.iMarks)
            iMarks = rRow.iMarks;
        syslog(LOG_INFO, "Unfinished recording %s completed: %d s", logEscaped(rRow.sPath.c_str()).c_str(), iSeconds);
        sqlite_update_recording(rRow.iRecId, rRow.sPath.c_str(), iSeconds, iMarks);
    }
}

// The start time a recording's name gives (DDMMYYhhmmss, local time); -1
// when the name is no such time.
static time_t time_of_name(const char* pcName)
{
    int aiField[6];
    for (int i = 0; i < 6; i++) {
        if (pcName[2 * i] < '0' || pcName[2 * i] > '9' || pcName[2 * i + 1] < '0' || pcName[2 * i + 1] > '9')
            return -1;
        aiField[i] = (pcName[2 * i] - '0') * 10 + (pcName[2 * i + 1] - '0');
    }
    struct tm rTm;
    time_t rStart;
    return local_time_of(aiField, &rTm, &rStart) == 0 ? rStart : -1;
}

// A file whose recycle-bin row has no file in the bin: its move there was cut
// short, and it is that row's.
static bool bin_row_without_file(const std::vector<std::string>& vKnown, const std::string& sName)
{
    std::string sBinPath = RECYCLE_DIR + sName;
    struct stat rSt;
    return std::find(vKnown.begin(), vKnown.end(), sBinPath) != vKnown.end() && lstat(sBinPath.c_str(), &rSt) != 0 &&
           errno == ENOENT;
}

void adopt_recordings()
{
    std::vector<std::string> vKnown;
    // Without the catalogue's paths every file would look new.
    if (sqlite_get_recording_paths(&vKnown) != 0)
        return;
    DIR* pDir = opendir(RECORDINGS_FOLDER);
    if (!pDir)
        return;
    std::vector<std::pair<std::string, time_t>> vNew;  // path, modification time
    while (struct dirent* prEntry = readdir(pDir)) {
        std::string sName = prEntry->d_name;
        std::string sPath = RECORDINGS_DIR + sName;
        if (!fl_known_extension(sName.c_str()))
            continue;
        struct stat rSt;
        if (lstat(sPath.c_str(), &rSt) != 0 || !S_ISREG(rSt.st_mode))
            continue;
        if (std::find(vKnown.begin(), vKnown.end(), sPath) == vKnown.end())
            vNew.emplace_back(sPath, rSt.st_mtime);
    }
    closedir(pDir);
    for (const auto& [sPath, rModified] : vNew) {
        if (bin_row_without_file(vKnown, sPath.substr(12))) {
            // Where its row has it; else the restore takes it where it lies.
            if (recycle_file_in(sPath.substr(12)) == 0) {
                syslog(LOG_INFO, "Recording %s moved into the recycle bin, where its row has it",
                       logEscaped(sPath.c_str()).c_str());
            } else {
                int iErr = errno;
                std::string sName = "rename " + logEscaped(sPath.c_str()) + ":";
                errno = iErr;
                logCallFailed(sName.c_str(), "rename");
            }
            continue;
        }
        time_t rStart = time_of_name(sPath.c_str() + 12);
        if (rStart == (time_t)-1)
            rStart = rModified;
        int iSeconds = 0, iBitrate = 0, iStereo = 0, iMarks = 0;
        // A file with no length found still gets its row, at length 0: it is listed and can be deleted.
        if (recording_measure(sPath, &iSeconds, &iBitrate, &iStereo, &iMarks) != 0 || iSeconds < 0)
            iSeconds = 0;
        if (is_wav_path(sPath))
            iBitrate = 44100;
        if (sqlite_insert_recording(sPath.c_str(), iSeconds, (int)rStart, apparatus_mode, iBitrate, iStereo, iMarks, 0,
                                    0, 0) != 0)
            return;
        syslog(LOG_INFO, "Recording %s without a catalogue row added: %d s", logEscaped(sPath.c_str()).c_str(),
               iSeconds);
    }
}
