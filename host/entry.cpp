// Placeholder entry until start-up lands: loads nothing.
#include "platform/core.h"

extern "C" uint32_t CORE_API driver_entry(uint32_t action, const char* cmdline)
{
    (void)action;
    (void)cmdline;
    return 0;
}
