// The SMU of PALM, SUMO and SUMO2: a one-word mailbox in the register space
// and the RCU registers of the services the power management calls. Every
// caller holds the power-management mutex, so the mailbox needs no lock.
#include "asic/evergreen/sumo_dpm.h"

#include <iterator>

#include "asic/r600/r600.h"
#include "device/asic.h"
#include "host/lib/reg.h"
#include "host/time.h"

namespace {

// Bit 0 raises the request and the 31 bits above it carry the service number, so service 27 goes
// out as 27 << 1 | 1 = 55.
constexpr reg32 GFX_INT_REQ{0x120};
constexpr field INT_REQ{0, 1};
constexpr field SERV_INDEX{1, 31};
constexpr reg32 GFX_INT_STATUS{0x124};
constexpr field INT_ACK{0, 1};
constexpr field INT_DONE{1, 1};

// The RCU offsets from here on go through r600_rcu_rreg and r600_rcu_wreg; the two mailbox
// registers above use plain rreg and wreg.
constexpr uint32_t RCU_FW_VERSION = 0x30C;
constexpr uint32_t RCU_ALTVDDNB_NOTIFY = 0x430;
constexpr field ALTVDDNB_POWER_SAVING{0, 1};
constexpr field ALTVDDNB_FORCE_NBPS1{1, 1};
constexpr uint32_t RCU_LCLK_SCALING_CNTL = 0x434;
constexpr field LCLK_SCALING_TIMER_PRESCALER{4, 4};
constexpr uint32_t RCU_GPU_BOOST_DISABLE = 0x508;
constexpr field BOOST_DISABLE{0, 1};
constexpr uint32_t RCU_SCLK_DPM_PWR_TIMER = 0x50C;
constexpr field PWR_TIMER_PRESCALER{4, 4};
constexpr field PWR_TIMER_PERIOD{16, 16};
constexpr uint32_t RCU_SCLK_DPM_TDP_LIMIT01 = 0x514;
constexpr uint32_t RCU_SCLK_DPM_TDP_LIMIT23 = 0x518;
constexpr uint32_t RCU_SCLK_DPM_TDP_LIMIT47 = 0x51C;
// Two levels share one limit register, the lower-numbered one in the upper half.
constexpr field TDP_LIMIT_HIGH{16, 12};
constexpr field TDP_LIMIT_LOW{0, 12};
constexpr uint32_t RCU_SCLK_TDP_LIMIT_PG = 0x520;
constexpr uint32_t RCU_GNB_TDP_LIMIT = 0x540;
constexpr uint32_t RCU_BOOST_MARGIN = 0x544;
constexpr uint32_t RCU_THROTTLE_MARGIN = 0x548;


}  // namespace

// Runs one service as a handshake: request raised, acknowledged, done, request dropped. Each of
// the four polls can last the device's full time-out and then falls through, so the last write is
// always reached and the caller learns of no failure.
void sumo_smu_send_message(vazodu_device* rdev, uint32_t id)
{
    // An earlier service must be done before its request word is overwritten.
    sumo_poll(rdev, [rdev] { return INT_DONE.get(rreg(rdev, GFX_INT_STATUS)) != 0; });
    wreg(rdev, GFX_INT_REQ, SERV_INDEX.make(id) | INT_REQ.make(1));
    sumo_poll(rdev, [rdev] { return INT_REQ.get(rreg(rdev, GFX_INT_REQ)) != 0; });
    sumo_poll(rdev, [rdev] { return INT_ACK.get(rreg(rdev, GFX_INT_STATUS)) != 0; });
    sumo_poll(rdev, [rdev] { return INT_DONE.get(rreg(rdev, GFX_INT_STATUS)) != 0; });
    // Drops the request bit but keeps the service number, so that the next message raises the bit
    // afresh.
    wreg(rdev, GFX_INT_REQ, SERV_INDEX.make(id));
}

void sumo_smu_start_power_gating(vazodu_device* rdev)
{
    sumo_smu_send_message(rdev, SUMO_SMU_START_POWER_GATING);
}

// Does nothing unless the record enables it, the chip is SUMO or SUMO2, and pi->fw_version, which
// must be filled in beforehand, is recent enough.
void sumo_smu_notify_nb_voltage(vazodu_device* rdev, bool power_saving, bool force_nb_ps1)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi->enable_alt_vddnb)
        return;
    if (rdev->family != CHIP_SUMO && rdev->family != CHIP_SUMO2)
        return;
    if (pi->fw_version < SUMO_ALT_NB_VOLTAGE_FIRST_FIRMWARE)
        return;
    // The arguments have to be in place before the message that makes the SMU act on them.
    r600_rcu_wreg(rdev, RCU_ALTVDDNB_NOTIFY,
                  ALTVDDNB_POWER_SAVING.make(power_saving) | ALTVDDNB_FORCE_NBPS1.make(force_nb_ps1));
    sumo_smu_send_message(rdev, SUMO_SMU_NB_VOLTAGE_NOTICE);
}

// The period counts reference-clock ticks divided by 4^unit, with the prescaler taken over from
// the LCLK scaling timer. The divisions truncate: xclk 10000 and unit 2 give 100 / 16 = 6, so a
// period of 600.
void sumo_smu_program_boost_timer(vazodu_device* rdev)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
    const uint32_t unit = LCLK_SCALING_TIMER_PRESCALER.get(r600_rcu_rreg(rdev, RCU_LCLK_SCALING_CNTL));
    // 4^unit with unit at most 15 fits 32 bits.
    const uint32_t period = 100 * (xclk / 100 / (1u << (2 * unit)));
    r600_rcu_wreg(rdev, RCU_SCLK_DPM_PWR_TIMER, PWR_TIMER_PERIOD.make(period) | PWR_TIMER_PRESCALER.make(unit));
    r600_rcu_wreg(rdev, RCU_BOOST_MARGIN, pi->sys_info.sclk_dpm_boost_margin);
    r600_rcu_wreg(rdev, RCU_THROTTLE_MARGIN, pi->sys_info.sclk_dpm_throttle_margin);
    r600_rcu_wreg(rdev, RCU_GNB_TDP_LIMIT, pi->sys_info.gnb_tdp_limit);
    r600_rcu_wreg(rdev, RCU_SCLK_TDP_LIMIT_PG, pi->sys_info.sclk_dpm_tdp_limit_pg);
    sumo_smu_send_message(rdev, SUMO_SMU_PROGRAM_BOOST_TIMER);
}

// Level 2 lands in bits 16 to 27 of the LIMIT23 register, level 3 in bits 0 to 11. Indices 5 and 6
// have no place and are ignored.
void sumo_smu_set_level_tdp_limit(vazodu_device* rdev, uint32_t index, uint32_t limit)
{
    struct place {
        uint32_t reg;
        field bits;
    };
    // Levels 0 to 4 and the boost level 7.
    constexpr place PLACES[] = {
        {RCU_SCLK_DPM_TDP_LIMIT01, TDP_LIMIT_HIGH}, {RCU_SCLK_DPM_TDP_LIMIT01, TDP_LIMIT_LOW},
        {RCU_SCLK_DPM_TDP_LIMIT23, TDP_LIMIT_HIGH}, {RCU_SCLK_DPM_TDP_LIMIT23, TDP_LIMIT_LOW},
        {RCU_SCLK_DPM_TDP_LIMIT47, TDP_LIMIT_HIGH},
    };
    // Starts as the boost level's place, which index 7 keeps by passing both tests below.
    place p{RCU_SCLK_DPM_TDP_LIMIT47, TDP_LIMIT_LOW};
    if (index < std::size(PLACES))
        p = PLACES[index];
    else if (index != SUMO_BOOST_LEVEL)
        return;
    // Read-modify-write, as the other half holds a neighbouring level's limit.
    r600_rcu_wreg(rdev, p.reg, p.bits.set(r600_rcu_rreg(rdev, p.reg), limit));
}

// The hardware bit disables boost, hence the inverted value.
void sumo_smu_set_boost(vazodu_device* rdev, bool enable)
{
    r600_rcu_wreg(rdev, RCU_GPU_BOOST_DISABLE,
                  BOOST_DISABLE.set(r600_rcu_rreg(rdev, RCU_GPU_BOOST_DISABLE), enable ? 0 : 1));
}

uint32_t sumo_smu_read_fw_version(vazodu_device* rdev)
{
    return r600_rcu_rreg(rdev, RCU_FW_VERSION);
}
