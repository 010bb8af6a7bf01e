// Start-up, one pass of the main loop, and the fatal-signal exit.
#include "main.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "codec.h"
#include "ds1337.h"
#include "framebuffer.h"
#include "home.h"
#include "ini_config.h"
#include "lcd_ctrl.h"
#include "lcd_if.h"
#include "machine_struct.h"
#include "mad_play.h"
#include "menu.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "numpad.h"
#include "playmode.h"
#include "preset.h"
#include "scheduler.h"
#include "settings.h"
#include "sqlite.h"
#include "timer.h"
#include "wav_play.h"
#include "zq80_clone.h"

extern std::string latest_recording;

// While the device is idle and the loop rests, the tasks that ask for a
// call at (nearly) every visit (menu engine, home screen, audio pump) are
// called once per step; while audio plays or records, at every visit as
// due. Keys end a rest at once.
#define REST_STEP_MS 20
// The longest rest when nothing is due by time.
#define MAX_REST_MS 1000

static void main_loop_rest();

int dsp_fd = -1;
int tid_menu_engine = 0;

int main_startup() {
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

    system("ifconfig eth0 down");
    syslog(LOG_INFO, "Recorder main %s %s from: %s", __DATE__, __TIME__, "main.cpp");

    int iFdCd = open("/dev/cdroms/cdrom0", O_RDONLY);
    config.cdsys_present = (iFdCd < 0 && errno == ENOENT) ? 0 : 1;
    if (iFdCd >= 0) close(iFdCd);
    syslog(LOG_INFO, "CD Player Present : %d", config.cdsys_present);

    mixer_init();

    apparatus_mode = get_ini_int("general", "preset");
    if (apparatus_mode == 0) apparatus_mode = 1;

    config.usLanguage = (unsigned short)get_ini_int("general", "language");
    settings_language((int)(0xFFFF0000u | config.usLanguage));

    init_preset(apparatus_mode);

    if (mixer_test() != 0) {
        FILE* pFlag = fopen("/tmp/internal_mic", "w");
        if (pFlag) fclose(pFlag);
    }

    if (config.loglevel > 5) {
        sqlite3* pDb = sqlOpenDb("/var/sqlite_db/zq_settings.db");
        if (pDb) {
            syslog(LOG_INFO, "The Settings");
            sqlDumpThis(pDb, "SELECT * FROM zq_settings WHERE NOT (section='security' AND key='password');");
            sqlCloseDb(pDb);
        } else {
            syslog(LOG_ERR, "Failed to open zq_settings.db");
        }
    }

    if (config.ip_dhcp) set_dhcp_on(-1);

    menu_init_main();
    menu_show(menudummy, bottom_menu_default);

    mute_output();
    mute_input();
    fb_init();

    dsp_fd = open("/dev/sound/dsp", O_RDWR);

    zq80_codex.codec_register("mp3", "LIB Mad mpeg decoder", mad_init_codec, mad_close_codec);
    zq80_codex.codec_register("mp2", "LIB Mad mpeg decoder", mad_init_codec, mad_close_codec);
    zq80_codex.codec_register("wav", "WAV Player", wav_init_codec, wav_close_codec);

    if (current_bottom) current_bottom->rewind();
    if (current_menu) current_menu->show_menu();

    latest_recording = sqlite_get_latest_rec();

    tid_menu_engine = def_task.create(default_menu_task_wrapper, 0);
    def_task.create(flash_rec_led_wrapper, 500);
    def_task.create(update_lcd, 250);
    def_task.create(update_dummy, 0);
    def_task.create(audio_player_recorder, 1);

    fb_print();

    lcd_timer.reset(10);
    lcd_backlight_on(nullptr);

    if (config.ip_nocable) rNetworkTimer.reset(60);

    sync_from_ds1337();

    update_dummy(nullptr);

    struct sigaction rSegv;
    memset(&rSegv, 0, sizeof rSegv);
    rSegv.sa_handler = keypad_segv;
    sigemptyset(&rSegv.sa_mask);
    sigaction(SIGSEGV, &rSegv, nullptr);
    install_child_reaper();
    reap_child_later(keyboard.iKeyPadPid);

    if (setpriority(PRIO_PROCESS, 0, 0) < 0) fprintf(stderr, "Warning: setpriority() syscall failed with error %m\n");

    iFdVu = open("/dev/lcd_vu", O_RDWR);
    if (iFdVu >= 0) ioctl(iFdVu, LCD_VU_CTRL, 0);
    return 0;
}

// One pass of the main loop; returns -1 when the process is to end with 0.
int main_loop_pass(int* piPassCount) {
    (*piPassCount)++;
    try {
        if (def_task.cycle() == -1) {
            spkled(0);
            fast_l_printf(0, 1, "Scheduler returned STOP_ME");
            fb_print();
            return -1;
        }
        if (*piPassCount == 4000) run_timers(nullptr);
    } catch (...) {
        int iErr = errno;
        syslog(LOG_ERR, "Error main loop (0x%x,%s)", iErr, strerror(iErr));
        perror("main loop");
        exit(-10);
    }
    if (*piPassCount == 5000) *piPassCount = 0;
    main_loop_rest();
    return 0;
}

// The main-loop timers in polling order, the last chosen by the state at
// the moment it is asked for (the handlers before it may change it).
static timer* main_loop_timer(int iIndex) {
    switch (iIndex) {
        case 0:
            return &lcd_timer;
        case 1:
            return &timeserver_timer;
        case 2:
            if (current_menu != &menudummy) return &menu_timer;
            if (config.ip_nocable && playmode == PLAYMODE_IDLE) return &rNetworkTimer;
            return nullptr;
        default:
            return nullptr;
    }
}

int run_timers(void*) {
    for (int i = 0; timer* prTimer = main_loop_timer(i); i++) prTimer->run();
    return 0;
}

// Nothing due: the loop waits for the next task, the next main-loop timer or
// a key byte, instead of turning. A timer that is due keeps the loop turning
// until its pass polls it.
static void main_loop_rest() {
    int iRest = def_task.rest_ms(playmode == PLAYMODE_IDLE ? REST_STEP_MS : 1);
    if (iRest == 0) return;
    for (int i = 0; timer* prTimer = main_loop_timer(i); i++) {
        int iLeft = prTimer->ms_left();
        if (iLeft == 0) return;
        if (iLeft > 0 && (iRest < 0 || iLeft < iRest)) iRest = iLeft;
    }
    if (iRest < 0 || iRest > MAX_REST_MS) iRest = MAX_REST_MS;
    keyboard.wait_key(iRest);
}

void keypad_segv(int) {
    syslog(LOG_ERR, "!!!!ERR:Internal program error, rebooting system!!!");
    fast_text_cls();
    fast_l_printf_inv(1, 0, gettext("\x01Internal program error:"));
    fast_l_printf(1, 1, gettext("\x01segmentation fault"));
    fast_l_printf(1, 2, gettext("\x01rebooting system"));
    fb_print();
    system("reboot");
    sleep(1000);
    quit(nullptr);
    exit(0);
}

void quit(void*) {
    if (dsp_fd > 0) close(dsp_fd);
    if (WEXITSTATUS(system("checkproc dhclient")) == 0) system("killall dhclient");
    fast_text_cls();
    fast_l_printf(1, 1, gettext("\x01" "CONSOLE"));
    fb_print();
    fprintf(stderr, "stopping main program, return.....\n");
    system("killall keypad_d");
    system("ps | grep \"/bin/sh --\" > /tmp/.tmp");
    std::ifstream rList("/tmp/.tmp");
    std::string sLine;
    std::getline(rList, sLine);
    if (sLine.find("/tmp/.tmp") != std::string::npos) {
        char* apcEnv[] = {nullptr};
        // The console asks for a login: getty on the serial line, with the system's login.
        execle("/sbin/getty", "/sbin/getty", "-L", "ttyAM0", "57600", "vt100", (char*)nullptr, apcEnv);
    }
    exit(0);
}
