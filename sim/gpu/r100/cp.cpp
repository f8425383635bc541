// The command processor of the families 0 to 26: its microcode RAM (the
// engine runs only over the family's built-in image, word for word), the
// ring and its read-pointer write-back, indirect buffers through
// CP_IB_BASE/CP_IB_BUFSZ, and the scratch registers mirrored into memory.
#include <memory>
#include <vector>

#include "asic/r100/cs_reg_effects.h"
#include "asic/r100/cs_regs.h"
#include "asic/r100/regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r100/draw.h"
#include "sim/gpu/r100/r100_model.h"

namespace sim::gpu {

namespace {

constexpr const char* GFX = "gfx";
constexpr uint32_t MAX_RB_BUFSZ = 27;
constexpr uint32_t CSQ_MODE_SHIFT = 28;
// The word the corrupt-microcode knob spoils.
constexpr uint32_t CORRUPT_WORD = 17;

const char* cp_image(uint32_t family)
{
    if (family <= 4)
        return "vazodu/R100_cp.bin";
    if (family <= 8)
        return "vazodu/R200_cp.bin";
    if (family >= 13 && family <= 15)
        return "vazodu/R420_cp.bin";
    if (family == 18)
        return "vazodu/RS600_cp.bin";
    if (family == 19 || family == 20)
        return "vazodu/RS690_cp.bin";
    if (family >= 21)
        return "vazodu/R520_cp.bin";
    return "vazodu/R300_cp.bin";
}

// The RAM holds pairs: the high word waits for its low word, which steps the
// address.
struct microcode_ram {
    std::vector<uint32_t> expected;
    std::vector<uint32_t> words;
    uint32_t address = 0;   // in pairs
    uint32_t high = 0;

    explicit microcode_ram(std::vector<uint32_t> image) : expected(std::move(image)), words(expected.size()) {}
    void write_low(uint32_t low)
    {
        const size_t at = size_t(address) * 2;
        if (at + 1 < words.size()) {
            words[at] = high;
            words[at + 1] = low;
        }
        ++address;
    }
    bool loaded(bool corrupt) const { return !expected.empty() && !corrupt && words == expected; }
};

}  // namespace

command_processor& install_r100_cp(device& d)
{
    register_file& r = d.regs();
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t reg, uint32_t value) { r.write(space::mmio, reg, value); };
    hooks.read_register = [&r](uint32_t reg) { return r.read(space::mmio, reg); };
    // The software interrupt is a register write (GEN_INT_STATUS) of the
    // ring, not an engine event.
    hooks.interrupt = [](cp_interrupt) {};
    command_processor& cp = d.add_engine(GFX, std::move(hooks));
    cp.set_pre_r600_type0(true);
    cp.set_packet(r100::PACKET3_NOP, [](command_processor&, std::span<const uint32_t>) {});

    auto ucode = std::make_shared<microcode_ram>(builtin_image_words(cp_image(d.family())));
    // The engine runs with its microcode in place and the primary queue on.
    auto run_state = [&d, &r, &cp, ucode]() {
        const bool queue_on = (r.get(r100::CP_CSQ_CNTL) >> CSQ_MODE_SHIFT) != 0;
        cp.set_halted(!queue_on || !ucode->loaded(knobs_of(d).corrupt_microcode));
    };
    acting(r, r100::CP_ME_RAM_ADDR, [ucode](uint32_t v) { ucode->address = v; });
    acting(r, r100::CP_ME_RAM_DATAH, [ucode](uint32_t v) { ucode->high = v; });
    acting(r, r100::CP_ME_RAM_DATAL, [ucode, &d](uint32_t v) {
        if (knobs_of(d).corrupt_microcode && ucode->address * 2 + 1 == CORRUPT_WORD)
            v = ~v;
        ucode->write_low(v);
    });
    acting(r, r100::CP_CSQ_CNTL, [run_state](uint32_t) { run_state(); });

    auto ring = [&cp, &r](uint32_t) {
        const uint32_t cntl = r.get(r100::CP_RB_CNTL);
        const uint32_t bufsz = r100::RB_BUFSZ.get(cntl) < MAX_RB_BUFSZ ? r100::RB_BUFSZ.get(cntl) : MAX_RB_BUFSZ;
        cp.set_ring(r.get(r100::CP_RB_BASE), 8u << bufsz);
        cp.set_rptr_writeback(!r100::RB_NO_UPDATE.get(cntl), r.get(r100::CP_RB_RPTR_ADDR) & ~3u);
    };
    for (reg32 reg : {r100::CP_RB_BASE, r100::CP_RB_CNTL, r100::CP_RB_RPTR_ADDR})
        acting(r, reg, ring);
    acting(r, r100::CP_RB_RPTR_WR, [&cp, &r](uint32_t v) {
        if (r100::RB_RPTR_WR_ENA.get(r.get(r100::CP_RB_CNTL)))
            cp.set_rptr(v);
    });
    acting(r, r100::CP_RB_WPTR, [&cp](uint32_t v) { cp.set_wptr(v); });
    r.on_read(r100::CP_RB_RPTR, [&cp]() { return cp.rptr(); });

    // The buffer's size starts it, at the base written before.
    acting(r, r100::CP_IB_BUFSZ, [&cp, &r](uint32_t v) { cp.indirect_buffer(r.get(r100::CP_IB_BASE), v); });

    // The GUI DMA moves on its command, at the addresses written before.
    acting(r, r100cs::DMA_GUI_COMMAND, [&cp](uint32_t v) { r100_gui_dma(cp, v); });

    // The Z-pass count goes where the address's write says.
    const bool r300 = d.family() >= 9;
    const reg32 zpass_data = r300 ? r100cs::R300_ZB_ZPASS_DATA : r100cs::RB3D_ZPASS_DATA;
    acting(r, r300 ? r100cs::R300_ZB_ZPASS_ADDR : r100cs::RB3D_ZPASS_ADDR,
           [&cp, zpass_data](uint32_t v) { r100_zpass_write(cp, zpass_data, v); });
    // A register a stream may write whose effect the model does not run is
    // a `model:` line at each write.
    for (const r100cs::reg_effect_entry& e : r100cs::reg_effects(d.family()))
        if (!e.run)
            for (uint32_t reg = e.first; reg <= e.last; reg += 4)
                acting(r, reg32{reg}, [&cp, what = e.what](uint32_t) { cp.operation_not_run(what); });

    for (uint32_t i = 0; i < r100::SCRATCH_REG.count; ++i) {
        acting(r, r100::SCRATCH_REG[i], [&d, &r, i](uint32_t v) {
            if (r.get(r100::SCRATCH_UMSK) & (1u << i))
                d.memory().write(GFX, uint64_t(r.get(r100::SCRATCH_ADDR)) + 4 * i, &v, sizeof v);
        });
    }
    return cp;
}

}  // namespace sim::gpu
