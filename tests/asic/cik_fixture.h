// What the CIK CP, compute and RLC tests share: bonaire's model under the
// test family with the fields a test changes put back afterwards, the SI
// tests' write trace and images, and the jump-table fields of a new-format
// image.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asic/cik/cik.h"
#include "device/vazodu.h"
#include "host/pci.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/test_family.h"

namespace cik_test {

using si_test::image;
using si_test::legacy_image;
using si_test::new_format_image;
using si_test::write;
using si_test::write_trace;

// The jump table a new-format CP or MEC image names: offset and size in
// dwords from the start of the image.
inline void set_jump_table(image& im, uint32_t offset_dw, uint32_t size_dw)
{
    std::memcpy(im.bytes.data() + CIK_GFX_HDR_JT_OFFSET_DWORD * 4, &offset_dw, 4);
    std::memcpy(im.bytes.data() + CIK_GFX_HDR_JT_SIZE_DWORD * 4, &size_dw, 4);
}
inline constexpr uint32_t PAYLOAD_DW = 0x100 / 4;   // where new_format_image puts its words

// The test family on a CIK board, the fields a test changes put back.
class cik_board : public ::testing::Test {
protected:
    explicit cik_board(const char* name) : b{name} {}
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        saved = {rdev->family, rdev->flags, rdev->cg_flags, rdev->has_uvd, rdev->new_fw, rdev->me_fw,
                 rdev->pfp_fw, rdev->ce_fw, rdev->mec_fw, rdev->mec2_fw, rdev->rlc_fw, rdev->rlc, rdev->si, rdev->pdev->device};
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        rdev->family = saved.family;
        rdev->flags = saved.flags;
        rdev->cg_flags = saved.cg_flags;
        rdev->has_uvd = saved.has_uvd;
        rdev->new_fw = saved.new_fw;
        rdev->me_fw = saved.me_fw;
        rdev->pfp_fw = saved.pfp_fw;
        rdev->ce_fw = saved.ce_fw;
        rdev->mec_fw = saved.mec_fw;
        rdev->mec2_fw = saved.mec2_fw;
        rdev->rlc_fw = saved.rlc_fw;
        rdev->rlc = saved.rlc;
        rdev->si = saved.si;
        rdev->pdev->device = saved.device;
    }
    uint32_t reg(uint32_t offset) { return b.gpu().get(reg32{offset}); }
    std::string log() const { return b.log(); }

    test_family::board b;
    vazodu_device* rdev = nullptr;
    struct fields {
        uint32_t family, flags, cg_flags;
        bool has_uvd, new_fw;
        const firmware_blob *me_fw, *pfp_fw, *ce_fw, *mec_fw, *mec2_fw, *rlc_fw;
        vazodu_rlc rlc;
        si_config si;
        uint16_t device;
    } saved{};
};

class bonaire : public cik_board {
protected:
    bonaire() : cik_board("bonaire") {}
};

// KAVERI's configuration over bonaire's model: the family and the device id
// set, the chip's one engine and array read from bonaire's first.
class kaveri_on_bonaire : public bonaire {
protected:
    void SetUp() override
    {
        bonaire::SetUp();
        if (rdev)
            rdev->family = CHIP_KAVERI;
    }
};

}  // namespace cik_test
