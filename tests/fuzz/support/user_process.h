// One user process of the machine, kept for many calls: each call runs on
// the same task, so a long fuzz run or soak does not start a thread per call
// (the emulator's sanitizer runtime does not survive thousands of threads).
// Both sides wait for each other on the machine, so the clock goes on while
// a call waits for it.
#pragma once

#include <functional>
#include <mutex>

#include "sim/host/machine.h"

namespace fuzz {

class user_process {
public:
    explicit user_process(sim::machine& m);
    // Ends the process and waits for its thread.
    ~user_process();
    user_process(const user_process&) = delete;
    user_process& operator=(const user_process&) = delete;

    // Runs fn on the process and returns its result.
    int run(const std::function<int()>& fn);

private:
    template <typename Pred>
    void wait(Pred pred);

    sim::machine& m_;
    std::mutex lock_;
    const std::function<int()>* job_ = nullptr;
    int result_ = 0;
    bool done_ = false;
    bool quit_ = false;
    uint32_t pid_ = 0;
};

}  // namespace fuzz
