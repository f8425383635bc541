// PM4 packet decoding and relocation lookup for the checkers. Every index
// comes from the user's IB, so each is checked against what holds it before
// a word is read.
#include "device/cs.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"

namespace {

// A header of 0xc0001000 reads as type 3, count 0, opcode 0x10: the NOP with one payload word that
// carries a relocation index.
constexpr field PKT_TYPE{30, 2};
constexpr field PKT_COUNT{16, 14};
constexpr field PKT0_REG_R100{0, 13};
constexpr field PKT0_ONE_REG_WR{15, 1};
constexpr field PKT0_REG{0, 16};
constexpr field PKT3_OPCODE{8, 8};
constexpr uint32_t PACKET3_NOP = 0x10;

// Prints the whole IB with an arrow at word idx, to show where decoding stopped.
void dump_ib(const vazodu_cs_parser* p, uint32_t idx)
{
    for (uint32_t i = 0; i < p->ib.length_dw; ++i)
        print_log(i == idx ? "\t0x%08x <---\n" : "\t0x%08x\n", vazodu_get_ib_value(p, i));
}

}  // namespace

uint32_t vazodu_get_ib_value(const vazodu_cs_parser* p, uint32_t idx)
{
    if (p->chunk_ib && p->chunk_ib->kdata)
        return p->chunk_ib->kdata[idx];
    return p->ib.ptr[idx];
}

// Decodes one header without moving p->idx, so callers can peek or advance as they choose. On
// success, every payload word, idx + 1 to idx + count + 1, lies inside the IB and may be read
// without another check.
int vazodu_cs_packet_parse(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx)
{
    const uint32_t length = p->ib.length_dw;
    if (idx >= length) {
        print_log("DRM Error Can not parse packet at %d after CS end %d !\n", static_cast<int>(idx),
                  static_cast<int>(length));
        return -EINVAL;
    }
    const uint32_t header = vazodu_get_ib_value(p, idx);
    pkt->idx = idx;
    pkt->type = PKT_TYPE.get(header);
    pkt->count = static_cast<int32_t>(PKT_COUNT.get(header));
    pkt->one_reg_wr = 0;
    pkt->reg = 0;
    pkt->opcode = 0;
    switch (pkt->type) {
    case 0:
        if (p->rdev->family < CHIP_R600) {
            // The header holds a register number in words, and the shift makes it a byte offset:
            // 0x1c5 becomes 0x714. Before R600 the number has only 13 bits, and bit 15 is a flag
            // of its own.
            pkt->reg = PKT0_REG_R100.get(header) << 2;
            pkt->one_reg_wr = PKT0_ONE_REG_WR.get(header);
        } else {
            pkt->reg = PKT0_REG.get(header) << 2;
        }
        break;
    case 3:
        pkt->opcode = PKT3_OPCODE.get(header);
        break;
    case 2:
        // A filler is its header alone. With -1 here the usual step of count + 2 moves on by
        // exactly one word.
        pkt->count = -1;
        return 0;
    default:
        print_log("DRM Error Unknown packet type %d at %d !\n", static_cast<int>(pkt->type), static_cast<int>(idx));
        dump_ib(p, idx);
        return -EINVAL;
    }
    // The last payload word is idx + count + 1. In a 10-word IB, a packet at 7 may have count 1
    // (last word 9) but not 2.
    if (uint64_t(idx) + uint64_t(pkt->count) + 1 >= length) {
        print_log("DRM Error Packet (%d:%d:%d) end after CS buffer (%d) !\n", static_cast<int>(pkt->idx),
                  static_cast<int>(pkt->type), static_cast<int>(pkt->count), static_cast<int>(length));
        dump_ib(p, idx);
        return -EINVAL;
    }
    return 0;
}

// Leaves p->idx where it is. A packet that fails to parse, or the end of the IB, counts as no NOP,
// though the parse still logs its message.
bool vazodu_cs_next_is_nop_packet(vazodu_cs_parser* p)
{
    vazodu_cs_packet pkt;
    if (vazodu_cs_packet_parse(p, &pkt, p->idx))
        return false;
    return pkt.type == 3 && pkt.opcode == PACKET3_NOP;
}

int vazodu_cs_packet_next_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** reloc, bool nomm)
{
    if (!p->chunk_relocs) {
        print_log("DRM Error No relocation chunk !\n");
        return -EINVAL;
    }
    *reloc = nullptr;
    vazodu_cs_packet pkt;
    const int r = vazodu_cs_packet_parse(p, &pkt, p->idx);
    if (r)
        return r;
    // One header plus count + 1 payload words. The step comes before the NOP check, so p->idx has
    // moved on even when that check fails.
    p->idx += pkt.count + 2;
    if (pkt.type != 3 || pkt.opcode != PACKET3_NOP) {
        print_log("DRM Error No packet3 for relocation for packet at %d.\n", static_cast<int>(pkt.idx));
        return -EINVAL;
    }
    const uint32_t index = vazodu_get_ib_value(p, pkt.idx + 1);
    if (!nomm) {
        *reloc = vazodu_cs_reloc_at(p, index);
        return *reloc ? 0 : -EINVAL;
    }
    const vazodu_cs_chunk* relocs = p->chunk_relocs;
    // Here index is used as given, not rounded to an entry: word index is the low half of the
    // address and index + 3 the high half. With 8 words, 4 passes and 5 fails. The address goes
    // into the first entry of p->relocs, so the next such lookup overwrites it.
    if (uint64_t(index) + VAZODU_CS_RELOC_DW > relocs->length_dw) {
        print_log("DRM Error Relocs at %d after relocations chunk end %d !\n", static_cast<int>(index),
                  static_cast<int>(relocs->length_dw));
        return -EINVAL;
    }
    *reloc = p->relocs;
    (*reloc)->gpu_offset = uint64_t(relocs->kdata[index + 3]) << 32 | relocs->kdata[index];
    return 0;
}

void vazodu_cs_dump_packet(vazodu_cs_parser*, vazodu_cs_packet*) {}

vazodu_bo_list_entry* vazodu_cs_reloc_at(vazodu_cs_parser* p, uint32_t index)
{
    const vazodu_cs_chunk* relocs = p->chunk_relocs;
    // The whole entry must lie in the chunk: a chunk whose length is not a
    // multiple of the entry size ends with a partial entry nobody may name.
    const uint64_t entry_start = uint64_t(index / VAZODU_CS_RELOC_DW) * VAZODU_CS_RELOC_DW;
    if (!relocs || entry_start + VAZODU_CS_RELOC_DW > relocs->length_dw) {
        print_log("DRM Error Relocs at %d after relocations chunk end %d !\n", static_cast<int>(index),
                  relocs ? static_cast<int>(relocs->length_dw) : 0);
        return nullptr;
    }
    // Dividing drops the position within the entry: words 4 to 7 all name entry 1.
    return &p->relocs[index / VAZODU_CS_RELOC_DW];
}
