// Polls a condition, for tests that watch a board from outside.
#ifndef TESTS_WAIT_H
#define TESTS_WAIT_H

#include <chrono>
#include <thread>

template <class P>
[[nodiscard]] bool wait_until(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(90))
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

#endif
