// Tahiti's model under the test family with an SI DPM record of the test's
// own (as the init leaves it, the SMC's SRAM limit set) and the SMC held in
// reset, so that a message is refused without reaching the mailbox; the
// power-management registers are the model's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "asic/si/si_dpm.h"
#include "device/vazodu.h"
#include "host/lib/heap.h"
#include "sim/gpu/device.h"
#include "tests/device/test_family.h"

namespace si_dpm_test {

inline constexpr uint32_t REFERENCE_CLOCK = 2700;
inline uint32_t test_ref_clock(vazodu_device*) { return REFERENCE_CLOCK; }

inline constexpr uint32_t SMC_SYSCON_RESET_CNTL = 0x80000000;
inline constexpr uint32_t SMC_SYSCON_CLOCK_CNTL = 0x80000004;

class SiDpmBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        saved_ops_ = *rdev->asic;
        rdev->asic->get_ref_clock = test_ref_clock;
        si = static_cast<si_power_info*>(kzalloc(sizeof(si_power_info)));
        ASSERT_NE(si, nullptr);
        si->smc_sram_limit = 0x20000;
        si->fan_ctrl_is_in_default_mode = true;
        rdev->pm.dpm.priv = si;
        smc_running(false);
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        *rdev->asic = saved_ops_;
        rdev->pm.dpm.priv = nullptr;
        kfree(si);
    }
    uint32_t reg(uint32_t offset) { return b.gpu().read(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t value) { b.gpu().set(reg32{offset}, value); }
    // Running: out of reset with its clock on; else held in reset.
    void smc_running(bool on)
    {
        auto lock = b.gpu().model_lock();
        b.gpu().regs().set(sim::gpu::space::smc, SMC_SYSCON_RESET_CNTL, on ? 0 : 1);
        b.gpu().regs().set(sim::gpu::space::smc, SMC_SYSCON_CLOCK_CNTL, 0);
    }

    test_family::board b{"tahiti"};
    vazodu_device* rdev = nullptr;
    si_power_info* si = nullptr;

private:
    vazodu_asic_ops saved_ops_{};
};

}  // namespace si_dpm_test
