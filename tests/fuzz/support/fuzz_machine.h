// What every fuzz target shares: one simulated machine per process, kept for
// every input (a machine per input starts and joins threads by the million,
// which the emulator's sanitizer runtime does not survive), and a check that
// an input gave back every page and heap block it took (LeakSanitizer cannot
// run under the emulator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sim/host/machine.h"

namespace fuzz {

// The process's machine, created on first use.
sim::machine& machine();

// The configuration machine() creates the machine with, for a target whose
// reader needs another; it counts only before the first use. The ATOM
// interpreter's loop detector waits five seconds of busy-wait steps, so its
// target asks for coarse steps.
void configure(const sim::machine_config& config);

// Runs one input and checks that it gave back every page and heap block it
// took. Storage the driver keeps for reuse (an id map's nodes) may grow on
// an input once; an input that leaves more behind each time it runs is a
// leak, and aborts.
void run_checked(const char* target, const std::function<void()>& input);

}  // namespace fuzz
