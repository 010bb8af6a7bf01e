// The child-task runner, and the reaper of children nobody waits for.
#ifndef ZQ80_CLONE_H
#define ZQ80_CLONE_H

#include <sys/types.h>

#include <atomic>

// Children that nobody waits for (the keypad daemon, the DHCP client) are
// reaped by their own ids, so that every other caller still gets the exit
// status of the command it waits for.
int reap_child_later(pid_t iPid);
int install_child_reaper();

// Long outside work (clock from a time server, e-mail, USB stick) runs in a
// worker while the LCD shows a caption and a dot row and the stop key is
// offered. Caller and worker talk through these words:
//   the caller sets iZQ80CloneState (and iZQ80CloneRet) to 0 and calls
//   zq80_clone; the worker sets the state to CLONE_STATE_RUNNING as it
//   starts, stores its result in iZQ80CloneRet, then sets CLONE_STATE_DONE.
//   The CD drive jobs use states of their own in the same word (write_cd.h).
#define CLONE_STATE_IDLE 0
#define CLONE_STATE_RUNNING 2
#define CLONE_STATE_DONE 3

// The runner's own results, never a worker's success value.
#define CLONE_RESULT_FAILED (-1)   // not started, or ended without the done state
#define CLONE_RESULT_ABORTED (-9)  // ended by the stop key

extern std::atomic<int> iZQ80CloneState;
extern std::atomic<int> iZQ80CloneRet;
extern std::atomic<int> iZQ80ClonePID;  // the worker's thread id

typedef int (*tCloneWorker)(void* pvArg);

// How a job is paced and how its named program is ended on the stop key.
typedef struct {
    useconds_t uiPauseUs;  // before each pair of dot rows, and after the stop key
    const char* pcKill;    // the command that ends the named program: "killproc", "killall"
    int bCheckFirst;       // only once "checkproc NAME" has found the program
} tCloneStyle;

// Runs prFnc(pvArg) and waits for it; modal, no scheduler task runs meanwhile.
// pcCaption: shown inverse on line 0, with the dot row and the stop key "S";
//   null: nothing shown, no key read, no stop.
// iValue: the done state (CLONE_STATE_DONE, or a CD job's).
// pcName: the outside program the worker runs, killed on the stop key.
// Returns iZQ80CloneRet, CLONE_RESULT_ABORTED after the stop key, or
// CLONE_RESULT_FAILED. Notification bytes read meanwhile take effect after.
// A second between the dot rows; the program is killed with killproc.
int zq80_clone(tCloneWorker prFnc, void* pvArg, const char* pcCaption, int iValue, const char* pcName);
// The same with the job's own pace and kill command (the CD drive jobs).
int zq80_clone_styled(const tCloneStyle* prStyle, tCloneWorker prFnc, void* pvArg, const char* pcCaption, int iValue,
                      const char* pcName);

// 1 once the stop key ended the running job: a worker with several steps
// checks it before starting the next.
int zq80_clone_stopped();

// Starts a program without a shell (argv ends with null); a child that
// cannot exec prints "Failed???" and leaves at once. The child's id, or -1.
// piEnd, when given, gets a descriptor that polls readable (end of file) as
// soon as the program has ended; the caller closes it.
pid_t clone_exec(const char* pcPath, const char* const apcArgv[], int* piEnd = nullptr);

#endif
