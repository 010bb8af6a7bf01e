#ifndef ZQ80_MAIN_H
#define ZQ80_MAIN_H

extern int dsp_fd;
extern int iFdVu;
extern int tid_menu_engine;

int main_startup();
int main_loop_pass(int* piPassCount);
int run_timers(void* pArg);
void keypad_segv(int iSignal);
void quit(void* pArg);

#endif
