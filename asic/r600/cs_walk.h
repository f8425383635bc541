// The checker's hot path, inline: the IB word, the decode of a well-formed
// packet, the relocation NOP of the usual form and the safe-register probe.
// Anything out of the ordinary (a packet that runs past the IB, an unknown
// type, a relocation NOP of another form or out of the chunk) goes to the
// device core's decoder and relocation reader, which print what is wrong.
#pragma once

#include <cstdint>

#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"

// The IB word at idx (the kernel copy of the chunk when there is one); the
// caller has checked idx against the IB's length.
inline uint32_t r600_cs_word(const vazodu_cs_parser* p, uint32_t idx)
{
    const vazodu_cs_chunk* chunk = p->chunk_ib;
    return chunk && chunk->kdata ? chunk->kdata[idx] : p->ib.ptr[idx];
}

// The packet at idx, as vazodu_cs_packet_parse decodes it.
inline int r600_cs_decode(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx)
{
    const uint32_t length = p->ib.length_dw;
    if (idx < length) {
        const uint32_t header = r600_cs_word(p, idx);
        const uint32_t type = r600::PACKET_TYPE.get(header);
        const uint32_t count = r600::PACKET_COUNT.get(header);
        pkt->idx = idx;
        pkt->type = type;
        pkt->one_reg_wr = 0;
        if (type == r600::PACKET_TYPE2) {
            pkt->count = -1;
            pkt->reg = pkt->opcode = 0;
            return 0;
        }
        if (type == r600::PACKET_TYPE3 && uint64_t(idx) + count + 1 < length) {
            pkt->count = static_cast<int32_t>(count);
            pkt->reg = 0;
            pkt->opcode = r600::PACKET3_OPCODE.get(header);
            return 0;
        }
    }
    return vazodu_cs_packet_parse(p, pkt, idx);
}

// The relocation named by the NOP at the parser's position, which it passes.
inline int r600_cs_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** reloc)
{
    const uint32_t at = p->idx;
    const vazodu_cs_chunk* relocs = p->chunk_relocs;
    if (relocs && uint64_t(at) + 1 < p->ib.length_dw &&
        r600_cs_word(p, at) == r600::packet3(r600::PACKET3_NOP, 1)) {
        const uint32_t index = r600_cs_word(p, at + 1) / VAZODU_CS_RELOC_DW;
        if (uint64_t(index) * VAZODU_CS_RELOC_DW + VAZODU_CS_RELOC_DW <= relocs->length_dw) {
            *reloc = &p->relocs[index];
            p->idx = at + 2;
            return 0;
        }
    }
    return vazodu_cs_packet_next_reloc(p, reloc, false);
}

// Whether the packet at the parser's position is a NOP, as
// vazodu_cs_next_is_nop_packet answers.
inline bool r600_cs_next_is_nop(vazodu_cs_parser* p)
{
    const uint32_t at = p->idx;
    if (at < p->ib.length_dw) {
        const uint32_t header = r600_cs_word(p, at);
        const uint32_t type = r600::PACKET_TYPE.get(header);
        if (type == r600::PACKET_TYPE2)
            return false;
        if (type == r600::PACKET_TYPE3 && uint64_t(at) + r600::PACKET_COUNT.get(header) + 1 < p->ib.length_dw)
            return r600::PACKET3_OPCODE.get(header) == r600::PACKET3_NOP;
    }
    return vazodu_cs_next_is_nop_packet(p);
}

// The tiling bits the kernel puts into a texture's first word for its
// buffer, unless the client keeps its own.
inline uint32_t r600_cs_tiling_bits(const vazodu_cs_parser* p, const vazodu_bo_list_entry* reloc)
{
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)
        return 0;
    if (reloc->tiling_flags & VAZODU_TILING_MACRO)
        return 0x20;
    if (reloc->tiling_flags & VAZODU_TILING_MICRO)
        return 0x10;
    return 0;
}

// A register a stream may write without a check.
inline bool r600_cs_reg_is_safe(uint32_t reg)
{
    return reg < r600::CHECKED_REG_END && !(r600_reg_safe_bm[reg >> 7] >> ((reg >> 2) & 31) & 1);
}
