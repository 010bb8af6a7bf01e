// The key dispatcher, and the settings pass it runs once idle.
#ifndef KEYS_H
#define KEYS_H

#include "key_codes.h"
#include "numpad.h"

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
