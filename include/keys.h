// The key dispatcher's key bytes, and the settings pass it runs once idle.
#ifndef KEYS_H
#define KEYS_H

#include "numpad.h"

// Key and notification bytes beyond the printable keys.
#define NUMPAD_SOFT1 0x21
#define NUMPAD_SOFT2 0x40
#define NUMPAD_SOFT3 0x24
#define NUMPAD_SOFT4 0x25
#define NUMPAD_CD 0x83
#define NUMPAD_DELETE 0x84
#define NUMPAD_USBLIST 0x85
#define NUMPAD_CDLIST 0x86
#define NUMPAD_PLAYLIST 0x87
#define NUMPAD_MENU 0x88
#define NUMPAD_DICTATION 0x89
#define NUMPAD_CONFERENCE 0x8A

// 1 while the internal speaker is on; the monitor key toggles it.
extern int mute_state;

// One step of the key dispatcher: reads at most one key byte.
void list_menu_engine_run();
// Runs a settings pass that soft key 3 or 0xDE asked for while the recorder
// was busy, or that a recording's start left owed, once it is idle.
void settings_pass_when_idle();
// Leaving the menus for the idle home screen: one pass of the stored
// settings with the stored mode made active; a pass that waited is settled by it.
void settings_pass_on_leaving();
// 1 while a settings pass waits.
int settings_pass_due();

#endif
