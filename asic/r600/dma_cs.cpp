// The checker of user streams for the DMA ring: every write, copy and fill
// must stay inside the buffers its relocations name, and every buffer
// address becomes a GPU address. DMA packets carry no relocation packet of
// their own: each one takes the next entries of the relocation list.
#include "asic/r600/r600.h"

#include "asic/r600/dma_cs.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/dma_tiled.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace r600;

constexpr const char* FN = "r600_dma_cs_parse";

// True when what a side reaches ends inside the relocation's buffer; the
// warning otherwise.
bool ends_inside(const vazodu_bo_list_entry* reloc, uint64_t end, const char* what)
{
    if (end <= dma_reloc_bytes(reloc))
        return true;
    print_log("Warning %s DMA %s buffer too small (%llu %lu)\n", FN, what, static_cast<unsigned long long>(end),
              static_cast<unsigned long>(dma_reloc_bytes(reloc)));
    return false;
}

// The end of `count` dwords from a linear side's offset.
bool fits(const vazodu_bo_list_entry* reloc, uint64_t offset, uint32_t count, const char* what)
{
    return ends_inside(reloc, offset + uint64_t(count) * 4, what);
}

// The end of what a tiled side reaches from its offset, by the geometry in
// dwords 2 to 4.
uint64_t tiled_end(const dma_cs_packet& pkt, uint64_t offset, uint32_t count)
{
    const dma_tiled_extent e = dma_tiled_extent_of(
        dma_tiled_geometry_of(pkt[DMA_TILED_GEOMETRY_DW], pkt[DMA_TILED_GEOMETRY_DW + 1], pkt[DMA_TILED_GEOMETRY_DW + 2]),
        uint64_t(count) * 4);
    return offset + e.start + e.bytes;
}

// The packet's length in dwords, 0 for a command users may not submit (the
// ring's own packets: indirect buffer, semaphore, fence, trap).
uint32_t packet_dwords(uint32_t header, uint32_t family)
{
    switch (DMA_COMMAND.get(header)) {
    case DMA_PACKET_WRITE:
    case DMA_PACKET_COPY:
    case DMA_PACKET_CONSTANT_FILL:
    case DMA_PACKET_NOP:
        return dma_packet_dwords(header, family >= CHIP_RV770);
    default:
        return 0;
    }
}

int check_write(const dma_cs_packet& pkt, dma_reloc_cursor& relocs_in_order, uint32_t count, bool tiled)
{
    vazodu_bo_list_entry* reloc = nullptr;
    if (!relocs_in_order.take(pkt.p, 1, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_WRITE\n");
        return -EINVAL;
    }
    const uint64_t dst = tiled ? pkt.tiled(1) : pkt.linear(1, 2, DMA_ADDRESS_HI);
    if (!ends_inside(reloc, tiled ? tiled_end(pkt, dst, count) : dst + uint64_t(count) * 4, "write"))
        return -EINVAL;
    if (tiled)
        pkt.relocate_tiled(1, reloc->gpu_offset);
    else
        pkt.relocate_linear(1, 2, DMA_ADDRESS_HI, dst, reloc->gpu_offset);
    return 0;
}

int check_copy(const dma_cs_packet& pkt, dma_reloc_cursor& relocs_in_order, uint32_t count, bool tiled, uint32_t family)
{
    vazodu_bo_list_entry* relocs[2] = {};
    if (!relocs_in_order.take(pkt.p, 2, relocs)) {
        print_log("DRM Error bad DMA_PACKET_COPY\n");
        return -EINVAL;
    }
    const vazodu_bo_list_entry* src = relocs[0];
    const vazodu_bo_list_entry* dst = relocs[1];
    // Where each side's address sits: a tiled side in dword 1, the linear
    // side of a tiled copy in dwords 5 and 6.
    bool src_tiled = false, dst_tiled = false;
    struct linear_at {
        uint32_t lo, hi_dw;
        field hi;
    } src_at{0, 0, DMA_ADDRESS_HI}, dst_at{0, 0, DMA_ADDRESS_HI};
    if (tiled) {
        src_tiled = DMA_COPY_TILED_SOURCE.get(pkt[2]);
        dst_tiled = !src_tiled;
        (src_tiled ? dst_at : src_at) = {5, 6, DMA_ADDRESS_HI};
    } else if (family >= CHIP_RV770) {
        src_at = {2, 4, DMA_ADDRESS_HI};
        dst_at = {1, 3, DMA_ADDRESS_HI};
    } else {
        src_at = {2, 3, DMA_COPY_SRC_HI};
        dst_at = {1, 3, DMA_COPY_DST_HI};
    }
    const uint64_t src_offset = src_tiled ? pkt.tiled(1) : pkt.linear(src_at.lo, src_at.hi_dw, src_at.hi);
    const uint64_t dst_offset = dst_tiled ? pkt.tiled(1) : pkt.linear(dst_at.lo, dst_at.hi_dw, dst_at.hi);
    const uint64_t src_end = src_tiled ? tiled_end(pkt, src_offset, count) : src_offset + uint64_t(count) * 4;
    const uint64_t dst_end = dst_tiled ? tiled_end(pkt, dst_offset, count) : dst_offset + uint64_t(count) * 4;
    if (!ends_inside(src, src_end, "copy src") || !ends_inside(dst, dst_end, "write dst"))
        return -EINVAL;
    if (src_tiled)
        pkt.relocate_tiled(1, src->gpu_offset);
    else
        pkt.relocate_linear(src_at.lo, src_at.hi_dw, src_at.hi, src_offset, src->gpu_offset);
    if (dst_tiled)
        pkt.relocate_tiled(1, dst->gpu_offset);
    else
        pkt.relocate_linear(dst_at.lo, dst_at.hi_dw, dst_at.hi, dst_offset, dst->gpu_offset);
    return 0;
}

int check_fill(const dma_cs_packet& pkt, dma_reloc_cursor& relocs_in_order, uint32_t count, uint32_t family)
{
    if (family < CHIP_RV770) {
        print_log("DRM Error Constant Fill is 7xx only !\n");
        return -EINVAL;
    }
    vazodu_bo_list_entry* reloc = nullptr;
    if (!relocs_in_order.take(pkt.p, 1, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_WRITE\n");
        return -EINVAL;
    }
    const uint64_t dst = pkt.linear(1, 3, DMA_FILL_DST_HI);
    if (!fits(reloc, dst, count, "constant fill"))
        return -EINVAL;
    pkt.relocate_linear(1, 3, DMA_FILL_DST_HI, dst, reloc->gpu_offset);
    return 0;
}

}  // namespace

int r600_dma_cs_next_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** cs_reloc)
{
    *cs_reloc = nullptr;
    if (!p->chunk_relocs) {
        print_log("DRM Error No relocation chunk !\n");
        return -EINVAL;
    }
    if (p->dma_reloc_idx >= p->nrelocs) {
        print_log("DRM Error Relocs at %d after relocations chunk end %d !\n", static_cast<int>(p->dma_reloc_idx),
                  static_cast<int>(p->nrelocs));
        return -EINVAL;
    }
    *cs_reloc = &p->relocs[p->dma_reloc_idx++];
    return 0;
}

int r600_dma_cs_parse(vazodu_cs_parser* p)
{
    const uint32_t length = p->ib.length_dw;
    if (p->idx >= length) {
        print_log("DRM Error Can not parse packet at %d after CS end %d !\n", static_cast<int>(p->idx),
                  static_cast<int>(length));
        return -EINVAL;
    }
    // The ring's indirect-buffer packet carries the IB's length in a 16-bit
    // field: a longer IB would run as a shorter one (0x10000 dwords as none)
    // and be reported done.
    if (length > DMA_IB_LENGTH.get(~0u)) {
        print_log("DRM Error DMA IB of %d dwords is longer than the ring's IB packet carries !\n",
                  static_cast<int>(length));
        return -EINVAL;
    }
    // The whole IB, bounded once: every packet is checked to end inside it
    // before its dwords are read. The position and the family stay in locals:
    // the patches the checks write into the IB could alias the parser's words
    // (so do the relocations taken).
    const uint8_t* words = dma_cs_user_words(p).ptr(0, uint64_t(length) * 4);
    if (!words)
        return -EINVAL;
    const uint32_t family = p->family;
    uint32_t idx = p->idx;
    dma_reloc_cursor relocs(p);
    do {
        const uint32_t header = load_le32(words + size_t(idx) * 4);
        const uint32_t cmd = DMA_COMMAND.get(header);
        const uint32_t count = DMA_COUNT.get(header);
        const bool tiled = DMA_TILED.get(header);
        const uint32_t dwords = packet_dwords(header, family);
        if (!dwords) {
            print_log("DRM Error Unknown packet type %d at %d !\n", static_cast<int>(cmd), static_cast<int>(idx));
            relocs.store(p);
            p->idx = idx;
            return -EINVAL;
        }
        // Every dword the engine would take must be in the IB.
        if (uint64_t(idx) + dwords > length) {
            print_log("DRM Error DMA packet %d at %d ends after CS end %d !\n", static_cast<int>(cmd),
                      static_cast<int>(idx), static_cast<int>(length));
            relocs.store(p);
            p->idx = idx;
            return -EINVAL;
        }
        const dma_cs_packet pkt(p, words, idx);
        int r = 0;
        switch (cmd) {
        case DMA_PACKET_WRITE:
            r = check_write(pkt, relocs, count, tiled);
            break;
        case DMA_PACKET_COPY:
            r = check_copy(pkt, relocs, count, tiled, family);
            break;
        case DMA_PACKET_CONSTANT_FILL:
            r = check_fill(pkt, relocs, count, family);
            break;
        default:   // NOP
            break;
        }
        if (r) {
            relocs.store(p);
            p->idx = idx;
            return r;
        }
        idx += dwords;
    } while (idx < length);
    relocs.store(p);
    p->idx = idx;
    return 0;
}
