// The scheduler: a ring of cooperative tasks the main loop steps through.
#ifndef SCHEDULER_H
#define SCHEDULER_H

#include <stdint.h>

enum state_n { SLEEP = 0, SUSPEND_UNTIL_KEYPRESS = 1, CONTINUED = 2, RUNNING = 3, INSTANT = 4 };

// One task: a node of the circular, doubly linked ring.
struct slot_t {
    slot_t *next;
    slot_t *prev;
    int (*handler)(void *);  // 0 = stay scheduled, -1 = end the task
    int interval;            // ms between two calls
    uint32_t last_call;      // ms clock at the start of the cycle that last called it
    state_n state;
    int tid;
};

class scheduler {
public:
    slot_t *start_slot;
    slot_t *last_slot;
    slot_t *current;  // the slot the next cycle() visits
    int last_tid;     // id the next created task receives
    int num_threads;
    int iRunningTid;  // task whose handler runs now, -1 outside handlers
    int iIdleSteps;   // steps since the last one that called a handler

    // constexpr so that def_task is ready before any other global constructor runs
    constexpr scheduler()
        : start_slot(nullptr),
          last_slot(nullptr),
          current(nullptr),
          last_tid(1),
          num_threads(0),
          iRunningTid(-1),
          iIdleSteps(0)
    {
    }
    ~scheduler();
    scheduler(const scheduler &) = delete;
    scheduler &operator=(const scheduler &) = delete;

    int create(int (*pfHandler)(void *), int iInterval);
    int create(int (*pfHandler)(void *));
    int cycle();
    int stop(int iTid);
    int suspend(int iTid);
    int wakeup(int iTid);
    int suspend_until_keypress(int iTid);
    int set_instant(int iTid);
    int tidexist(int iTid);
    int tidof(int (*pfHandler)(void *));
    int current_tid();
    int current_state();
    int running_tid();
    int rest_ms(int iStepMs, int bOnSecond = 0);

private:
    slot_t *find_slot(int iTid);
    int set_state(int iTid, state_n eState);
};

extern scheduler def_task;

#endif  // SCHEDULER_H
