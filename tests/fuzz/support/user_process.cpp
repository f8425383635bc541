/*
 * Keeps one machine task alive and feeds it jobs: run() posts a pointer and waits for done_, while
 * the task calls the job, stores its result and waits again until the destructor sets quit_.
 */
#include "fuzz/support/user_process.h"

#include <cstdint>

namespace fuzz {

template <typename Pred>
void user_process::wait(Pred pred)
{
    m_.wait_for(
        [this, &pred] {
            std::lock_guard<std::mutex> l(lock_);
            return pred();
        },
        UINT64_MAX);
}

user_process::user_process(sim::machine& m) : m_(m)
{
    pid_ = m.spawn([this] {
        for (;;) {
            wait([this] { return job_ || quit_; });
            const std::function<int()>* job;
            {
                std::lock_guard<std::mutex> l(lock_);
                if (quit_)
                    return;
                job = job_;
            }
            // Called without lock_, so run()'s predicate can take it meanwhile; the pointer stays
            // good because run() returns only after done_ is set.
            const int r = (*job)();
            std::lock_guard<std::mutex> l(lock_);
            result_ = r;
            job_ = nullptr;
            done_ = true;
        }
    });
}

user_process::~user_process()
{
    {
        std::lock_guard<std::mutex> l(lock_);
        quit_ = true;
    }
    m_.join(pid_);
}

int user_process::run(const std::function<int()>& fn)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        job_ = &fn;
        done_ = false;
    }
    wait([this] { return done_; });
    std::lock_guard<std::mutex> l(lock_);
    return result_;
}

}  // namespace fuzz
