// Drawing menus and soft-key bars, the inactivity return, standby, the LED and LCD tasks.
#include "menu.h"

#include <libintl.h>
#include <unistd.h>

#include "audio_mix.h"
#include "framebuffer.h"
#include "ini_config.h"
#include "keymap.h"
#include "keys.h"
#include "lcd_ctrl.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "playmode.h"
#include "preset.h"
#include "settings.h"
#include "timer.h"

linkedlist* current_menu = nullptr;
linkedlist* current_bottom = nullptr;
int iScrollPosLast = 0;

#define MENU_TIMEOUT 300

timer menu_timer(MENU_TIMEOUT, default_menu_wrapper);
timer lcd_timer(BACKLIGHT_TIMEOUT, lcd_backlight_off);

int menu_show(linkedlist& rList, linkedlist& rBar)
{
    if (&rList != &menudummy)
        menu_timer.reset(MENU_TIMEOUT);
    // The home screen and the volume page of a playback keep its fast forward.
    bool bPlaybackPage = playmode == PLAYMODE_PLAYING && (&rList == &menudummy || &rList == &menu_volume_slider);
    if (&rList == &main_menu)
        transport_key.ffd_handler = menu_hidden_show;
    else if (&rList != &menu_file_info && !bPlaybackPage)
        transport_key.ffd_handler = nullptr;
    // The slider pages bind '+' and '-' to their stored settings and their
    // way back into the menus; the idle home screen never keeps them (a
    // recording or playback keeps its own).
    if (&rList == &menudummy && playmode == PLAYMODE_IDLE)
        idle_volume_keys();
    current_menu = &rList;
    current_bottom = &rBar;
    rList.rewind();
    rBar.show_bot_menu();
    rList.show_menu();
    return 0;
}

static void show_home()
{
    menu_show(menudummy, bottom_menu_default);
}

// Return and the menu timeout: one level up.
int default_menu_wrapper(void*)
{
    if (playmode == PLAYMODE_IDLE)
        transport_key.pse_handler = play_latest_recording;

    if (current_menu == &menu_options_quad) {
        menu_show(menu_options_third, bottom_menu_scrollselect);
    } else if (current_menu == &menu_options_third) {
        iScrollPosLast = menu_options_second.scroll_pos;
        tMenuHandler pfFirst = menu_options_second.start ? menu_options_second.start->handler : nullptr;
        if (pfFirst == settings_time) {
            menu_show(menu_options_second, bottom_menu_scrollselect);
        } else if (pfFirst == settings_min_len) {
            menu_audio_setup(nullptr);
        } else {
            menu_show(menu_options_second, bottom_menu_toggleselect);
            skip_current(iScrollPosLast);
        }
    } else if (current_menu == &menu_options_second) {
        iScrollPosLast = main_menu.scroll_pos;
        menu_show(main_menu, bottom_menu_scrollselect);
        skip_current(iScrollPosLast);
    } else {
        // Leaving the menus puts the stored settings back in force; a
        // recording or playback keeps its activity, its keys and its settings.
        if (current_menu != &menu_volume_slider && playmode == PLAYMODE_IDLE)
            settings_pass_on_leaving();
        show_home();
    }
    // The timeout has no key dispatcher to redraw after it: a page put back
    // at its cursor is drawn again here, the rows of its first draw cleared.
    current_bottom->show_bot_menu();
    current_menu->show_menu();
    fb_print();
    return 0;
}

// Ok and Select: run the cursor entry of the current menu.
int execute_top_fp(void*)
{
    if (current_menu == nullptr || current_menu->current == nullptr || current_menu->current->handler == nullptr)
        return 0;
    iScrollPosLast = current_menu->scroll_pos;
    // The handler may rebuild the list this entry lives in.
    tMenuHandler pfHandler = current_menu->current->handler;
    void* pvArg = current_menu->current->pvFncData;
    return pfHandler(pvArg);
}

int skip_current(int iCount)
{
    for (int i = 0; i < iCount && current_menu != nullptr; i++)
        current_menu->advance(nullptr);
    return 0;
}

int doetniks(void*)
{
    return 0;
}

int lcd_backlight_on(void*)
{
    backlight(1);
    return 0;
}

// Off the home screen the backlight stays on.
int lcd_backlight_off(void*)
{
    if (current_menu == &menudummy)
        backlight(0);
    else
        lcd_timer.reset(BACKLIGHT_TIMEOUT);
    return 0;
}

// The bytes that never end standby: 0x5E and everything above 0x9F.
static int wakes_from_standby(int iKey)
{
    return iKey != 0 && iKey != 0x5E && iKey <= 0x9F;
}

// Standby: nothing else runs until a key wakes the device.
int do_sleep(void*)
{
    if (playmode != PLAYMODE_IDLE)
        return -1;
    assert_lcd("Standby");
    fast_text_cls();
    lcd_normal();
    fb_print();
    lcd_backlight_off(nullptr);

    // Notifications that arrive meanwhile act once the device is awake.
    int iKey;
    do {
        iKey = keyboard.getche_modal();
        sleep(1);
    } while (!wakes_from_standby(iKey));
    keyboard.release_notifications();

    lcd_timer.reset(BACKLIGHT_TIMEOUT);
    lcd_backlight_on(nullptr);
    assert_lcd("Wake up");
    return 0;
}

int default_menu_task_wrapper(void*)
{
    list_menu_engine_run();
    return 0;
}

// Recording lights the LED, a paused recording blinks it; idle, it shows
// the internal speaker as the monitor key left it.
int flash_rec_led_wrapper(void*)
{
    switch (playmode) {
    case PLAYMODE_PLAYING: break;
    case PLAYMODE_RECORDING:
        if (!spkled_state)
            spkled(1);
        break;
    case PLAYMODE_REC_PAUSED: spkled(!spkled_state); break;
    default:
        if (spkled_state != (mute_state == 1))
            spkled(mute_state == 1);
        break;
    }
    return 0;
}

int update_lcd(void*)
{
    if (current_menu != nullptr)
        current_menu->show_menu();
    fb_print();
    return 0;
}
