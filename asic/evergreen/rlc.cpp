// The RLC's buffers in VRAM and the Evergreen/Northern Islands RLC start.
// The save/restore area and the clear-state buffer are laid out per family
// group: register pairs and a sectioned header on the integrated Evergreen
// chips and ARUBA, the families' own forms (through their callbacks) on SI
// and CIK.
#include "asic/evergreen/evergreen.h"

#include <bit>
#include <initializer_list>

#include "asic/evergreen/regs.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/regs.h"
#include "asic/r600/r600.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace eg_rlc;

// Builds the VRAM buffers that the RLC works from and starts the RLC on Evergreen and Northern
// Islands chips. sumo_rlc_init sets up save/restore, clear state and CP table in that order, each
// only if rdev->rlc asks for it, and each by open_buffer, a fill step and close_buffer. Pinning
// stores the GPU addresses in the record, and evergreen_rlc_resume hands two of them to the RLC on
// integrated chips, so init has to come before resume there. sumo_rlc_fini releases all three
// buffers and doubles as the error path.
constexpr uint32_t BO_ALIGN = 4096;
constexpr uint32_t CIK_SR_EXTRA_DWORDS = 240;
constexpr uint32_t PAIR_SHIFT = 16;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Both tests rely on the order of the family values: from CHIP_TAHITI up to just below
// CHIP_BONAIRE is SI, and everything from there on is CIK.
bool is_cik(const vazodu_device* rdev) { return rdev->family >= CHIP_BONAIRE; }
bool is_si(const vazodu_device* rdev) { return rdev->family >= CHIP_TAHITI && !is_cik(rdev); }

// One RLC buffer as the record holds it, and the words of its messages.
struct rlc_buffer {
    // These point into rdev->rlc, so opening and closing a buffer changes the record itself.
    vazodu_bo** obj;
    uint64_t* gpu_addr;
    volatile uint32_t** ptr;
    const char* create_name;
    const char* pin_name;
    const char* map_name;
};

// Creates (unless it exists), reserves, pins and maps the buffer; on
// success it stays reserved and mapped for filling. On failure nothing it
// holds is left reserved and, but for a save/restore creation that failed,
// every RLC buffer is released.
int open_buffer(vazodu_device* rdev, const rlc_buffer& b, uint64_t bytes, bool fini_on_create_failure)
{
    int r = 0;
    if (!*b.obj) {
        // The create call is given a 32-bit size, so a larger one is refused rather than cut short
        // by the cast.
        r = bytes > UINT32_MAX ? -EINVAL
                               : vazodu_bo_create(rdev, static_cast<uint32_t>(bytes), BO_ALIGN, true,
                                                  VAZODU_GEM_DOMAIN_VRAM, 0, nullptr, nullptr, b.obj);
        if (r) {
            print_log("Warning %s (%d) create RLC %s bo failed\n", "sumo_rlc_init", r, b.create_name);
            if (fini_on_create_failure)
                sumo_rlc_fini(rdev);
            return r;
        }
    }
    r = vazodu_bo_reserve(*b.obj);
    if (r) {
        sumo_rlc_fini(rdev);
        return r;
    }
    r = vazodu_bo_pin(*b.obj, VAZODU_GEM_DOMAIN_VRAM, b.gpu_addr);
    if (r) {
        // The reservation has to go first, because sumo_rlc_fini reserves the buffer again.
        vazodu_bo_unreserve(*b.obj);
        print_log("Warning %s (%d) pin RLC %s bo failed\n", "sumo_rlc_init", r, b.pin_name);
        sumo_rlc_fini(rdev);
        return r;
    }
    void* cpu = nullptr;
    r = vazodu_bo_kmap(*b.obj, &cpu);
    if (r) {
        vazodu_bo_unreserve(*b.obj);
        print_log("Warning %s (%d) map RLC %s bo failed\n", "sumo_rlc_init", r, b.map_name);
        sumo_rlc_fini(rdev);
        return r;
    }
    *b.ptr = static_cast<volatile uint32_t*>(cpu);
    return 0;
}

// The buffer stays pinned, so its GPU address in the record remains valid. The CPU pointer is
// cleared because its mapping is gone.
void close_buffer(const rlc_buffer& b)
{
    vazodu_bo_kunmap(*b.obj);
    vazodu_bo_unreserve(*b.obj);
    *b.ptr = nullptr;
}

// A buffer that was never created is skipped, so sumo_rlc_fini can run after a partial init or
// twice in a row. If the reservation fails, only the unpin is left out; the reference is still
// dropped.
void release(vazodu_bo** obj)
{
    if (!*obj)
        return;
    if (!vazodu_bo_reserve(*obj)) {
        vazodu_bo_unpin(*obj);
        vazodu_bo_unreserve(*obj);
    }
    vazodu_bo_unref(obj);
    *obj = nullptr;
}

// The pair layout of the integrated Evergreen chips and ARUBA: three dwords
// per two registers, then the end marker.
uint64_t pair_layout_dwords(uint32_t registers)
{
    // An odd count rounds up to a whole triple: 81 registers need 82 / 2 * 3 + 1 = 124 dwords. The
    // 64-bit sum cannot wrap for a large count.
    return (uint64_t(registers) + 1) / 2 * 3 + 1;
}

uint64_t save_restore_dwords(const vazodu_device* rdev)
{
    const vazodu_rlc& rlc = rdev->rlc;
    if (is_cik(rdev))
        return uint64_t(rlc.reg_list_size) + CIK_SR_EXTRA_DWORDS;
    if (is_si(rdev))
        return rlc.reg_list_size;
    // The list has a dword per register, its layout half as many again: the
    // buffer is sized by the layout, or the last triples would run past it.
    return pair_layout_dwords(rlc.reg_list_size);
}

void fill_save_restore(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    volatile uint32_t* dst = rlc.sr_ptr;
    if (rdev->family >= CHIP_TAHITI) {
        for (uint32_t i = 0; i < rlc.reg_list_size; ++i)
            dst[i] = rlc.reg_list[i];
        return;
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < rlc.reg_list_size; i += 2) {
        // The list holds byte offsets and the RLC layout dword offsets, two to a word: 0x98FC and
        // 0x9830 become 0x263F and 0x260C, stored as 0x260C263F. An odd last register leaves the
        // upper half zero.
        uint32_t pair = rlc.reg_list[i] >> 2;
        if (i + 1 < rlc.reg_list_size)
            pair |= (rlc.reg_list[i + 1] >> 2) << PAIR_SHIFT;
        dst[at] = pair;
        at += 3;   // two save slots follow, left as they are
    }
    // After 81 registers at is 41 * 3 = 123, the last of the 124 dwords.
    dst[at] = 0;
}

// Extents and values of the integrated chips' clear-state table.
struct cs_counts {
    uint64_t extents = 0;
    uint64_t values = 0;
};

// Both levels end at a null pointer, so a table without its terminators would be read past its
// end. The totals size the buffer before fill_clear_state walks the same table.
cs_counts count_sections(const cs_section_def* sections)
{
    cs_counts c;
    for (const cs_section_def* s = sections; s->section; ++s)
        for (const cs_extent_def* e = s->section; e->extent; ++e) {
            ++c.extents;
            c.values += e->reg_count;
        }
    return c;
}

// Writes the high half of the data address, three dwords per extent and an end marker, followed by
// the register values back to back. The counts must come from the same table, since they fix where
// the values start.
void fill_clear_state(vazodu_device* rdev, const cs_counts& c)
{
    vazodu_rlc& rlc = rdev->rlc;
    volatile uint32_t* dst = rlc.cs_ptr;
    // Nine extents give 9 * 3 + 2 = 29 dwords, so the values start 116 bytes into the buffer and
    // the end marker lands in dword 28.
    const uint64_t header = c.extents * 3 + 2;
    uint64_t data_addr = rlc.clear_state_gpu_addr + header * 4;
    dst[0] = hi32(data_addr);
    uint32_t at = 1;
    uint64_t data = header;
    for (const cs_section_def* s = rlc.cs_data; s->section; ++s)
        for (const cs_extent_def* e = s->section; e->extent; ++e) {
            // Each triple holds the low half of the address, the register's byte offset and the
            // length in bytes. An extent at 0xA000 with 488 values stores 0x28000 and the flag
            // with 1952.
            dst[at++] = lo32(data_addr);
            dst[at++] = e->reg_index << 2;
            dst[at++] = CS_EXTENT_COUNT_FLAG | (e->reg_count * 4);
            for (uint32_t i = 0; i < e->reg_count; ++i)
                dst[data + i] = e->extent[i];
            data += e->reg_count;
            data_addr += uint64_t(e->reg_count) * 4;
        }
    dst[at] = CS_HEADER_END;
}

int init_save_restore(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    const rlc_buffer b{&rlc.save_restore_obj, &rlc.save_restore_gpu_addr, &rlc.sr_ptr, "sr", "sr", "sr"};
    int r = open_buffer(rdev, b, save_restore_dwords(rdev) * 4, false);
    if (r)
        return r;
    fill_save_restore(rdev);
    close_buffer(b);
    return 0;
}

int init_clear_state(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    const rlc_buffer b{&rlc.clear_state_obj, &rlc.clear_state_gpu_addr, &rlc.cs_ptr, "c", "c", "c"};
    uint64_t dwords = 0;
    cs_counts counts;
    if (rdev->family >= CHIP_TAHITI) {
        // SI and CIK cannot go on without both callbacks. Giving up here also releases the
        // save/restore buffer made just before.
        if (!rlc.get_csb_size || !rlc.get_csb_buffer) {
            sumo_rlc_fini(rdev);
            return -EINVAL;
        }
        rlc.clear_state_size = rlc.get_csb_size(rdev);
        // On SI the contents start SI_CSB_DATA_DWORD dwords into the buffer, and the size has to
        // include that lead. clear_state_size leaves it out, as the header written below reports
        // the contents alone.
        dwords = rlc.clear_state_size + (is_si(rdev) ? SI_CSB_DATA_DWORD : 0);
    } else {
        counts = count_sections(rlc.cs_data);
        dwords = counts.extents * 3 + 2 + counts.values;
        rlc.clear_state_size = static_cast<uint32_t>(dwords);
    }
    int r = open_buffer(rdev, b, dwords * 4, true);
    if (r)
        return r;
    if (is_cik(rdev)) {
        rlc.get_csb_buffer(rdev, rlc.cs_ptr);
    } else if (is_si(rdev)) {
        const uint64_t data = rlc.clear_state_gpu_addr + SI_CSB_DATA_DWORD * 4;
        rlc.cs_ptr[0] = hi32(data);
        rlc.cs_ptr[1] = lo32(data);
        rlc.cs_ptr[2] = rlc.clear_state_size;
        rlc.get_csb_buffer(rdev, rlc.cs_ptr + SI_CSB_DATA_DWORD);
    } else {
        fill_clear_state(rdev, counts);
    }
    close_buffer(b);
    return 0;
}

int init_cp_table(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    if (!rlc.init_cp_pg_table) {
        sumo_rlc_fini(rdev);
        return -EINVAL;
    }
    const rlc_buffer b{&rlc.cp_table_obj, &rlc.cp_table_gpu_addr, &rlc.cp_table_ptr, "cp table", "cp_table",
                       "cp table"};
    // cp_table_size goes in as bytes, unlike the other two buffers, whose dword counts are
    // multiplied by 4.
    int r = open_buffer(rdev, b, rlc.cp_table_size, true);
    if (r)
        return r;
    rlc.init_cp_pg_table(rdev);
    close_buffer(b);
    return 0;
}

uint32_t rlc_ucode_dwords(const vazodu_device* rdev)
{
    if (rdev->family == CHIP_ARUBA)
        return ARUBA_RLC_UCODE_DWORDS;
    return rdev->family == CHIP_CAYMAN ? CAYMAN_RLC_UCODE_DWORDS : EVERGREEN_RLC_UCODE_DWORDS;
}

// ARUBA balances load over its SIMDs only when none of them is fused off.
bool aruba_all_simds_active(vazodu_device* rdev)
{
    // A count of 32 or more would make the shift below undefined, so it is answered with false.
    const uint32_t per_se = rdev->config.max_cu_per_sh;   // SIMDs per shader engine on ARUBA
    if (per_se >= 32)
        return false;
    // Bits from per_se upwards are forced to inactive so that only existing SIMDs are counted.
    // With per_se 8 and nothing fused off, inactive is 0xFFFFFF00 and its complement has 8 bits
    // set, so the test holds; one fused SIMD leaves 7.
    const uint32_t inactive = evergreen::INACTIVE_SIMDS.get(rreg(rdev, evergreen::CC_GC_SHADER_PIPE_CONFIG)) | (~0u << per_se);
    return static_cast<uint32_t>(std::popcount(~inactive)) == per_se;
}

}  // namespace

int sumo_rlc_init(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    int r = 0;
    if (rlc.reg_list && (r = init_save_restore(rdev)))
        return r;
    if (rlc.cs_data && (r = init_clear_state(rdev)))
        return r;
    if (rlc.cp_table_size && (r = init_cp_table(rdev)))
        return r;
    return 0;
}

// The record keeps the pointers, not copies, so both tables must outlive it.
int sumo_rlc_init_with(vazodu_device* rdev, const uint32_t* reg_list, uint32_t reg_list_size,
                       const cs_section_def* cs_data)
{
    rdev->rlc.reg_list = reg_list;
    rdev->rlc.reg_list_size = reg_list_size;
    rdev->rlc.cs_data = cs_data;
    const int r = sumo_rlc_init(rdev);
    if (r)
        print_log("DRM Error Failed to init rlc BOs!\n");
    return r;
}

void sumo_rlc_fini(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    release(&rlc.save_restore_obj);
    release(&rlc.clear_state_obj);
    release(&rlc.cp_table_obj);
}

int evergreen_rlc_resume(vazodu_device* rdev)
{
    const uint32_t dwords = rlc_ucode_dwords(rdev);
    // Checked before the hardware is touched, so missing or short microcode leaves the RLC as it
    // was.
    if (!rdev->rlc_fw || rdev->rlc_fw->size < uint64_t(dwords) * 4)
        return -EINVAL;
    // The RLC is stopped while its addresses and microcode are replaced; the RLC_CNTL write at the
    // end starts it, so that write must stay last.
    r600_rlc_stop(rdev);
    wreg(rdev, r600::RLC_HB_CNTL, 0);

    const vazodu_rlc& rlc = rdev->rlc;
    if (vazodu_is_igp(rdev)) {
        if (rdev->family == CHIP_ARUBA) {
            if (aruba_all_simds_active(rdev)) {
                // One shader engine gives 3 | 3 << 16 = 0x00030003. For two, the remainder turns a
                // shift by 32, which would be undefined, into 0.
                const uint32_t se_shift = (16 * rdev->config.max_shader_engines) % 32;
                wreg(rdev, TN_RLC_LB_ALWAYS_ACTIVE_SIMD_MASK, 3u | 3u << se_shift);
                wreg(rdev, TN_RLC_LB_PARAMS, TN_RLC_LB_PARAMS_VALUE);
                wreg(rdev, TN_RLC_LB_INIT_SIMD_MASK, 0xFFFFFFFF);
                wreg(rdev, r600::RLC_HB_WPTR_MSB_ADDR, 0);
                wreg(rdev, r600::RLC_HB_WPTR_LSB_ADDR, TN_RLC_LB_HB_WPTR_LSB);
            }
        } else {
            wreg(rdev, r600::RLC_HB_WPTR_LSB_ADDR, 0);
            wreg(rdev, r600::RLC_HB_WPTR_MSB_ADDR, 0);
        }
        // The registers take the address in units of 1 << RLC_BASE_SHIFT bytes, so the bits
        // shifted out are lost.
        wreg(rdev, RLC_SAVE_AND_RESTORE_BASE, lo32(rlc.save_restore_gpu_addr >> RLC_BASE_SHIFT));
        wreg(rdev, RLC_CLEAR_STATE_RESTORE_BASE, lo32(rlc.clear_state_gpu_addr >> RLC_BASE_SHIFT));
    } else {
        for (reg32 reg : {RLC_SAVE_AND_RESTORE_BASE, RLC_CLEAR_STATE_RESTORE_BASE, r600::RLC_HB_WPTR,
                          r600::RLC_HB_WPTR_LSB_ADDR, r600::RLC_HB_WPTR_MSB_ADDR})
            wreg(rdev, reg, 0);
    }
    wreg(rdev, r600::RLC_MC_CNTL, 0);
    wreg(rdev, r600::RLC_UCODE_CNTL, 0);

    r600_rlc_upload(rdev, dwords);
    wreg(rdev, r600::RLC_CNTL, vazodu_is_igp(rdev) ? RLC_CNTL_IGP : r600::RLC_ENABLE.mask());
    return 0;
}
