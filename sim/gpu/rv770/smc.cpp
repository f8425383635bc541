#include "sim/gpu/rv770/smc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "asic/rv770/smc_regs.h"
#include "asic/rv770/smc_table.h"
#include "firmware/builtin_firmware.h"

namespace sim::gpu {

namespace {

using namespace rv770_smc;
namespace img = rv770_smc_image;

constexpr uint32_t SRAM_BYTES = 64 << 10;
// What SRAM holds at power-on: not zero, so that a loader that does not
// clear it is seen.
constexpr uint8_t POWER_ON_FILL = 0xA5;
// Bits 4-7 of the power-management status: the level the SMC runs.
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x66C};
constexpr field CURRENT_PROFILE_INDEX{4, 4};

constexpr uint32_t FAMILY_RV770 = 35, FAMILY_RV730 = 36, FAMILY_RV710 = 37, FAMILY_RV740 = 38;

struct family_ucode {
    uint32_t family;
    const char* image;
    uint32_t bytes;
    const vector_words* vectors;
};
constexpr family_ucode UCODE[] = {
    {FAMILY_RV770, "vazodu/RV770_smc.bin", 16653, &RV770_VECTORS},
    {FAMILY_RV730, "vazodu/RV730_smc.bin", 16684, &RV730_VECTORS},
    {FAMILY_RV710, "vazodu/RV710_smc.bin", 16159, &RV710_VECTORS},
    {FAMILY_RV740, "vazodu/RV740_smc.bin", 16837, &RV770_VECTORS},
};

const family_ucode* ucode_of(uint32_t family)
{
    for (const family_ucode& u : UCODE)
        if (u.family == family)
            return &u;
    return nullptr;
}

// The soft registers lie inside the microcode's bytes: the driver writes them
// after the upload, so they are not part of what must match the image.
constexpr uint32_t SOFT_REGS_BYTES = 0x30;

bool holds_microcode(const std::vector<uint8_t>& sram, const uint8_t* image, uint32_t bytes)
{
    const uint32_t soft_from = SOFT_REGS_START - UCODE_START, soft_to = soft_from + SOFT_REGS_BYTES;
    return std::memcmp(&sram[UCODE_START], image, soft_from) == 0 &&
           std::memcmp(&sram[UCODE_START + soft_to], image + soft_to, bytes - soft_to) == 0;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

struct rv770_smc::state {
    std::vector<uint8_t> sram = std::vector<uint8_t>(SRAM_BYTES, POWER_ON_FILL);
    bool executing = false;
    bool halted = false;
    bool lowest_only = false;
    bool force_high = false;
    smc_state running;
    std::vector<uint8_t> messages;
};

void rv770_smc::refuse(uint8_t message)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    refused_.push_back(message);
}

void rv770_smc::set_load_level(uint32_t level)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    load_level_ = level;
}

void rv770_smc::install(device& d)
{
    device_ = &d;
    state_ = std::make_shared<state>();
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;
    const uint32_t family = d.family();
    const bool rv730_layout = family == FAMILY_RV730 || family == FAMILY_RV710;

    auto sram_offset = [&r](uint32_t* out) {
        const uint32_t a = r.get(SRAM.index);
        if (!(a & SRAM_ADDR_ENABLE))
            return false;
        *out = SRAM_ADDR.get(a) & ~3u;
        return true;
    };
    r.on_read(SRAM.data, [st, sram_offset] {
        uint32_t at;
        return sram_offset(&at) ? be32(&st->sram[at]) : 0u;
    });
    r.on_write(SRAM.data, [st, sram_offset](uint32_t v) {
        uint32_t at;
        if (!sram_offset(&at))
            return;
        for (int i = 0; i < 4; ++i)
            st->sram[at + i] = uint8_t(v >> (24 - 8 * i));
    });

    auto decode = [st, rv730_layout](uint32_t table_offset) {
        smc_state s;
        s.valid = true;
        s.table_offset = table_offset;
        const uint8_t* base = &st->sram[STATE_TABLE_START + table_offset];
        s.flags = base[img::SWSTATE_FLAGS];
        for (uint32_t i = 0; i < 3; ++i) {
            const uint8_t* l = base + img::SWSTATE_LEVELS + i * img::LEVEL_BYTES;
            smc_level& out = s.levels[i];
            out.arb_refresh_state = l[img::LEVEL_ARB];
            out.sclk = be32(l + img::LEVEL_SCLK + img::SCLK_BYTES - 4);
            out.mclk = be32(l + img::LEVEL_MCLK + (rv730_layout ? img::MCLK_VALUE_RV730 : img::MCLK_VALUE_RV770));
            out.vddc = uint16_t(l[img::LEVEL_VDDC] << 8 | l[img::LEVEL_VDDC + 1]);
            out.vddc_index = l[img::LEVEL_VDDC + 2];
        }
        return s;
    };

    // Started with both bits over the family's microcode and vectors, the SMC
    // runs the initial state; either bit cleared stops it.
    r.on_write(SMC_IO, [st, &r, family, decode](uint32_t v) {
        const uint32_t before = r.get(SMC_IO);
        const uint32_t run = SMC_RST_N.mask() | SMC_CLK_EN.mask();
        r.set(SMC_IO, v & ~SMC_STOP_MODE.mask());
        const bool was = (before & run) == run, now = (v & run) == run;
        if (was == now)
            return;
        st->executing = false;
        st->halted = false;
        st->lowest_only = false;
        st->force_high = false;
        st->running = {};
        if (!now)
            return;
        const family_ucode* u = ucode_of(family);
        if (!u)
            return;
        const builtin_firmware_entry* image = nullptr;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            if (std::string(e.name) == u->image)
                image = &e;
        if (!image || image->size < u->bytes || !holds_microcode(st->sram, image->data, u->bytes))
            return;
        for (uint32_t n = 0; n < SMC_ISR.count; ++n)
            if (r.get(SMC_ISR[n]) != u->vectors->isr(n))
                return;
        st->executing = true;
        st->running = decode(img::TABLE_INITIAL);
    });
    r.on_read(SMC_IO, [this, st, &r] {
        const bool active = st->executing && (!st->halted || never_inactive_);
        return SMC_STOP_MODE.set(r.get(SMC_IO), active ? 0 : 1);
    });

    // A new message clears the response; a running SMC answers at once.
    r.on_write(SMC_MSG, [this, st, &r, decode](uint32_t v) {
        const uint8_t msg = uint8_t(HOST_SMC_MSG.get(v));
        r.set(SMC_MSG, HOST_SMC_RESP.set(v, SMC_RESULT_NONE));
        st->messages.push_back(msg);
        if (!st->executing)
            return;
        uint8_t answer = SMC_RESULT_OK;
        if (std::find(refused_.begin(), refused_.end(), msg) != refused_.end()) {
            answer = SMC_RESULT_FAILED;
        } else {
            switch (msg) {
            case SMC_MSG_HALT: st->halted = true; break;
            case SMC_MSG_RESUME: st->halted = false; break;
            case SMC_MSG_SWITCH_TO_SW_STATE: st->running = decode(img::TABLE_DRIVER); break;
            case SMC_MSG_ALL_LEVELS_ENABLED: st->lowest_only = false; break;
            case SMC_MSG_NO_FORCED_LEVEL: st->force_high = false; break;
            case SMC_MSG_LOWEST_LEVEL_ONLY: st->lowest_only = true; break;
            case SMC_MSG_FORCE_HIGH: st->force_high = true; break;
            case SMC_MSG_ENABLE_THERMAL_INTERRUPT: break;
            default: answer = SMC_RESULT_FAILED; break;
            }
        }
        r.set(SMC_MSG, HOST_SMC_RESP.set(r.get(SMC_MSG), answer));
    });

    r.on_read(TARGET_AND_CURRENT_PROFILE_INDEX, [this, &r] {
        return CURRENT_PROFILE_INDEX.set(r.get(TARGET_AND_CURRENT_PROFILE_INDEX), current_level());
    });
}

std::vector<uint8_t> rv770_smc::sram(uint32_t address, uint32_t bytes) const
{
    auto lock = device_->model_lock();
    const uint32_t end = std::min<uint32_t>(SRAM_BYTES, address + bytes);
    return {state_->sram.begin() + std::min(address, end), state_->sram.begin() + end};
}

bool rv770_smc::executing() const
{
    auto lock = device_->model_lock();
    return state_->executing;
}

bool rv770_smc::halted() const
{
    auto lock = device_->model_lock();
    return state_->halted;
}

uint32_t rv770_smc::current_level() const
{
    auto lock = device_->model_lock();
    if (!state_->executing)
        return 0;
    if (state_->force_high)
        return 2;
    if (state_->lowest_only)
        return 0;
    return load_level_;
}

smc_state rv770_smc::running_state() const
{
    auto lock = device_->model_lock();
    return state_->running;
}

std::vector<uint8_t> rv770_smc::messages() const
{
    auto lock = device_->model_lock();
    return state_->messages;
}

}  // namespace sim::gpu
