// Error results: 0 for success, these negated for failure.
#pragma once

#include <cstdint>

enum : int {
    ENOENT = 2,
    EINTR = 4,
    EIO = 5,
    ENXIO = 6,
    E2BIG = 7,
    ENOEXEC = 8,
    EBADF = 9,
    EAGAIN = 11,
    ENOMEM = 12,
    EACCES = 13,
    EFAULT = 14,
    EBUSY = 16,
    EEXIST = 17,
    ENODEV = 19,
    EINVAL = 22,
    ENOSPC = 28,
    ERANGE = 34,
    EDEADLK = 35,
    ENOSYS = 38,
    ENODATA = 61,
    ETIME = 62,
    EPROTO = 71,
    EOVERFLOW = 75,
    EOPNOTSUPP = 95,
    ETIMEDOUT = 110,
    EALREADY = 114,
    ECANCELED = 125,
};

// Pointers that carry an error (the -4095..-1 range), as some Parts return.
template <typename T>
inline T* ERR_PTR(int err) { return reinterpret_cast<T*>(static_cast<intptr_t>(err)); }
inline bool IS_ERR(const void* p) { return reinterpret_cast<uintptr_t>(p) >= static_cast<uintptr_t>(-4095); }
inline bool IS_ERR_OR_NULL(const void* p) { return !p || IS_ERR(p); }
inline int PTR_ERR(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
