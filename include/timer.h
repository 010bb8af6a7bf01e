// One-shot timers, polled by their owners.
#ifndef TIMER_H
#define TIMER_H

// One-shot timer with a deadline in whole seconds of the monotonic clock;
// does nothing until its owner polls it with run().
class timer {
public:
    int time_end;  // deadline, monotonic seconds
    int (*ready_handler_fp)(void *);
    bool shot;  // handler already called for this deadline

    timer(int iPeriod, int (*pfHandler)(void *));
    int reset(int iPeriod);
    int run();
    int ms_left();
};

// Sleeps the whole time: a signal (a child's end) that ends the sleep early
// starts the rest of it. Safe in a signal handler.
void wait_seconds(int iSeconds);

extern timer menu_timer;
extern timer timeserver_timer;
extern timer rAudioTimer;
extern timer rNetworkTimer;
extern timer lcd_timer;
extern timer rInfoTimer;
extern timer rTimerKey;

#endif  // TIMER_H
