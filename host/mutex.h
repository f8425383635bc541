// A host mutex held for a scope.
#pragma once

#include "platform/core.h"

class mutex_guard {
public:
    explicit mutex_guard(host_mutex& m) : m_(m) { MutexLock(&m_); }
    ~mutex_guard() { MutexUnlock(&m_); }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

private:
    host_mutex& m_;
};
