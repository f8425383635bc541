// The driver's command line: "-b", "-l path", "-m WxH[xR]", "-n".
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/entry.h"

// Fills the mode, the log path (LOG_PATH_SIZE bytes) and the mode-setting
// switch, and benchmark_requested, from the command line. Returns 0, or -7
// (E2BIG) when the last "-l" named a path too long for the log path buffer;
// the buffer then holds that path cut short and must not be opened.
int parse_cmdline(const char* cmdline, video_mode* mode, char* log, uint32_t* modeset);

// Logs one line for each word of the command line that starts with '-' and
// an unknown letter (run once the log is open).
void report_unknown_options(const char* cmdline);

// Parses "W[xH[xR]]" after blanks; at the end of the text the mode stays as it
// was. Returns the position where parsing stopped.
const char* parse_mode_option(const char* text, video_mode* mode);

// Skips blanks, copies the following word (up to the next blank or the end)
// into dst, at most size - 1 characters, NUL-terminated. Returns the position
// after the word; *truncated (when given) tells whether the word was cut.
const char* copy_word(const char* src, char* dst, size_t size, bool* truncated);
