// The checker of user streams for the DMA rings of the Evergreen and Northern
// Islands families: every write, copy and fill must stay inside the buffers
// its relocations name (taken in order, as on R600), and every buffer address
// becomes a GPU address. A packet must lie wholly inside the IB before any of
// its dwords is read or patched.
#include "asic/evergreen/evergreen.h"

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_cs.h"
#include "asic/r600/r600.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace evergreen_dma;
using r600::dma_cs_packet;
using r600::dma_reloc_bytes;

constexpr const char* FN = "evergreen_dma_cs_parse";
constexpr uint64_t BYTE_ADDRESS_MASK = ~uint64_t{0};

// Where one side of a transfer has its address, and for the partial copies
// its rectangle.
struct side_at {
    uint8_t lo;            // the low dword, or a tiled base (address >> 8)
    uint8_t hi;            // the dword with bits 39-32 in its low byte; 0: tiled
    uint8_t pitch = 0;     // partial copies: the dword of the pitch in dwords
    bool pitch_high = false;   // in the dword's high field (0x41's destination)
    uint8_t xy = 0;        // partial copies: the dword of the rectangle's x/y
};

enum copy_flags : uint8_t {
    BYTES = 1,            // the count is in bytes and addresses keep bits 1-0
    DIRECTION = 2,        // bit 31 of dword 2 set: side a is the source, else side b
    NO_DIRECTION = 4,     // bit 31 of dword 2 must be clear
    PARTIAL = 8,          // families 50 and 51: a rectangle, its size in size_dw
};

struct copy_form {
    uint32_t sub;
    uint8_t flags;
    uint8_t size_dw;
    const char* name;            // in the size warnings
    const char* piece[3];        // after the name: source, destination, second destination
    const char* extra_error;     // the third relocation or the direction bit refused; a partial
                                 // copy before family 50
    side_at a, b, c;             // source, destination, second destination (but see DIRECTION)
};

constexpr const char* SRC = " src";
constexpr const char* DST = " dst";
constexpr const char* DST2 = " dst2";
constexpr const char* PARTIAL_T = "DRM Error L2T, T2L Partial is cayman only !\n";

constexpr copy_form COPY_FORMS[] = {
    {DMA_COPY_LINEAR, 0, 0, "L2L, dw", {SRC, DST, nullptr}, nullptr, {2, 4}, {1, 3}, {}},
    {DMA_COPY_LINEAR_BYTES, BYTES, 0, "L2L, byte", {SRC, DST, nullptr}, nullptr, {2, 4}, {1, 3}, {}},
    {DMA_COPY_TILED, DIRECTION, 0, "L2T,", {SRC, DST, nullptr}, nullptr, {1, 0}, {7, 8}, {}},
    {DMA_COPY_TILED_ALT, DIRECTION, 0, "L2T, T2L", {SRC, DST, nullptr}, nullptr, {1, 0}, {7, 8}, {}},
    {DMA_COPY_LINEAR_BROADCAST, 0, 0, "L2L, dw, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2L, dw, broadcast DMA_PACKET_COPY\n", {3, 6}, {1, 4}, {2, 5}},
    {DMA_COPY_FRAME_TO_FIELDS, NO_DIRECTION, 0, "L2T, frame to fields", {SRC, "", ""},
     "DRM Error bad L2T, frame to fields DMA_PACKET_COPY\n", {8, 9}, {1, 0}, {2, 0}},
    {DMA_COPY_TILED_BROADCAST, NO_DIRECTION, 0, "L2T, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2T, broadcast DMA_PACKET_COPY\n", {8, 9}, {1, 0}, {2, 0}},
    {DMA_COPY_TILED_BROADCAST_ALT, NO_DIRECTION, 0, "L2T, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2T, broadcast DMA_PACKET_COPY\n", {8, 9}, {1, 0}, {2, 0}},
    {DMA_COPY_LINEAR_PARTIAL, PARTIAL, 8, "L2L, partial", {SRC, DST, nullptr}, "DRM Error L2L Partial is cayman only !\n",
     {1, 2, 7, false, 3}, {4, 5, 7, true, 6}, {}},
    {DMA_COPY_TILED_PARTIAL, PARTIAL | DIRECTION, 11, "L2T, T2L, partial", {SRC, DST, nullptr}, PARTIAL_T,
     {1, 0, 2, false, 3}, {7, 8, 9, false, 10}, {}},
    {DMA_COPY_T2T_PARTIAL, PARTIAL, 12, "T2T, partial", {SRC, DST, nullptr}, PARTIAL_T, {1, 0, 2, false, 3},
     {4, 0, 5, false, 6}, {}},
};

const copy_form* find_copy_form(uint32_t sub)
{
    for (const copy_form& f : COPY_FORMS)
        if (f.sub == sub)
            return &f;
    return nullptr;
}

uint64_t offset_of(const dma_cs_packet& pkt, const side_at& at)
{
    return at.hi ? pkt.linear(at.lo, at.hi, DMA_ADDRESS_HI) : pkt.tiled(at.lo);
}

// The end of what a side reaches, from its offset: a run of `run_bytes`, or a
// partial copy's rectangle (nothing when it is empty).
uint64_t end_of(const dma_cs_packet& pkt, const copy_form& f, const side_at& at, uint64_t offset, uint64_t run_bytes)
{
    if (!(f.flags & PARTIAL))
        return offset + run_bytes;
    const uint32_t size = pkt[f.size_dw];
    const uint64_t width = DMA_PARTIAL_LOW.get(size);
    const uint64_t height = DMA_PARTIAL_HIGH.get(size);
    if (!width || !height)
        return offset;
    const uint64_t pitch = (at.pitch_high ? DMA_PARTIAL_HIGH : DMA_PARTIAL_LOW).get(pkt[at.pitch]);
    const uint64_t x = DMA_PARTIAL_LOW.get(pkt[at.xy]);
    const uint64_t y = DMA_PARTIAL_HIGH.get(pkt[at.xy]);
    return offset + ((y + height - 1) * pitch + x + width) * 4;
}

int too_small(const char* what, const char* piece, uint64_t shown, const vazodu_bo_list_entry* reloc)
{
    print_log("Warning %s DMA %s%s buffer too small (%llu %lu)\n", FN, what, piece,
              static_cast<unsigned long long>(shown), static_cast<unsigned long>(dma_reloc_bytes(reloc)));
    return -EINVAL;
}

void relocate(const dma_cs_packet& pkt, const side_at& at, uint64_t offset, uint64_t gpu, bool bytes)
{
    if (at.hi)
        pkt.relocate_linear(at.lo, at.hi, DMA_ADDRESS_HI, offset, gpu,
                            bytes ? BYTE_ADDRESS_MASK : dma_cs_packet::ADDRESS_LO_MASK);
    else
        pkt.relocate_tiled(at.lo, gpu);
}

// The packet's length in dwords against the IB's end.
int check_length(const vazodu_cs_parser* p, const dma_cs_packet& pkt, uint64_t dwords)
{
    if (pkt.idx + dwords <= p->ib.length_dw)
        return 0;
    print_log("DRM Error DMA packet %d at %d ends after CS end %d !\n", static_cast<int>(DMA_COMMAND.get(pkt[0])),
              static_cast<int>(pkt.idx), static_cast<int>(p->ib.length_dw));
    return -EINVAL;
}

int check_write(vazodu_cs_parser* p, const dma_cs_packet& pkt, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc = nullptr;
    if (r600_dma_cs_next_reloc(p, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_WRITE\n");
        return -EINVAL;
    }
    const uint32_t header = pkt[0];
    const uint64_t length = dma_write_dwords(header);
    if (!length) {
        print_log("DRM Error bad DMA_PACKET_WRITE [%6d] 0x%08x sub cmd is not 0 or 8\n", static_cast<int>(pkt.idx),
                  header);
        return -EINVAL;
    }
    if (int r = check_length(p, pkt, length))
        return r;
    const side_at at = DMA_SUB_COMMAND.get(header) == DMA_WRITE_TILED ? side_at{1, 0} : side_at{1, 2};
    const uint64_t offset = offset_of(pkt, at);
    if (offset + uint64_t(DMA_COUNT.get(header)) * 4 > dma_reloc_bytes(reloc))
        return too_small("write", "", offset, reloc);
    relocate(pkt, at, offset, reloc->gpu_offset, false);
    *dwords = static_cast<uint32_t>(length);
    return 0;
}

int check_copy(vazodu_cs_parser* p, const dma_cs_packet& pkt, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc[3] = {};
    if (r600_dma_cs_next_reloc(p, &reloc[0]) || r600_dma_cs_next_reloc(p, &reloc[1])) {
        print_log("DRM Error bad DMA_PACKET_COPY\n");
        return -EINVAL;
    }
    const uint32_t header = pkt[0];
    const copy_form* f = find_copy_form(DMA_SUB_COMMAND.get(header));
    if (!f) {
        print_log("DRM Error bad DMA_PACKET_COPY [%6d] 0x%08x invalid sub cmd\n", static_cast<int>(pkt.idx), header);
        return -EINVAL;
    }
    if ((f->flags & PARTIAL) && p->family < CHIP_CAYMAN) {
        print_log("%s", f->extra_error);
        return -EINVAL;
    }
    const uint32_t length = dma_copy_dwords(f->sub, true);
    if (int r = check_length(p, pkt, length))
        return r;

    const bool tiled_source = DMA_COPY_TILED_SOURCE.get(pkt[2]);
    const side_at* sides[3] = {&f->a, &f->b, f->piece[2] ? &f->c : nullptr};
    if ((f->flags & DIRECTION) && !tiled_source) {
        sides[0] = &f->b;
        sides[1] = &f->a;
    }
    if (sides[2] && (((f->flags & NO_DIRECTION) && tiled_source) || r600_dma_cs_next_reloc(p, &reloc[2]))) {
        print_log("%s", f->extra_error);
        return -EINVAL;
    }
    const bool bytes = f->flags & BYTES;
    const uint64_t count = DMA_COUNT.get(header);
    uint64_t offset[3] = {};
    for (int k = 0; k < 3 && sides[k]; ++k) {
        offset[k] = offset_of(pkt, *sides[k]);
        const uint64_t end = end_of(pkt, *f, *sides[k], offset[k], bytes ? count : count * 4);
        if (end > dma_reloc_bytes(reloc[k]))
            return too_small(f->name, f->piece[k], end, reloc[k]);
    }
    for (int k = 0; k < 3 && sides[k]; ++k)
        relocate(pkt, *sides[k], offset[k], reloc[k]->gpu_offset, bytes);
    *dwords = length;
    return 0;
}

int check_fill(vazodu_cs_parser* p, const dma_cs_packet& pkt, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc = nullptr;
    if (r600_dma_cs_next_reloc(p, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_CONSTANT_FILL\n");
        return -EINVAL;
    }
    if (int r = check_length(p, pkt, r600::DMA_CONSTANT_FILL_DWORDS))
        return r;
    const uint64_t offset = pkt.linear(1, 3, DMA_FILL_DST_HI);
    if (offset + uint64_t(DMA_COUNT.get(pkt[0])) * 4 > dma_reloc_bytes(reloc))
        return too_small("constant fill", "", offset, reloc);
    pkt.relocate_linear(1, 3, DMA_FILL_DST_HI, offset, reloc->gpu_offset);
    *dwords = r600::DMA_CONSTANT_FILL_DWORDS;
    return 0;
}

}  // namespace

int evergreen_dma_cs_parse(vazodu_cs_parser* p)
{
    const uint32_t length = p->ib.length_dw;
    if (p->idx >= length) {
        print_log("DRM Error Can not parse packet at %d after CS end %d !\n", static_cast<int>(p->idx),
                  static_cast<int>(length));
        return -EINVAL;
    }
    const uint32_t* words = r600::dma_cs_user_words(p);
    do {
        const dma_cs_packet pkt(p, words, length, p->idx);
        const uint32_t cmd = DMA_COMMAND.get(pkt[0]);
        uint32_t dwords = 1;
        int r = 0;
        switch (cmd) {
        case DMA_PACKET_WRITE:
            r = check_write(p, pkt, &dwords);
            break;
        case DMA_PACKET_COPY:
            r = check_copy(p, pkt, &dwords);
            break;
        case DMA_PACKET_CONSTANT_FILL:
            r = check_fill(p, pkt, &dwords);
            break;
        case DMA_PACKET_NOP:
            break;
        default:
            print_log("DRM Error Unknown packet type %d at %d !\n", static_cast<int>(cmd), static_cast<int>(pkt.idx));
            return -EINVAL;
        }
        if (r)
            return r;
        p->idx += dwords;
    } while (p->idx < length);
    return 0;
}
