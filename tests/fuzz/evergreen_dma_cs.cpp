// The Evergreen DMA checker on any user stream. Input: byte 0 picks the
// family (CYPRESS, SUMO, BARTS, CAYMAN), byte 1 the buffer count (low nibble,
// at most 15; bit 7: no relocation chunk), then two bytes per buffer (its
// pages - 1, bits 39-32 of its GPU address), then the IB words,
// little-endian. Beyond the sanitizers' checks: a stream the checker passes
// must reach, packet by packet as the engine walks it, only the bytes of the
// buffers its relocations name, and the user's words stay as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/evergreen.h"
#include "device/vazodu.h"
#include "fuzz/support/fuzz_machine.h"
#include "tests/asic/dma_stream.h"

namespace {

using namespace evergreen_dma;

constexpr uint32_t FAMILIES[] = {CHIP_CYPRESS, CHIP_SUMO, CHIP_BARTS, CHIP_CAYMAN};

void must(bool ok)
{
    if (!ok)
        abort();
}

// Walks the patched IB as the engine would and checks every access against
// the relocations, taken in order.
void check_reach(const std::vector<uint32_t>& ib, const std::vector<dma_test::buffer>& buffers)
{
    size_t next = 0;
    // The bytes [start, end) of the next relocation's buffer.
    auto inside = [&](uint64_t start, uint64_t end) {
        must(next < buffers.size());
        const dma_test::buffer& b = buffers[next++];
        must(end <= start || (start >= b.gpu && end <= b.gpu + b.bytes));
    };
    for (size_t i = 0; i < ib.size();) {
        const uint32_t h = ib[i];
        const uint32_t cmd = DMA_COMMAND.get(h);
        const uint32_t sub = DMA_SUB_COMMAND.get(h);
        const uint64_t n = DMA_COUNT.get(h);
        uint64_t len = 1;
        if (cmd == DMA_PACKET_WRITE)
            len = sub == DMA_WRITE_TILED ? 7 + n : 3 + n;
        else if (cmd == DMA_PACKET_COPY)
            len = dma_copy_dwords(sub, true);
        else if (cmd == DMA_PACKET_CONSTANT_FILL)
            len = 4;
        must(len && i + len <= ib.size());
        auto w = [&](size_t k) { return ib[i + k]; };
        auto lin = [&](size_t lo, size_t hi) { return (w(lo) & ~3u) | uint64_t(w(hi) & 0xFF) << 32; };
        auto byte_lin = [&](size_t lo, size_t hi) { return w(lo) | uint64_t(w(hi) & 0xFF) << 32; };
        auto til = [&](size_t k) { return uint64_t(w(k)) << 8; };
        auto run = [&](uint64_t a, uint64_t bytes) { inside(a, a + bytes); };
        // A rectangle: pitch in dwords, x/y and size in 14-bit fields.
        auto rect = [&](uint64_t base, uint32_t pitch, uint32_t xy, uint32_t size) {
            const uint64_t x = xy & 0x3FFF, y = xy >> 14 & 0x3FFF;
            const uint64_t width = size & 0x3FFF, height = size >> 14 & 0x3FFF;
            if (!width || !height)
                return inside(0, 0);
            inside(base + (y * pitch + x) * 4, base + ((y + height - 1) * pitch + x + width) * 4);
        };
        const bool t2l = w(len > 2 ? 2 : 0) >> 31;
        switch (cmd) {
        case DMA_PACKET_WRITE:
            run(sub == DMA_WRITE_TILED ? til(1) : lin(1, 2), n * 4);
            break;
        case DMA_PACKET_CONSTANT_FILL:
            run((w(1) & ~3u) | uint64_t(w(3) >> 16 & 0xFF) << 32, n * 4);
            break;
        case DMA_PACKET_NOP:
            break;
        case DMA_PACKET_COPY:
            switch (sub) {
            case 0x00: run(lin(2, 4), n * 4); run(lin(1, 3), n * 4); break;
            case 0x40: run(byte_lin(2, 4), n); run(byte_lin(1, 3), n); break;
            case 0x08:
            case 0x4C:
                run(t2l ? til(1) : lin(7, 8), n * 4);
                run(t2l ? lin(7, 8) : til(1), n * 4);
                break;
            case 0x44: run(lin(3, 6), n * 4); run(lin(1, 4), n * 4); run(lin(2, 5), n * 4); break;
            case 0x48:
            case 0x4B:
            case 0x4F: run(lin(8, 9), n * 4); run(til(1), n * 4); run(til(2), n * 4); break;
            case 0x41:
                rect(lin(1, 2), w(7) & 0x3FFF, w(3), w(8));
                rect(lin(4, 5), w(7) >> 14 & 0x3FFF, w(6), w(8));
                break;
            case 0x49:
                if (t2l) {
                    rect(til(1), w(2) & 0x3FFF, w(3), w(11));
                    rect(lin(7, 8), w(9) & 0x3FFF, w(10), w(11));
                } else {
                    rect(lin(7, 8), w(9) & 0x3FFF, w(10), w(11));
                    rect(til(1), w(2) & 0x3FFF, w(3), w(11));
                }
                break;
            case 0x4D:
                rect(til(1), w(2) & 0x3FFF, w(3), w(12));
                rect(til(4), w(5) & 0x3FFF, w(6), w(12));
                break;
            default:
                abort();
            }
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
    fuzz::run_checked("evergreen_dma_cs", [&] {
        dma_test::stream s(c.family, c.words, c.buffers, c.with_relocs);
        if (s.parse(evergreen_dma_cs_parse) == 0)
            check_reach(s.ib, c.buffers);
        must(s.user == c.words);
    });
    return 0;
}
