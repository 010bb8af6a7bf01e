// The job runner: outside commands the main loop starts and watches, and the
// process table read without running a program.
#ifndef JOB_RUNNER_H
#define JOB_RUNNER_H

#include <sys/types.h>

// Each lane runs its jobs one after another in the order they were queued;
// the lanes run side by side. A held lane starts nothing new (a job that
// runs goes on and is watched).
#define JOB_LANE_SETTINGS 0   // the settings pass: network, servers, limiter
#define JOB_LANE_RECORDING 1  // the recording scripts and the owner of a file
#define JOB_LANES 2

// A command that has not ended within its limit gets TERM and, after a grace,
// KILL, with its whole process group.
#define JOB_LIMIT_S 30
#define JOB_GRACE_MS 2000

// Flags of a command.
#define JOB_BACKGROUND 1   // a server: done once started, left running on its own
#define JOB_LOG_FAILURE 2  // a non-zero exit is logged

// What a done callback is handed besides a command's wait status.
#define JOB_OVERRUN (-2)      // ended at its time limit
#define JOB_NOT_STARTED (-1)  // could not be started

// iStatus: the command's wait status, JOB_OVERRUN or JOB_NOT_STARTED; 0 for
// a step of the program's own and for a background command once started.
typedef void (*tJobDone)(int iStatus, void* pvArg);

// Queues a shell command (run by /bin/sh -c in a process group of its own, at
// the normal priority, whatever the recorder runs at); pfDone, when not null,
// is called in the loop once it has ended. 0, or -1 for an empty command.
int job_command(int iLane, const char* pcCommand, int iLimitS, int iFlags, tJobDone pfDone, void* pvArg);
// The same with the usual limit, no flags and nothing called afterwards.
int job_run(int iLane, const char* pcCommand);
// Queues a step of the program's own, called in its turn in the lane.
int job_step(int iLane, tJobDone pfStep, void* pvArg);

void job_lane_hold(int iLane, int bHold);
// 1 while the lane has a job running or queued.
int job_lane_busy(int iLane);
// The jobs the lane has, running or queued.
int job_lane_jobs(int iLane);
// One look at every lane: ended jobs are collected, overrunning ones ended,
// the next ones started. Returns the milliseconds within which the next look
// is wanted, or -1 when nothing runs or waits.
int job_poll();
// Creates the task that polls the lanes (once); it sleeps while nothing
// runs or waits. Its id.
int job_runner_start();

// 1 when a live process (not one ended and unreaped) has pcName as its
// program name (the last part of a path; the kernel keeps 15 characters).
int process_running(const char* pcName);
// As "checkproc NAME" answers: 0 when the program runs, 3 when not.
int check_process(const char* pcName);
// Adds the ids of such processes to aiPids, up to iMax; the new count.
int process_ids(const char* pcName, pid_t* aiPids, int iCount, int iMax);

#endif
