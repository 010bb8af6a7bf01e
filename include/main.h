// What the main unit's parts share: start-up, a pass of the loop, its rest, the fatal-signal exit.
#ifndef ZQ80_MAIN_H
#define ZQ80_MAIN_H

extern int dsp_fd;
extern int iFdVu;
extern int tid_menu_engine;

int main_startup();
int main_loop_pass(int* piPassCount);
int run_timers(void* pArg);
// The rest while a playing player sleeps iWakeMs until its device has room
// (playback_wake_ms): 0 when a task is due now.
int playback_rest_ms(int iWakeMs);
// Sets up the fatal-signal exit: its own stack, its screens, the handler.
int keypad_segv_install();
// Draws the crash path's screens again, for a change of language.
void keypad_segv_prepare();
void keypad_segv(int iSignal);
void quit(void* pArg);

#endif
