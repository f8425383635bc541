/*
 * Checks the driver's own printf-style formatter, partly against the host C library and partly
 * against fixed strings. kfmt and cfmt render the same arguments through kvsnprintf and vsnprintf,
 * so the comparison test needs no expected text, while the forms the library lacks are compared
 * with literals. The last test calls ksnprintf directly, because it looks at the return value as
 * well as the cut text.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "host/lib/format.h"

namespace {

std::string kfmt(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    kvsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string cfmt(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The standard conversions print exactly as the C library prints them.
TEST(Format, MatchesCLibraryForStandardConversions)
{
#define SAME(...) EXPECT_EQ(kfmt(__VA_ARGS__), cfmt(__VA_ARGS__)) << #__VA_ARGS__
    SAME("%d %i %u", -42, 17, 4000000000u);
    SAME("[%5d] [%-5d] [%05d] [%+d] [% d]", 42, 42, -42, 7, 7);
    SAME("[%.3d] [%8.3d] [%-8.3x] [%.0d]", 5, -5, 0xab, 0);
    SAME("%x %X %#x %#X %#o %o", 0xbeefu, 0xbeefu, 0x1fu, 0x1fu, 8u, 0u);
    // 300 does not fit a char nor 70000 a short, so the length modifiers must narrow them: 300 -
    // 256 prints as 44 and 70000 - 65536 as 4464.
    SAME("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
    SAME("%ld %lu %lld %llu %llx", -1L, 1ul, -5000000000LL, 18000000000000000000ULL, 0x123456789abcULL);
    SAME("%zu %zd %zx", size_t(12345), size_t(77), size_t(0xfff));
    SAME("%c%c [%3c] [%-3c]", 'a', 'b', 'x', 'y');
    SAME("[%s] [%10s] [%-10s] [%.2s] [%*s] [%-*s]", "abc", "abc", "abc", "abc", 6, "ab", 6, "ab");
    SAME("%%|%5%|%d", 3);
    SAME("[%*d] [%-*d] [%.*d]", 6, 12, 6, 12, 4, 3);
#undef SAME
}

TEST(Format, DriverSpecificForms)
{
    EXPECT_EQ(kfmt("%s", static_cast<const char*>(nullptr)), "(null)");
    // 4095 is the last address of the first page; such a pointer prints like null instead of being
    // read.
    EXPECT_EQ(kfmt("%s", reinterpret_cast<const char*>(4095)), "(null)");
    EXPECT_EQ(kfmt("%p", reinterpret_cast<void*>(0x1234)), "00001234");
    EXPECT_EQ(kfmt("%p", static_cast<void*>(nullptr)), "  (null)");
    EXPECT_EQ(kfmt("%pf", reinterpret_cast<void*>(0x1234)), "0x001234");
    EXPECT_EQ(kfmt("%pS", reinterpret_cast<void*>(0xdeadbeef)), "0xdeadbeef");
    EXPECT_EQ(kfmt("[%12p]", reinterpret_cast<void*>(0xabc)), "[         abc]");
    EXPECT_EQ(kfmt("[%-12p]", reinterpret_cast<void*>(0xabc)), "[abc         ]");
    EXPECT_EQ(kfmt("[%012p]", reinterpret_cast<void*>(0xabc)), "[000000000abc]");
    EXPECT_EQ(kfmt("%n%d", 5), "%n5");   // no conversion writes through an argument
}

std::string nested(const char* outer, const char* fmt, ...)
{
    // vaf points at ap, so the inner arguments are consumed while kfmt runs and va_end has to come
    // after it.
    va_list ap;
    va_start(ap, fmt);
    format_va vaf{fmt, &ap};
    std::string s = kfmt(outer, &vaf);
    va_end(ap);
    return s;
}

TEST(Format, NestedFormat)
{
    EXPECT_EQ(nested("<%pV>", "%d-%s", 5, "x"), "<5-x>");
}

TEST(Format, TruncatesAndReportsFullLength)
{
    char buf[8];
    EXPECT_EQ(ksnprintf(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(ksnprintf(nullptr, 0, "%d", 12345), 5);
}

}  // namespace
