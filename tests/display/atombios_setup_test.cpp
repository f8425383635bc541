// The device's ATOM set-up on its fetched image, and posting an unposted
// card through the image's ASIC_Init.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device/register_file_fixture.h"
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "tests/display/atom_test_image.h"

namespace {

using namespace regfile_test;
using namespace atom;
using namespace atom_test;

// A byte offset. The ASIC_Init built below stores it divided by 4, as 0x150A, because ATOM
// register arguments count dwords.
constexpr uint32_t R600_CONFIG_MEMSIZE = 0x5428;

class AtomSetUp : public device_fixture {
protected:
    // Needs make_device() first. The device gets a raw pointer into bytes_, so the copy must stay
    // unchanged until TearDown() has detached it.
    void use(const image& img)
    {
        bytes_ = img.b;
        rdev->bios = bytes_.data();
        rdev->bios_size = uint32_t(bytes_.size());
        rdev->is_atom_bios = true;
    }
    void TearDown() override
    {
        // The ATOM state goes while the image is still there. Then the pointer is cleared, because
        // bytes_ owns that memory and the base teardown must not treat it as the device's own.
        if (rdev) {
            vazodu_atombios_fini(rdev.get());
            rdev->bios = nullptr;
        }
        device_fixture::TearDown();
    }
    bytes bytes_;
};

TEST_F(AtomSetUp, RefusedImageLeavesNothingBehind)
{
    make_device(CHIP_R600);
    image img;
    img.b[0] = 0;
    use(img);
    // A rejected image is reported as -ENOMEM, the same code as a failed allocation; only the log
    // names the cause.
    EXPECT_EQ(vazodu_atombios_init(rdev.get()), -ENOMEM);
    EXPECT_EQ(rdev->mode_info.atom_card_info, nullptr);
    EXPECT_EQ(rdev->mode_info.atom_context, nullptr);
    EXPECT_EQ(m->board(), "DRM Error Unable to find PCI I/O BAR; using MMIO for ATOM IIO\n"
                          "<6>Invalid BIOS magic.\n");
}

TEST_F(AtomSetUp, ImageRunsOnTheDeviceAndPostsIt)
{
    // Must come before make_device(). With the BAR present the MMIO fallback message is absent, so
    // the log below holds just the image's name.
    with_io_bar(256);
    make_device(CHIP_R600);
    image img("R600.POST");
    img.data(DATA_FIRMWARE_INFO, u32(0) + u32(50000) + u32(60000));
    // ASIC_Init: the memory size register gets 256 MiB.
    img.command(CMD_ASIC_INIT, bytes{group_op(OP_MOVE, ARG_REG), attr(ARG_IMM, ALIGN_DWORD)}
                                   + u16(R600_CONFIG_MEMSIZE / 4) + u32(256 << 20) + bytes{OP_EOT});
    use(img);
    ASSERT_EQ(vazodu_atombios_init(rdev.get()), 0) << m->board();
    atom_interp_context* ctx = rdev->mode_info.atom_context;
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->family, uint32_t(CHIP_R600));
    EXPECT_EQ(ctx->scratch_size_bytes, 20480);
    EXPECT_EQ(regs.get(0x173C), 0x20000000u) << "the BIOS scratch registers were set up";
    EXPECT_EQ(m->board(), "<6>ATOM BIOS: R600.POST\n");

    EXPECT_TRUE(vazodu_boot_test_post_card(rdev.get()));
    // ASIC_Init's single move writes 256 << 20 = 0x10000000, so this value shows that the table
    // ran.
    EXPECT_EQ(regs.get(R600_CONFIG_MEMSIZE), 256u << 20);
    EXPECT_TRUE(vazodu_card_posted(rdev.get()));
}

}  // namespace
