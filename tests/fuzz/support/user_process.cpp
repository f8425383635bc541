#include "fuzz/support/user_process.h"

namespace fuzz {

user_process::user_process(sim::machine& m)
{
    thread_ = std::thread([this, &m] {
        m.run_as_user([this] {
            std::unique_lock<std::mutex> l(lock_);
            for (;;) {
                cv_.wait(l, [this] { return job_ || quit_; });
                if (quit_)
                    return 0;
                const std::function<int()>* job = job_;
                l.unlock();
                const int r = (*job)();
                l.lock();
                result_ = r;
                job_ = nullptr;
                done_ = true;
                cv_.notify_all();
            }
        });
    });
}

user_process::~user_process()
{
    {
        std::lock_guard<std::mutex> l(lock_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

int user_process::run(const std::function<int()>& fn)
{
    std::unique_lock<std::mutex> l(lock_);
    job_ = &fn;
    done_ = false;
    cv_.notify_all();
    cv_.wait(l, [this] { return done_; });
    return result_;
}

}  // namespace fuzz
