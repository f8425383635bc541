// Error results: 0 for success, these negated for failure.
#pragma once

#include <cstdint>

#define VELMOR_ERRNO_LIST(X) \
    X(ENOENT, 2) \
    X(EINTR, 4) \
    X(EIO, 5) \
    X(ENXIO, 6) \
    X(E2BIG, 7) \
    X(ENOEXEC, 8) \
    X(EBADF, 9) \
    X(EAGAIN, 11) \
    X(ENOMEM, 12) \
    X(EACCES, 13) \
    X(EFAULT, 14) \
    X(EBUSY, 16) \
    X(EEXIST, 17) \
    X(ENODEV, 19) \
    X(EINVAL, 22) \
    X(ENOTTY, 25) \
    X(ENOSPC, 28) \
    X(ERANGE, 34) \
    X(EDEADLK, 35) \
    X(ENOSYS, 38) \
    X(ENODATA, 61) \
    X(ETIME, 62) \
    X(EPROTO, 71) \
    X(EOVERFLOW, 75) \
    X(EOPNOTSUPP, 95) \
    X(ETIMEDOUT, 110) \
    X(EALREADY, 114) \
    X(EREMOTEIO, 121) \
    X(ECANCELED, 125)

#if defined(_WIN32)
// The image has no C library: the numbers are the driver's own. The
// toolchain's header is taken first and its macros dropped, so that a file
// including it, before or after this one, still gets these numbers.
#include <cerrno>
#undef ENOENT
#undef EINTR
#undef EIO
#undef ENXIO
#undef E2BIG
#undef ENOEXEC
#undef EBADF
#undef EAGAIN
#undef ENOMEM
#undef EACCES
#undef EFAULT
#undef EBUSY
#undef EEXIST
#undef ENODEV
#undef EINVAL
#undef ENOTTY
#undef ENOSPC
#undef ERANGE
#undef EDEADLK
#undef ENOSYS
#undef ENODATA
#undef ETIME
#undef EPROTO
#undef EOVERFLOW
#undef EOPNOTSUPP
#undef ETIMEDOUT
#undef EALREADY
#undef EREMOTEIO
#undef ECANCELED
#define VELMOR_ERRNO_ENUM(name, value) name = value,
enum : int { VELMOR_ERRNO_LIST(VELMOR_ERRNO_ENUM) };
#undef VELMOR_ERRNO_ENUM
#else
// The simulated build shares a process with the C library, whose macros
// carry these names; they must be the very same numbers.
#include <cerrno>
#define VELMOR_ERRNO_CHECK(name, value) static_assert(name == value, #name);
VELMOR_ERRNO_LIST(VELMOR_ERRNO_CHECK)
#undef VELMOR_ERRNO_CHECK
#endif

// Pointers that carry an error (the -4095..-1 range), as some interfaces return.
template <typename T>
inline T* ERR_PTR(int err) { return reinterpret_cast<T*>(static_cast<intptr_t>(err)); }
inline bool IS_ERR(const void* p) { return reinterpret_cast<uintptr_t>(p) >= static_cast<uintptr_t>(-4095); }
inline bool IS_ERR_OR_NULL(const void* p) { return !p || IS_ERR(p); }
inline int PTR_ERR(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
