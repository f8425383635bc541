/*
 * Models the surface update locks, the scaler coefficient RAM and the memory controller of these
 * chips. install clears the per-CRTC state and then hooks the registers; the last two pieces are
 * left out below family 21. A CRTC's handlers hold a reference to its entry in crtcs_, so this
 * object must stay in place while they are installed. coefficient reads the same RAM the data
 * register's handlers fill.
 */
#include "sim/gpu/rv515_blocks.h"

#include "asic/common/rv515_regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/registers.h"

namespace sim::gpu {

namespace {

constexpr uint32_t FIRST_FAMILY = 18;
constexpr uint32_t RV515_FAMILY = 21;
constexpr uint32_t LAST_FAMILY = 26;
// Posted: two channels (128 bits) on either layout.
constexpr uint32_t RV515_POSTED_CHANNELS = 1;
constexpr uint32_t R520_POSTED_CHANNELS = 1;

// The word of the RAM an index names, or -1.
int coef_slot(uint32_t index)
{
    using namespace rv515;
    const uint32_t table = SCL_COEF_TABLE.get(index);
    const uint32_t phase = SCL_COEF_PHASE.get(index);
    const uint32_t word = SCL_COEF_WORD.get(index);
    // The table is checked before it indexes the word limits, which differ from table to table. An
    // index with one of its top eight bits set names no word.
    if (index >> 24 || table >= SCL_COEF_TABLES || phase >= SCL_COEF_PHASES || word >= SCL_COEF_WORDS[table])
        return -1;
    // Each phase gets SCL_COEF_MAX_WORDS slots even where its table uses fewer, so no two valid
    // indices share a slot.
    return static_cast<int>((table * SCL_COEF_PHASES + phase) * SCL_COEF_MAX_WORDS + word);
}

void install_memory_controller(device& d)
{
    using namespace rv515;
    register_file& r = d.regs();
    const bool rv515 = d.family() == RV515_FAMILY;
    const mc_layout& mc = rv515 ? RV515_MC : R520_MC;
    r.set(space::mc, mc.status, mc.status_idle.mask());
    if (rv515)
        r.set(space::mc, RV515_MC_CNTL, RV515_MEM_NUM_CHANNELS.make(RV515_POSTED_CHANNELS));
    else
        r.set(space::mc, R520_MC_CNTL0,
              R520_MEM_NUM_CHANNELS.make(R520_POSTED_CHANNELS) | R520_MC_CHANNEL_SIZE.mask());
    auto place = [&d](uint32_t v) {
        const uint64_t start = uint64_t(MC_LOCATION_START.get(v)) << 16;
        const uint64_t end = uint64_t(MC_LOCATION_TOP.get(v)) << 16 | 0xFFFF;
        d.memory().set_vram_location(start, end);
    };
    // The start field stays 0, so VRAM begins at address 0: 256 MiB gives a top of 0x0FFF and an
    // end of 0x0FFFFFFF.
    const uint32_t posted = MC_LOCATION_TOP.make((d.vram_bytes() - 1) >> 16);
    r.set(space::mc, mc.fb_location, posted);
    // set runs no handler, so the memory model has to be told of the posted location here.
    place(posted);
    r.on_write(space::mc, mc.fb_location, [&r, reg = mc.fb_location, place](uint32_t v) {
        r.set(space::mc, reg, v);
        place(v);
    });
    r.set(space::mc, mc.agp_location, MC_AGP_LOCATION_NONE);
}

}  // namespace

void rv515_blocks::install(device& d)
{
    crtcs_ = {};
    for (uint32_t n = 0; n < CRTCS; n++) {
        install_update_lock(d, n);
        if (d.family() >= RV515_FAMILY)
            install_coefficient_ram(d, n);
    }
    if (d.family() >= RV515_FAMILY)
        install_memory_controller(d);
}

// A surface address written under either lock waits; releasing both takes
// it.
void rv515_blocks::install_update_lock(device& d, uint32_t n)
{
    using namespace rv515;
    register_file& r = d.regs();
    const uint32_t o = avivo::CRTC_OFFSETS[n];
    const reg32 update = GRPH_UPDATE.at(o), master = MASTER_UPDATE_LOCK.at(o);
    const reg32 surface = avivo::GRPH_PRIMARY_SURFACE_ADDRESS.at(o);
    crtc_state& c = crtcs_[n];
    auto locked = [&r, update, master]() {
        return GRPH_UPDATE_LOCK.get(r.get(update)) || MASTER_UPDATE_LOCK_BIT.get(r.get(master));
    };
    auto take_when_unlocked = [&r, &c, surface, locked]() {
        if (!locked())
            c.taken_surface = r.get(surface);
    };
    auto lock_write = [&r, take_when_unlocked](reg32 reg, uint32_t v) {
        // The first call picks up an address written while unlocked, before this write can set a
        // lock; without it that address would look pending. The second takes a waiting address if
        // this write released the last lock.
        take_when_unlocked();
        r.set(reg, v);
        take_when_unlocked();
    };
    r.on_write(update, [lock_write, update](uint32_t v) {
        // The pending bit is worked out on each read, so a written one is not stored.
        lock_write(update, v & ~GRPH_SURFACE_UPDATE_PENDING.mask());
    });
    r.on_write(master, [lock_write, master](uint32_t v) { lock_write(master, v); });
    r.on_read(update, [&r, &c, update, surface, locked, take_when_unlocked]() {
        take_when_unlocked();
        // With 0x1000 taken and a lock held, writing 0x2000 reads as pending until both locks are
        // clear; writing 0x1000 again does not.
        const bool pending = locked() && r.get(surface) != c.taken_surface;
        return GRPH_SURFACE_UPDATE_PENDING.set(r.get(update), pending);
    });
}

void rv515_blocks::install_coefficient_ram(device& d, uint32_t n)
{
    using namespace rv515;
    register_file& r = d.regs();
    const uint32_t o = avivo::CRTC_OFFSETS[n];
    const reg32 select = SCL_COEF_RAM_SELECT.at(o), data = SCL_COEF_RAM_DATA.at(o);
    crtc_state& c = crtcs_[n];
    r.on_write(data, [&r, &c, select, data](uint32_t v) {
        r.set(data, v);
        // Counts data writes whose index names no word too. The select register is not advanced,
        // so each further word needs its own index write.
        c.writes++;
        if (const int slot = coef_slot(r.get(select)); slot >= 0)
            c.ram[slot] = v;
    });
    r.on_read(data, [&r, &c, select]() {
        const int slot = coef_slot(r.get(select));
        return slot >= 0 ? c.ram[slot] : 0u;
    });
}

// Takes the same index format as the select register, and gives 0 for a CRTC out of range or an
// index that names no word.
uint32_t rv515_blocks::coefficient(uint32_t crtc, uint32_t index) const
{
    const int slot = coef_slot(index);
    return crtc < CRTCS && slot >= 0 ? crtcs_[crtc].ram[slot] : 0;
}

bool has_rv515_blocks(uint32_t family)
{
    return family >= FIRST_FAMILY && family <= LAST_FAMILY;
}

rv515_blocks* find_rv515_blocks(device& d)
{
    return d.find_part<rv515_blocks>();
}

}  // namespace sim::gpu
