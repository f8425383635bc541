// The bounded byte reader: every read of untrusted bytes (a video BIOS, an
// EDID, SMBIOS tables, firmware images, sideband messages, command streams)
// goes through it. A read names its offset (64-bit, so no sum of untrusted
// numbers wraps) and its width and byte order; a read that does not lie wholly
// inside the bytes returns 0 and sets a failure flag that stays set, so a
// parser can read a whole structure and check once:
//
//     byte_reader rom(image, size);
//     const uint16_t vendor = rom.le(PCIR_VENDOR, pcir);
//     const uint16_t device = rom.le(PCIR_DEVICE, pcir);
//     if (!rom.ok()) return -EINVAL;
//
// It also reads front to back (`next_*`) for messages, and hands out
// sub-views whose bound is a part of the parent's. Reads at an offset leave
// the reader as it was but for the flag, so they work through a const
// reader too (the flag is mutable). Everything is inline and allocates
// nothing: the hot path of a read is one compare and one load.
//
// The unchecked load_le*/store_le* helpers are for fixed layouts whose bound
// is already known (a field of a 128-byte block) and for writers that build
// images.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/lib/reg.h"

namespace byte_order_detail {

template <typename T>
constexpr T swap(T v)
{
    if constexpr (sizeof(T) == 1)
        return v;
    else if constexpr (sizeof(T) == 2)
        return T(__builtin_bswap16(uint16_t(v)));
    else if constexpr (sizeof(T) == 4)
        return T(__builtin_bswap32(uint32_t(v)));
    else
        return T(__builtin_bswap64(uint64_t(v)));
}

template <typename T>
inline T load(const uint8_t* p)
{
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline T from_le(T v)
{
    return std::endian::native == std::endian::little ? v : swap(v);
}

template <typename T>
inline T from_be(T v)
{
    return std::endian::native == std::endian::big ? v : swap(v);
}

}  // namespace byte_order_detail

inline uint16_t load_le16(const uint8_t* p) { return byte_order_detail::from_le(byte_order_detail::load<uint16_t>(p)); }
inline uint32_t load_le32(const uint8_t* p) { return byte_order_detail::from_le(byte_order_detail::load<uint32_t>(p)); }
inline uint64_t load_le64(const uint8_t* p) { return byte_order_detail::from_le(byte_order_detail::load<uint64_t>(p)); }
inline uint16_t load_be16(const uint8_t* p) { return byte_order_detail::from_be(byte_order_detail::load<uint16_t>(p)); }
inline uint32_t load_be32(const uint8_t* p) { return byte_order_detail::from_be(byte_order_detail::load<uint32_t>(p)); }

inline void store_le16(uint8_t* p, uint16_t v)
{
    v = byte_order_detail::from_le(v);
    __builtin_memcpy(p, &v, sizeof v);
}
inline void store_le32(uint8_t* p, uint32_t v)
{
    v = byte_order_detail::from_le(v);
    __builtin_memcpy(p, &v, sizeof v);
}
inline void store_le64(uint8_t* p, uint64_t v)
{
    v = byte_order_detail::from_le(v);
    __builtin_memcpy(p, &v, sizeof v);
}

class byte_reader {
public:
    constexpr byte_reader() = default;
    byte_reader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // No read so far went outside the bytes.
    bool ok() const { return !failed_; }
    // Marks the reader failed, for a parser that finds a value it cannot use.
    void fail() const { failed_ = true; }
    // Whether `n` bytes at `at` lie inside, without touching the flag.
    bool has(uint64_t at, uint64_t n = 1) const { return at <= size_ && n <= size_ - static_cast<size_t>(at); }

    // ---- reads at an offset ----
    uint8_t u8(uint64_t at) const { return has(at) ? data_[at] : fail_zero<uint8_t>(); }
    uint16_t le16(uint64_t at) const { return read<uint16_t, false>(at); }
    uint32_t le32(uint64_t at) const { return read<uint32_t, false>(at); }
    uint64_t le64(uint64_t at) const { return read<uint64_t, false>(at); }
    uint16_t be16(uint64_t at) const { return read<uint16_t, true>(at); }
    uint32_t be32(uint64_t at) const { return read<uint32_t, true>(at); }
    uint64_t be64(uint64_t at) const { return read<uint64_t, true>(at); }

    // A register of a map, in a structure that starts at `base`.
    template <typename T>
    T le(basic_reg<T> r, uint64_t base = 0) const
    {
        return read<T, false>(base + r.offset);
    }
    template <typename T>
    T be(basic_reg<T> r, uint64_t base = 0) const
    {
        return read<T, true>(base + r.offset);
    }

    // Copies `n` bytes at `at`; on failure copies nothing.
    bool copy(uint64_t at, void* out, uint64_t n) const
    {
        if (!has(at, n))
            return fail_false();
        __builtin_memcpy(out, data_ + at, static_cast<size_t>(n));
        return true;
    }

    // The `n` bytes at `at` in place, or NULL.
    const uint8_t* ptr(uint64_t at, uint64_t n) const
    {
        return has(at, n) ? data_ + at : (fail(), nullptr);
    }

    // A record of byte-sized members (a packed table layout) in place, or
    // NULL when it does not fit.
    template <typename T>
    const T* at(uint64_t offset) const
    {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1, "a record read in place has byte alignment");
        return reinterpret_cast<const T*>(ptr(offset, sizeof(T)));
    }

    // A view of `n` bytes at `at`. When they do not fit, both this reader and
    // the (empty) result are failed. The view's own failures stay in it.
    byte_reader sub(uint64_t at, uint64_t n) const
    {
        if (!has(at, n)) {
            fail();
            byte_reader none;
            none.fail();
            return none;
        }
        return byte_reader(data_ + at, static_cast<size_t>(n));
    }
    // The bytes from `at` to the end.
    byte_reader from(uint64_t at) const { return sub(at, at <= size_ ? size_ - at : ~uint64_t{0}); }

    // ---- reads front to back ----
    size_t pos() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    uint8_t next_u8() { return next<uint8_t, false>(); }
    uint16_t next_le16() { return next<uint16_t, false>(); }
    uint32_t next_le32() { return next<uint32_t, false>(); }
    uint16_t next_be16() { return next<uint16_t, true>(); }
    uint32_t next_be32() { return next<uint32_t, true>(); }
    bool next_bytes(void* out, uint64_t n)
    {
        if (!copy(pos_, out, n))
            return false;
        pos_ += static_cast<size_t>(n);
        return true;
    }
    bool skip(uint64_t n)
    {
        if (!has(pos_, n))
            return fail_false();
        pos_ += static_cast<size_t>(n);
        return true;
    }

private:
    template <typename T>
    T fail_zero() const
    {
        failed_ = true;
        return 0;
    }
    bool fail_false() const
    {
        failed_ = true;
        return false;
    }

    template <typename T, bool Big>
    T read(uint64_t at) const
    {
        if (size_ < sizeof(T) || at > size_ - sizeof(T))
            return fail_zero<T>();
        const T raw = byte_order_detail::load<T>(data_ + at);
        return Big ? byte_order_detail::from_be(raw) : byte_order_detail::from_le(raw);
    }

    template <typename T, bool Big>
    T next()
    {
        if (size_ - pos_ < sizeof(T))
            return fail_zero<T>();
        const T raw = byte_order_detail::load<T>(data_ + pos_);
        pos_ += sizeof(T);
        return Big ? byte_order_detail::from_be(raw) : byte_order_detail::from_le(raw);
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    mutable bool failed_ = false;
};
