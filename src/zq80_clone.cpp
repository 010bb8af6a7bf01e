// The child-task runner for long outside work, and the reaper of children nobody waits for.
#include "zq80_clone.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "framebuffer.h"
#include "job_runner.h"
#include "log_report.h"
#include "numpad.h"
#include "pipe_runner.h"

static const int MAX_REAPED = 16;
// Written by the SIGCHLD handler, which may run on a worker's thread too.
// Only loaded and stored: word accesses on every target (the ARM v5 build adds
// the kernel's barrier helper), so safe in the handler, though that build's
// compiler cannot promise lock-freedom for every atomic int.
static std::atomic<pid_t> aiReaped[MAX_REAPED];

static void reap_known_children(int)
{
    int iSavedErrno = errno;
    for (int i = 0; i < MAX_REAPED; i++) {
        pid_t iPid = aiReaped[i];
        if (iPid > 0 && waitpid(iPid, nullptr, WNOHANG) == iPid)
            aiReaped[i] = 0;
    }
    errno = iSavedErrno;
}

int reap_child_later(pid_t iPid)
{
    if (iPid <= 0)
        return -1;
    for (int i = 0; i < MAX_REAPED; i++) {
        if (aiReaped[i] == 0) {
            aiReaped[i] = iPid;
            // It may have ended before it was known here.
            reap_known_children(0);
            return 0;
        }
    }
    return -1;
}

int install_child_reaper()
{
    struct sigaction rAction;
    memset(&rAction, 0, sizeof rAction);
    rAction.sa_handler = reap_known_children;
    rAction.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&rAction.sa_mask);
    if (sigaction(SIGCHLD, &rAction, nullptr) < 0)
        return -1;
    reap_known_children(0);
    return 0;
}

std::atomic<int> iZQ80CloneState{CLONE_STATE_IDLE};
std::atomic<int> iZQ80CloneRet{0};
std::atomic<int> iZQ80ClonePID{0};

static std::atomic<bool> bWorkerEnded{false};
static std::atomic<bool> bStopped{false};
// A stopped worker that did not end in time runs on detached; no other job
// starts before it has ended.
static bool bDetached = false;

// After the stop key: rounds of killing, one second apart, before the
// runner gives up waiting for the worker.
static const int CLONE_STOP_ROUNDS = 5;
static const int CLONE_ROUND_MS = 1000;
static const int CLONE_POLL_MS = 10;
static const int CLONE_MAX_PROCESSES = 64;
// The kill command and the process list are quick; one that hangs must not
// hold the stop.
static const int CLONE_TOOL_SECONDS = 10;

typedef struct {
    tCloneWorker prFnc;
    void* pvArg;
} tCloneJob;

// The runner's pause ends as soon as the worker does: a worker writes a byte
// here as it returns. Never closed, so that a worker left running after a
// stop writes into it safely; emptied before each job.
static int aiWorkerEnd[2] = {-1, -1};

static void* clone_thread(void* pvJob)
{
    tCloneJob* prJob = static_cast<tCloneJob*>(pvJob);
    iZQ80ClonePID = (int)syscall(SYS_gettid);
    prJob->prFnc(prJob->pvArg);
    bWorkerEnded = true;
    if (aiWorkerEnd[1] >= 0)
        (void)!write(aiWorkerEnd[1], "", 1);
    return nullptr;
}

int zq80_clone_stopped()
{
    return bStopped ? 1 : 0;
}

// Whether the runner goes on waiting: the worker has neither reached the
// done state nor returned.
static bool clone_busy(int iValue)
{
    return iZQ80CloneState != iValue && !bWorkerEnded;
}

// Adds the process ids a /proc children file lists; the new count.
static int add_children(const char* pcPath, pid_t* aiPids, int iCount)
{
    FILE* prFile = fopen(pcPath, "r");
    if (prFile == nullptr)
        return iCount;
    int iPid;
    while (iCount < CLONE_MAX_PROCESSES && fscanf(prFile, "%d", &iPid) == 1)
        if (iPid > 0)
            aiPids[iCount++] = iPid;
    fclose(prFile);
    return iCount;
}

// The processes the worker started and theirs in turn (the shell of a
// command and the command), and the named program also once its shell has
// gone and left it to init, sent the signal.
static void kill_job_processes(int iSignal, const char* pcName)
{
    pid_t aiPids[CLONE_MAX_PROCESSES];
    char acPath[64];
    snprintf(acPath, sizeof acPath, "/proc/self/task/%d/children", (int)iZQ80ClonePID);
    int iCount = add_children(acPath, aiPids, 0);
    for (int i = 0; i < iCount; i++) {
        snprintf(acPath, sizeof acPath, "/proc/%d/task/%d/children", (int)aiPids[i], (int)aiPids[i]);
        iCount = add_children(acPath, aiPids, iCount);
    }
    iCount = process_ids(pcName, aiPids, iCount, CLONE_MAX_PROCESSES);
    for (int i = 0; i < iCount; i++)
        kill(aiPids[i], iSignal);
}

// Whether a process of the named program is still alive.
static bool named_alive(const char* pcName)
{
    pid_t aiPids[CLONE_MAX_PROCESSES];
    return process_ids(pcName, aiPids, 0, CLONE_MAX_PROCESSES) > 0;
}

// Waits up to iMs for the worker to return and the named program to end;
// true when both have.
static bool job_ended_within(int iMs, const char* pcName)
{
    for (int iWaited = 0; iWaited < iMs; iWaited += CLONE_POLL_MS) {
        if (bWorkerEnded && !named_alive(pcName))
            return true;
        usleep(CLONE_POLL_MS * 1000);
    }
    return bWorkerEnded && !named_alive(pcName);
}

// The stop key. The named program may be missed by checkproc or ignore the
// signal, or outlive the shell the worker started it with, so each round
// kills it again together with the processes the worker started (with
// SIGKILL from the second round on), until the worker has returned and the
// program has ended, or the rounds are over. False when the job had finished
// before anything was killed: its result stands.
static bool clone_stop(const tCloneStyle* prStyle, int iValue, const char* pcName)
{
    // The worker waits for the outside program; once that is gone it returns.
    bStopped = true;
    for (int iRound = 0; iRound < CLONE_STOP_ROUNDS; iRound++) {
        bool bNamed = pcName && *pcName && (!prStyle->bCheckFirst || check_process(pcName) == 0);
        if (iRound == 0 && !clone_busy(iValue))
            return false;
        if (bNamed) {
            char acCommand[128];
            snprintf(acCommand, sizeof acCommand, "%s %s", prStyle->pcKill, pcName);
            pipe_command(acCommand, CLONE_TOOL_SECONDS, 0);
        }
        kill_job_processes(iRound == 0 ? SIGTERM : SIGKILL, pcName);
        if (job_ended_within(CLONE_ROUND_MS, pcName))
            break;
    }
    return true;
}

static int print_line(void*, char* pcLine)
{
    fputs(pcLine, stdout);
    return 0;
}

// The process list on the console; 'S' when the stop key came meanwhile.
static int show_processes()
{
    static const tPipeLimits rLimits = {0, CLONE_TOOL_SECONDS, 1, 0};
    char acLine[256];
    int iRun = pipe_run("ps", &rLimits, print_line, nullptr, acLine, sizeof acLine);
    fflush(stdout);
    return iRun == PIPE_STOPPED ? 'S' : 0;
}

static void show_aborting()
{
    fast_l_printf(0, 1, "\x01 ");
    fast_l_printf_inv(1, 0,
                      gettext("\x01"
                              "Aborting"));
    fb_print();
}

// One sweep of the dot row; stops at the done state or the stop key.
static void clone_dot_row(char cMark, int iValue, int* piKey)
{
    char acMark[2] = {cMark, 0};
    for (int iX = 0; iX < 155 && clone_busy(iValue) && *piKey != 'S'; iX++) {
        fast_l_printf(iX, 1, acMark);
        *piKey = keyboard.getche_modal();
        fb_print();
    }
}

// The pause, ended early by the worker's end (one shorter than a
// millisecond is slept whole).
static void clone_pause(useconds_t uiUs)
{
    if (aiWorkerEnd[0] < 0 || uiUs < 1000) {
        struct timespec rPause = {(time_t)(uiUs / 1000000), (long)(uiUs % 1000000) * 1000};
        nanosleep(&rPause, nullptr);
        return;
    }
    struct pollfd rEnd = {aiWorkerEnd[0], POLLIN, 0};
    poll(&rEnd, 1, (int)((uiUs + 999) / 1000));
}

static void clone_end_prepare()
{
    if (aiWorkerEnd[0] < 0 && pipe2(aiWorkerEnd, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("pipe");
        aiWorkerEnd[0] = aiWorkerEnd[1] = -1;
    }
    char acDrain[16];
    while (aiWorkerEnd[0] >= 0 && read(aiWorkerEnd[0], acDrain, sizeof acDrain) > 0) {
    }
}

static const tCloneStyle rCloneDefault = {1000000, "killproc", 1};

int zq80_clone(tCloneWorker prFnc, void* pvArg, const char* pcCaption, int iValue, const char* pcName)
{
    return zq80_clone_styled(&rCloneDefault, prFnc, pvArg, pcCaption, iValue, pcName);
}

int zq80_clone_styled(const tCloneStyle* prStyle, tCloneWorker prFnc, void* pvArg, const char* pcCaption, int iValue,
                      const char* pcName)
{
    if (bDetached && !bWorkerEnded) {
        iZQ80CloneRet = CLONE_RESULT_FAILED;
        syslog(LOG_ERR, "ERR: a stopped job still runs, no new one starts");
        return CLONE_RESULT_FAILED;
    }
    bDetached = false;
    fast_text_cls();
    if (pcCaption) {
        fast_l_printf_inv(1, 0, pcCaption);
        fb_print();
    }
    bWorkerEnded = false;
    bStopped = false;
    clone_end_prepare();
    tCloneJob rJob = {prFnc, pvArg};
    pthread_t rThread;
    int iErr = pthread_create(&rThread, nullptr, clone_thread, &rJob);
    if (iErr != 0) {
        iZQ80CloneRet = CLONE_RESULT_FAILED;
        errno = iErr;
        logCallFailed("Clone", "clone");
        return CLONE_RESULT_FAILED;
    }

    int iKey = 0;
    bool bAborted = false;
    while (clone_busy(iValue)) {
        clone_pause(prStyle->uiPauseUs);
        if (iKey == '0')
            iKey = show_processes();
        if (iKey == 'S') {
            // A job that finished during the pause keeps its real result.
            if (!clone_busy(iValue))
                break;
            show_aborting();
            bAborted = clone_stop(prStyle, iValue, pcName);
            break;
        }
        if (!pcCaption)
            continue;
        clone_dot_row('.', iValue, &iKey);
        clone_dot_row(' ', iValue, &iKey);
    }
    // Also when the job finished as the key came.
    if (iKey == 'S' && !bAborted)
        show_aborting();

    if (bAborted && !bWorkerEnded) {
        // Its stack is its own and it uses the caller's data only before its
        // outside program: it may end whenever it can.
        syslog(LOG_ERR, "ERR: a stopped job did not end");
        pthread_detach(rThread);
        bDetached = true;
    } else if ((iErr = pthread_join(rThread, nullptr)) != 0) {
        syslog(LOG_ERR, "ERR: wait for the worker: %s", strerror(iErr));
    }
    if (pcCaption)
        keyboard.release_notifications();

    if (bAborted) {
        iZQ80CloneRet = CLONE_RESULT_ABORTED;
    } else if (iZQ80CloneState != iValue) {
        syslog(LOG_ERR, "ERR: a worker ended without its result");
        iZQ80CloneRet = CLONE_RESULT_FAILED;
    }
    return iZQ80CloneRet;
}

pid_t clone_exec(const char* pcPath, const char* const apcArgv[], int* piEnd)
{
    int aiEnd[2] = {-1, -1};
    if (piEnd != nullptr && pipe2(aiEnd, O_CLOEXEC) != 0) {
        perror("pipe");
        return -1;
    }
    pid_t iPid = fork();
    if (iPid < 0) {
        perror("fork");
        if (piEnd != nullptr) {
            close(aiEnd[0]);
            close(aiEnd[1]);
        }
        return -1;
    }
    if (iPid == 0) {
        // The program holds the write end until it ends.
        if (aiEnd[1] >= 0)
            fcntl(aiEnd[1], F_SETFD, 0);
        execv(pcPath, const_cast<char* const*>(apcArgv));
        // Only the calls that are safe in the child of a threaded program,
        // and none of the parent's exit handlers.
        static const char acFailed[] = "Failed???\n";
        (void)!write(STDOUT_FILENO, acFailed, sizeof acFailed - 1);
        _exit(127);
    }
    if (piEnd != nullptr) {
        close(aiEnd[1]);
        *piEnd = aiEnd[0];
    }
    return iPid;
}
