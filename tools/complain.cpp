/*
 * Flushes stdout before writing to stderr, so the complaint follows earlier output where both
 * share a terminal.
 */
#include "tools/complain.h"

#include <cstdio>

void complain(const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "velmor-sim: %s\n", what.c_str());
}
