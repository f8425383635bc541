// A board of a discrete Evergreen family for the DPM tests: the test
// family's start-up over the cypress board's BIOS, the SMC and memory
// sequencer of the model, and a DPM record of the test's own (as the init
// leaves it) unless a test runs the init; and this test's decoder of the
// SMC's state table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_info.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/device/test_family.h"

namespace evergreen_pm_test {

constexpr uint32_t REFERENCE_CLOCK = 2700;
inline uint32_t test_ref_clock(vazodu_device*) { return REFERENCE_CLOCK; }

inline uint32_t be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// ---- the SMC's state table as SMC memory holds it ----
struct smc_level_image {
    uint8_t arb, mc_set, watermark, pcie_gen2, gen2xsp, strobe, mc_flags;
    uint32_t a_t, b_sp;
    uint32_t sclk_words[6];
    uint32_t mclk_words[9];
    uint16_t vddc;
    uint8_t vddc_index;
    uint16_t mvdd;
    uint8_t mvdd_index;
    uint16_t vddci;
};
struct smc_state_image {
    uint8_t flags;
    smc_level_image levels[3];
};
constexpr uint32_t TABLE_INITIAL = 184, TABLE_ACPI = 464, TABLE_DRIVER = 744, STATE_BYTES = 280;

inline smc_state_image decode_state(const std::vector<uint8_t>& s)
{
    smc_state_image out{};
    out.flags = s[0];
    for (int i = 0; i < 3; ++i) {
        const uint8_t* l = s.data() + 4 + 92 * i;
        smc_level_image& o = out.levels[i];
        o.arb = l[0];
        o.mc_set = l[1];
        o.watermark = l[2];
        o.pcie_gen2 = l[3];
        o.gen2xsp = l[4];
        o.strobe = l[6];
        o.mc_flags = l[7];
        o.a_t = be(l + 8, 4);
        o.b_sp = be(l + 12, 4);
        for (int w = 0; w < 6; ++w)
            o.sclk_words[w] = be(l + 16 + 4 * w, 4);
        for (int w = 0; w < 9; ++w)
            o.mclk_words[w] = be(l + 40 + 4 * w, 4);
        o.vddc = uint16_t(be(l + 76, 2));
        o.vddc_index = l[78];
        o.mvdd = uint16_t(be(l + 80, 2));
        o.mvdd_index = l[82];
        o.vddci = uint16_t(be(l + 84, 2));
    }
    return out;
}

struct chip {
    const char* name;
    uint32_t family;
    uint16_t device_id;
    const char* smc_image;
    uint32_t channels;
};
constexpr chip CHIPS[] = {
    {"CEDAR", CHIP_CEDAR, 0x68E1, "vazodu/CEDAR_smc.bin", 1},
    {"JUNIPER", CHIP_JUNIPER, 0x68B8, "vazodu/JUNIPER_smc.bin", 2},
    {"CYPRESS", CHIP_CYPRESS, 0x6898, "vazodu/CYPRESS_smc.bin", 4},
};

// A board of the chip's family with the test family's start-up: the SMC
// and the memory sequencer are the model's, the DPM record is the test's
// (as the init leaves it) unless a test runs the init.
class EvergreenPmBoard : public ::testing::TestWithParam<chip> {
protected:
    void SetUp() override
    {
        board_ = *sim::boards::find_board("cypress");
        board_.family = GetParam().family;
        board_.device_id = GetParam().device_id;
        b = std::make_unique<test_family::board>(board_);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, GetParam().smc_image, nullptr), 0);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        saved_ = *rdev->asic;
        rdev->asic->get_ref_clock = test_ref_clock;
        smc = b->gpu().find_part<sim::gpu::rv770_smc>();
        ASSERT_NE(smc, nullptr);
        seq = b->gpu().find_part<sim::gpu::mc_sequencer>();
        ASSERT_NE(seq, nullptr);
        eg = static_cast<evergreen_power_info*>(kzalloc(sizeof(evergreen_power_info)));
        ASSERT_NE(eg, nullptr);
        rdev->pm.dpm.priv = eg;
        eg->rv7xx.sram_end = cypress_smc::SRAM_END;
        eg->dynamic_ac_timing = true;
        boot_ps.ps_priv = &boot_levels;
        boot_levels.low = {30000, 40000, 950, 0, 0, 0};
        boot_levels.medium = {50000, 90000, 1000, 0, 0, 0};
        boot_levels.high = {70000, 120000, 1100, 0, 0, 0};
        rdev->pm.dpm.boot_ps = &boot_ps;
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        if (rdev->pm.dpm.boot_ps == &boot_ps)
            rdev->pm.dpm.boot_ps = nullptr;
        cypress_dpm_fini(rdev);
        *rdev->asic = saved_;
        free_firmware(rdev->smc_fw);
        rdev->smc_fw = nullptr;
    }
    // The SMC loaded and running over the family's image, its header read.
    void start_smc()
    {
        ASSERT_EQ(rv770_upload_firmware(rdev), 0);
        ASSERT_EQ(cypress_get_table_locations(rdev), 0);
        rv770_start_smc_and_clock(rdev);
        ASSERT_TRUE(smc->executing());
    }
    uint32_t reg(uint32_t offset) { return b->gpu().read(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t value) { b->gpu().set(reg32{offset}, value); }

    sim::boards::board board_;
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    vazodu_asic_ops saved_{};
    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
    evergreen_power_info* eg = nullptr;
    vazodu_ps boot_ps{};
    rv7xx_ps boot_levels{};
};

inline std::string chip_name(const ::testing::TestParamInfo<chip>& i) { return i.param.name; }

}  // namespace evergreen_pm_test
