// Log file and formatted printing.
#pragma once

#include <cstdint>

#include "platform/core.h"

inline constexpr int LOG_LINE_MAX = 1024;

// Formats and writes one message, cut to LOG_LINE_MAX - 1 characters (a cut
// message still ends with a newline), to the log file (at the running offset) or, without a log file, to the debug board.
// Writers to the file take turns, so concurrent lines land whole and in
// order. A line printed with interrupts disabled is dropped while a log file
// is in use. Returns the length kept.
int print_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Always writes to the debug board.
void print_board(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Truncates or creates the log file; 1 on success, 0 when creation failed.
int open_log(const char* path);
// Writes nothing and returns 0 (the performance-level prints of the families).
int print_to_debug_file(void* file, const char* fmt, ...);

int fs_create_file(const char* path);
int fs_write_file(const char* path, const void* buffer, uint32_t offset, uint32_t count, uint32_t* written);
int fs_set_file_size(const char* path, uint32_t size);
int fs_get_file_info(const char* path, void* info40);
