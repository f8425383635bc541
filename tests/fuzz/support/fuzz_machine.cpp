#include "fuzz/support/fuzz_machine.h"

#include <cstdio>
#include <cstdlib>

#include "host/lib/heap.h"

namespace fuzz {

namespace {

// A busy-wait step of 50 us unless a target asks otherwise: an input may ask
// the driver to busy-wait a second (a DP training interval of 255), which at
// one step a microsecond would cost the emulated process seconds per input.
// What a reader makes of its bytes does not depend on how finely time passes.
sim::machine_config default_config()
{
    sim::machine_config cfg{};
    cfg.relax_ns = 50'000;
    return cfg;
}

sim::machine_config configured = default_config();

}  // namespace

void configure(const sim::machine_config& config)
{
    configured = config;
}

sim::machine& machine()
{
    // Never destroyed: libFuzzer leaves through exit(), and the machine's
    // threads must not be joined from an atexit handler.
    // A hang ends the input as a crash does, so that the fuzzer keeps it:
    // the fuzzer's own time-out cannot be used under the emulator (see
    // scripts/fuzz).
    static sim::machine* m = [] {
        configured.abort_on_stall = true;
        return new sim::machine(configured);
    }();
    return *m;
}

namespace {

struct held {
    uint32_t pages;
    uint32_t blocks;
};

held now_held()
{
    // Pages the heap keeps for small blocks are not held by anyone.
    const kheap_usage heap = kheap_in_use();
    return {machine().pages_in_use() - heap.chunk_pages, heap.blocks};
}

bool grew(const held& before, const held& after)
{
    return after.pages > before.pages || after.blocks > before.blocks;
}

}  // namespace

void run_checked(const char* target, const std::function<void()>& input)
{
    sim::machine& m = machine();
    held before = now_held();
    input();
    // The machine's hang watch (a minute of real time with the clock
    // standing still and no thread waiting) sees inputs go by in a target
    // whose reader never waits.
    m.note_progress();
    // The debug board keeps every line printed: millions of inputs would
    // fill the process with it.
    m.clear_board();
    if (!grew(before, now_held()))
        return;
    before = now_held();
    input();
    m.clear_board();
    const held after = now_held();
    if (grew(before, after)) {
        std::fprintf(stderr, "%s: the input kept %d page(s) and %d heap block(s) each time it ran\n", target,
                     int(after.pages - before.pages), int(after.blocks - before.blocks));
        std::abort();
    }
}

}  // namespace fuzz
