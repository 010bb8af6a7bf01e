// The keypad link: starts the keypad daemon and reads its bytes from a pipe without ever blocking.
#include "numpad.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "scheduler.h"

numpad keyboard;

static int set_nonblocking(int iFd)
{
    int iFlags = fcntl(iFd, F_GETFL);

    if (iFlags == -1)
        return -1;
    return fcntl(iFd, F_SETFL, iFlags | O_NONBLOCK);
}

numpad::numpad()
{
    unlink("/var/lock/keypad_d.pid");

    // Not close-on-exec: the programs the recorder starts inherit the write end
    // and send their notification bytes (0xDE, 0xF0, 0xF1) through it.
    if (pipe(piFDPair) == -1) {
        perror("pipe");
        exit(1);
    }

    // O_NONBLOCK lives in the open file, so the daemon's stdout gets it too
    if (set_nonblocking(piFDPair[KEYPAD_INDEX]) == -1)
        fprintf(stderr, "Eek!, fcntl() call failed on piFDPair[KEYPAD_INDEX] (%s)\n", strerror(errno));
    if (set_nonblocking(piFDPair[ZQ_INDEX]) == -1)
        fprintf(stderr, "Eek!, fcntl() call failed on piFDPair[ZQ_INDEX] (%s)\n", strerror(errno));

    iKeyPadPid = fork();
    if (iKeyPadPid == -1) {
        perror("fork");
        exit(1);
    }

    pPollFD.fd = piFDPair[ZQ_INDEX];
    pPollFD.events = POLLIN;
    pPollFD.revents = 0;

    if (iKeyPadPid != 0)
        return;

    // daemon child
    setpriority(PRIO_PROCESS, 0, 0);
    for (int iFd = 3; iFd <= 13; iFd++)
        if (iFd != piFDPair[KEYPAD_INDEX])
            close(iFd);
    if (piFDPair[KEYPAD_INDEX] != 1) {
        close(1);
        dup2(piFDPair[KEYPAD_INDEX], 1);
        close(piFDPair[KEYPAD_INDEX]);
    }
    close(0);
    execl("./keypad_d", "./keypad_d", (char*)nullptr);
    // _exit: the parent's static objects must not be torn down here
    _exit(1);
}

numpad::~numpad()
{
    // The daemon this object started, signalled rather than through a
    // program so that leaving never waits; its id may have been reaped and
    // reused, so its name is looked at first.
    char acPath[32], acName[32] = "";
    snprintf(acPath, sizeof acPath, "/proc/%d/comm", iKeyPadPid);
    FILE* prComm = iKeyPadPid > 0 ? fopen(acPath, "r") : nullptr;
    if (prComm != nullptr) {
        if (fgets(acName, sizeof acName, prComm) != nullptr && strcmp(acName, "keypad_d\n") == 0)
            kill(iKeyPadPid, SIGTERM);
        fclose(prComm);
    }
    close(piFDPair[ZQ_INDEX]);
    close(piFDPair[KEYPAD_INDEX]);
}

int numpad::getche()
{
    unsigned char ucKey;

    if (read(piFDPair[ZQ_INDEX], &ucKey, 1) == 1) {
        uiKeysRead++;
        return ucKey;
    }

    // Mark only a task that is inside its own handler; from a modal loop
    // nothing is marked, or an unrelated task (the audio pump) would freeze.
    int iTid = def_task.running_tid();
    if (iTid != -1)
        def_task.suspend_until_keypress(iTid);
    return 0;
}

int numpad::key_is_pressed()
{
    if (poll(&pPollFD, 1, 0) == 1 && (pPollFD.revents & POLLIN))
        return 1;
    return 0;
}

// A poll is a system call, dearer than a whole scheduler step: an empty
// pipe is asked again only in the next millisecond or after press_key.
int numpad::key_is_pressed_at(uint32_t uiNowMs)
{
    if (bNoKeySeen && uiNoKeyAt == uiNowMs)
        return 0;
    int iKey = key_is_pressed();
    bNoKeySeen = !iKey;
    uiNoKeyAt = uiNowMs;
    return iKey;
}

// Waits up to the timeout for a key byte; 1 when one is waiting.
int numpad::wait_key(int iTimeoutMs)
{
    if (poll(&pPollFD, 1, iTimeoutMs) == 1 && (pPollFD.revents & POLLIN)) {
        bNoKeySeen = false;
        return 1;
    }
    return 0;
}

int numpad::press_key(unsigned char ucKey)
{
    bNoKeySeen = false;
    return write(piFDPair[KEYPAD_INDEX], &ucKey, 1) == 1 ? 0 : -1;
}

int numpad::getche_modal()
{
    int iKey = getche();
    if (iKey != NUMPAD_RELOAD_CONFIG && iKey != NUMPAD_DHCP_OK && iKey != NUMPAD_DHCP_FAILED)
        return iKey;
    // A later byte of the same kind replaces an earlier one: only the last
    // DHCP result and one reload count.
    int iTo = 0;
    for (int i = 0; i < iKept; i++)
        if (aucKept[i] != iKey)
            aucKept[iTo++] = aucKept[i];
    aucKept[iTo++] = (unsigned char)iKey;
    iKept = iTo;
    return 0;
}

void numpad::release_notifications()
{
    for (int i = 0; i < iKept; i++)
        press_key(aucKept[i]);
    iKept = 0;
}
