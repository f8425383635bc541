// Bonaire's model under the test family with a CI DPM record of the test's
// own (as the init leaves it: SRAM end, the fan in its default mode) and the
// SMC loaded and started, the record holding the table addresses its
// firmware header names; helpers to read the SMC's registers and the
// messages sent since a mark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/cik.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/device.h"
#include "tests/asic/cik_fixture.h"

namespace ci_dpm_test {

class CiDpmBoard : public cik_test::bonaire {
protected:
    void SetUp() override
    {
        bonaire::SetUp();
        ASSERT_NE(rdev, nullptr);
        saved_timeout_ = rdev->usec_timeout;
        saved_smc_fw_ = rdev->smc_fw;
        saved_fan_ = rdev->pm.dpm.fan;
        saved_no_fan_ = rdev->pm.no_fan;
        saved_pulses_ = rdev->pm.fan_pulses_per_revolution;
        saved_dyn_ = rdev->pm.dpm.dyn_state;
        saved_ac_ = rdev->pm.dpm.ac_power;
        rdev->usec_timeout = 2000;
        smc = b.gpu().find_part<sim::gpu::ci_smc>();
        power = b.gpu().find_part<sim::gpu::cik_power>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(power, nullptr);
        pi = static_cast<ci_power_info*>(kzalloc(sizeof(ci_power_info)));
        ASSERT_NE(pi, nullptr);
        pi->sram_end = CI_SMC_SRAM_END;
        pi->fan_ctrl_is_in_default_mode = true;
        rdev->pm.dpm.priv = pi;

        rdev->smc_fw = nullptr;
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/BONAIRE_smc.bin", nullptr), 0);
        ci_stop_smc_clock(rdev);
        ci_reset_smc(rdev);
        ASSERT_EQ(ci_load_smc_ucode(rdev), 0);
        ASSERT_EQ(ci_program_jump_on_start(rdev), 0);
        ci_start_smc_clock(rdev);
        ci_start_smc(rdev);
        ASSERT_TRUE(ci_is_smc_running(rdev));
        ci_smc_table_locations where{};
        ASSERT_EQ(ci_read_smc_table_locations(rdev, &where, pi->sram_end), 0);
        pi->dpm_table_start = where.dpm_table;
        pi->soft_regs_start = where.soft_regs;
        pi->mc_reg_table_start = where.mc_reg_table;
        pi->fan_table_start = where.fan_table;
        pi->arb_table_start = where.arb_table;
        ASSERT_NE(pi->fan_table_start, 0u);
    }
    void TearDown() override
    {
        if (rdev) {
            ci_reset_smc(rdev);
            ci_stop_smc_clock(rdev);
            free_firmware(rdev->smc_fw);
            rdev->smc_fw = saved_smc_fw_;
            rdev->usec_timeout = saved_timeout_;
            rdev->pm.dpm.fan = saved_fan_;
            rdev->pm.no_fan = saved_no_fan_;
            rdev->pm.fan_pulses_per_revolution = saved_pulses_;
            rdev->pm.dpm.dyn_state = saved_dyn_;
            rdev->pm.dpm.ac_power = saved_ac_;
            rdev->irq.dpm_thermal = false;
            rdev->pm.dpm.priv = nullptr;
            kfree(pi);
        }
        bonaire::TearDown();
        free_firmware(rlc_fw_);
    }
    // The RLC started over the chip's image, as the start-up does: safe mode
    // and the interrupt ring need it.
    void start_rlc()
    {
        if (sim::gpu::cik_rlc_running(b.gpu()))
            return;
        ASSERT_EQ(load_firmware(&rlc_fw_, "vazodu/BONAIRE_rlc.bin", nullptr), 0);
        rdev->rlc_fw = rlc_fw_;
        ASSERT_EQ(cik_rlc_resume(rdev), 0);
        ASSERT_TRUE(sim::gpu::cik_rlc_running(b.gpu()));
    }
    uint32_t smc_reg(uint32_t reg)
    {
        auto lock = b.gpu().model_lock();
        return b.gpu().regs().read(sim::gpu::space::smc, reg);
    }
    void set_smc_reg(uint32_t reg, uint32_t value)
    {
        auto lock = b.gpu().model_lock();
        b.gpu().regs().set(sim::gpu::space::smc, reg, value);
    }
    // The message ids sent from now on, by messages_since(mark()).
    size_t mark() const { return smc->messages().size(); }
    std::vector<sim::gpu::ci_smc_message> messages_since(size_t from) const
    {
        const std::vector<sim::gpu::ci_smc_message> all = smc->messages();
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }
    std::vector<uint16_t> ids_since(size_t from) const
    {
        std::vector<uint16_t> ids;
        for (const auto& m : messages_since(from))
            ids.push_back(m.id);
        return ids;
    }

    sim::gpu::ci_smc* smc = nullptr;
    sim::gpu::cik_power* power = nullptr;
    ci_power_info* pi = nullptr;

private:
    uint32_t saved_timeout_ = 0;
    const firmware_blob* saved_smc_fw_ = nullptr;
    vazodu_dpm_fan saved_fan_{};
    bool saved_no_fan_ = false;
    uint8_t saved_pulses_ = 0;
    vazodu_dpm_dynamic_state saved_dyn_{};
    bool saved_ac_ = false;
    const firmware_blob* rlc_fw_ = nullptr;
};

}  // namespace ci_dpm_test
