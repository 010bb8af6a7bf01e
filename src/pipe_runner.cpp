// The pipe runner: an outside tool's output read in the caller's flow, with
// the keypad and a time limit watched while it runs.
#include "pipe_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "numpad.h"
#include "zq80_clone.h"

#define KEY_STOP 'S'
#define PIPE_CHUNK 4096
// After TERM the group has this long to go before KILL, and after KILL this
// long before the runner stops waiting (a process stuck in a device).
#define PIPE_TERM_MS 1000
#define PIPE_KILL_MS 4000
#define PIPE_REAP_POLL_MS 10
#define PIPE_CLOCK_MS 1000

int iPipeReadStatus = -1;

static int64_t pipe_now_ms()
{
    struct timespec rNow;
    clock_gettime(CLOCK_MONOTONIC, &rNow);
    return (int64_t)rNow.tv_sec * 1000 + rNow.tv_nsec / 1000000;
}

// The tool's shell in a group of its own, its standard output the pipe's
// non-blocking read end in *piRead; its id, or -1.
static pid_t pipe_start(const char* pcCommand, int* piRead)
{
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        perror("pipe");
        return -1;
    }
    const char* apcArgv[] = {"sh", "-c", pcCommand, nullptr};
    pid_t iPid = fork();
    if (iPid == 0) {
        // Only what is safe in the child of a threaded program.
        setpgid(0, 0);
        if (dup2(aiPipe[1], STDOUT_FILENO) >= 0)
            execv("/bin/sh", const_cast<char* const*>(apcArgv));
        _exit(127);
    }
    close(aiPipe[1]);
    if (iPid < 0) {
        perror("fork");
        close(aiPipe[0]);
        return -1;
    }
    // Whichever of the two comes first; the other fails harmlessly.
    setpgid(iPid, iPid);
    fcntl(aiPipe[0], F_SETFL, fcntl(aiPipe[0], F_GETFL) | O_NONBLOCK);
    *piRead = aiPipe[0];
    return iPid;
}

// Waits up to iMs for the tool's shell to end; 1 with its wait status.
static int pipe_reaped_within(pid_t iPid, int iMs, int* piStatus)
{
    for (int iWaited = 0;; iWaited += PIPE_REAP_POLL_MS) {
        pid_t iGot = waitpid(iPid, piStatus, WNOHANG);
        if (iGot == iPid)
            return 1;
        if (iGot < 0 && errno != EINTR) {
            *piStatus = -1;
            return 1;
        }
        if (iWaited >= iMs)
            return 0;
        usleep(PIPE_REAP_POLL_MS * 1000);
    }
}

// Whether a process of the group is left (its ended ones not yet reaped count).
static int pipe_group_alive(pid_t iGroup)
{
    return kill(-iGroup, 0) == 0 || errno != ESRCH;
}

// Ends the tool and everything it started: TERM, a second for the group to
// go, then KILL for whatever is left. The shell's wait status, or -1.
static int pipe_end(pid_t iPid)
{
    int iStatus = -1;
    int bReaped = 0;
    kill(-iPid, SIGTERM);
    for (int iWaited = 0; iWaited < PIPE_TERM_MS; iWaited += PIPE_REAP_POLL_MS) {
        bReaped = bReaped || pipe_reaped_within(iPid, 0, &iStatus);
        if (bReaped && !pipe_group_alive(iPid))
            return iStatus;
        usleep(PIPE_REAP_POLL_MS * 1000);
    }
    kill(-iPid, SIGKILL);
    if (bReaped || pipe_reaped_within(iPid, PIPE_KILL_MS, &iStatus))
        return iStatus;
    syslog(LOG_ERR, "ERR: a killed tool does not end, left to the reaper");
    reap_child_later(iPid);
    return -1;
}

// Milliseconds until the first limit runs out, -1 without one; 0 once one has.
static int pipe_wait_ms(const tPipeLimits* prLimits, int64_t llNow, int64_t llStart, int64_t llHeard)
{
    int64_t llLeft = -1;
    if (prLimits->iSilentSeconds > 0)
        llLeft = std::max<int64_t>(0, llHeard + prLimits->iSilentSeconds * 1000LL - llNow);
    if (prLimits->iWholeSeconds > 0) {
        int64_t llWhole = std::max<int64_t>(0, llStart + prLimits->iWholeSeconds * 1000LL - llNow);
        llLeft = llLeft < 0 ? llWhole : std::min(llLeft, llWhole);
    }
    return (int)std::min<int64_t>(llLeft, INT32_MAX);
}

// Reads every key byte waiting; 1 when the stop key was among them.
static int pipe_keys()
{
    int bStop = 0;
    while (keyboard.key_is_pressed())
        if ((keyboard.getche_modal() & 0xFF) == KEY_STOP)
            bStop = 1;
    return bStop;
}

int pipe_run(const char* pcCommand, const tPipeLimits* prLimits, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer,
             int iBufLen)
{
    iPipeReadStatus = -1;
    if (pcCommand == nullptr || prLimits == nullptr || pcBuffer == nullptr || iBufLen < 2)
        return PIPE_NOT_RUN;
    int iRead = -1;
    pid_t iPid = pipe_start(pcCommand, &iRead);
    if (iPid < 0)
        return PIPE_NOT_RUN;

    // What came and is not handed on yet: less than one read's room.
    std::vector<char> vcPending(std::max(iBufLen, PIPE_CHUNK));
    size_t uiPending = 0;
    char* pcWrite = pcBuffer;
    int iRoom = iBufLen;
    int bEnd = 0, bReaped = 0, iResult = 0;
    int64_t llStart = pipe_now_ms(), llHeard = llStart;
    for (;;) {
        for (;;) {
            size_t uiMost = (size_t)iRoom - 1;
            const char* pcLineEnd = (const char*)memchr(vcPending.data(), '\n', std::min(uiPending, uiMost));
            size_t uiTake = pcLineEnd != nullptr          ? (size_t)(pcLineEnd - vcPending.data()) + 1
                            : uiPending >= uiMost || bEnd ? std::min(uiPending, uiMost)
                                                          : 0;
            if (uiTake == 0)
                break;
            memcpy(pcWrite, vcPending.data(), uiTake);
            pcWrite[uiTake] = '\0';
            uiPending -= uiTake;
            memmove(vcPending.data(), vcPending.data() + uiTake, uiPending);
            int iKept = prCallBack != nullptr ? prCallBack(pvArg, pcBuffer) : 0;
            // Room for at least one byte and the NUL of the next read.
            iKept = std::max(0, std::min(iKept, iBufLen - 2));
            pcWrite = pcBuffer + iKept;
            iRoom = iBufLen - iKept;
            // A key is answered before the next line.
            if (!prLimits->bLeaveKeys && keyboard.key_is_pressed())
                break;
        }

        if (bEnd && bReaped && uiPending == 0)
            break;
        int64_t llNow = pipe_now_ms();
        int iWait = pipe_wait_ms(prLimits, llNow, llStart, llHeard);
        if (iWait == 0) {
            int bSilent = prLimits->iSilentSeconds > 0 && llNow - llHeard >= prLimits->iSilentSeconds * 1000LL;
            syslog(LOG_ERR, "ERR: %s: %s, ended", pcCommand, bSilent ? "silent too long" : "over its time");
            iResult = PIPE_OVERRUN;
            break;
        }
        // Once the output has ended the shell is looked for now and then;
        // the clock is read again at least every second.
        int iMostMs = bEnd ? PIPE_REAP_POLL_MS : PIPE_CLOCK_MS;
        if (iWait < 0 || iWait > iMostMs)
            iWait = iMostMs;
        struct pollfd arPoll[2] = {{prLimits->bLeaveKeys ? -1 : keyboard.pPollFD.fd, POLLIN, 0},
                                   {bEnd ? -1 : iRead, POLLIN, 0}};
        if (poll(arPoll, 2, iWait) < 0 && errno != EINTR) {
            perror("poll");
            iResult = PIPE_NOT_RUN;
            break;
        }
        if ((arPoll[0].revents & POLLIN) && pipe_keys() && prLimits->bStopKey) {
            iResult = PIPE_STOPPED;
            break;
        }
        if (arPoll[1].revents != 0) {
            ssize_t iGot = read(iRead, vcPending.data() + uiPending, vcPending.size() - uiPending);
            if (iGot > 0) {
                uiPending += (size_t)iGot;
                llHeard = pipe_now_ms();
            } else if (iGot == 0 || (errno != EAGAIN && errno != EINTR)) {
                bEnd = 1;
            }
        }
        if (bEnd && !bReaped)
            bReaped = pipe_reaped_within(iPid, 0, &iPipeReadStatus);
    }
    if (!bReaped)
        iPipeReadStatus = pipe_end(iPid);
    close(iRead);
    keyboard.release_notifications();
    return iResult;
}

int doPipeRead(char* prFncExec, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer, int iBufLen, int iSilentSeconds)
{
    const tPipeLimits rLimits = {iSilentSeconds, 0, 1, 0};
    return pipe_run(prFncExec, &rLimits, prCallBack, pvArg, pcBuffer, iBufLen);
}

int pipe_command(const char* pcCommand, int iWholeSeconds, int bStopKey)
{
    // A short command without the stop key leaves the keys to whoever reads next.
    const tPipeLimits rLimits = {0, iWholeSeconds, bStopKey, !bStopKey};
    char acLine[256];
    int iRun = pipe_run(pcCommand, &rLimits, nullptr, nullptr, acLine, sizeof acLine);
    return iRun != 0 ? iRun : iPipeReadStatus;
}

int pipe_tool_result(int iRun)
{
    if (iRun == 0 && !(WIFEXITED(iPipeReadStatus) && WEXITSTATUS(iPipeReadStatus) == 0))
        return PIPE_FAILED;
    return iRun;
}
