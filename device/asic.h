// The per-family dispatch table, its selection by chip family, and the
// register accessors every layer above uses: direct access inside the mapped
// register aperture, the MM_INDEX/MM_DATA pair beyond it, and the PLL,
// memory-controller and PCI Express port index/data pairs of each family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/lib/errno.h"
#include "host/lib/reg.h"

struct vazodu_device;
struct vazodu_ring_ops;
struct vazodu_ib;
struct vazodu_fence;
struct vazodu_ps;
struct vazodu_encoder;
struct drm_encoder;
struct reservation_object;

// The GART operations of a family: flush the translation cache, make the entry
// of a bus address (flags: VAZODU_GART_PAGE_*), store entry i.
struct vazodu_gart_funcs {
    void (*tlb_flush)(vazodu_device* rdev);
    uint64_t (*get_page_entry)(uint64_t addr, uint32_t flags);
    void (*set_page)(vazodu_device* rdev, uint32_t i, uint64_t entry);
};

// The operations of one family group, in slot order. A NULL slot is an
// operation the family does not offer; callers of the slots that may be NULL
// test them. Tables are writable: selection and the AGP fallback patch slots.
struct vazodu_asic_ops {
    int (*init)(vazodu_device* rdev);
    void (*fini)(vazodu_device* rdev);
    int (*resume)(vazodu_device* rdev);
    int (*suspend)(vazodu_device* rdev);
    void* spare4;
    int (*asic_reset)(vazodu_device* rdev);
    void (*flush_hdp)(vazodu_device* rdev);
    bool (*is_gui_idle)(vazodu_device* rdev);
    int (*wait_mc_idle)(vazodu_device* rdev);
    uint32_t (*get_ref_clock)(vazodu_device* rdev);
    uint64_t (*get_gpu_clock_counter)(vazodu_device* rdev);
    int (*read_info_register)(vazodu_device* rdev, uint32_t reg, uint32_t* val);
    vazodu_gart_funcs gart;
    struct {
        int (*init)(vazodu_device* rdev);
        void (*fini)(vazodu_device* rdev);
        void (*copy_pages)(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count);
        void (*write_pages)(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                            uint32_t incr, uint32_t flags);
        void (*set_pages)(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                          uint32_t incr, uint32_t flags);
        void (*pad_ib)(vazodu_ib* ib);
    } vm;
    const vazodu_ring_ops* ring[8];
    struct {
        int (*set)(vazodu_device* rdev);
        int (*process)(vazodu_device* rdev);   // non-zero: the interrupt was the device's
    } irq;
    struct {
        void (*bandwidth_update)(vazodu_device* rdev);
        uint32_t (*get_vblank_counter)(vazodu_device* rdev, int crtc);
        void (*wait_for_vblank)(vazodu_device* rdev, int crtc);
        void (*set_backlight_level)(vazodu_encoder* encoder, uint8_t level);
        uint8_t (*get_backlight_level)(vazodu_encoder* encoder);
        void (*hdmi_enable)(drm_encoder* encoder, bool enable);
        void* spare37;
    } display;
    struct {
        vazodu_fence* (*blit)(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                              reservation_object* resv);
        uint32_t blit_ring_index;
        vazodu_fence* (*dma)(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv);
        uint32_t dma_ring_index;
        vazodu_fence* (*copy)(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                              reservation_object* resv);
        uint32_t copy_ring_index;
    } copy;
    struct {
        int (*set_reg)(vazodu_device* rdev, int reg, uint32_t tiling_flags, uint32_t pitch, uint32_t offset,
                       uint32_t size);
        void (*clear_reg)(vazodu_device* rdev, int reg);
    } surface;
    struct {
        void (*init)(vazodu_device* rdev);
        void (*fini)(vazodu_device* rdev);
        bool (*sense)(vazodu_device* rdev, int hpd);
        void (*set_polarity)(vazodu_device* rdev, int hpd);
    } hpd;
    struct {
        void (*misc)(vazodu_device* rdev);
        void (*prepare)(vazodu_device* rdev);
        void (*finish)(vazodu_device* rdev);
        void (*init_profile)(vazodu_device* rdev);
        void (*get_dynpm_state)(vazodu_device* rdev);
        uint32_t (*get_engine_clock)(vazodu_device* rdev);   // 10 kHz units
        void (*set_engine_clock)(vazodu_device* rdev, uint32_t eng_clock);
        uint32_t (*get_memory_clock)(vazodu_device* rdev);   // 10 kHz units
        void (*set_memory_clock)(vazodu_device* rdev, uint32_t mem_clock);
        int (*get_pcie_lanes)(vazodu_device* rdev);
        void (*set_pcie_lanes)(vazodu_device* rdev, int lanes);
        void (*set_clock_gating)(vazodu_device* rdev, int enable);
        int (*set_uvd_clocks)(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
        int (*set_vce_clocks)(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk);
        int (*get_temperature)(vazodu_device* rdev);   // millidegrees Celsius
    } pm;
    struct {
        int (*init)(vazodu_device* rdev);
        void (*setup_asic)(vazodu_device* rdev);
        int (*enable)(vazodu_device* rdev);
        int (*late_enable)(vazodu_device* rdev);
        void (*disable)(vazodu_device* rdev);
        int (*pre_set_power_state)(vazodu_device* rdev);
        int (*set_power_state)(vazodu_device* rdev);
        void (*post_set_power_state)(vazodu_device* rdev);
        void (*display_configuration_changed)(vazodu_device* rdev);
        void (*fini)(vazodu_device* rdev);
        uint32_t (*get_sclk)(vazodu_device* rdev, bool low);
        uint32_t (*get_mclk)(vazodu_device* rdev, bool low);
        void (*print_power_state)(vazodu_device* rdev, vazodu_ps* ps);
        void (*print_performance_level)(vazodu_device* rdev, void* out);
        int (*force_performance_level)(vazodu_device* rdev, int level);
        bool (*vblank_too_short)(vazodu_device* rdev);
        void (*powergate_uvd)(vazodu_device* rdev, bool gate);
        void (*enable_bapm)(vazodu_device* rdev, bool enable);
        void (*fan_ctrl_set_mode)(vazodu_device* rdev, uint32_t mode);
        uint32_t (*fan_ctrl_get_mode)(vazodu_device* rdev);
        int (*set_fan_speed_percent)(vazodu_device* rdev, uint32_t speed);
        int (*get_fan_speed_percent)(vazodu_device* rdev, uint32_t* speed);
        uint32_t (*get_current_sclk)(vazodu_device* rdev);
        uint32_t (*get_current_mclk)(vazodu_device* rdev);
    } dpm;
    struct {
        void* spare89;
        bool (*page_flip_pending)(vazodu_device* rdev, int crtc);
    } pflip;
};
static_assert(sizeof(vazodu_asic_ops) == 91 * sizeof(void*), "91 slots of one word each");
static_assert(offsetof(vazodu_asic_ops, ring) == 21 * sizeof(void*));
static_assert(offsetof(vazodu_asic_ops, pm.get_memory_clock) == 57 * sizeof(void*));
static_assert(offsetof(vazodu_asic_ops, pflip.page_flip_pending) == 90 * sizeof(void*));

// The 22 dispatch tables, one per family group. The chip family picks the
// group (r300 and r300_pcie share families and differ by bus).
enum class vazodu_asic_table : uint8_t {
    r100,
    r200,
    r300,
    r300_pcie,
    r420,
    rs400,
    rs600,
    rs690,
    rv515,
    r520,
    r600,
    rv6xx,
    rs780,
    rv770,
    evergreen,
    sumo,
    btc,
    cayman,
    trinity,
    si,
    ci,
    kv,
    count
};
inline constexpr size_t VAZODU_ASIC_TABLE_COUNT = static_cast<size_t>(vazodu_asic_table::count);

// Group -> table, defined with the families (asic/). An entry stays NULL until
// the family's code is part of the build; a device of that family then fails
// to load. Writable driver data: tests install a table of their own here.
extern vazodu_asic_ops* vazodu_asic_tables[VAZODU_ASIC_TABLE_COUNT];
// Per group, what a board without a BIOS image changes in its table (the R420
// group takes its clocks and backlight from the legacy PLL code); NULL for
// none. Defined with the families.
using vazodu_asic_patch = void (*)(vazodu_asic_ops* table);
extern const vazodu_asic_patch vazodu_asic_no_bios_patches[VAZODU_ASIC_TABLE_COUNT];
// The GARTs an AGP board of families 0 to 26 falls back to: the PCI Express
// GART and the PCI GART of the older families' code. Defined with them.
extern const vazodu_gart_funcs* const vazodu_pcie_gart_funcs;
extern const vazodu_gart_funcs* const vazodu_pci_gart_funcs;

const char* vazodu_asic_table_name(vazodu_asic_table table);
// The group of a chip family and bus flags; count for a family above 61.
vazodu_asic_table vazodu_asic_table_for(uint32_t family, uint32_t flags);

// Binds the device to its family's table and installs the indirect register
// accessors and the per-family values: 0, -22 for a family above 61, -19
// when the build carries no table for the family.
int vazodu_asic_init(vazodu_device* rdev);

int vazodu_read_info_register_unsupported(vazodu_device* rdev, uint32_t reg, uint32_t* val);

// ---- register access ----
// Offsets below the mapped aperture's size, or at most 0xFFFF, are reached
// directly; others through the MM_INDEX/MM_DATA pair with interrupts off.
uint32_t rreg(vazodu_device* rdev, uint32_t offset);
void wreg(vazodu_device* rdev, uint32_t offset, uint32_t value);
inline uint32_t rreg(vazodu_device* rdev, reg32 r) { return rreg(rdev, r.offset); }
inline void wreg(vazodu_device* rdev, reg32 r, uint32_t value) { wreg(rdev, r.offset, value); }
// The 16-bit registers inside the aperture (the configuration-space mirror),
// reached without touching their neighbours.
uint16_t rreg16(vazodu_device* rdev, uint32_t offset);
void wreg16(vazodu_device* rdev, uint32_t offset, uint16_t value);
// Read, clear `clear`, set `set`, write back.
inline void wreg_mask(vazodu_device* rdev, reg32 r, uint32_t clear, uint32_t set)
{
    wreg(rdev, r, (rreg(rdev, r) & ~clear) | set);
}

// One register of an index/data pair, with interrupts off so that an
// interrupt handler's own access cannot move the index between the halves.
uint32_t index_data_rreg(vazodu_device* rdev, index_data port, uint32_t reg);
void index_data_wreg(vazodu_device* rdev, index_data port, uint32_t reg, uint32_t value);

// The info request's read of a family's whitelist: 0 and the register's
// value, or -22 for a register not in `readable`.
template <size_t N>
int read_whitelisted(vazodu_device* rdev, const uint32_t (&readable)[N], uint32_t reg, uint32_t* val)
{
    for (uint32_t r : readable) {
        if (r == reg) {
            *val = rreg(rdev, reg);
            return 0;
        }
    }
    return -EINVAL;
}

// Byte accesses of the registers that take them (index bytes, the PLL
// data's lock byte); always inside the mapped aperture.
uint8_t rreg_byte(vazodu_device* rdev, uint32_t offset);
void wreg_byte(vazodu_device* rdev, uint32_t offset, uint8_t value);

uint32_t r100_mm_rreg_slow(vazodu_device* rdev, uint32_t offset);
void r100_mm_wreg_slow(vazodu_device* rdev, uint32_t offset, uint32_t value);

// Placeholders for register spaces the family does not have: print the
// register and halt.
uint32_t vazodu_invalid_reg_read(vazodu_device* rdev, uint32_t reg);
void vazodu_invalid_reg_write(vazodu_device* rdev, uint32_t reg, uint32_t value);

// The families' index/data accessors that vazodu_asic_init installs.
uint32_t r100_pll_rreg(vazodu_device* rdev, uint32_t reg);
void r100_pll_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
// The dummy reads some chips need after the PLL index changes.
void r100_pll_errata_after_index(vazodu_device* rdev);
uint32_t r420_mc_rreg(vazodu_device* rdev, uint32_t reg);
void r420_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rs400_mc_rreg(vazodu_device* rdev, uint32_t reg);
void rs400_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rs600_mc_rreg(vazodu_device* rdev, uint32_t reg);
void rs600_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rs690_mc_rreg(vazodu_device* rdev, uint32_t reg);
void rs690_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rv515_mc_rreg(vazodu_device* rdev, uint32_t reg);
void rv515_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rs780_mc_rreg(vazodu_device* rdev, uint32_t reg);
void rs780_mc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rv370_pcie_rreg(vazodu_device* rdev, uint32_t reg);
void rv370_pcie_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t r600_pciep_rreg(vazodu_device* rdev, uint32_t reg);
void r600_pciep_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t cik_pciep_rreg(vazodu_device* rdev, uint32_t reg);
void cik_pciep_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);

// The device's indirect spaces through its installed accessors.
uint32_t rreg_pll(vazodu_device* rdev, uint32_t reg);
void wreg_pll(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rreg_mc(vazodu_device* rdev, uint32_t reg);
void wreg_mc(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t rreg_pcie_port(vazodu_device* rdev, uint32_t reg);
void wreg_pcie_port(vazodu_device* rdev, uint32_t reg, uint32_t value);

// Polls until (register & mask) == value, at most the device's timeout in
// microseconds: true when it got there.
bool vazodu_wait_reg(vazodu_device* rdev, reg32 r, uint32_t mask, uint32_t value);
