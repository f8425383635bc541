// Waiting in real time for something the simulated machine makes true. The
// machine runs at warp speed, so a generous bound costs nothing when all is
// well and only a broken test waits it out.
#pragma once

#include <chrono>
#include <thread>

template <typename Pred>
bool eventually(Pred pred, int real_ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
