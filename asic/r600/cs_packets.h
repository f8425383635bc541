// What the R600 and Evergreen groups' checkers check alike on top of the
// shared walk (asic/common/cs_walk.h): the safe-register probe of the R600
// bitmap, the table of the SET_CONFIG_REG and SET_CONTEXT_REG windows, and
// the packets whose rules the two groups share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "asic/common/cs_walk.h"
#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "host/lib/errno.h"
#include "host/log.h"

// A register a stream may write without a check.
inline bool r600_cs_reg_is_safe(uint32_t reg)
{
    return reg < r600::CHECKED_REG_END && !(r600_reg_safe_bm[reg >> 7] >> ((reg >> 2) & 31) & 1);
}

// What the register check does with each register of the two windows
// SET_CONFIG_REG and SET_CONTEXT_REG write: a family's kinds of register and
// the target (colour buffer, ring, ...) each belongs to, one entry per dword
// register, built at compile time from rules of evenly spaced registers.
template <typename Kind>
struct r600_cs_reg_rule {
    uint32_t first;
    uint32_t count;
    uint32_t stride;
    Kind kind;
    uint8_t first_index;   // of the first register's target
};
template <typename Kind>
struct r600_cs_reg_entry {
    Kind kind;
    uint8_t index;
};
template <typename Kind>
struct r600_cs_reg_table {
    static constexpr uint32_t CONFIG_REGS = (r600::CONFIG_REG_LAST + 1 - r600::CONFIG_REG_FIRST) / 4;
    static constexpr uint32_t CONTEXT_REGS = (r600::CONTEXT_REG_LAST + 1 - r600::CONTEXT_REG_FIRST) / 4;
    std::array<r600_cs_reg_entry<Kind>, CONFIG_REGS> config;
    std::array<r600_cs_reg_entry<Kind>, CONTEXT_REGS> context;

    // Outside both windows: the zero kind (every family's "forbidden").
    constexpr r600_cs_reg_entry<Kind> of(uint32_t reg) const
    {
        if (reg >= r600::CONFIG_REG_FIRST && reg <= r600::CONFIG_REG_LAST)
            return config[(reg - r600::CONFIG_REG_FIRST) / 4];
        if (reg >= r600::CONTEXT_REG_FIRST && reg <= r600::CONTEXT_REG_LAST)
            return context[(reg - r600::CONTEXT_REG_FIRST) / 4];
        return {};
    }
};
template <typename Kind, size_t N>
constexpr r600_cs_reg_table<Kind> r600_cs_make_reg_table(const r600_cs_reg_rule<Kind> (&rules)[N])
{
    r600_cs_reg_table<Kind> t{};
    for (const r600_cs_reg_rule<Kind>& r : rules) {
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint32_t reg = r.first + i * r.stride;
            const r600_cs_reg_entry<Kind> e{r.kind, static_cast<uint8_t>(r.first_index + i)};
            if (reg >= r600::CONTEXT_REG_FIRST)
                t.context[(reg - r600::CONTEXT_REG_FIRST) / 4] = e;
            else
                t.config[(reg - r600::CONFIG_REG_FIRST) / 4] = e;
        }
    }
    return t;
}

// ---- packets the R600 and Evergreen groups check alike ----

// STRMOUT_BUFFER_UPDATE: the filled size stored to memory and the offset
// loaded from it are one dword each.
inline int r600_cs_strmout_buffer_update(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v)
{
    const uint32_t idx = pkt.idx + 1;
    if (pkt.count != 4)
        return r600_cs_fail("DRM Error bad STRMOUT_BUFFER_UPDATE (invalid count)\n");
    if (r600::STRMOUT_STORE_FILLED_SIZE.get(v) &&
        r600_cs_relocate_access(p, idx + 1, 4, {}, "DRM Error bad STRMOUT_BUFFER_UPDATE (missing dst reloc)\n",
                                "DRM Error bad STRMOUT_BUFFER_UPDATE dst bo too small: 0x%llx, 0x%llx\n"))
        return -EINVAL;
    if (r600::STRMOUT_SOURCE_SELECT.get(v) == r600::STRMOUT_SOURCE_MEMORY &&
        r600_cs_relocate_access(p, idx + 3, 4, {}, "DRM Error bad STRMOUT_BUFFER_UPDATE (missing src reloc)\n",
                                "DRM Error bad STRMOUT_BUFFER_UPDATE src bo too small: 0x%llx, 0x%llx\n"))
        return -EINVAL;
    return 0;
}

// COPY_DW: a memory operand is one relocated dword; a register operand
// (a dword index) must pass the family's `safe_operand` (parser, index, IB
// index of the operand).
template <typename SafeOperand>
inline int r600_cs_copy_dw(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v, SafeOperand safe_operand)
{
    const uint32_t idx = pkt.idx + 1;
    if (pkt.count != 4)
        return r600_cs_fail("DRM Error bad COPY_DW (invalid count)\n");
    if (r600::COPY_DW_SRC_MEMORY.get(v)) {
        if (r600_cs_relocate_access(p, idx + 1, 4, {}, "DRM Error bad COPY_DW (missing src reloc)\n",
                                    "DRM Error bad COPY_DW src bo too small: 0x%llx, 0x%llx\n"))
            return -EINVAL;
    } else if (!safe_operand(p, r600_cs_word(p, idx + 1), idx + 1)) {
        return -EINVAL;
    }
    if (r600::COPY_DW_DST_MEMORY.get(v)) {
        if (r600_cs_relocate_access(p, idx + 3, 4, {}, "DRM Error bad COPY_DW (missing dst reloc)\n",
                                    "DRM Error bad COPY_DW dst bo too small: 0x%llx, 0x%llx\n"))
            return -EINVAL;
    } else if (!safe_operand(p, r600_cs_word(p, idx + 3), idx + 3)) {
        return -EINVAL;
    }
    return 0;
}

// WAIT_REG_MEM: a compare the CP runs; a memory poll reads one relocated
// dword (its address's low bits as `access` keeps them); a register poll,
// from the micro engine alone, reads a register that passes the family's
// `safe_operand`, as COPY_DW's register source does.
template <typename SafeOperand>
inline int r600_cs_wait_reg_mem(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v, r600_cs_access access,
                                SafeOperand safe_operand)
{
    const uint32_t idx = pkt.idx + 1;
    if (pkt.count != 5)
        return r600_cs_fail("DRM Error bad WAIT_REG_MEM\n");
    if (r600::WAIT_FUNCTION.get(v) == r600::WAIT_FUNCTION_RESERVED)
        return r600_cs_fail("DRM Error bad WAIT_REG_MEM compare function 7\n");
    if (r600::WAIT_MEM_SPACE.get(v))
        return r600_cs_relocate_access(p, idx + 1, 4, access, "DRM Error bad WAIT_REG_MEM\n",
                                       "DRM Error bad WAIT_REG_MEM bo too small: 0x%llx, 0x%llx\n");
    if (r600::WAIT_ENGINE_PFP.get(v))
        return r600_cs_fail("DRM Error cannot use PFP on REG wait\n");
    if (!safe_operand(p, r600_cs_word(p, idx + 1), idx + 1))
        return r600_cs_fail("DRM Error bad WAIT_REG_MEM register\n");
    return 0;
}

// Packets whose rules the R600 and Evergreen groups share: SET_PREDICATION,
// MEM_WRITE, SURFACE_SYNC, EVENT_WRITE and EVENT_WRITE_EOP (whose missing
// relocation prints `eop_missing`). Returns 1 for any other opcode.
inline int r600_cs_common_packet3(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, const char* eop_missing)
{
    // Bytes the GPU reads or writes at the packet's address.
    constexpr uint64_t EVENT_WRITE_BYTES = 8;    // one 64-bit counter
    constexpr uint64_t PREDICATION_BYTES = 16;   // a begin and an end counter
    const uint32_t idx = pkt.idx + 1;
    switch (pkt.opcode) {
    case r600::PACKET3_SET_PREDICATION: {
        if (pkt.count != 1)
            return r600_cs_fail("DRM Error bad SET PREDICATION\n");
        const uint32_t op = r600::PREDICATION_OP.get(r600_cs_word(p, idx + 1));
        if (op == 0)
            return 0;
        if (op > 2) {
            print_log("DRM Error bad SET PREDICATION operation %d\n", static_cast<int>(op));
            return -EINVAL;
        }
        return r600_cs_relocate_access(p, idx, PREDICATION_BYTES, {.mask = ~0xFu, .merge = true},
                                       "DRM Error bad SET PREDICATION\n",
                                       "DRM Error bad SET PREDICATION bo too small: 0x%llx, 0x%llx\n");
    }
    case r600::PACKET3_MEM_WRITE: {
        if (pkt.count != 3)
            return r600_cs_fail("DRM Error bad MEM_WRITE (invalid count)\n");
        vazodu_bo_list_entry* reloc;
        if (r600_cs_next_reloc(p, &reloc, "DRM Error bad MEM_WRITE (missing reloc)\n"))
            return -EINVAL;
        const uint64_t offset = r600_cs_offset40(p, idx);
        if (offset & 7)
            return r600_cs_fail("DRM Error bad MEM_WRITE (address not qwords aligned)\n");
        if (!r600_cs_fits(reloc, offset, 8, "DRM Error bad MEM_WRITE bo too small: 0x%llx, 0x%llx\n"))
            return -EINVAL;
        r600_cs_patch40(p, idx, reloc->gpu_offset + offset, false);
        return 0;
    }
    case r600::PACKET3_SURFACE_SYNC: {
        if (pkt.count != 3)
            return r600_cs_fail("DRM Error bad SURFACE_SYNC\n");
        if (r600_cs_word(p, idx + 1) == 0xFFFFFFFF && r600_cs_word(p, idx + 2) == 0)
            return 0;
        vazodu_bo_list_entry* reloc;
        if (r600_cs_next_reloc(p, &reloc, "DRM Error bad SURFACE_SYNC\n"))
            return -EINVAL;
        p->ib.ptr[idx + 2] = r600_cs_word(p, idx + 2) + static_cast<uint32_t>(reloc->gpu_offset >> 8);
        return 0;
    }
    case r600::PACKET3_EVENT_WRITE:
        if (pkt.count != 2 && pkt.count != 0)
            return r600_cs_fail("DRM Error bad EVENT_WRITE\n");
        if (pkt.count == 0)
            return 0;
        return r600_cs_relocate_access(p, idx + 1, EVENT_WRITE_BYTES, {.mask = ~7u}, "DRM Error bad EVENT_WRITE\n",
                                       "DRM Error bad EVENT_WRITE bo too small: 0x%llx, 0x%llx\n");
    case r600::PACKET3_EVENT_WRITE_EOP: {
        if (pkt.count != 4)
            return r600_cs_fail("DRM Error bad EVENT_WRITE_EOP\n");
        const uint32_t select = r600::EOP_DATA_SEL.get(r600_cs_word(p, idx + 2));
        // What a reserved select makes the CP write is not known.
        if (select > r600::EOP_DATA_SEL_GPU_CLOCK) {
            print_log("DRM Error bad EVENT_WRITE_EOP data select %u\n", select);
            return -EINVAL;
        }
        const uint64_t bytes = select == r600::EOP_DATA_SEL_32 ? 4 : 8;
        return r600_cs_relocate_access(p, idx + 1, bytes, {.mask = ~3u, .merge = true}, eop_missing,
                                       "DRM Error bad EVENT_WRITE_EOP bo too small: 0x%llx, 0x%llx\n");
    }
    default:
        return 1;
    }
}
