/*
 * Formats printf-style text in one pass over the format string. kvsnprintf parses each conversion
 * into flags, width and precision, fetches its argument and hands it to a helper that emits
 * characters through a bounded sink. The sink goes on counting after the buffer is full, so the
 * result is the length of the whole text. kvasprintf depends on that count: it formats once to
 * measure and again to fill a heap block.
 */
#include "host/lib/format.h"

#include <cstdint>

#include "host/lib/heap.h"

namespace {

// Bounded output: counts every character, stores those that fit.
struct sink {
    char* buf;
    size_t size;
    size_t len;

    void put(char c)
    {
        // One byte stays reserved for the terminator: with size 4 only indexes 0 to 2 are stored.
        // With size 0 nothing is stored, so buf may be null.
        if (len + 1 < size)
            buf[len] = c;
        ++len;
    }
    void repeat(char c, int n)
    {
        while (n-- > 0)
            put(c);
    }
};

enum : unsigned {
    F_LEFT = 1,
    F_PLUS = 2,
    F_SPACE = 4,
    F_ALT = 8,
    F_ZERO = 16,
};

struct conversion {
    unsigned flags = 0;
    // A negative width or precision means none was given. For precision this differs from 0, which
    // prints no digits for a zero value and no characters of a string.
    int width = -1;
    int precision = -1;
};

void put_padded(sink& out, const char* s, int len, const conversion& sp)
{
    int pad = sp.width > len ? sp.width - len : 0;
    if (!(sp.flags & F_LEFT))
        out.repeat(' ', pad);
    for (int i = 0; i < len; ++i)
        out.put(s[i]);
    if (sp.flags & F_LEFT)
        out.repeat(' ', pad);
}

void put_string(sink& out, const char* s, const conversion& sp)
{
    // The replacement text still goes through precision and padding like any other string.
    if (reinterpret_cast<uintptr_t>(s) < 4096)
        s = "(null)";
    int len = 0;
    while (s[len] && (sp.precision < 0 || len < sp.precision))
        ++len;
    put_padded(out, s, len, sp);
}

// Integer conversion with sign, prefix, precision and padding, as printf does.
void put_number(sink& out, uint64_t value, bool negative, unsigned base, bool upper, conversion sp,
                const char* prefix)
{
    // The longest case is a 64-bit value in octal, 22 digits. Digits are stored lowest first and
    // printed in reverse at the end.
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (value == 0 && sp.precision == 0) {
        // "%.0d" of zero prints no digits
    } else {
        do {
            digits[n++] = set[value % base];
            value /= base;
        } while (value);
    }
    char sign = 0;
    if (negative)
        sign = '-';
    else if (sp.flags & F_PLUS)
        sign = '+';
    else if (sp.flags & F_SPACE)
        sign = ' ';
    int prefix_len = 0;
    while (prefix && prefix[prefix_len])
        ++prefix_len;
    // Precision is a minimum digit count: 5 under "%.3d" gets two zeros and prints 005.
    int zeros = sp.precision > n ? sp.precision - n : 0;
    // The alternate octal form needs one leading zero, added only when the digits do not already
    // start with one. This also makes "%#.0o" of zero print 0 instead of nothing.
    if (base == 8 && (sp.flags & F_ALT) && zeros == 0 && (n == 0 || digits[n - 1] != '0'))
        zeros = 1;
    int total = n + zeros + prefix_len + (sign ? 1 : 0);
    int pad = sp.width > total ? sp.width - total : 0;
    // Left alignment or an explicit precision cancels the zero flag.
    bool zero_pad = (sp.flags & F_ZERO) && !(sp.flags & F_LEFT) && sp.precision < 0;
    if (!zero_pad && !(sp.flags & F_LEFT))
        out.repeat(' ', pad);
    if (sign)
        out.put(sign);
    for (int i = 0; i < prefix_len; ++i)
        out.put(prefix[i]);
    // Zero padding goes between sign or prefix and digits, while space padding goes before both:
    // -5 under "%05d" prints -0005.
    if (zero_pad)
        out.repeat('0', pad);
    out.repeat('0', zeros);
    while (n)
        out.put(digits[--n]);
    if (sp.flags & F_LEFT)
        out.repeat(' ', pad);
}

enum class length { none, hh, h, l, ll, z, L };

}  // namespace

int kvsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    sink out{buf, size, 0};
    va_list ap;
    // Arguments are taken from a copy, which leaves the caller's list where it was.
    va_copy(ap, args);
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        ++p;
        conversion sp;
        // Flags may come in any order. A leading 0 is consumed here, so "08" means the zero flag
        // and width 8.
        for (;; ++p) {
            if (*p == '-')
                sp.flags |= F_LEFT;
            else if (*p == '+')
                sp.flags |= F_PLUS;
            else if (*p == ' ')
                sp.flags |= F_SPACE;
            else if (*p == '#')
                sp.flags |= F_ALT;
            else if (*p == '0')
                sp.flags |= F_ZERO;
            else
                break;
        }
        if (*p == '*') {
            sp.width = va_arg(ap, int);
            // A negative '*' width asks for left alignment in its absolute value.
            if (sp.width < 0) {
                sp.flags |= F_LEFT;
                sp.width = -sp.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (*p - '0');
                ++p;
            }
        }
        if (*p == '.') {
            ++p;
            sp.precision = 0;
            if (*p == '*') {
                // A negative value from '*' is kept and counts as no precision.
                sp.precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    sp.precision = sp.precision * 10 + (*p++ - '0');
            }
        }
        length len = length::none;
        if (*p == 'h') {
            len = length::h;
            if (*++p == 'h') {
                len = length::hh;
                ++p;
            }
        } else if (*p == 'l') {
            len = length::l;
            if (*++p == 'l') {
                len = length::ll;
                ++p;
            }
        } else if (*p == 'L') {
            len = length::L;
            ++p;
        } else if (*p == 'z') {
            len = length::z;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int64_t v;
            if (len == length::ll || len == length::L)
                v = va_arg(ap, long long);
            else if (len == length::l)
                v = va_arg(ap, long);
            else if (len == length::z)
                v = static_cast<int64_t>(static_cast<intptr_t>(va_arg(ap, size_t)));
            else {
                // Arguments narrower than int arrive promoted to int, so they are fetched as int
                // and cut back afterwards: 300 under "%hhd" prints 44.
                v = va_arg(ap, int);
                if (len == length::hh)
                    v = static_cast<signed char>(v);
                else if (len == length::h)
                    v = static_cast<short>(v);
            }
            // Negating in unsigned arithmetic gives the right magnitude even for the lowest
            // int64_t, whose signed negation would overflow.
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            put_number(out, mag, v < 0, 10, false, sp, nullptr);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v;
            if (len == length::ll || len == length::L)
                v = va_arg(ap, unsigned long long);
            else if (len == length::l)
                v = va_arg(ap, unsigned long);
            else if (len == length::z)
                v = va_arg(ap, size_t);
            else {
                v = va_arg(ap, unsigned);
                if (len == length::hh)
                    v = static_cast<unsigned char>(v);
                else if (len == length::h)
                    v = static_cast<unsigned short>(v);
            }
            // Sign flags apply to signed conversions only; put_number would otherwise print a plus
            // or a space here.
            sp.flags &= ~(F_PLUS | F_SPACE);
            unsigned base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
            const char* prefix = nullptr;
            // Zero gets no hex prefix. The octal form is handled in put_number, because it depends
            // on the digits printed.
            if ((sp.flags & F_ALT) && base == 16 && v)
                prefix = *p == 'X' ? "0X" : "0x";
            put_number(out, v, false, base, *p == 'X', sp, prefix);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            put_padded(out, &c, 1, sp);
            break;
        }
        case 's':
            put_string(out, va_arg(ap, const char*), sp);
            break;
        case 'p': {
            void* ptr = va_arg(ap, void*);
            char kind = p[1];
            if (kind == 'V') {
                ++p;
                auto* nested = static_cast<format_va*>(ptr);
                if (reinterpret_cast<uintptr_t>(nested) < 4096) {
                    put_string(out, nullptr, sp);
                    break;
                }
                va_list inner;
                // The record points to a list that its owner may still use, so the nested call
                // works on a copy.
                va_copy(inner, *nested->args);
                // The space left includes the terminator's byte: size 10 with 4 characters written
                // leaves 6. When no character fits, the nested call only counts.
                size_t room = out.len + 1 < out.size ? out.size - out.len : 0;
                int n = kvsnprintf(room ? out.buf + out.len : nullptr, room, nested->fmt, inner);
                va_end(inner);
                // The full nested length is added even if the text was cut, which keeps the total
                // right. Later output overwrites the nested terminator.
                out.len += n;
                break;
            }
            if (kind == 'f' || kind == 'F' || kind == 'S' || kind == 's' || kind == 'B') {
                ++p;
                conversion s2 = sp;
                s2.flags |= F_ZERO;
                if (s2.width < 8)
                    s2.width = 8;
                s2.flags &= ~F_LEFT;
                put_number(out, reinterpret_cast<uintptr_t>(ptr), false, 16, false, s2, "0x");
                break;
            }
            if (!ptr) {
                conversion s2 = sp;
                if (s2.width < 8)
                    s2.width = 8;
                // Dropping the precision keeps it from shortening the "(null)" text.
                s2.precision = -1;
                put_string(out, "(null)", s2);
                break;
            }
            conversion s2 = sp;
            // Zero-filling to eight digits is only the default; an explicit width such as "%12p"
            // pads with spaces unless the zero flag is given.
            if (s2.width < 0) {
                s2.width = 8;
                s2.flags |= F_ZERO;
            }
            s2.precision = -1;
            put_number(out, reinterpret_cast<uintptr_t>(ptr), false, 16, false, s2, nullptr);
            break;
        }
        case '%':
            out.put('%');
            break;
        case 0:
            // Stepping back lets the loop's increment land on the terminator again and end there,
            // not beyond it.
            --p;  // a lone '%' at the end
            break;
        default:
            // An unknown conversion is echoed with its percent sign and takes no argument of its
            // own.
            out.put('%');
            out.put(*p);
            break;
        }
    }
    va_end(ap);
    // The terminator follows the text, or takes the last byte when the text was cut.
    if (size)
        buf[out.len < size ? out.len : size - 1] = 0;
    return static_cast<int>(out.len);
}

int ksnprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kvsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// The caller owns the returned block and releases it with kfree.
char* kvasprintf(const char* fmt, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int len = kvsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0)
        return nullptr;
    // The measured length leaves out the terminator, hence the extra byte.
    auto* buf = static_cast<char*>(kmalloc(static_cast<size_t>(len) + 1));
    if (!buf)
        return nullptr;
    kvsnprintf(buf, static_cast<size_t>(len) + 1, fmt, args);
    return buf;
}

char* kasprintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* s = kvasprintf(fmt, args);
    va_end(args);
    return s;
}
