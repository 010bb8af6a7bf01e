#ifndef NUMPAD_H
#define NUMPAD_H

#include <poll.h>
#include <stdint.h>

// Transport key bytes, also injected by the serial-control poll.
#define NUMPAD_PLAY 0xD0
#define NUMPAD_RECORD 0xD2
#define NUMPAD_STOP 0xD3

constexpr int ZQ_INDEX = 0;       // read end, ours
constexpr int KEYPAD_INDEX = 1;   // write end, the daemon's standard output

// Link to the keypad daemon: it writes one byte per key into a pipe that we
// read without ever blocking.
class numpad {
public:
    int piFDPair[2];
    struct pollfd pPollFD;
    int iKeyPadPid;                // the daemon, for reaping it
    bool bNoKeySeen = false;       // the pipe was empty at uiNoKeyAt (ms)
    uint32_t uiNoKeyAt = 0;

    numpad();
    ~numpad();
    numpad(const numpad &) = delete;
    numpad &operator=(const numpad &) = delete;

    int getche();
    int key_is_pressed();
    int key_is_pressed_at(uint32_t uiNowMs);
    int wait_key(int iTimeoutMs);
    int press_key(unsigned char ucKey);
};

extern numpad keyboard;

#endif // NUMPAD_H
