// Helpers shared by the mode-object files, not used outside them.
#pragma once

#include <cstdarg>

// An owned copy of the formatted text, NULL without memory.
char* drm_vasprintf(const char* fmt, va_list args);
char* drm_asprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

