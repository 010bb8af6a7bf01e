#include "zq80_clone.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

static const int MAX_REAPED = 16;
static volatile pid_t aiReaped[MAX_REAPED];

static void reap_known_children(int) {
    int iSavedErrno = errno;
    for (int i = 0; i < MAX_REAPED; i++) {
        pid_t iPid = aiReaped[i];
        if (iPid > 0 && waitpid(iPid, nullptr, WNOHANG) == iPid) aiReaped[i] = 0;
    }
    errno = iSavedErrno;
}

int reap_child_later(pid_t iPid) {
    if (iPid <= 0) return -1;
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

int install_child_reaper() {
    struct sigaction rAction;
    memset(&rAction, 0, sizeof rAction);
    rAction.sa_handler = reap_known_children;
    rAction.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&rAction.sa_mask);
    if (sigaction(SIGCHLD, &rAction, nullptr) < 0) return -1;
    reap_known_children(0);
    return 0;
}
