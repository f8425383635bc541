// The Southern Islands IB checker on any IB. Input: byte 0 picks the ring
// (bits 1:0, 3 meaning a constant IB on the graphics ring), then the IB
// words, little-endian. Beyond the sanitizers' checks: the checker never
// changes the IB, an IB it passes is a whole number of packets ending at
// the IB's end, a compute ring's passes no SET_CONFIG_REG, and every
// register a passed register write reaches below the context registers is
// one the whitelist holds, and SET_CONTEXT_REG and SET_SH_REG stay inside
// their windows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr uint64_t CONTEXT_REG_START = 0x28000;

void must(bool ok)
{
    if (!ok)
        abort();
}

void must_allow(uint64_t reg)
{
    must(reg >= CONTEXT_REG_START || si_vm_reg_valid(static_cast<uint32_t>(reg)));
}

void check_passed(const std::vector<uint32_t>& ib, bool compute)
{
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
            must(!compute);
            for (uint32_t k = 0; k < count; ++k)
                must_allow(r600::SET_CONFIG_REG_BASE + uint64_t(p[0]) * 4 + 4 * k);
            break;
        case r600::PACKET3_SET_CONTEXT_REG:
            must(uint64_t(p[0]) + count <= 0x1000 / 4);   // inside 0x28000-0x28fff
            break;
        case si::PACKET3_SET_SH_REG:
            must(uint64_t(p[0]) + count <= 0x1000 / 4);   // inside 0xb000-0xbfff
            break;
        case si::PACKET3_WRITE_DATA:
            // A register destination: one register, or one per data word.
            if (si::WRITE_DATA_DST_SEL.get(p[0]) == si::WRITE_DATA_DST_REGISTER) {
                const uint32_t regs = (p[0] >> 16 & 1) ? 1 : (count >= 2 ? count - 2 : 0);
                for (uint32_t k = 0; k < regs; ++k)
                    must_allow(uint64_t(p[1]) * 4 + 4 * k);
            }
            break;
        }
        i += count + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t pick = data[0] & 3;
    std::vector<uint32_t> words((size - 1) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + 1, words.size() * 4);

    fuzz::machine();   // the debug board the checker's messages go to
    fuzz::run_checked("si_ib", [&] {
        std::vector<uint32_t> copy = words;
        vazodu_ib ib{};
        ib.ptr = copy.data();
        ib.length_dw = static_cast<uint32_t>(copy.size());
        ib.ring = pick == 3 ? 0 : pick;
        ib.is_const_ib = pick == 3;
        if (si_ib_parse(nullptr, &ib) == 0)
            check_passed(copy, pick == 1 || pick == 2);
        must(copy == words);
    });
    return 0;
}
