// The key dispatcher: the frame of one step, the soft keys, the menu key,
// the monitor key and standby.
#include "keys.h"

#include <syslog.h>

#include "audio_mix.h"
#include "framebuffer.h"
#include "lcd_ctrl.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "playmode.h"
#include "timer.h"

int mute_state = 1;

// Runs the bar entry under soft key iIndex; its result decides the redraw.
static int soft_key(int iIndex)
{
    if (current_bottom == nullptr)
        return 0;
    current_bottom->rewind();
    for (int i = 0; i < iIndex; i++)
        current_bottom->advance(nullptr);
    if (current_bottom->current == nullptr)
        return 0;
    current_bottom->current->data = &current_menu;
    return current_bottom->execute(nullptr);
}

static void menu_key()
{
    if (playmode != PLAYMODE_IDLE)
        return;
    if (current_menu != &main_menu)
        menu_show(main_menu, bottom_menu_scrollselect);
    else
        menu_show(menudummy, bottom_menu_default);
}

static void monitor_key()
{
    if (playmode == PLAYMODE_RECORDING)
        return;
    mute_state = !mute_state;
    spkled(mute_state);
    set_int_spk(mute_state, 1);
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
    lcd_timer.reset(10);
    syslog(LOG_INFO, "Keypressed %c (0x%x)", iKey, iKey);
    if (iKey != 0xFF && iKey != 'T')
        lcd_backlight_on(nullptr);

    switch (iKey) {
    case '!':
    case 0x40:
    case '$':
    case '%': {
        static const char acSoftKeys[] = "!@$%";
        int iIndex = 0;
        while (acSoftKeys[iIndex] != iKey)
            iIndex++;
        if (soft_key(iIndex) != 0)
            return;
        break;
    }
    case 0x88:
        menu_key();
        break;
    case 'M':
        monitor_key();
        break;
    case 'Q':
        do_sleep(nullptr);
        break;
    default:
        break;
    }

    current_bottom->rewind();
    if (playmode != PLAYMODE_PLAY_PAUSED) {
        current_bottom->show_bot_menu();
        current_menu->show_menu();
    }
}
