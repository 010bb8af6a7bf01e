// Start-up, one pass of the main loop, and the fatal-signal exit.
#include "main.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <paths.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "activity.h"
#include "audio_buffer.h"
#include "audio_mix.h"
#include "codec.h"
#include "dsp_write.h"
#include "ds1337.h"
#include "framebuffer.h"
#include "home.h"
#include "ini_config.h"
#include "job_runner.h"
#include "lcd_ctrl.h"
#include "lcd_if.h"
#include "log_report.h"
#include "machine_struct.h"
#include "mad_play.h"
#include "menu.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "numpad.h"
#include "paths.h"
#include "preset.h"
#include "record.h"
#include "scheduler.h"
#include "settings.h"
#include "shared_file.h"
#include "sqlite.h"
#include "timer.h"
#include "wav_play.h"
#include "write_cd.h"
#include "zq80_clone.h"

extern std::string latest_recording;

// While the device is idle and the loop rests, the tasks that ask for a
// call at (nearly) every visit (menu engine, home screen, audio pump) are
// called once per step; while audio plays or records, at every visit as
// due. Keys end a rest at once.
#define REST_STEP_MS 20
// The longest rest when nothing is due by time.
#define MAX_REST_MS 1000
// Idle on the home screen with nothing happening for this long (no key byte
// read, no main-loop timer fired, no change of activity or page), every
// task waits for the next change of the clock's second, when the shown
// clock changes too: the loop then wakes about once a second. Whatever
// happens brings back the steps above for as long again, so that no answer
// to a key or a timer waits for the clock.
#define QUIET_AFTER_MS 1000
// A player that sleeps until its device has room wakes the loop; a task
// that falls due less than this before that wake is called at it (intervals
// are lower bounds), so that one wake-up a block serves every task.
#define PLAY_ALIGN_MS 30

static void main_loop_rest();

int dsp_fd = -1;
int tid_menu_engine = 0;

#define SETTINGS_RETRY_MS 3000
#define CABLE_CHECK_S 60

// What a start does with the settings once a pass has read them.
static void boot_settings_applied()
{
    settings_language((int)(0xFFFF0000u | config.usLanguage));
    // The monitor key starts from the speaker as the preset set it.
    mute_state = config.int_spk;

    if (config.loglevel > 5) {
        sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
        if (pDb) {
            syslog(LOG_INFO, "The Settings");
            sqlDumpThis(pDb, "SELECT * FROM zq_settings WHERE NOT (section='security' AND key='password');");
            sqlCloseDb(pDb);
        } else {
            syslog(LOG_ERR, "Failed to open zq_settings.db");
        }
    }

    if (config.ip_dhcp)
        set_dhcp_on(-1);
    if (config.ip_nocable)
        rNetworkTimer.reset(CABLE_CHECK_S);
}

// The stored mode made active; -1 while no pass could read the settings.
static int boot_settings()
{
    // 0 when unset or unreadable: nothing is stored, the pass takes the stored mode.
    init_preset(get_ini_int("general", "preset"));
    if (!settings_in_force())
        return -1;
    boot_settings_applied();
    return 0;
}

// Tries the settings a start could not read once more while the recorder is
// idle on the home screen, without waiting for a file that is still held;
// ends once they are in force.
static int settings_retry(void*)
{
    if (playmode != PLAYMODE_IDLE || current_menu != &menudummy)
        return 0;
    if (settings_in_force())
        boot_settings_applied();
    else if (!settings_free() || boot_settings() != 0)
        return 0;
    menu_show(menudummy, bottom_menu_default);
    update_dummy(nullptr);
    return -1;
}

int main_startup()
{
    openlog("quimar", 0, LOG_USER);

    char acMac[6];
    if (nsetup_GetMAC(acMac))
        syslog(LOG_INFO, "Starting quimar (MAC:%02X:%02X:%02X:%02X:%02X:%02X)", (unsigned char)acMac[0],
               (unsigned char)acMac[1], (unsigned char)acMac[2], (unsigned char)acMac[3], (unsigned char)acMac[4],
               (unsigned char)acMac[5]);
    else
        syslog(LOG_INFO, "Starting quimar (MAC:Failed)");

    // The domain is chosen only below, so this shows in English.
    lcd_clear();
    fast_l_printf(1, 1, gettext("\x01Initializing"));
    fb_print();
    textdomain("quimar");

    // The first of the settings lane's commands: the pass's follow it.
    net_link_queue(0);
    syslog(LOG_INFO, "Recorder main %s %s from: %s", __DATE__, __TIME__, "main.cpp");

    int iFdCd = open(CD_NODE, O_RDONLY);
    config.cdsys_present = (iFdCd < 0 && errno == ENOENT) ? 0 : 1;
    if (iFdCd >= 0)
        close(iFdCd);
    syslog(LOG_INFO, "CD Player Present : %d", config.cdsys_present);
    // A burn that the power cut ended leaves its image on the recordings disk.
    cd_remove_image();

    mixer_init();

    const char* pcSettingsProblem = settings_check_file();
    if (pcSettingsProblem)
        assert_lcd(pcSettingsProblem);

    if (mixer_test() != 0) {
        int iFlag = shared_file_create("/tmp/internal_mic");
        if (iFlag >= 0)
            close(iFlag);
    }

    // Settings no pass could read: no recording, the menu locked, and
    // another try every few seconds.
    if (boot_settings() != 0)
        def_task.create(settings_retry, SETTINGS_RETRY_MS);
    // The LED is in no known state at power-on: it shows the speaker from the start.
    spkled(mute_state);

    menu_init_main();
    menu_show(menudummy, bottom_menu_default);

    mute_output();
    mute_input();
    fb_init();

    dsp_fd = open(DSP_NODE, O_RDWR);

    zq80_codex.codec_register("mp3", "LIB Mad mpeg decoder", mad_init_codec, mad_close_codec);
    zq80_codex.codec_register("mp2", "LIB Mad mpeg decoder", mad_init_codec, mad_close_codec);
    zq80_codex.codec_register("wav", "WAV Player", wav_init_codec, wav_close_codec);

    if (current_bottom)
        current_bottom->rewind();
    if (current_menu)
        current_menu->show_menu();

    repair_recordings();
    adopt_recordings();
    latest_recording = sqlite_get_latest_rec();

    tid_menu_engine = def_task.create(default_menu_task_wrapper, 0);
    def_task.create(flash_rec_led_wrapper, 500);
    def_task.create(update_lcd, 250);
    def_task.create(update_dummy, 0);
    def_task.create(audio_player_recorder, 1);
    job_runner_start();

    fb_print();

    lcd_timer.reset(10);
    lcd_backlight_on(nullptr);

    sync_from_ds1337();

    update_dummy(nullptr);

    keypad_segv_install();
    install_child_reaper();
    reap_child_later(keyboard.iKeyPadPid);

    if (setpriority(PRIO_PROCESS, 0, 0) < 0)
        fprintf(stderr, "Warning: setpriority() syscall failed with error %m\n");

    iFdVu = open(LCD_VU_NODE, O_RDWR);
    if (iFdVu >= 0)
        ioctl(iFdVu, LCD_VU_CTRL, 0);
    return 0;
}

// One pass of the main loop; returns -1 when the process is to end with 0.
int main_loop_pass(int* piPassCount)
{
    (*piPassCount)++;
    try {
        if (def_task.cycle() == -1) {
            spkled(0);
            fast_l_printf(0, 1, "Scheduler returned STOP_ME");
            fb_print();
            return -1;
        }
        if (*piPassCount == 4000)
            run_timers(nullptr);
    } catch (...) {
        int iErr = errno;
        syslog(LOG_ERR, "Error main loop (0x%x,%s)", iErr, strerror(iErr));
        perror("main loop");
        exit(-10);
    }
    if (*piPassCount == 5000)
        *piPassCount = 0;
    main_loop_rest();
    return 0;
}

// The main-loop timers in polling order, the last chosen by the state at
// the moment it is asked for (the handlers before it may change it).
static timer* main_loop_timer(int iIndex)
{
    switch (iIndex) {
    case 0: return &lcd_timer;
    case 1: return &timeserver_timer;
    case 2:
        if (current_menu != &menudummy)
            return &menu_timer;
        if (config.ip_nocable && playmode == PLAYMODE_IDLE)
            return &rNetworkTimer;
        return nullptr;
    default: return nullptr;
    }
}

// Set when a main-loop timer has called its handler, until the next rest.
static int bTimerFired = 0;

int run_timers(void*)
{
    for (int i = 0; timer* prTimer = main_loop_timer(i); i++)
        if (prTimer->run())
            bTimerFired = 1;
    return 0;
}

static long long monotonic_ms()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (long long)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000;
}

// Whether the device has been idle on the home screen, with nothing
// happening, for QUIET_AFTER_MS.
static int quiet_home_screen()
{
    static unsigned int uiKeysSeen = 0;
    static int iPlaymodeSeen = 0;
    static const linkedlist* prMenuSeen = nullptr;
    static long long llSinceMs = 0;
    long long llNow = monotonic_ms();
    if (keyboard.uiKeysRead != uiKeysSeen || playmode != iPlaymodeSeen || current_menu != prMenuSeen || bTimerFired) {
        uiKeysSeen = keyboard.uiKeysRead;
        iPlaymodeSeen = playmode;
        prMenuSeen = current_menu;
        bTimerFired = 0;
        llSinceMs = llNow;
    }
    return playmode == PLAYMODE_IDLE && current_menu == &menudummy && llNow - llSinceMs >= QUIET_AFTER_MS;
}

int playback_rest_ms(int iWakeMs)
{
    // The tasks called at every visit (home screen, audio pump) wait for
    // the player's wake too.
    int iRest = def_task.rest_ms(iWakeMs > 1 ? iWakeMs : 1);
    if (iRest == 0 || iWakeMs == 0)
        return iRest;
    if (iRest < 0 || iRest > iWakeMs || iWakeMs <= PLAY_ALIGN_MS)
        return iWakeMs;
    return iRest;
}

// Nothing due: the loop waits for the next task, the next main-loop timer or
// a key byte, instead of turning. A timer that is due keeps the loop turning
// until its pass polls it.
static void main_loop_rest()
{
    int iRest, iWake;
    if (quiet_home_screen())
        iRest = def_task.rest_ms(1, 1);
    else if (playmode == PLAYMODE_PLAYING && (iWake = playback_wake_ms()) >= 0)
        iRest = playback_rest_ms(iWake);
    else
        iRest = def_task.rest_ms(playmode == PLAYMODE_IDLE ? REST_STEP_MS : 1);
    if (iRest == 0)
        return;
    for (int i = 0; timer* prTimer = main_loop_timer(i); i++) {
        int iLeft = prTimer->ms_left();
        if (iLeft == 0)
            return;
        if (iLeft > 0 && (iRest < 0 || iLeft < iRest))
            iRest = iLeft;
    }
    if (iRest < 0 || iRest > MAX_REST_MS)
        iRest = MAX_REST_MS;
    keyboard.wait_key(iRest);
}

// ---- the fatal-signal exit ----
// The fault may come from inside the allocator, stdio or the logger, or from a
// stack that has run out. The handler therefore runs on a stack of its own and
// uses only calls that work in a signal handler; its log line and screens are
// made beforehand.

static char acCrashStack[64 * 1024] __attribute__((aligned(16)));
static char acCrashLog[128];
static unsigned char aucCrashFrame[LCD_FRAME_SIZE];
static unsigned char aucConsoleFrame[LCD_FRAME_SIZE];

static const char* const CRASH_LOG_TEXT = "!!!!ERR:Internal program error, rebooting system!!!";
static const int CRASH_REBOOT_WAIT_S = 1000;

static void crash_write(int iFd, const void* pvData, size_t uiLen)
{
    const char* pc = static_cast<const char*>(pvData);
    while (uiLen > 0) {
        ssize_t iDone = write(iFd, pc, uiLen);
        if (iDone < 0 && errno == EINTR)
            continue;
        if (iDone <= 0)
            return;
        pc += iDone;
        uiLen -= (size_t)iDone;
    }
}

// The log line straight to the log socket, as the C library's logger would send it.
static void crash_log()
{
    struct sockaddr_un rAddr;
    memset(&rAddr, 0, sizeof rAddr);
    rAddr.sun_family = AF_UNIX;
    strcpy(rAddr.sun_path, _PATH_LOG);
    for (int iType : {SOCK_DGRAM, SOCK_STREAM}) {
        int iFd = socket(AF_UNIX, iType | SOCK_CLOEXEC, 0);
        if (iFd < 0)
            continue;
        bool bSent = connect(iFd, (struct sockaddr*)&rAddr, sizeof rAddr) == 0 &&
                     send(iFd, acCrashLog, strlen(acCrashLog) + (iType == SOCK_STREAM ? 1 : 0), MSG_NOSIGNAL) > 0;
        close(iFd);
        if (bSent)
            return;
    }
}

// The handler blocks signals; a program it starts must not start with them blocked.
static void unblock_signals()
{
    sigset_t rNone;
    sigemptyset(&rNone);
    sigprocmask(SIG_SETMASK, &rNone, nullptr);
}

// Runs a shell command and waits for it; its wait status, or -1. _Fork runs
// no fork handlers, which would take the allocator's locks.
static int crash_command(const char* pcCommand)
{
    char* apcArgv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(pcCommand), nullptr};
    pid_t iPid = _Fork();
    if (iPid == 0) {
        unblock_signals();
        execve("/bin/sh", apcArgv, environ);
        _exit(127);
    }
    if (iPid < 0)
        return -1;
    int iStatus = 0;
    while (waitpid(iPid, &iStatus, 0) < 0)
        if (errno != EINTR)
            return -1;
    return iStatus;
}

// Draws the screens of the crash path in the current language.
void keypad_segv_prepare()
{
    unsigned char aucShown[LCD_FRAME_SIZE];
    memcpy(aucShown, fast_textbuffer, sizeof aucShown);
    fast_text_cls();
    fast_l_printf_inv(1, 0, gettext("\x01Internal program error:"));
    fast_l_printf(1, 1, gettext("\x01segmentation fault"));
    fast_l_printf(1, 2, gettext("\x01rebooting system"));
    memcpy(aucCrashFrame, fast_textbuffer, sizeof aucCrashFrame);
    fast_text_cls();
    fast_l_printf(1, 1,
                  gettext("\x01"
                          "CONSOLE"));
    memcpy(aucConsoleFrame, fast_textbuffer, sizeof aucConsoleFrame);
    memcpy(fast_textbuffer, aucShown, sizeof aucShown);
}

int keypad_segv_install()
{
    snprintf(acCrashLog, sizeof acCrashLog, "<%d>quimar: %s", LOG_USER | LOG_ERR, CRASH_LOG_TEXT);
    keypad_segv_prepare();
    lcd_open();

    stack_t rStack;
    memset(&rStack, 0, sizeof rStack);
    rStack.ss_sp = acCrashStack;
    rStack.ss_size = sizeof acCrashStack;
    if (sigaltstack(&rStack, nullptr) < 0) {
        logCallFailed("sigaltstack", "sigaltstack");
    }
    struct sigaction rSegv;
    memset(&rSegv, 0, sizeof rSegv);
    rSegv.sa_handler = keypad_segv;
    rSegv.sa_flags = SA_ONSTACK;
    sigemptyset(&rSegv.sa_mask);
    // The reaper would only cut the crash path's waits short.
    sigaddset(&rSegv.sa_mask, SIGCHLD);
    if (sigaction(SIGSEGV, &rSegv, nullptr) < 0) {
        logCallFailed("sigaction", "sigaction");
        return -1;
    }
    return 0;
}

void keypad_segv(int)
{
    crash_log();
    lcd_write(aucCrashFrame, sizeof aucCrashFrame);
    crash_command(REBOOT_COMMAND);
    // The reboot ends the process; when it does not come, the console takes over.
    wait_seconds(CRASH_REBOOT_WAIT_S);
    quit(nullptr);
    _exit(0);
}

// Whether the console check found no shell: its only match is its own command line.
static bool console_shell_absent()
{
    char acLine[512];
    int iFd = shared_file_open(SCRATCH_FILE, 1, 0);
    if (iFd < 0)
        return false;
    ssize_t iLen = read(iFd, acLine, sizeof acLine - 1);
    close(iFd);
    if (iLen <= 0)
        return false;
    acLine[iLen] = 0;
    char* pcEnd = strchr(acLine, '\n');
    if (pcEnd)
        *pcEnd = 0;
    return strstr(acLine, SCRATCH_FILE) != nullptr;
}

// Runs from the fatal-signal handler: the same calls only. The process ends
// with _exit, as the state of a crashed program is not to be cleaned up.
void quit(void*)
{
    static const char acStopping[] = "stopping main program, return.....\n";
    if (dsp_fd > 0)
        close(dsp_fd);
    int iStatus = crash_command("checkproc dhclient");
    if (iStatus >= 0 && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
        crash_command(DHCP_CLIENT_STOP);
    lcd_write(aucConsoleFrame, sizeof aucConsoleFrame);
    crash_write(2, acStopping, sizeof acStopping - 1);
    crash_command("killall keypad_d");
    shared_file_clear(SCRATCH_FILE, 0);
    crash_command("ps | grep \"/bin/sh --\" > " SCRATCH_FILE);
    if (console_shell_absent()) {
        // The console asks for a login: getty on the serial line, with the system's login.
        char* apcArgv[] = {const_cast<char*>("/sbin/getty"), const_cast<char*>("-L"),    const_cast<char*>("ttyAM0"),
                           const_cast<char*>("57600"),       const_cast<char*>("vt100"), nullptr};
        char* apcEnv[] = {nullptr};
        unblock_signals();
        execve("/sbin/getty", apcArgv, apcEnv);
    }
    _exit(0);
}
