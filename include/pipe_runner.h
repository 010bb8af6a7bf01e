// Outside tools run with their output read through a pipe, the keypad and
// a time limit watched together.
#ifndef PIPE_RUNNER_H
#define PIPE_RUNNER_H

// The results of a run, one set for every caller: 0 the output ended (and,
// through pipe_tool_result, the tool ended well), or one of these.
#define PIPE_NOT_RUN (-1)  // the tool cannot be started or watched
#define PIPE_STOPPED (-2)  // the stop key ended the tool
#define PIPE_FAILED (-3)   // the tool ended and reported a failure
#define PIPE_OVERRUN (-5)  // the tool passed its time limit and was ended

// Progress callback: gets the buffer holding what it kept last time
// followed by the newly read text, returns how many bytes of unfinished
// text it left at the buffer's start.
typedef int (*tPipeCallBack)(void* pvArg, char* pcBuffer);

typedef struct {
    int iSilentSeconds;  // ended once it has written nothing for this long; 0: never
    int iWholeSeconds;   // ended once it has run this long; 0: never
    int bStopKey;        // the stop key ends it; otherwise key bytes are only dropped
    int bLeaveKeys;      // without the stop key: the keypad is not read, keys wait for the next reader
} tPipeLimits;

// Runs a shell command line in a process group of its own and feeds its
// standard output to the callback as fgets would read it: up to and
// including a newline, or as much as the room holds. Key bytes that come
// meanwhile are the runner's own and are dropped (notification bytes are
// kept for the dispatcher). A stop or a limit ends the whole group: TERM,
// then KILL a second later. The command's wait status (as system() gives
// it, -1 when unknown) is left in iPipeReadStatus.
int pipe_run(const char* pcCommand, const tPipeLimits* prLimits, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer,
             int iBufLen);
// The same for a tool with progress output, which the stop key ends and
// which is ended when silent for iSilentSeconds.
int doPipeRead(char* prFncExec, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer, int iBufLen, int iSilentSeconds);
extern int iPipeReadStatus;
// A run's result with the tool's own verdict: PIPE_FAILED when its output
// ended but it did not exit with 0.
int pipe_tool_result(int iRun);
// A short command whose output nobody reads (it is dropped), run the same
// way within iWholeSeconds. Its wait status as system() gives it, or the
// runner's result when it did not end by itself: PIPE_NOT_RUN,
// PIPE_STOPPED or PIPE_OVERRUN.
int pipe_command(const char* pcCommand, int iWholeSeconds, int bStopKey);

#endif
