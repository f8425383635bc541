// Stand-ins until the SI DPM pieces meet; removed when they do.
//
// The power info accessor, the SMC's SRAM window as the driver reaches it
// (0x200 index, 0x204 data, 0x228 bit 0 auto-increment, big-endian words),
// the engine-PLL words from the BIOS's dividers and the saved registers,
// and the SMC SRAM behind that window on the model, which the tests' fixture
// adds to the board through the weak hook `si_pending_mc_install_sram`.
#include <cstdint>
#include <memory>
#include <vector>

#include "asic/si/si_dpm.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "platform/cpu.h"
#include "sim/gpu/device.h"

namespace {

constexpr reg32 SMC_IND_INDEX{0x200}, SMC_IND_DATA{0x204}, SMC_IND_ACCESS_CNTL{0x228};
constexpr uint32_t AUTO_INCREMENT = 1;

bool word_ok(uint32_t a, uint32_t limit) { return (a & 3) == 0 && uint64_t(a) + 3 <= limit; }

// Leaves the window on a with auto-increment off. The caller must keep interrupts off from here to
// its data access, since the index is shared by all users of the window.
void select(vazodu_device* rdev, uint32_t a)
{
    wreg(rdev, SMC_IND_INDEX, a);
    wreg(rdev, SMC_IND_ACCESS_CNTL, rreg(rdev, SMC_IND_ACCESS_CNTL) & ~AUTO_INCREMENT);
}

}  // namespace

si_power_info* si_get_pi(vazodu_device* rdev) { return static_cast<si_power_info*>(rdev->pm.dpm.priv); }

// Takes any length: whole words first, then one to three left-over bytes merged into the word they
// fall in. Only the start must be aligned, and n of 0 writes nothing.
int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t a, const uint8_t* src, uint32_t n, uint32_t limit)
{
    if ((a & 3) || uint64_t(a) + n > limit)
        return -EINVAL;
    irq_guard irqs;
    for (; n >= 4; n -= 4, a += 4, src += 4) {
        select(rdev, a);
        wreg(rdev, SMC_IND_DATA, uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3]);
    }
    if (n) {
        select(rdev, a);
        const uint32_t old = rreg(rdev, SMC_IND_DATA);
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; k++)
            v = v << 8 | src[k];
        // n is 1 to 3 here, so keep is 24, 16 or 8 bits. Bytes AA BB over 0x11223344 give v
        // 0xAABB, keep 16 and the word 0xAABB3344.
        const uint32_t keep = 8 * (4 - n);
        select(rdev, a);
        wreg(rdev, SMC_IND_DATA, v << keep | (old & ((1u << keep) - 1)));
    }
    return 0;
}

int si_smc_read_sram_dword(vazodu_device* rdev, uint32_t a, uint32_t* value, uint32_t limit)
{
    if (!word_ok(a, limit))
        return -EINVAL;
    irq_guard irqs;
    select(rdev, a);
    *value = rreg(rdev, SMC_IND_DATA);
    return 0;
}

int si_smc_write_sram_dword(vazodu_device* rdev, uint32_t a, uint32_t value, uint32_t limit)
{
    if (!word_ok(a, limit))
        return -EINVAL;
    irq_guard irqs;
    select(rdev, a);
    wreg(rdev, SMC_IND_DATA, value);
    return 0;
}

int si_smc_write_soft_register(vazodu_device* rdev, uint16_t offset, uint32_t value)
{
    const si_power_info* si = si_get_pi(rdev);
    return si_smc_write_sram_dword(rdev, si->smc_soft_regs_addr + offset, value, si->smc_sram_limit);
}

// Starts from the saved register values and replaces the divider fields. out is written only after
// both error returns, so a failure leaves it as it was.
int si_engine_pll_words(vazodu_device* rdev, uint32_t engine_clock, si_engine_pll* out)
{
    const si_clock_registers& saved = si_get_pi(rdev)->clock_registers;
    atom_clock_dividers d{};
    if (const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, engine_clock, false, &d))
        return r;
    const uint32_t reference = rdev->clock.spll.reference_freq;
    if (!reference)
        return -EINVAL;
    const uint32_t ref = d.ref_div + 1;
    // Feedback divider with 14 fractional bits. For engine_clock 54000, ref 1, post_div 2 and
    // reference 2700 it is 40 x 16384 = 655360. The 64-bit product is needed: 80000 x 4 x 16384
    // already exceeds 32 bits.
    const uint32_t fb = uint32_t(uint64_t(engine_clock) * ref * d.post_div * 16384 / reference);
    *out = {};
    out->cg_spll_func_cntl = (saved.cg_spll_func_cntl & ~(0x3Fu << 4 | 0x7Fu << 20)) | (d.ref_div & 0x3F) << 4 |
                             (d.post_div & 0x7F) << 20;
    out->cg_spll_func_cntl_2 = (saved.cg_spll_func_cntl_2 & ~0x1FFu) | 2;
    // 0xEC000000 keeps bits 26, 27 and 29 to 31; bit 28 is forced on and the low 26 bits take the
    // feedback divider.
    out->cg_spll_func_cntl_3 = (saved.cg_spll_func_cntl_3 & 0xEC000000u) | 1u << 28 | (fb & 0x3FFFFFF);
    out->cg_spll_func_cntl_4 = saved.cg_spll_func_cntl_4;
    out->cg_spll_spread_spectrum = saved.cg_spll_spread_spectrum;
    out->cg_spll_spread_spectrum_2 = saved.cg_spll_spread_spectrum_2;
    out->sclk_value = engine_clock;
    return 0;
}

// ---- the SMC SRAM on the model ----

namespace {

class pending_sram : public sim::gpu::part {
public:
    static constexpr const char* PART = "si pending sram";
    void install(sim::gpu::device& d) override
    {
        // Held by shared_ptr because the two hooks keep using both stores after install has
        // returned.
        auto mem = std::make_shared<std::vector<uint8_t>>(128u << 10);
        auto system = std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();
        sim::gpu::register_file& r = d.regs();
        // Finds or creates the word for a system address, so a first read gives 0. A later
        // push_back may move the entries, so the pointer is for immediate use.
        auto value_at = [system](uint32_t a) -> uint32_t* {
            for (auto& [reg, v] : *system)
                if (reg == a)
                    return &v;
            system->push_back({a, 0});
            return &system->back().second;
        };
        auto advance = [&r] {
            if (r.get(SMC_IND_ACCESS_CNTL) & AUTO_INCREMENT)
                r.set(SMC_IND_INDEX, r.get(SMC_IND_INDEX) + 4);
        };
        r.on_read(SMC_IND_DATA, [&r, mem, value_at, advance] {
            const uint32_t a = r.get(SMC_IND_INDEX);
            uint32_t v = 0;
            // Addresses from 0x80000000 up are whole words in the list; lower ones are bytes in
            // the 128 KiB array. An unaligned or out-of-range read gives 0 and still advances.
            if (a >= 0x80000000u)
                v = *value_at(a);
            else if ((a & 3) == 0 && a + 4 <= mem->size())
                v = uint32_t((*mem)[a]) << 24 | uint32_t((*mem)[a + 1]) << 16 | uint32_t((*mem)[a + 2]) << 8 |
                    (*mem)[a + 3];
            advance();
            return v;
        });
        r.on_write(SMC_IND_DATA, [&r, mem, value_at, advance](uint32_t v) {
            const uint32_t a = r.get(SMC_IND_INDEX);
            if (a >= 0x80000000u) {
                *value_at(a) = v;
            } else if ((a & 3) == 0 && a + 4 <= mem->size()) {
                // The top byte goes to the lowest address, matching the read hook: 0x0E004040 is
                // stored as 0E 00 40 40.
                for (uint32_t k = 0; k < 4; k++)
                    (*mem)[a + k] = uint8_t(v >> (24 - 8 * k));
            }
            advance();
        });
    }
};

}  // namespace

void si_pending_mc_install_sram(sim::gpu::device& gpu)
{
    auto lock = gpu.model_lock();
    // A second call finds the part and keeps it, so SRAM contents already written survive.
    if (!gpu.find_part<pending_sram>())
        gpu.add_part(std::make_unique<pending_sram>());
}
