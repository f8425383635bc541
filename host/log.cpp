// The log: one formatted printer for every message, writing to the log file
// named on the command line or, without one, to the host's debug board.
#include "host/log.h"

#include <cstdarg>

#include "host/lib/format.h"
#include "host/lib/string.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

struct log_state {
    const char* path;   // NULL: no log file
    uint32_t offset;    // running write offset
    // Writers hold this from reading the offset to advancing it, so lines of
    // concurrent callers land whole, one after the other.
    host_mutex lock;
};

log_state log_file;

int fs_call(uint32_t subfunction, const char* path, uint32_t offset, uint32_t count, const void* buffer,
            uint32_t* written)
{
    fs_request request{};
    request.subfunction = subfunction;
    request.offset_low = offset;
    request.offset_high = 0;
    request.count = count;
    request.buffer = const_cast<void*>(buffer);   // only an information request writes it
    request.zero = 0;
    request.path = path;
    uint32_t done = 0;
    int status = FS_Service(&request, &done);
    if (written)
        *written = done;
    return status;
}

// Formats into a line buffer; returns the length kept (at most LOG_LINE_MAX - 1).
// A message cut to fit still ends its line, so the next message does not run
// on from the middle of it.
int format_line(char (&line)[LOG_LINE_MAX], const char* fmt, va_list args)
{
    int n = kvsnprintf(line, sizeof line, fmt, args);
    if (n < 0)
        return 0;
    if (n < LOG_LINE_MAX)
        return n;
    line[LOG_LINE_MAX - 2] = '\n';
    return LOG_LINE_MAX - 1;
}

}  // namespace

int fs_create_file(const char* path) { return fs_call(FS_CREATE, path, 0, 0, nullptr, nullptr); }

int fs_write_file(const char* path, const void* buffer, uint32_t offset, uint32_t count, uint32_t* written)
{
    return fs_call(FS_WRITE, path, offset, count, buffer, written);
}

int fs_set_file_size(const char* path, uint32_t size) { return fs_call(FS_SET_SIZE, path, size, 0, nullptr, nullptr); }

int fs_get_file_info(const char* path, void* info40) { return fs_call(FS_GET_INFO, path, 0, 0, info40, nullptr); }

int open_log(const char* path)
{
    log_file.path = nullptr;
    log_file.offset = 0;
    MutexInit(&log_file.lock);
    uint8_t info[FS_INFO_SIZE];
    if (fs_get_file_info(path, info) == 0) {
        // Each load starts a fresh log; a failed truncation goes unnoticed.
        fs_set_file_size(path, 0);
    } else if (fs_create_file(path) != 0) {
        return 0;
    }
    log_file.path = path;
    return 1;
}

int print_log(const char* fmt, ...)
{
    if (!fmt)
        return 0;
    char line[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    int len = format_line(line, fmt, ap);
    va_end(ap);
    if (len == 0)
        return 0;
    if (const char* path = log_file.path) {
        // The file service may sleep: interrupt context and interrupts-off
        // sections lose their lines.
        if (!irqs_enabled())
            return len;
        mutex_guard lock(log_file.lock);
        uint32_t written = 0;
        fs_write_file(path, line, log_file.offset, static_cast<uint32_t>(len), &written);
        log_file.offset += written;
        return len;
    }
    SysMsgBoardStr(line);
    return len;
}

void print_board(const char* fmt, ...)
{
    if (!fmt)
        return;
    char line[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    format_line(line, fmt, ap);
    va_end(ap);
    SysMsgBoardStr(line);
}

int print_to_debug_file(void* file, const char* fmt, ...) { return 0; }
