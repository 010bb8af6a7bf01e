#ifndef KEYS_H
#define KEYS_H

// 1 while the internal speaker is on; the monitor key toggles it.
extern int mute_state;

// One step of the key dispatcher: reads at most one key byte.
void list_menu_engine_run();

#endif
