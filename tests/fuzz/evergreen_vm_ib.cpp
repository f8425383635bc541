// The VM-mode IB checkers on any IB. Input: byte 0 picks the checker (bit 0:
// the DMA walker, else the graphics checker), then the IB words,
// little-endian. Beyond the sanitizers' checks: an IB either checker passes
// is a whole number of packets ending at the IB's end, and in one the
// graphics checker passes every register a packet writes below the context
// registers is whitelisted (whatever a CP DMA's selects), and a
// SET_CONTEXT_REG stays inside the context registers' window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_ib.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

void must(bool ok)
{
    if (!ok)
        abort();
}

void must_allow(uint64_t reg)
{
    must(reg >= evergreen_vm::VM_CONTEXT_REG_START || evergreen_vm_reg_allowed(static_cast<uint32_t>(reg)));
}

void check_gfx(const std::vector<uint32_t>& ib)
{
    using namespace evergreen_vm;
    size_t i = 0;
    while (i < ib.size()) {
        const uint32_t h = ib[i];
        const uint32_t type = r600::PACKET_TYPE.get(h);
        must(type == r600::PACKET_TYPE2 || type == r600::PACKET_TYPE3);
        if (type == r600::PACKET_TYPE2) {
            ++i;
            continue;
        }
        const uint32_t count = r600::PACKET_COUNT.get(h);
        must(i + count + 2 <= ib.size());
        const uint32_t* p = &ib[i + 1];
        switch (r600::PACKET3_OPCODE.get(h)) {
        case r600::PACKET3_SET_CONFIG_REG:
            for (uint32_t k = 0; k < count; ++k)
                must_allow(r600::SET_CONFIG_REG_BASE + uint64_t(p[0]) * 4 + 4 * k);
            break;
        case r600::PACKET3_SET_CONTEXT_REG:
            must(uint64_t(p[0]) + count <= 0x1000 / 4);   // inside 0x28000-0x28fff
            break;
        case r600::PACKET3_COPY_DW:
            if (!r600::COPY_DW_DST_MEMORY.get(p[0]))
                must_allow(uint64_t(p[3]) * 4);
            break;
        case r600::PACKET3_CP_DMA: {
            const uint32_t bytes = CP_DMA_BYTES.get(p[4]);
            // The registers the model's CP reaches: whole dwords of the count.
            if (r600::CP_DMA_SRC_SPACE.get(p[4]))
                for (uint32_t k = 0; k < (r600::CP_DMA_SRC_NO_INCREMENT.get(p[4]) ? 1 : bytes / 4); ++k)
                    must_allow(uint64_t(p[0]) * 4 + 4 * k);
            if (r600::CP_DMA_DST_SPACE.get(p[4]))
                for (uint32_t k = 0; k < (r600::CP_DMA_DST_NO_INCREMENT.get(p[4]) ? 1 : bytes / 4); ++k)
                    must_allow(uint64_t(p[2]) + 4 * k);
            break;
        }
        }
        i += count + 2;
    }
}

void check_dma(const std::vector<uint32_t>& ib)
{
    using namespace evergreen_dma;
    size_t i = 0;
    while (i < ib.size()) {
        const uint32_t h = ib[i];
        uint64_t len = 0;
        switch (DMA_COMMAND.get(h)) {
        case DMA_PACKET_WRITE: len = dma_write_dwords(h); break;
        case DMA_PACKET_COPY: len = dma_copy_dwords(DMA_SUB_COMMAND.get(h), true); break;
        case DMA_PACKET_CONSTANT_FILL: len = 4; break;
        case DMA_PACKET_NOP: len = 1; break;
        }
        must(len && i + len <= ib.size());
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool dma = data[0] & 1;
    std::vector<uint32_t> words((size - 1) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + 1, words.size() * 4);

    fuzz::machine();   // the debug board the checkers' messages go to
    fuzz::run_checked("evergreen_vm_ib", [&] {
        std::vector<uint32_t> copy = words;
        vazodu_ib ib{};
        ib.ptr = copy.data();
        ib.length_dw = static_cast<uint32_t>(copy.size());
        if ((dma ? evergreen_dma_ib_parse : evergreen_ib_parse)(nullptr, &ib) == 0)
            dma ? check_dma(copy) : check_gfx(copy);
        must(copy == words);
    });
    return 0;
}
