// Every board booted with each allocation failing in turn, and with each PCI
// configuration read failing in turn. A clean boot counts the allocations
// and reads, so the sweeps grow by themselves as boots go further. Each boot
// must end: the load refused with the failure reported, or, on a board whose
// family brings the GPU up, the load done without what failed (acceleration
// off, a DMI string missing); and the driver holds no more pages or heap
// blocks than after a boot where nothing failed. Sanitizer reports fail the test binary under
// sim-asan.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/lib/heap.h"
#include "tools/runner/session.h"

namespace {

using namespace sim::boards;
using runner::session;

constexpr const char* CMDLINE = "-l /boot.log -m 1024x768";

struct boot_result {
    uint32_t handle;
    uint32_t calls;    // allocations or reads the boot made
    uint32_t pages;    // what the driver holds after the load returned
    uint32_t blocks;
    std::string text;  // debug board and log
};

// Boots a board; `arm` sets the fault knob on the fresh machine, `count`
// reads the knob's counter.
boot_result boot(const board& b, const std::function<void(sim::machine&)>& arm,
                 const std::function<uint32_t(const sim::machine&)>& count)
{
    session s(b);
    arm(s.m());
    const uint32_t before = count(s.m());
    boot_result r{};
    r.handle = s.load(CMDLINE);
    r.calls = count(s.m()) - before;
    // The driver's own threads (work items, the hotplug poll) may still be
    // running when the load returns: what they hold at that moment depends on
    // how the host scheduled them. Counted once they all wait, the figures
    // are the same from run to run.
    s.m().settle();
    const kheap_usage heap = kheap_in_use();
    r.pages = s.m().pages_in_use() - heap.chunk_pages;
    r.blocks = heap.blocks;
    r.text = s.board_text() + s.log_text();
    return r;
}

bool reports_failure(const std::string& text)
{
    for (const char* report : {"Epic Fail :(", "failed", "Can't open"})
        if (text.find(report) != std::string::npos)
            return true;
    return false;
}

// A slice of the sweep per test: each test runs in its own process (a
// process that boots some hundreds of times runs out of address space inside
// the sanitizer runtime under the emulator), and each slice boots its board
// once more without a failure to count, so a slice is as long as that allows.
// Each sweep has as many slices as its count needs with room to grow: a boot
// makes up to some 1,250 allocations (the Sea Islands boards) but only some
// 250 PCI configuration reads.
constexpr uint32_t SLICE = 128;
constexpr uint32_t LAST_LEGACY_FAMILY = 17;
constexpr uint32_t ALLOCATION_SLICES = 11;
constexpr uint32_t PCI_READ_SLICES = 3;

struct slice {
    const board* b;
    uint32_t index;
};

void sweep(const slice& part, uint32_t slices, const char* what,
           const std::function<void(sim::machine&, uint32_t nth)>& fail_nth,
           const std::function<uint32_t(const sim::machine&)>& count)
{
    const board& b = *part.b;
    const boot_result clean = boot(b, [](sim::machine&) {}, count);
    ASSERT_GT(clean.calls, 0u) << b.name;
    ASSERT_LE(clean.calls, SLICE * slices) << b.name << ": the boot went further; give the sweep more slices";
    const uint32_t first = part.index * SLICE + 1;
    for (uint32_t nth = first; nth < first + SLICE && nth <= clean.calls; ++nth) {
        const boot_result r = boot(b, [&](sim::machine& m) { fail_nth(m, nth); }, count);
        const std::string which = std::string(b.name) + ", " + what + " " + std::to_string(nth) + " of " +
                                  std::to_string(clean.calls) + " failing";
        if (!clean.handle)
            EXPECT_EQ(r.handle, 0u) << which;
        if (!r.handle)
            EXPECT_TRUE(reports_failure(r.text)) << which << "\n" << r.text;
        // A legacy board whose BIOS could not be read takes its outputs from
        // the board layout, which may name more than the BIOS did: more
        // records, and where pointers are 64 bits wide a connector record
        // outgrows the heap's small blocks (2 KiB) and takes pages of its own.
        const bool more_outputs =
            r.text.find("Unable to locate a BIOS ROM") != std::string::npos && b.family <= LAST_LEGACY_FAMILY;
        if (!more_outputs || sizeof(void*) == 4)
            EXPECT_LE(r.pages, clean.pages) << which;
        if (!more_outputs)
            EXPECT_LE(r.blocks, clean.blocks) << which;
    }
}

// Boards of one family group run the same bring-up, so one of each is swept:
// each group, each bus of the legacy chips, and each kind of integrated chip.
constexpr const char* SWEPT_BOARDS[] = {"r100", "rv380", "r600", "rs780", "rv770", "cypress",
                                        "sumo", "cayman", "aruba", "tahiti", "bonaire", "kaveri"};

std::vector<slice> every_board_in_slices(uint32_t slices)
{
    std::vector<slice> parts;
    for (const char* name : SWEPT_BOARDS)
        for (uint32_t i = 0; i < slices; ++i)
            parts.push_back({find_board(name), i});
    return parts;
}

std::string slice_name(const ::testing::TestParamInfo<slice>& info)
{
    return std::string(info.param.b->name) + "_" + std::to_string(info.param.index);
}

class AllocationSweep : public ::testing::TestWithParam<slice> {};

TEST_P(AllocationSweep, EachAllocationOfTheBootFailing)
{
    sweep(
        GetParam(), ALLOCATION_SLICES, "allocation", [](sim::machine& m, uint32_t nth) { m.fail_allocations(nth); },
        [](const sim::machine& m) { return m.allocation_calls(); });
}

INSTANTIATE_TEST_SUITE_P(BoardPerGroup, AllocationSweep, ::testing::ValuesIn(every_board_in_slices(ALLOCATION_SLICES)),
                         slice_name);

class PciReadSweep : public ::testing::TestWithParam<slice> {};

TEST_P(PciReadSweep, EachPciConfigurationReadOfTheBootFailing)
{
    sweep(
        GetParam(), PCI_READ_SLICES, "PCI read", [](sim::machine& m, uint32_t nth) { m.fail_pci_read(nth); },
        [](const sim::machine& m) { return m.pci_read_calls(); });
}

INSTANTIATE_TEST_SUITE_P(BoardPerGroup, PciReadSweep, ::testing::ValuesIn(every_board_in_slices(PCI_READ_SLICES)),
                         slice_name);

}  // namespace
