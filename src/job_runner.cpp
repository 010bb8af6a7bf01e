// The job runner: outside commands the main loop starts and watches, one
// after another per lane, each with a time limit; and the process table.
#include "job_runner.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "log_report.h"
#include "scheduler.h"
#include "zq80_clone.h"

// While a job runs the lanes are looked at this often; a job's end or
// overrun is seen that much later at most.
#define JOB_POLL_MS 50
#define JOB_LOG_TEXT 200
// The kernel's program name is this long at most.
#define PROCESS_NAME_MAX 15

typedef struct {
    std::string sCommand;  // empty: a step of the program's own
    int iLimitS;
    int iFlags;
    tJobDone pfDone;
    void* pvArg;
} tJob;

typedef struct {
    std::deque<tJob> vQueue;
    tJob rRunning;
    pid_t iPid;              // the running command's shell, its group's leader; 0 none
    long long llDeadlineMs;  // TERM then
    long long llKillMs;      // KILL then, once TERM was sent; 0 before
    int bHeld;
} tLane;

static tLane arLanes[JOB_LANES];
static int iJobTid = -1;

static long long job_now_ms()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (long long)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000;
}

static tLane* lane_of(int iLane)
{
    return iLane >= 0 && iLane < JOB_LANES ? &arLanes[iLane] : nullptr;
}

static void wake_runner()
{
    if (iJobTid >= 0)
        def_task.wakeup(iJobTid);
}

static int queue_job(int iLane, const tJob& rJob)
{
    tLane* prLane = lane_of(iLane);
    if (prLane == nullptr)
        return -1;
    prLane->vQueue.push_back(rJob);
    wake_runner();
    return 0;
}

int job_command(int iLane, const char* pcCommand, int iLimitS, int iFlags, tJobDone pfDone, void* pvArg)
{
    if (pcCommand == nullptr || pcCommand[0] == '\0')
        return -1;
    return queue_job(iLane, tJob{pcCommand, iLimitS > 0 ? iLimitS : JOB_LIMIT_S, iFlags, pfDone, pvArg});
}

int job_run(int iLane, const char* pcCommand)
{
    return job_command(iLane, pcCommand, JOB_LIMIT_S, 0, nullptr, nullptr);
}

int job_step(int iLane, tJobDone pfStep, void* pvArg)
{
    if (pfStep == nullptr)
        return -1;
    return queue_job(iLane, tJob{std::string(), 0, 0, pfStep, pvArg});
}

void job_lane_hold(int iLane, int bHold)
{
    tLane* prLane = lane_of(iLane);
    if (prLane == nullptr || prLane->bHeld == (bHold != 0))
        return;
    prLane->bHeld = bHold != 0;
    if (!bHold && !prLane->vQueue.empty())
        wake_runner();
}

int job_lane_jobs(int iLane)
{
    tLane* prLane = lane_of(iLane);
    return prLane == nullptr ? 0 : (int)prLane->vQueue.size() + (prLane->iPid > 0);
}

int job_lane_busy(int iLane)
{
    tLane* prLane = lane_of(iLane);
    return prLane != nullptr && (prLane->iPid > 0 || !prLane->vQueue.empty());
}

static void log_job(const tJob& rJob, const char* pcFormat, int iValue)
{
    char acCommand[JOB_LOG_TEXT], acWhat[64];
    logEscapeText(acCommand, sizeof acCommand, rJob.sCommand.c_str());
    snprintf(acWhat, sizeof acWhat, pcFormat, iValue);
    syslog(LOG_ERR, "ERR: %s: %s", acCommand, acWhat);
}

// The child: a group of its own, so that an overrun ends whatever the
// command started too; the normal priority; signals as a new program has them.
static pid_t start_command(const tJob& rJob)
{
    const char* apcArgv[] = {"sh", "-c", rJob.sCommand.c_str(), nullptr};
    pid_t iPid = fork();
    if (iPid < 0) {
        logCallFailed("fork", "fork");
        return -1;
    }
    if (iPid == 0) {
        setpgid(0, 0);
        setpriority(PRIO_PROCESS, 0, 0);
        signal(SIGPIPE, SIG_DFL);
        sigset_t rNone;
        sigemptyset(&rNone);
        sigprocmask(SIG_SETMASK, &rNone, nullptr);
        execv("/bin/sh", const_cast<char* const*>(apcArgv));
        _exit(127);
    }
    // Set on both sides: whichever runs first, the group stands.
    setpgid(iPid, iPid);
    return iPid;
}

static void finish(tLane* prLane, int iStatus)
{
    tJob rJob = prLane->rRunning;
    prLane->iPid = 0;
    prLane->llKillMs = 0;
    if (iStatus >= 0 && (rJob.iFlags & JOB_LOG_FAILURE)) {
        if (WIFEXITED(iStatus) && WEXITSTATUS(iStatus) != 0)
            log_job(rJob, "exit status %d", WEXITSTATUS(iStatus));
        else if (WIFSIGNALED(iStatus))
            log_job(rJob, "ended by signal %d", WTERMSIG(iStatus));
    }
    if (rJob.pfDone)
        rJob.pfDone(iStatus, rJob.pvArg);
}

// The running command: collected when it has ended, ended when its time is up.
static void watch_running(tLane* prLane, long long llNow)
{
    int iStatus = 0;
    pid_t iDone = waitpid(prLane->iPid, &iStatus, WNOHANG);
    if (iDone == prLane->iPid || (iDone < 0 && errno != EINTR)) {
        if (iDone < 0)
            iStatus = JOB_NOT_STARTED;
        else if (prLane->llKillMs != 0)
            iStatus = JOB_OVERRUN;
        finish(prLane, iStatus);
        return;
    }
    if (prLane->llKillMs == 0 && llNow >= prLane->llDeadlineMs) {
        log_job(prLane->rRunning, "no end within %d s, stopped", prLane->rRunning.iLimitS);
        kill(-prLane->iPid, SIGTERM);
        prLane->llKillMs = llNow + JOB_GRACE_MS;
    } else if (prLane->llKillMs != 0 && llNow >= prLane->llKillMs) {
        kill(-prLane->iPid, SIGKILL);
        prLane->llKillMs = llNow + JOB_GRACE_MS;
    }
}

// Starts the lane's next jobs: its steps at once, up to a command that runs.
static void start_next(tLane* prLane, long long llNow)
{
    while (prLane->iPid == 0 && !prLane->bHeld && !prLane->vQueue.empty()) {
        tJob rJob = prLane->vQueue.front();
        prLane->vQueue.pop_front();
        if (rJob.sCommand.empty()) {
            rJob.pfDone(0, rJob.pvArg);
            continue;
        }
        pid_t iPid = start_command(rJob);
        if (iPid < 0) {
            if (rJob.pfDone)
                rJob.pfDone(JOB_NOT_STARTED, rJob.pvArg);
            continue;
        }
        if (rJob.iFlags & JOB_BACKGROUND) {
            // Its own to end; reaped whenever it does.
            reap_child_later(iPid);
            if (rJob.pfDone)
                rJob.pfDone(0, rJob.pvArg);
            continue;
        }
        prLane->rRunning = rJob;
        prLane->iPid = iPid;
        prLane->llDeadlineMs = llNow + (long long)rJob.iLimitS * 1000;
        prLane->llKillMs = 0;
    }
}

int job_poll()
{
    int iWanted = -1;
    for (tLane& rLane : arLanes) {
        long long llNow = job_now_ms();
        if (rLane.iPid > 0)
            watch_running(&rLane, llNow);
        start_next(&rLane, llNow);
        if (rLane.iPid > 0)
            iWanted = JOB_POLL_MS;
    }
    return iWanted;
}

static int job_task(void*)
{
    // What waits now is held: its lane's release wakes the task.
    if (job_poll() < 0)
        def_task.suspend(iJobTid);
    return 0;
}

int job_runner_start()
{
    if (iJobTid < 0)
        iJobTid = def_task.create(job_task, JOB_POLL_MS);
    return iJobTid;
}

// "pid (name) state ...": the name may hold blanks and parentheses.
static int process_named(int iPid, const char* pcComm)
{
    char acPath[64], acStat[256];
    snprintf(acPath, sizeof acPath, "/proc/%d/stat", iPid);
    FILE* prFile = fopen(acPath, "r");
    if (prFile == nullptr)
        return 0;
    size_t uiLen = fread(acStat, 1, sizeof acStat - 1, prFile);
    fclose(prFile);
    acStat[uiLen] = 0;
    char* pcOpen = strchr(acStat, '(');
    char* pcClose = strrchr(acStat, ')');
    if (pcOpen == nullptr || pcClose == nullptr || pcClose < pcOpen || pcClose[1] != ' ')
        return 0;
    *pcClose = 0;
    return strcmp(pcOpen + 1, pcComm) == 0 && pcClose[2] != 'Z';
}

int process_ids(const char* pcName, pid_t* aiPids, int iCount, int iMax)
{
    if (pcName == nullptr || *pcName == 0)
        return iCount;
    const char* pcBase = strrchr(pcName, '/');
    pcBase = pcBase ? pcBase + 1 : pcName;
    char acComm[PROCESS_NAME_MAX + 1];
    snprintf(acComm, sizeof acComm, "%s", pcBase);
    DIR* prDir = opendir("/proc");
    if (prDir == nullptr)
        return iCount;
    while (struct dirent* prEntry = readdir(prDir)) {
        int iPid = atoi(prEntry->d_name);
        if (iPid > 0 && iCount < iMax && process_named(iPid, acComm))
            aiPids[iCount++] = iPid;
    }
    closedir(prDir);
    return iCount;
}

int process_running(const char* pcName)
{
    pid_t iPid;
    return process_ids(pcName, &iPid, 0, 1) > 0;
}

// Read from the process table: a shell a check would wait on, many times a
// pass, under load.
int check_process(const char* pcName)
{
    return process_running(pcName) ? 0 : 3;
}
