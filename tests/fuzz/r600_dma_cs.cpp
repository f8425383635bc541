// The DMA checker on any user stream. Input: byte 0 picks the family (R600,
// RV670, RS780, RV770), byte 1 the buffer count (low nibble, at most 15; bit
// 7: no relocation chunk), then two bytes per buffer (its pages - 1, bits
// 39-32 of its GPU address), then the IB words, little-endian. Beyond the
// sanitizers' checks: a stream the checker passes must reach, packet by
// packet, only the bytes of the buffers its relocations name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "device/vazodu.h"
#include "fuzz/support/fuzz_machine.h"
#include "tests/asic/dma_stream.h"

namespace {

using namespace r600;

constexpr uint32_t FAMILIES[] = {CHIP_R600, CHIP_RV670, CHIP_RS780, CHIP_RV770};

struct range {
    uint64_t start, end;
};

void must(bool ok)
{
    if (!ok)
        abort();
}

// Walks the patched IB as the engine would and checks every access against
// the relocations, taken in order.
void check_reach(const std::vector<uint32_t>& ib, const std::vector<dma_test::buffer>& buffers, uint32_t family)
{
    size_t next = 0;
    auto inside = [&](uint64_t address, uint64_t bytes) {
        must(next < buffers.size());
        const dma_test::buffer& b = buffers[next++];
        must(address >= b.gpu && address + bytes <= b.gpu + b.bytes);
    };
    const bool rv770 = family >= CHIP_RV770;
    auto linear = [&](size_t lo, size_t hi, uint32_t shift) {
        return (ib[lo] & DMA_ADDRESS_LO_MASK) | uint64_t((ib[hi] >> shift) & 0xFF) << 32;
    };
    for (size_t i = 0; i < ib.size();) {
        const uint32_t h = ib[i];
        const uint32_t len = dma_packet_dwords(h, rv770);
        must(len && i + len <= ib.size());
        const uint64_t bytes = uint64_t(DMA_COUNT.get(h)) * 4;
        const bool tiled = DMA_TILED.get(h);
        const uint64_t tiled_base = uint64_t(ib[i + 1 < ib.size() ? i + 1 : i]) << DMA_TILED_ADDRESS_SHIFT;
        switch (DMA_COMMAND.get(h)) {
        case DMA_PACKET_WRITE:
            inside(tiled ? tiled_base : linear(i + 1, i + 2, 0), bytes);
            break;
        case DMA_PACKET_COPY:
            if (tiled) {
                const bool tiled_src = DMA_COPY_TILED_SOURCE.get(ib[i + 2]);
                const uint64_t other = linear(i + 5, i + 6, 0);
                inside(tiled_src ? tiled_base : other, bytes);
                inside(tiled_src ? other : tiled_base, bytes);
            } else if (rv770) {
                inside(linear(i + 2, i + 4, 0), bytes);
                inside(linear(i + 1, i + 3, 0), bytes);
            } else {
                inside(linear(i + 2, i + 3, 0), bytes);
                inside(linear(i + 1, i + 3, 16), bytes);
            }
            break;
        case DMA_PACKET_CONSTANT_FILL:
            must(rv770);
            inside(linear(i + 1, i + 3, 16), bytes);
            break;
        case DMA_PACKET_NOP:
            break;
        default:
            abort();   // the ring's own packets never pass
        }
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dma_test::fuzz_case c;
    if (!dma_test::decode_fuzz_case(data, size, FAMILIES, &c))
        return 0;
    fuzz::machine();   // the debug board the checker's messages go to
    fuzz::run_checked("r600_dma_cs", [&] {
        dma_test::stream s(c.family, c.words, c.buffers, c.with_relocs);
        if (s.parse() == 0)
            check_reach(s.ib, c.buffers, c.family);
        must(s.user == c.words);
    });
    return 0;
}
