// The device options checked at bring-up: each bad value is replaced with its
// message, good ones pass silently, and the derived sizes follow.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/vazodu.h"
#include "sim/host/machine.h"

namespace {

// Runs vazodu_check_arguments on a table of option settings and compares the options it leaves,
// the two sizes it derives in the device and the text it prints. A row states only what differs
// from the member defaults, which describe an untouched set of options on a family below R700, so
// a want_ field left out still demands its default. The options are globals, so the loop makes a
// new machine, then sets all five options and the family, and only then runs the check.
struct option_case {
    const char* name;
    uint32_t family;
    // options as set before the check
    int vram_limit = 0;
    // -1 lets the check choose by family: 512, 1024 or 2048 MiB. A refused size ends at the same
    // family value, as 48 does with 1024 on CHIP_REDWOOD.
    int gart_size = -1;
    int agp_mode = 0;
    // A refused VM size becomes 4, not this 8, so the rows can tell a replaced value from an
    // untouched default.
    int vm_size = 8;
    // -1 derives the value from the VM size: 1 GiB gives 9, 4 GiB 11, 8 and 16 GiB both 12, and
    // 1024 GiB 15.
    int vm_block_size = -1;
    // what the check leaves
    int want_vram_limit = 0;
    int want_gart_size = 512;
    int want_agp_mode = 0;
    int want_vm_size = 8;
    // 12 is the derived value for 8 GiB. An explicit block size that is refused does not return to
    // it: 25, 20 and 8 all end at 9.
    int want_vm_block_size = 12;
    const char* message = nullptr;   // the one warning printed (after its prefix), NULL for none
};

// VM size 0 gets the power-of-two message although it is also below the minimum, so that test
// comes before the range tests. A row that wants a range message therefore needs a power of two,
// such as 2048.
const option_case option_cases[] = {
    {.name = "defaults below R700", .family = CHIP_RV670},
    {.name = "automatic GART of R700 to ARUBA", .family = CHIP_ARUBA, .want_gart_size = 1024},
    {.name = "automatic GART after ARUBA", .family = CHIP_TAHITI, .want_gart_size = 2048},
    {.name = "GART 48 on family 30", .family = CHIP_RV670, .gart_size = 48,
     .message = "gart size (48) must be a power of 2\n"},
    {.name = "GART 48 on family 40", .family = CHIP_REDWOOD, .gart_size = 48, .want_gart_size = 1024,
     .message = "gart size (48) must be a power of 2\n"},
    {.name = "GART 16 too small", .family = CHIP_R600, .gart_size = 16, .message = "gart size (16) too small\n"},
    {.name = "GART 256 kept", .family = CHIP_R600, .gart_size = 256, .want_gart_size = 256},
    {.name = "VRAM limit 3", .family = CHIP_R600, .vram_limit = 3, .message = "vram limit (3) must be a power of 2\n"},
    {.name = "VRAM limit 256 kept", .family = CHIP_R600, .vram_limit = 256, .want_vram_limit = 256},
    {.name = "VRAM limit 32 kept", .family = CHIP_R600, .vram_limit = 32, .want_vram_limit = 32},
    {.name = "VRAM limit 16 is the VGA area", .family = CHIP_R600, .vram_limit = 16,
     .message = "vram limit (16) leaves no VRAM beside the 16 MiB VGA area\n"},
    {.name = "AGP mode 3", .family = CHIP_R300, .agp_mode = 3,
     .message = "invalid AGP mode 3 (valid mode: -1, 0, 1, 2, 4, 8)\n"},
    {.name = "AGP mode -1 kept", .family = CHIP_R300, .agp_mode = -1, .want_agp_mode = -1},
    {.name = "VM 16 GiB", .family = CHIP_CAYMAN, .vm_size = 16, .want_gart_size = 1024, .want_vm_size = 16},
    {.name = "VM 1 GiB", .family = CHIP_CAYMAN, .vm_size = 1, .want_gart_size = 1024, .want_vm_size = 1,
     .want_vm_block_size = 9},
    {.name = "VM 1 TiB", .family = CHIP_CAYMAN, .vm_size = 1024, .want_gart_size = 1024, .want_vm_size = 1024,
     .want_vm_block_size = 15},
    {.name = "VM 3 GiB", .family = CHIP_R600, .vm_size = 3, .want_vm_size = 4, .want_vm_block_size = 11,
     .message = "VM size (3) must be a power of 2\n"},
    {.name = "VM 0", .family = CHIP_R600, .vm_size = 0, .want_vm_size = 4, .want_vm_block_size = 11,
     .message = "VM size (0) must be a power of 2\n"},
    {.name = "VM 2 TiB", .family = CHIP_R600, .vm_size = 2048, .want_vm_size = 4, .want_vm_block_size = 11,
     .message = "VM size (2048) too large, max is 1TB\n"},
    // The only negative size that passes the power-of-two test.
    {.name = "VM size -2^31", .family = CHIP_R600, .vm_size = INT32_MIN, .want_vm_size = 4, .want_vm_block_size = 11,
     .message = "VM size (-2147483648) too small, min is 1GB\n"},
    {.name = "VM block 25", .family = CHIP_R600, .vm_block_size = 25, .want_vm_block_size = 9,
     .message = "VM page table size (25) too large\n"},
    {.name = "VM block 20 for 8 GiB", .family = CHIP_R600, .vm_block_size = 20, .want_vm_block_size = 9,
     .message = "VM page table size (20) too large\n"},
    {.name = "VM block 8", .family = CHIP_R600, .vm_block_size = 8, .want_vm_block_size = 9,
     .message = "VM page table size (8) too small\n"},
    {.name = "VM block 13 kept", .family = CHIP_R600, .vm_block_size = 13, .want_vm_block_size = 13},
};

TEST(DeviceOptions, BadValuesAreReplacedWithTheirMessage)
{
    for (const option_case& c : option_cases) {
        SCOPED_TRACE(c.name);
        // Each machine starts the driver's options from their built-in values.
        sim::machine m;
        vazodu_vram_limit = c.vram_limit;
        vazodu_gart_size = c.gart_size;
        vazodu_agp_mode = c.agp_mode;
        vazodu_vm_size = c.vm_size;
        vazodu_vm_block_size = c.vm_block_size;
        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = c.family;

        vazodu_check_arguments(rdev.get());

        EXPECT_EQ(vazodu_vram_limit, c.want_vram_limit);
        EXPECT_EQ(vazodu_gart_size, c.want_gart_size);
        // Converts MiB to bytes. The cast comes before the shift because 2048 << 20 is 2^31, one
        // more than a 32-bit int holds.
        EXPECT_EQ(rdev->mc.gtt_size, uint64_t(c.want_gart_size) << 20);
        EXPECT_EQ(vazodu_agp_mode, c.want_agp_mode);
        EXPECT_EQ(vazodu_vm_size, c.want_vm_size);
        EXPECT_EQ(vazodu_vm_block_size, c.want_vm_block_size);
        // One GiB is 2^18 pages of 4 KiB, so 8 GiB gives 2097152 pages, and the largest size, 1024
        // GiB, gives 2^28, which still fits in 32 bits.
        EXPECT_EQ(rdev->vm_manager.max_pfn, uint32_t(c.want_vm_size) << 18);
        // Compares the whole text, so a second warning fails a bad row and any output at all fails
        // a good one.
        EXPECT_EQ(m.board(), c.message ? std::string("Warning vazodu_check_arguments ") + c.message : std::string());
    }
}

}  // namespace
