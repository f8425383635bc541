// The checker of user streams for the DMA rings of the Evergreen and Northern
// Islands families: every write, copy and fill must stay inside the buffers
// its relocations name (taken in order, as on R600), and every buffer address
// becomes a GPU address. A packet must lie wholly inside the IB before any of
// its dwords is read or patched.
#include "asic/evergreen/evergreen.h"

// Before any standard header: the cross build's C library defines macros it clashes with.
#include "host/lib/errno.h"

#include <array>
#include <utility>

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_cs.h"
#include "asic/r600/r600.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "host/log.h"

namespace {

using namespace evergreen_dma;
using r600::dma_cs_packet;
using r600::dma_reloc_bytes;
using r600::dma_reloc_cursor;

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
    uint8_t geometry = 0;  // other tiled sides: the first of their five geometry dwords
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

// The tiled sides of the copies that are not partial: one base with the
// geometry after it, or two bases sharing the geometry after them.
constexpr side_at TILED_SIDE{1, 0, 0, false, 0, 2};
constexpr side_at TILED_FIRST{1, 0, 0, false, 0, 3};
constexpr side_at TILED_SECOND{2, 0, 0, false, 0, 3};

constexpr copy_form COPY_FORMS[] = {
    {DMA_COPY_LINEAR, 0, 0, "L2L, dw", {SRC, DST, nullptr}, nullptr, {2, 4}, {1, 3}, {}},
    {DMA_COPY_LINEAR_BYTES, BYTES, 0, "L2L, byte", {SRC, DST, nullptr}, nullptr, {2, 4}, {1, 3}, {}},
    {DMA_COPY_TILED, DIRECTION, 0, "L2T,", {SRC, DST, nullptr}, nullptr, TILED_SIDE, {7, 8}, {}},
    {DMA_COPY_TILED_ALT, DIRECTION, 0, "L2T, T2L", {SRC, DST, nullptr}, nullptr, TILED_SIDE, {7, 8}, {}},
    {DMA_COPY_LINEAR_BROADCAST, 0, 0, "L2L, dw, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2L, dw, broadcast DMA_PACKET_COPY\n", {3, 6}, {1, 4}, {2, 5}},
    {DMA_COPY_FRAME_TO_FIELDS, NO_DIRECTION, 0, "L2T, frame to fields", {SRC, "", ""},
     "DRM Error bad L2T, frame to fields DMA_PACKET_COPY\n", {8, 9}, TILED_FIRST, TILED_SECOND},
    {DMA_COPY_TILED_BROADCAST, NO_DIRECTION, 0, "L2T, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2T, broadcast DMA_PACKET_COPY\n", {8, 9}, TILED_FIRST, TILED_SECOND},
    {DMA_COPY_TILED_BROADCAST_ALT, NO_DIRECTION, 0, "L2T, broadcast", {SRC, DST, DST2},
     "DRM Error bad L2T, broadcast DMA_PACKET_COPY\n", {8, 9}, TILED_FIRST, TILED_SECOND},
    {DMA_COPY_LINEAR_PARTIAL, PARTIAL, 8, "L2L, partial", {SRC, DST, nullptr}, "DRM Error L2L Partial is cayman only !\n",
     {1, 2, 7, false, 3}, {4, 5, 7, true, 6}, {}},
    {DMA_COPY_TILED_PARTIAL, PARTIAL | DIRECTION, 11, "L2T, T2L, partial", {SRC, DST, nullptr}, PARTIAL_T,
     {1, 0, 2, false, 3}, {7, 8, 9, false, 10}, {}},
    {DMA_COPY_T2T_PARTIAL, PARTIAL, 12, "T2T, partial", {SRC, DST, nullptr}, PARTIAL_T, {1, 0, 2, false, 3},
     {4, 0, 5, false, 6}, {}},
};

constexpr uint8_t NO_FORM = 0xFF;
constexpr std::array<uint8_t, 256> FORM_OF = [] {
    std::array<uint8_t, 256> t{};
    t.fill(NO_FORM);
    for (size_t i = 0; i < sizeof COPY_FORMS / sizeof COPY_FORMS[0]; ++i)
        t[COPY_FORMS[i].sub] = static_cast<uint8_t>(i);
    return t;
}();

// The end of what a partial copy's linear side reaches from its offset: its
// rectangle's last row's end (nothing when the rectangle is empty).
uint64_t rectangle_end(const dma_cs_packet& pkt, const copy_form& f, const side_at& at, uint64_t offset)
{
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

// The end of what a partial copy's tiled side reaches from its offset: the
// whole 8-row tile rows its rectangle's rows lie in.
uint64_t tiled_rectangle_end(const dma_cs_packet& pkt, const copy_form& f, const side_at& at, uint64_t offset)
{
    const uint32_t size = pkt[f.size_dw];
    const r600::dma_tiled_extent e = r600::dma_partial_tiled_extent(
        {DMA_PARTIAL_LOW.get(pkt[at.pitch]), DMA_PARTIAL_LOW.get(pkt[at.xy]), DMA_PARTIAL_HIGH.get(pkt[at.xy]),
         DMA_PARTIAL_LOW.get(size), DMA_PARTIAL_HIGH.get(size)});
    return offset + e.start + e.bytes;
}

// The end of what a tiled side reaches from its offset, by the five geometry
// dwords from `first`, for a run of `run` bytes.
uint64_t tiled_end(const dma_cs_packet& pkt, uint32_t first, uint64_t offset, uint64_t run)
{
    const uint32_t g[DMA_TILED_GEOMETRY_DWORDS] = {pkt[first], pkt[first + 1], pkt[first + 2], pkt[first + 3],
                                                   pkt[first + 4]};
    const r600::dma_tiled_extent e = r600::dma_tiled_extent_of(dma_tiled_geometry_of(g), run);
    return offset + e.start + e.bytes;
}

[[gnu::cold]] int too_small(const char* what, const char* piece, uint64_t shown, const vazodu_bo_list_entry* reloc)
{
    print_log("Warning %s DMA %s%s buffer too small (%llu %lu)\n", FN, what, piece,
              static_cast<unsigned long long>(shown), static_cast<unsigned long>(dma_reloc_bytes(reloc)));
    return -EINVAL;
}

// Tests one side of a copy against its relocation's buffer and relocates its
// address. A refused packet may leave earlier sides patched: the IB is then
// never scheduled.
[[gnu::always_inline]] inline int place(const dma_cs_packet& pkt, const copy_form& f, int k, const side_at& at,
                 const vazodu_bo_list_entry* reloc, uint64_t run_bytes)
{
    const uint64_t offset = at.hi ? pkt.linear(at.lo, at.hi, DMA_ADDRESS_HI) : pkt.tiled(at.lo);
    uint64_t end;
    if (f.flags & PARTIAL)
        end = at.hi ? rectangle_end(pkt, f, at, offset) : tiled_rectangle_end(pkt, f, at, offset);
    else
        end = at.hi ? offset + run_bytes : tiled_end(pkt, at.geometry, offset, run_bytes);
    if (end > dma_reloc_bytes(reloc))
        return too_small(f.name, f.piece[k], end, reloc);
    if (!at.hi)
        pkt.relocate_tiled(at.lo, reloc->gpu_offset);
    else if (f.flags & BYTES)
        pkt.relocate_linear(at.lo, at.hi, DMA_ADDRESS_HI, offset, reloc->gpu_offset, BYTE_ADDRESS_MASK);
    else
        pkt.relocate_linear(at.lo, at.hi, DMA_ADDRESS_HI, offset, reloc->gpu_offset);
    return 0;
}

// The packet's length in dwords against the IB's end.
int check_length(const vazodu_cs_parser* p, uint32_t idx, uint32_t header, uint64_t dwords)
{
    if (idx + dwords <= p->ib.length_dw)
        return 0;
    print_log("DRM Error DMA packet %d at %d ends after CS end %d !\n", static_cast<int>(DMA_COMMAND.get(header)),
              static_cast<int>(idx), static_cast<int>(p->ib.length_dw));
    return -EINVAL;
}

[[gnu::always_inline]] inline int check_write(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc = nullptr;
    if (!relocs.take(p, 1, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_WRITE\n");
        return -EINVAL;
    }
    const uint64_t length = dma_write_dwords(header);
    if (!length) {
        print_log("DRM Error bad DMA_PACKET_WRITE [%6d] 0x%08x sub cmd is not 0 or 8\n", static_cast<int>(idx), header);
        return -EINVAL;
    }
    if (int r = check_length(p, idx, header, length))
        return r;
    const dma_cs_packet pkt(p, ib, idx);
    const bool tiled = DMA_SUB_COMMAND.get(header) == DMA_WRITE_TILED;
    const uint64_t offset = tiled ? pkt.tiled(1) : pkt.linear(1, 2, DMA_ADDRESS_HI);
    const uint64_t run = uint64_t(DMA_COUNT.get(header)) * 4;
    if ((tiled ? tiled_end(pkt, 2, offset, run) : offset + run) > dma_reloc_bytes(reloc))
        return too_small("write", "", offset, reloc);
    if (tiled)
        pkt.relocate_tiled(1, reloc->gpu_offset);
    else
        pkt.relocate_linear(1, 2, DMA_ADDRESS_HI, offset, reloc->gpu_offset);
    *dwords = static_cast<uint32_t>(length);
    return 0;
}

// The rest of a copy's check once its first two relocations are taken, made
// for one form at compile time: its layout and flags become constants.
template <size_t F>
[[gnu::always_inline]] inline int check_copy_form(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header,
                    vazodu_bo_list_entry** reloc)
{
    constexpr const copy_form& f = COPY_FORMS[F];
    constexpr uint32_t length = dma_copy_dwords(f.sub, true);
    constexpr bool broadcast = f.piece[2] != nullptr;
    if constexpr ((f.flags & PARTIAL) != 0) {
        if (p->family < CHIP_CAYMAN) {
            print_log("%s", f.extra_error);
            return -EINVAL;
        }
    }
    if (int r = check_length(p, idx, header, length))
        return r;
    const dma_cs_packet pkt(p, ib, idx);
    const bool tiled_source = DMA_COPY_TILED_SOURCE.get(pkt[2]);
    if constexpr (broadcast) {
        if (((f.flags & NO_DIRECTION) && tiled_source) || !relocs.take(p, 1, &reloc[2])) {
            print_log("%s", f.extra_error);
            return -EINVAL;
        }
    }
    const uint64_t count = DMA_COUNT.get(header);
    const uint64_t run = f.flags & BYTES ? count : count * 4;
    const bool swapped = (f.flags & DIRECTION) && !tiled_source;
    if (int r = place(pkt, f, 0, swapped ? f.b : f.a, reloc[0], run))
        return r;
    if (int r = place(pkt, f, 1, swapped ? f.a : f.b, reloc[1], run))
        return r;
    if constexpr (broadcast)
        return place(pkt, f, 2, f.c, reloc[2], run);
    return 0;
}

// One switch over the forms, each case its own compile-time instance.
template <size_t... F>
int check_copy_forms(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header,
                     vazodu_bo_list_entry** reloc, uint8_t form, std::index_sequence<F...>)
{
    int r = -EINVAL;
    (void)((form == F ? (r = check_copy_form<F>(p, relocs, ib, idx, header, reloc), true) : false) || ...);
    return r;
}

int check_copy_by_form(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header,
                       vazodu_bo_list_entry** reloc, uint8_t form)
{
    return check_copy_forms(p, relocs, ib, idx, header, reloc, form, std::make_index_sequence<sizeof COPY_FORMS / sizeof COPY_FORMS[0]>());
}

[[gnu::always_inline]] inline int check_copy(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc[3] = {};
    if (!relocs.take(p, 2, reloc)) {
        print_log("DRM Error bad DMA_PACKET_COPY\n");
        return -EINVAL;
    }
    const uint8_t form = FORM_OF[DMA_SUB_COMMAND.get(header)];
    if (form == NO_FORM) {
        print_log("DRM Error bad DMA_PACKET_COPY [%6d] 0x%08x invalid sub cmd\n", static_cast<int>(idx), header);
        return -EINVAL;
    }
    if (int r = check_copy_by_form(p, relocs, ib, idx, header, reloc, form))
        return r;
    *dwords = dma_copy_dwords(COPY_FORMS[form].sub, true);
    return 0;
}

[[gnu::always_inline]] inline int check_fill(vazodu_cs_parser* p, dma_reloc_cursor& relocs, const uint8_t* ib, uint32_t idx, uint32_t header, uint32_t* dwords)
{
    vazodu_bo_list_entry* reloc = nullptr;
    if (!relocs.take(p, 1, &reloc)) {
        print_log("DRM Error bad DMA_PACKET_CONSTANT_FILL\n");
        return -EINVAL;
    }
    if (int r = check_length(p, idx, header, r600::DMA_CONSTANT_FILL_DWORDS))
        return r;
    const dma_cs_packet pkt(p, ib, idx);
    const uint64_t offset = pkt.linear(1, 3, DMA_FILL_DST_HI);
    if (offset + uint64_t(DMA_COUNT.get(header)) * 4 > dma_reloc_bytes(reloc))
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
    // The whole IB, bounded once: every packet is checked to end inside it
    // before its dwords are read.
    const uint8_t* words = r600::dma_cs_user_words(p).ptr(0, uint64_t(length) * 4);
    if (!words)
        return -EINVAL;
    uint32_t idx = p->idx;
    dma_reloc_cursor relocs(p);
    do {
        const uint32_t header = load_le32(words + size_t(idx) * 4);
        const uint32_t cmd = DMA_COMMAND.get(header);
        uint32_t dwords = 1;
        int r = 0;
        switch (cmd) {
        case DMA_PACKET_NOP:
            break;
        case DMA_PACKET_WRITE:
            r = check_write(p, relocs, words, idx, header, &dwords);
            break;
        case DMA_PACKET_COPY:
            r = check_copy(p, relocs, words, idx, header, &dwords);
            break;
        case DMA_PACKET_CONSTANT_FILL:
            r = check_fill(p, relocs, words, idx, header, &dwords);
            break;
        default:
            print_log("DRM Error Unknown packet type %d at %d !\n", static_cast<int>(cmd), static_cast<int>(idx));
            r = -EINVAL;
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
