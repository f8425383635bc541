// Whether the system firmware posted the card: a running display controller
// of the family's kind, else a known memory size.
#include <gtest/gtest.h>

#include <string>

#include "device/vazodu.h"
#include "display/atom/atombios_init.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

class Posting : public device_fixture {};

struct posted_case {
    const char* name;
    uint32_t family;
    uint32_t crtcs;
    uint32_t reg;     // set to `value` before the check (0: nothing set)
    uint32_t value;
    bool posted;
};

// Negative rows set a register that must not count: 0xFDFFFFFF in 0x50 has every bit but 25, so a
// check for any non-zero value would fail that row. The CEDAR pair differs only in the register:
// with 4 CRTCs, a 1 at 0x11270 counts and a 1 at 0x11E70 does not.
constexpr posted_case posted_cases[] = {
    {"legacy CRTC 1 on", CHIP_R200, 2, 0x50, 1u << 25, true},
    {"legacy CRTC 2 on", CHIP_R200, 2, 0x3F8, 1u << 25, true},
    {"legacy CRTC enable is bit 25 only", CHIP_R200, 2, 0x50, ~(1u << 25), false},
    {"legacy memory size known", CHIP_R200, 2, 0xF8, 32 << 20, true},
    {"legacy nothing", CHIP_R200, 2, 0, 0, false},
    {"AVIVO D2 on", CHIP_RV515, 2, 0x6880, 1, true},
    {"R600 memory size in its own register", CHIP_R600, 2, 0x5428, 256 << 20, true},
    {"R600 ignores the old memory size", CHIP_R600, 2, 0xF8, 256 << 20, false},
    {"four CRTCs: the fourth", CHIP_CEDAR, 4, 0x11270, 1, true},
    {"four CRTCs: the fifth is not there", CHIP_CEDAR, 4, 0x11E70, 1, false},
    {"six CRTCs: the sixth, beyond the aperture", CHIP_CYPRESS, 6, 0x12A70, 1, true},
    {"HAINAN has no CRTC to look at", CHIP_HAINAN, 0, 0x6E70, 1, false},
    {"HAINAN memory size", CHIP_HAINAN, 0, 0x5428, 1 << 30, true},
};

TEST_F(Posting, DisplayControllersThenMemorySize)
{
    for (const posted_case& c : posted_cases) {
        SCOPED_TRACE(c.name);
        make_device(c.family);
        // Set after make_device so that the row's count is the one the check sees.
        rdev->num_crtc = c.crtcs;
        if (c.reg)
            regs.set(c.reg, c.value);
        EXPECT_EQ(vazodu_card_posted(rdev.get()), c.posted);
        // Each row expects no register but its own to be set, so the device goes before the next
        // is made. GoogleTest calls TearDown once more after the body, so it must bear a second
        // call.
        TearDown();
    }
}

TEST_F(Posting, HainanReadsOnlyTheMemorySize)
{
    make_device(CHIP_HAINAN);
    regs.set(0x5428, 1 << 30);
    EXPECT_TRUE(vazodu_card_posted(rdev.get()));
    // The whole log is compared: a single CRTC read before the memory size would fail this, even
    // with the right answer.
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{rd(0x5428, 1 << 30)}));
}

TEST_F(Posting, UnpostedCardWithoutBiosIsLeftAlone)
{
    make_device(CHIP_R600);
    EXPECT_FALSE(vazodu_boot_test_post_card(rdev.get()));
    EXPECT_EQ(m->board(), "Error vazodu_boot_test_post_card Card not posted and no BIOS - ignoring\n");
    // With a memory size of 256 MiB the same device, still without a BIOS, now counts as posted.
    regs.set(0x5428, 1 << 28);
    EXPECT_TRUE(vazodu_boot_test_post_card(rdev.get()));
}

}  // namespace
