// The keypad link: key and notification bytes read from the keypad daemon's pipe.
#ifndef NUMPAD_H
#define NUMPAD_H

#include <poll.h>
#include <stdint.h>

#include "key_codes.h"

constexpr int ZQ_INDEX = 0;      // read end, ours
constexpr int KEYPAD_INDEX = 1;  // write end, the daemon's standard output

// Link to the keypad daemon: it writes one byte per key into a pipe that we
// read without ever blocking.
class numpad {
public:
    int piFDPair[2];
    struct pollfd pPollFD;
    int iKeyPadPid;           // the daemon, for reaping it
    bool bNoKeySeen = false;  // the pipe was empty at uiNoKeyAt (ms)
    uint32_t uiNoKeyAt = 0;
    unsigned int uiKeysRead = 0;  // key bytes read so far, wrapping

    numpad();
    ~numpad();
    numpad(const numpad &) = delete;
    numpad &operator=(const numpad &) = delete;

    int getche();
    int key_is_pressed();
    int key_is_pressed_at(uint32_t uiNowMs);
    int wait_key(int iTimeoutMs);
    int press_key(unsigned char ucKey);

    // getche for a modal loop (standby, a question): notification bytes
    // read there read as 0 and are kept for the dispatcher, which gets them
    // back, in order, from release_notifications when the loop ends.
    int getche_modal();
    void release_notifications();

private:
    unsigned char aucKept[3] = {0, 0, 0};  // one of each notification at most
    int iKept = 0;
};

extern numpad keyboard;

#endif  // NUMPAD_H
