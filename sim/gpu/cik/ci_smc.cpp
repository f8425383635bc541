#include "sim/gpu/cik/ci_smc.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <span>
#include <string_view>

#include "asic/cik/smc_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/smc_model.h"

namespace sim::gpu {

namespace {

using namespace cik_smc;

// The registers from here on are the SMC's own, not SRAM.
constexpr uint32_t REGISTERS_FROM = 0x80000000;

// The image is code up to here and the firmware's data after it: the
// tables the driver fills, the flags word.
constexpr uint32_t DATA_START = 0x3E000;

// Messages the firmware knows that switch a feature on or off (0: the
// feature has no message to switch it off).
struct toggle {
    uint16_t on, off;
    ci_smc_feature feature;
};
constexpr toggle TOGGLES[] = {
    {83, 84, ci_smc_feature::cac},
    {91, 92, ci_smc_feature::fan_control},
    {94, 93, ci_smc_feature::one_display},
    {98, 99, ci_smc_feature::ulv},
    {135, 136, ci_smc_feature::bapm},
    {265, 309, ci_smc_feature::voltage_control},
    {266, 307, ci_smc_feature::thermal_control},
    {310, 317, ci_smc_feature::pcie_dpm},
    {334, 335, ci_smc_feature::sclk_dpm},
    {336, 337, ci_smc_feature::mclk_dpm},
    {340, 341, ci_smc_feature::uvd_dpm},
    {346, 347, ci_smc_feature::vce_dpm},
    {361, 362, ci_smc_feature::tdc_limit},
    {389, 390, ci_smc_feature::package_power_limit},
    {393, 394, ci_smc_feature::sclk_frozen},
    {395, 396, ci_smc_feature::mclk_frozen},
    {399, 400, ci_smc_feature::deep_sleep},
    {412, 413, ci_smc_feature::thermal_sclk_dpm},
    {330, 0, ci_smc_feature::regulator_hot_interrupt},
};

// Messages that hand the firmware a setting (UVD and VCE level masks, the
// minimum VDDC, the package power limit, the target TDP, the maximum fan
// PWM): taken, the value is in the message log.
constexpr uint16_t SETTINGS[] = {301, 302, 351, 391, 392, 410};


enum : uint16_t {
    MSG_START_FAN_CONTROL = 91,
    MSG_STOP_FAN_CONTROL = 92,
    MSG_RESET_TO_DEFAULTS = 132,
    MSG_FREEZE_SCLK = 393,
    MSG_FREEZE_MCLK = 395,
    MSG_SCLK_LEVEL_MASK = 325,
    MSG_MCLK_LEVEL_MASK = 326,
    MSG_PCIE_FORCE_LEVEL = 327,
    MSG_PCIE_UNFORCE_LEVEL = 328,
    MSG_GET_SCLK = 512,
    MSG_GET_MCLK = 513,
};
constexpr uint16_t LEVEL_CHOICE[] = {MSG_SCLK_LEVEL_MASK, MSG_MCLK_LEVEL_MASK, MSG_PCIE_FORCE_LEVEL,
                                     MSG_PCIE_UNFORCE_LEVEL, MSG_GET_SCLK, MSG_GET_MCLK};

constexpr uint32_t ALL_LEVELS = 0xFFFFFFFF;

// What the firmware reads of the DPM table: level counts and boot levels,
// and each level's clock.
constexpr uint32_t GRAPHICS_COUNT = 268, MEMORY_COUNT = 269, LINK_COUNT = 270;
constexpr uint32_t MAX_GRAPHICS = 8, MAX_MEMORY = 6, MAX_LINKS = 8;
constexpr uint32_t GRAPHICS_BOOT = 1904, MEMORY_BOOT = 1914, LINK_BOOT = 1924;
constexpr uint32_t GRAPHICS_LEVELS = 296, GRAPHICS_LEVEL_BYTES = 56, LEVEL_SCLK = 12;
constexpr uint32_t MEMORY_LEVELS = 816, MEMORY_LEVEL_BYTES = 72, LEVEL_MCLK = 16;

constexpr int32_t NO_FORCED_LEVEL = -1;

// The scratch word where the firmware shows the memory arbiter's set in
// force (10 to 13: F0 to F3).
constexpr uint32_t SCRATCH_ARBITER = 0x80000424;
constexpr field ARBITER_SET{8, 8};

template <typename T, size_t N>
bool among(const T (&list)[N], uint16_t msg)
{
    return std::find(std::begin(list), std::end(list), msg) != std::end(list);
}

const builtin_firmware_entry* image_of(uint32_t family)
{
    const char* name = family == 57 ? "vazodu/BONAIRE_smc.bin" : family == 60 ? "vazodu/HAWAII_smc.bin" : nullptr;
    if (!name)
        return nullptr;
    for (const builtin_firmware_entry& e : builtin_firmware_table)
        if (std::string_view(e.name) == name)
            return &e;
    return nullptr;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

struct ci_smc::state : smc_memory {
    state() : smc_memory(SRAM_BYTES) {}
    bool started = false;            // the firmware took the jump (it may have stalled)
    bool executing = false;          // and runs
    uint32_t pc = 0;
    std::bitset<size_t(ci_smc_feature::count)> features;
    // The level choice the driver asked for, and the levels held while
    // frozen.
    uint32_t sclk_mask = ALL_LEVELS, mclk_mask = ALL_LEVELS;
    int32_t pcie_forced = NO_FORCED_LEVEL;
    uint32_t held_sclk = 0, held_mclk = 0;

    void defaults()
    {
        features.reset();
        sclk_mask = mclk_mask = ALL_LEVELS;
        pcie_forced = NO_FORCED_LEVEL;
    }
    void stop()
    {
        started = executing = false;
        defaults();
    }

    // The DPM table where the firmware header names it, read as the
    // firmware reads it (0 past the SRAM).
    uint32_t table_byte(uint32_t offset) const
    {
        const uint64_t at = uint64_t(be32(&sram[HEADER_DPM_TABLE])) + offset;
        return at < sram.size() ? sram[at] : 0;
    }
    uint32_t table_word(uint32_t offset) const
    {
        return table_byte(offset) << 24 | table_byte(offset + 1) << 16 | table_byte(offset + 2) << 8 |
               table_byte(offset + 3);
    }
    // Among the first `count` levels those the mask enables: the lowest, or
    // the highest under load; with none enabled, or its DPM off, the boot
    // level.
    static uint32_t choose(uint32_t mask, uint32_t count, uint32_t boot, bool dpm_on, bool high)
    {
        return dpm_on ? smc_pick_level(mask & ((1u << count) - 1), high, boot) : boot;
    }
    uint32_t sclk_level(bool high) const
    {
        if (features[size_t(ci_smc_feature::sclk_frozen)])
            return held_sclk;
        return choose(sclk_mask, std::min(table_byte(GRAPHICS_COUNT), MAX_GRAPHICS), table_byte(GRAPHICS_BOOT),
                      features[size_t(ci_smc_feature::sclk_dpm)], high);
    }
    uint32_t mclk_level(bool high) const
    {
        if (features[size_t(ci_smc_feature::mclk_frozen)])
            return held_mclk;
        return choose(mclk_mask, std::min(table_byte(MEMORY_COUNT), MAX_MEMORY), table_byte(MEMORY_BOOT),
                      features[size_t(ci_smc_feature::mclk_dpm)], high);
    }
    uint32_t pcie_level(bool high) const
    {
        if (pcie_forced != NO_FORCED_LEVEL)
            return uint32_t(pcie_forced);
        return choose(ALL_LEVELS, std::min(table_byte(LINK_COUNT), MAX_LINKS), table_byte(LINK_BOOT),
                      features[size_t(ci_smc_feature::pcie_dpm)], high);
    }
    // The engine or memory clock of the running level (10 kHz).
    uint32_t running_clock(uint16_t msg, bool high) const
    {
        return msg == MSG_GET_SCLK ? table_word(GRAPHICS_LEVELS + GRAPHICS_LEVEL_BYTES * sclk_level(high) + LEVEL_SCLK)
                                   : table_word(MEMORY_LEVELS + MEMORY_LEVEL_BYTES * mclk_level(high) + LEVEL_MCLK);
    }

    // The code part of the chip's image is in place at 0x20000.
    bool image_in_place(const builtin_firmware_entry* image) const
    {
        if (!image || image->size < DATA_START - UCODE_START)
            return false;
        return std::memcmp(&sram[UCODE_START], image->data, DATA_START - UCODE_START) == 0;
    }
};

void ci_smc::set_high_load(bool high)
{
    auto lock = knob_lock();
    high_load_ = high;
}

void ci_smc::stall_at(uint32_t pc)
{
    auto lock = knob_lock();
    stall_pc_ = pc;
}

void ci_smc::install(device& d)
{
    state_ = attach<state>(d);
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;
    const builtin_firmware_entry* image = image_of(d.family());

    // Power-on: held in reset with the clock stopped, the boot ROM done.
    r.set(space::smc, RESET_CNTL, RST_REG.mask());
    r.set(space::smc, CLOCK_CNTL_0, CK_DISABLE.mask());
    r.set(space::smc, BOOT_STATUS, BOOT_SEQ_DONE.mask());

    // SRAM below its end, the SMC's registers from 0x80000000 on (where they
    // went before); nothing between.
    install_window(r, {WINDOW, ACCESS_CNTL, AUTO_INCREMENT, REGISTERS_FROM}, [st](uint32_t at) {
        if (st->executing && at >= UCODE_START && at < DATA_START)
            st->faults.push_back({at, "firmware code"});
    });

    // Released from reset with its clock on, over the jump word and the
    // chip's code, the firmware starts: its program counter leaves the boot
    // code and it raises its flag. A reset sends the counter back to 0; a
    // stopped clock holds it.
    // The running firmware keeps the scratch word on the arbiter's set in
    // force; stopped, it leaves the word as it last wrote it.
    auto show_arbiter = [this, st, &r] {
        const mc_sequencer* seq = device_->find_part<mc_sequencer>();
        if (st->executing && seq)
            r.set(space::smc, SCRATCH_ARBITER, ARBITER_SET.set(r.get(space::smc, SCRATCH_ARBITER), seq->arbiter_set()));
    };
    r.on_read(space::smc, SCRATCH_ARBITER, [show_arbiter, &r] {
        show_arbiter();
        return r.get(space::smc, SCRATCH_ARBITER);
    });
    auto run_control = [this, st, &r, image, show_arbiter] {
        const bool reset = RST_REG.get(r.get(space::smc, RESET_CNTL));
        const bool run = !reset && !CK_DISABLE.get(r.get(space::smc, CLOCK_CNTL_0));
        if (reset)
            st->pc = 0;
        if (run == st->started)
            return;
        show_arbiter();
        st->stop();
        if (!run || be32(&st->sram[0]) != JUMP_ON_START || !st->image_in_place(image))
            return;
        st->started = true;
        if (stall_pc_) {
            st->pc = stall_pc_;
            return;
        }
        st->executing = true;
        st->pc = RUNNING_PC;
        st->sram[FIRMWARE_FLAGS + 3] |= uint8_t(INTERRUPTS_ENABLED.mask());
    };
    for (uint32_t reg : {RESET_CNTL, CLOCK_CNTL_0}) {
        r.on_write(space::smc, reg, [&r, reg, run_control](uint32_t v) {
            r.set(space::smc, reg, v);
            run_control();
        });
    }
    r.on_read(space::smc, PROGRAM_COUNTER, [st] { return st->pc; });

    // The running levels, as the firmware chose them from the masks and the
    // DPM table; a stopped SMC leaves the fields as they were.
    r.on_read(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX, [this, st, &r] {
        const uint32_t v = r.get(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX);
        if (!st->executing)
            return v;
        return CURR_MCLK_INDEX.set(CURR_SCLK_INDEX.set(v, st->sclk_level(high_load_)), st->mclk_level(high_load_));
    });
    r.on_read(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX_1, [this, st, &r] {
        const uint32_t v = r.get(space::smc, TARGET_AND_CURRENT_PROFILE_INDEX_1);
        return st->executing ? CURR_PCIE_INDEX.set(v, st->pcie_level(high_load_)) : v;
    });

    install_mailbox(r, {MESSAGE, MESSAGE_ID, RESPONSE, MESSAGE_ARG}, [this, st, &r](uint16_t msg, uint32_t argument) {
        if (!st->executing)
            return RESULT_NONE;
        const toggle* t = std::find_if(std::begin(TOGGLES), std::end(TOGGLES),
                                       [msg](const toggle& x) { return x.on == msg || x.off == msg; });
        const bool known = t != std::end(TOGGLES) || among(SETTINGS, msg) || among(LEVEL_CHOICE, msg) ||
                           msg == MSG_RESET_TO_DEFAULTS;
        if (!known || refused(msg))
            return RESULT_FAILED;
        // A freeze holds the level running until the unfreeze.
        if (msg == MSG_FREEZE_SCLK && !st->features[size_t(ci_smc_feature::sclk_frozen)])
            st->held_sclk = st->sclk_level(high_load_);
        if (msg == MSG_FREEZE_MCLK && !st->features[size_t(ci_smc_feature::mclk_frozen)])
            st->held_mclk = st->mclk_level(high_load_);
        if (t != std::end(TOGGLES))
            st->features[size_t(t->feature)] = t->on == msg;
        switch (msg) {
        case MSG_RESET_TO_DEFAULTS: st->defaults(); break;
        case MSG_SCLK_LEVEL_MASK: st->sclk_mask = argument; break;
        case MSG_MCLK_LEVEL_MASK: st->mclk_mask = argument; break;
        case MSG_PCIE_FORCE_LEVEL: st->pcie_forced = int32_t(argument); break;
        case MSG_PCIE_UNFORCE_LEVEL: st->pcie_forced = NO_FORCED_LEVEL; break;
        case MSG_GET_SCLK:
        case MSG_GET_MCLK: r.set(MESSAGE_ARG, st->running_clock(msg, high_load_)); break;
        case MSG_START_FAN_CONTROL:
        case MSG_STOP_FAN_CONTROL:
            // The fan follows the table the SMC holds, or goes back to the
            // controller's own mode.
            if (cik_power* power = device_->find_part<cik_power>()) {
                const uint32_t at = std::min(be32(&st->sram[HEADER_FAN_TABLE]), SRAM_BYTES);
                const uint32_t end = std::min(at + si_fan_table::BYTES, SRAM_BYTES);
                power->smc_fan_control(msg == MSG_START_FAN_CONTROL,
                                       std::span<const uint8_t>(st->sram.data() + at, end - at));
            }
            break;
        default: break;
        }
        return RESULT_OK;
    });
}

bool ci_smc::executing() const
{
    auto lock = device_->model_lock();
    return state_->executing;
}

uint32_t ci_smc::program_counter() const
{
    auto lock = device_->model_lock();
    return state_->pc;
}

bool ci_smc::feature(ci_smc_feature f) const
{
    auto lock = device_->model_lock();
    return state_->features[size_t(f)];
}

}  // namespace sim::gpu
