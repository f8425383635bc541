// What the pre-R600 checkers' files share inside the driver: the helpers of
// the packet walk the per-register checks call.
#pragma once

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r600/cs_walk.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

// The relocation that must follow the register write at IB index idx; its
// absence is reported with the register.
int r100_cs_reloc(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg, vazodu_bo_list_entry** reloc);
// A relocated register: IB[idx] gets the buffer's address added.
int r100_cs_relocate(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                     vazodu_bo_list_entry** reloc);
// The base register of a colour, depth or AA surface: relocated, the buffer
// and the offset in it recorded, and the surface's `dirty` flag set.
int r100_cs_surface_base(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                         r100_cs_surface* surface, bool* dirty);
int r100_cs_forbidden(uint32_t reg, uint32_t idx);
// The vertical-line wait whose register write is the packet `pkt`.
int r100_cs_vline(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
// The sequence after the vline register write `vline` (the parser stands
// right after it): the WAIT_UNTIL and the NOP with the CRTC id.
int r100_cs_packet_parse_vline(vazodu_cs_parser* p, vazodu_cs_packet* vline);
int r100_cs_packet3(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300);
// The whole walk with a fresh track, released at its end.
int r100_cs_walk(vazodu_cs_parser* p, r100_packet0_check_t check, bool r300);
// The registers R100 and R200 check alike; 1 for any other.
int r100_cs_packet0_shared(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
// A texture offset relocated with the R100/R200 tiling bits.
int r100_cs_texture_offset(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                           r100_cs_texture* t);
// The texel bytes and compression of the R100/R200 format codes.
struct r100_cs_format_rule {
    uint32_t cpp;           // 0: keeps the unit's previous bytes and compression
    uint32_t compress;
};
