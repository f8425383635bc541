#include "driver/cmdline.h"

#include "host/lib/errno.h"
#include "host/log.h"

namespace {

constexpr char BLANK = ' ';

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char* skip_blanks(const char* p)
{
    while (*p == BLANK)
        ++p;
    return p;
}

// Digits accumulate in 32 bits, wrapping like the host's own parser.
const char* parse_number(const char* p, uint32_t* value)
{
    uint32_t v = 0;
    while (is_digit(*p))
        v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    *value = v;
    return p;
}

struct cmdline_state {
    video_mode* mode;
    char* log;
    uint32_t* modeset;
    bool log_truncated;
    bool report_unknown;   // logs each word that starts with '-' and no option letter
};

// Each option handler gets the text after its letter and returns where
// scanning resumes.
const char* option_benchmark(const char* p, cmdline_state&)
{
    benchmark_requested = 1;
    return p;
}

const char* option_log(const char* p, cmdline_state& s)
{
    p = copy_word(p, s.log, LOG_PATH_SIZE, &s.log_truncated);
    return *p == BLANK ? p + 1 : p;
}

const char* option_mode(const char* p, cmdline_state& s)
{
    return parse_mode_option(p, s.mode);
}

const char* option_no_modeset(const char* p, cmdline_state& s)
{
    *s.modeset = 0;
    return p;
}

struct cmdline_option {
    char letter;
    const char* (*handle)(const char* after_letter, cmdline_state& state);
};

constexpr cmdline_option options[] = {
    {'b', option_benchmark},
    {'l', option_log},
    {'m', option_mode},
    {'n', option_no_modeset},
};

const cmdline_option* find_option(char letter)
{
    for (const cmdline_option& o : options)
        if (o.letter == letter)
            return &o;
    return nullptr;
}

}  // namespace

const char* copy_word(const char* src, char* dst, size_t size, bool* truncated)
{
    const char* p = skip_blanks(src);
    size_t n = 0;
    bool cut = false;
    for (; *p && *p != BLANK; ++p) {
        if (n + 1 < size)
            dst[n++] = *p;
        else
            cut = true;
    }
    if (size)
        dst[n] = 0;
    if (truncated)
        *truncated = cut;
    return p;
}

const char* parse_mode_option(const char* text, video_mode* mode)
{
    const char* p = skip_blanks(text);
    if (!*p)
        return p;
    uint32_t width, height = 0, refresh = 0;
    p = parse_number(p, &width);
    if (*p == 'x')
        p = parse_number(p + 1, &height);
    if (*p == 'x')
        p = parse_number(p + 1, &refresh);
    *mode = {width, height, 32, refresh ? refresh : 60};
    return p;
}

namespace {

void scan(const char* cmdline, cmdline_state& state)
{
    const char* p = cmdline;
    while (*p) {
        if (*p++ != '-')
            continue;
        // A '-' followed by anything but an option letter is skipped alone, so
        // the character after it is scanned next.
        const cmdline_option* option = find_option(*p);
        if (option) {
            p = option->handle(p + 1, state);
            continue;
        }
        // Only a word that starts with the '-' was meant as an option: "a-z"
        // inside a path is none.
        const bool word_start = p - 1 == cmdline || p[-2] == BLANK;
        if (state.report_unknown && word_start && *p && *p != BLANK)
            print_log("Warning cmdline: unknown option -%c ignored (the options are -b, -l, -m, -n)\n", *p);
    }
}

}  // namespace

int parse_cmdline(const char* cmdline, video_mode* mode, char* log, uint32_t* modeset)
{
    cmdline_state state{mode, log, modeset, false, false};
    scan(cmdline, state);
    return state.log_truncated ? -E2BIG : 0;
}

void report_unknown_options(const char* cmdline)
{
    if (!cmdline)
        return;
    // The same scan as the parse, its results dropped: an option's argument
    // (a path after "-l") is skipped as the parse skips it.
    video_mode mode{};
    char log[LOG_PATH_SIZE];
    uint32_t modeset = 0;
    cmdline_state state{&mode, log, &modeset, false, true};
    scan(cmdline, state);
}
