// One user process of the machine, kept for many calls: each call runs on
// the same task, so a long fuzz run or soak does not start a thread per call
// (the emulator's sanitizer runtime does not survive thousands of threads).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/host/machine.h"

namespace fuzz {

class user_process {
public:
    explicit user_process(sim::machine& m);
    // Ends the process; its thread is joined.
    ~user_process();
    user_process(const user_process&) = delete;
    user_process& operator=(const user_process&) = delete;

    // Runs fn on the process and returns its result.
    int run(const std::function<int()>& fn);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    const std::function<int()>* job_ = nullptr;
    int result_ = 0;
    bool done_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace fuzz
