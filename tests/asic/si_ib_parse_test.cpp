// The VM-mode IB checker of the graphics and compute rings on its own: the
// whitelist, the opcode lists per kind of IB, the register checks of the
// writing packets, and the refusals of packets cut short or with operands
// that would wrap in 32 bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/si.h"
#include "sim/host/machine.h"

namespace {

using r600::packet3;

// Byte offsets of the registers below 0x28000 that an IB may touch. The cases further down depend
// on where the runs end: 0x88c4 to 0x88cc are three registers in a row with 0x88d0 absent, 0x90e0
// to 0x90ec are four with 0x90f0 absent, and 0x9100 has no neighbour at 0x9104. A change to the
// table moves those limits, so the run cases must change with it.
constexpr uint32_t WHITELISTED[] = {
    0x802c, 0x84fc, 0x88b0, 0x88c4, 0x88c8, 0x88cc, 0x88d4, 0x8958, 0x895c, 0x8970, 0x8974, 0x8988, 0x89b0,
    0x89b8, 0x8a14, 0x8a60, 0x8b10, 0x8bf0, 0x8c08, 0x90e0, 0x90e4, 0x90e8, 0x90ec, 0x9100, 0x913c, 0x9508,
};

// Compares for an exact match, so an unaligned offset such as 0x88c5 counts as refused even though
// it falls within a listed register.
bool whitelisted(uint32_t reg)
{
    for (uint32_t r : WHITELISTED)
        if (r == reg)
            return true;
    return false;
}

// Picks the opcode list a case is judged by; parse() turns it into a ring number and the
// constant-IB flag.
enum kind { GFX, COMPUTE, CE };

class SiIbParse : public ::testing::Test {
protected:
    // Runs the checker over one IB and returns its result. The words are taken by value because
    // the IB holds a plain pointer to them, and the copy lives until the call is over. The device
    // passed is null, so the checks exercised here have to work from the IB alone.
    int parse(std::vector<uint32_t> words, kind k = GFX, uint32_t ring = 0)
    {
        // The board gathers output across calls; without this, message() would return lines of an
        // earlier IB as well.
        m.clear_board();
        vazodu_ib ib{};
        ib.ptr = words.data();
        ib.length_dw = static_cast<uint32_t>(words.size());
        // COMPUTE with no ring given becomes ring 1, since ring 0 would be judged as graphics. The
        // other kinds pass the number through, so GFX with ring 3 really asks for ring 3, and CE
        // can be tried on any ring.
        ib.ring = k == COMPUTE ? (ring ? ring : 1) : ring;
        ib.is_const_ib = k == CE;
        return si_ib_parse(nullptr, &ib);
    }
    // The board's lines before the IB's dump.
    std::string message() const
    {
        const std::string b = m.board();
        // Dump lines start with a tab, which tells them from register numbers inside a message.
        // With no dump, find() gives npos and substr() returns the whole board.
        const size_t dump = b.find("\t0x");
        return b.substr(0, dump);
    }
    sim::machine m;   // the debug board the messages go to
};

// Checks the checker's own test against the table in both directions: each listed register is
// accepted and each other offset below 0x28000 is refused. Context registers start at 0x28000 and
// are left to the WRITE_DATA and CP DMA cases.
TEST_F(SiIbParse, WhitelistIsExactlyItsRegisters)
{
    // Steps by one byte rather than four, so unaligned offsets are covered too.
    for (uint32_t reg = 0; reg < 0x28000; ++reg) {
        m.clear_board();
        ASSERT_EQ(si_vm_reg_valid(reg), whitelisted(reg)) << std::hex << reg;
    }
    // The last offsets of the loop were refused and left a line; it has to go before the exact
    // comparison of the board below.
    m.clear_board();
    EXPECT_FALSE(si_vm_reg_valid(0x9010));
    EXPECT_EQ(m.board(), "DRM Error Invalid register 0x9010 in CS\n");
}

// CP DMA: P1 source, P2 info, P3 destination (bytes), P5 command.
constexpr uint32_t SAS = 1u << 26, DAS = 1u << 27, SAIC = 1u << 28, DAIC = 1u << 29;
// Builds a CP DMA packet with P4 zero. Units differ by side: a register source is a dword index
// (callers pass 0x88c4 / 4), a register destination is a byte offset. SAS and DAS put the source
// or destination in register space, SAIC and DAIC keep that side on one register. The low 21 bits
// of the command are the count, checked as registers: from 0x88c4, SAS | 3 ends at 0x88cc and
// passes, while SAS | 4 reaches 0x88d0 and is refused.
std::vector<uint32_t> cp_dma(uint32_t src, uint32_t info, uint32_t dst, uint32_t command)
{
    return {packet3(0x41, 5), src, info, dst, 0, command};
}
// Builds SET_CONFIG_REG, whose offset counts dwords from 0x8000: 0x88c4 gives 0x8c4 / 4 = 0x231.
// The payload is the offset plus the values, hence values + 1. An offset of 0x40000231 times four
// is 0x1000008c4, which cut to 32 bits would look like 0x88c4 again; the wrapping case expects a
// refusal there.
std::vector<uint32_t> set_config(uint64_t offset_dw, uint32_t values)
{
    std::vector<uint32_t> w = {packet3(0x68, values + 1), static_cast<uint32_t>(offset_dw)};
    // The values stay zero, because only the registers they would land in decide the result.
    w.resize(w.size() + values);
    return w;
}
// WRITE_DATA to registers from `reg` (bytes), control word `control`.
std::vector<uint32_t> write_data(uint32_t control, uint32_t reg_dw, uint32_t values)
{
    // The register goes in as a dword index, so callers divide the byte offset by four. Payload is
    // control, two address words and the values; with no values it is 3, and even a bad register
    // passes since nothing is written. In the control word, bits 8 to 11 select the destination (0
    // register, 5 memory, 15 refused) and bit 16 stops the register from advancing, which is why
    // nine values to 0x9100 pass although 0x9104 is not listed.
    std::vector<uint32_t> w = {packet3(0x37, values + 3), control, reg_dw, 0};
    w.resize(w.size() + values, 1);
    return w;
}

// One IB with the result and the exact text expected; an empty message with -22 means the refusal
// prints no line ahead of the dump.
struct ib_case {
    const char* name;
    kind k;
    std::vector<uint32_t> ib;
    int result;
    const char* message;   // the board before the dump
};

TEST_F(SiIbParse, AcceptsAndRefuses)
{
    // Below the context registers and not in the table. The memory cases use the same number to
    // show that an operand is left alone when its select says memory.
    constexpr uint32_t BAD = 0x9010;
    // Many cases come in pairs on either side of a limit, so a limit that moves by one register
    // fails one of the two. The select bits do not agree between packets: 0x100 in the first
    // payload word makes the destination memory for 0x40, but makes it a register for 0x45. For
    // the data share the CP DMA count is in bytes: 0xff00 + 0x100 ends exactly at 0x10000 and
    // passes, 0xff04 + 0x100 does not.
    const ib_case cases[] = {
        {"type 2 filler only", GFX, {0x80000000, 0x80000000}, 0, ""},
        {"type 0", GFX, {0x00000000, 0}, -22, "Error si_ib_parse Packet0 not allowed!\n"},
        {"type 1", COMPUTE, {0x40000000}, -22, "Error si_ib_parse Unknown packet type 1 !\n"},
        {"draw on GFX", GFX, {packet3(0x2d, 2), 3, 2}, 0, ""},
        {"draw on compute", COMPUTE, {packet3(0x2d, 2), 3, 2}, -22, "DRM Error Invalid Compute packet3: 0x2d\n"},
        {"unknown opcode on GFX", GFX, {packet3(0x17, 1), 0}, -22, "DRM Error Invalid GFX packet3: 0x17\n"},
        {"CE packet in a constant IB", CE, {packet3(0x80, 1), 0}, 0, ""},
        {"dispatch in a constant IB", CE, {packet3(0x15, 1), 0}, -22, "DRM Error Invalid CE packet3: 0x15\n"},
        {"CE packet on GFX", GFX, {packet3(0x80, 1), 0}, -22, "DRM Error Invalid GFX packet3: 0x80\n"},
        {"SET_CONFIG_REG of a whitelisted run", GFX, set_config((0x88c4 - 0x8000) / 4, 3), 0, ""},
        {"SET_CONFIG_REG one past the run", GFX, set_config((0x88c4 - 0x8000) / 4, 4), -22,
         "DRM Error Invalid register 0x88d0 in CS\n"},
        {"SET_CONFIG_REG on compute", COMPUTE, set_config((0x88c4 - 0x8000) / 4, 1), -22,
         "DRM Error Invalid Compute packet3: 0x68\n"},
        {"SET_CONFIG_REG ending past 0xafff", GFX, set_config((0xaffc - 0x8000) / 4, 2), -22,
         "DRM Error bad PACKET3_SET_CONFIG_REG\n"},
        {"SET_CONFIG_REG offset wrapping to a whitelisted one in 32 bits", GFX,
         set_config(0x40000000 + (0x88c4 - 0x8000) / 4, 1), -22, "DRM Error bad PACKET3_SET_CONFIG_REG\n"},
        {"WRITE_DATA to a context register", GFX, write_data(0, 0x28000 / 4, 4), 0, ""},
        {"WRITE_DATA to memory", GFX, write_data(0x500, BAD / 4, 1), 0, ""},
        {"WRITE_DATA over a run", COMPUTE, write_data(0, 0x90e0 / 4, 4), 0, ""},
        {"WRITE_DATA past a run", GFX, write_data(0, 0x90e0 / 4, 5), -22, "DRM Error Invalid register 0x90f0 in CS\n"},
        {"WRITE_DATA without increment", GFX, write_data(1u << 16, 0x9100 / 4, 9), 0, ""},
        {"WRITE_DATA without increment to a bad one", GFX, write_data(1u << 16, BAD / 4, 1), -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"WRITE_DATA with no data words", GFX, write_data(0, BAD / 4, 0), 0, ""},
        {"WRITE_DATA register wrapping in 32 bits", GFX, write_data(0, 0x40000000 + 0x9100 / 4, 1), -22,
         "DRM Error Invalid register 0x100009100 in CS\n"},
        {"WRITE_DATA too short for its address", GFX, {packet3(0x37, 1), 0}, -22,
         "DRM Error si_ib_parse packet3 0x37 with 1 payload dwords\n"},
        // COPY_DW's destination is a register while bit 1 of P1 is clear.
        {"COPY_DW to a bad register", GFX, {packet3(0x3b, 5), 0, 0, 0, BAD / 4, 0}, -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"COPY_DW to memory", GFX, {packet3(0x3b, 5), 3, 0, 0, BAD / 4, 0}, 0, ""},
        {"COPY_DW cut short", GFX, {packet3(0x3b, 3), 2, 0, 0}, -22,
         "DRM Error si_ib_parse packet3 0x3b with 3 payload dwords\n"},
        {"0x40 to a bad register", COMPUTE, {packet3(0x40, 4), 0, 0, 0, BAD / 4}, -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"0x40 to memory", GFX, {packet3(0x40, 5), 0x100, 0, 0, BAD / 4, 0}, 0, ""},
        {"0x40 to memory without the address's high dword", GFX, {packet3(0x40, 4), 0x100, 0, 0, BAD / 4}, -22,
         "DRM Error si_ib_parse packet3 0x40 with 4 payload dwords\n"},
        // 0x40 (COPY_DATA) of 64 bits writes the register after P4 too.
        {"0x40 of 64 bits past a whitelisted register", GFX, {packet3(0x40, 4), 1u << 16, 0, 0, 0x9100 / 4}, -22,
         "DRM Error Invalid register 0x9104 in CS\n"},
        {"0x40 of 64 bits into a whitelisted pair", COMPUTE, {packet3(0x40, 4), 1u << 16, 0, 0, 0x8958 / 4}, 0, ""},
        {"0x45 to a bad register", GFX, {packet3(0x45, 8), 0x100, 0, 0, 0, 0, BAD / 4, 0, 1}, -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"0x45 to memory", GFX, {packet3(0x45, 8), 0, 0, 0, 0, 0, BAD / 4, 0, 1}, 0, ""},
        {"0x45 without its data", COMPUTE, {packet3(0x45, 6), 0, 0, 0, 0, 0, BAD / 4}, -22,
         "DRM Error si_ib_parse packet3 0x45 with 6 payload dwords\n"},
        {"0x45 polling past the registers", GFX, {packet3(0x45, 8), 0, 0x40000 / 4, 0, 0, 0, 0, 0, 1}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"0x45 with the reserved compare", GFX, {packet3(0x45, 8), 0x17, 0, 0, 0, 0, 0, 0, 1}, -22, ""},
        // A register source needs only to be a register; memory anywhere is the VM's.
        {"COPY_DW from past the registers", COMPUTE, {packet3(0x3b, 5), 2, 0x40000 / 4, 0, 0, 0}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"COPY_DW from memory", GFX, {packet3(0x3b, 5), 3, 0x40000 / 4, 0, 0, 0}, 0, ""},
        {"0x40 from past the registers", GFX, {packet3(0x40, 5), 0x100, 0x40000 / 4, 0, 0, 0}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"0x40 of 64 bits from the last register", COMPUTE, {packet3(0x40, 5), 0x10100, 0x3fffc / 4, 0, 0, 0}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"0x40 of the packet's data", GFX, {packet3(0x40, 5), 0x105, 1, 2, 0, 0}, 0, ""},
        // Selects other than a register, memory and (source) the packet's
        // data send the copy where no test looked.
        {"0x40 from the data share", GFX, {packet3(0x40, 4), 0x103, 0, 0, 0}, -22,
         "DRM Error si_ib_parse COPY_DATA selects 3, 1\n"},
        {"0x40 to a reserved destination", COMPUTE, {packet3(0x40, 4), 0xf01, 0, 0, 0}, -22,
         "DRM Error si_ib_parse COPY_DATA selects 1, 15\n"},
        {"WRITE_DATA to a reserved destination", GFX, write_data(0xf00, 0, 1), -22,
         "DRM Error si_ib_parse WRITE_DATA destination 15\n"},
        {"CP DMA with the reserved source select", GFX, cp_dma(0, 3u << 29, 0, 0x100), -22,
         "DRM Error CP DMA reserved select\n"},
        {"CP DMA with a reserved destination select", COMPUTE, cp_dma(0, 3u << 20, 0, 0x100), -22,
         "DRM Error CP DMA reserved select\n"},
        {"CP DMA into the data share", COMPUTE, cp_dma(0, 1u << 20, 0, 0x100), 0, ""},
        {"CP DMA to the data share's end", GFX, cp_dma(0, 1u << 20, 0xff00, 0x100), 0, ""},
        {"CP DMA from past the data share", COMPUTE, cp_dma(0xff04, 1u << 29, 0, 0x100), -22,
         "DRM Error CP DMA past the data share\n"},
        // SET_SH_REG_OFFSET sets one register of the shader window.
        {"SET_SH_REG_OFFSET in its window", GFX, {packet3(0x77, 2), 0x3ff, 1}, 0, ""},
        {"SET_SH_REG_OFFSET past its window", COMPUTE, {packet3(0x77, 2), 0x500, 1}, -22,
         "DRM Error bad PACKET3_SET_SH_REG_OFFSET\n"},
        {"SET_SH_REG_OFFSET without its value", GFX, {packet3(0x77, 1), 0}, -22,
         "DRM Error si_ib_parse packet3 0x77 with 1 payload dwords\n"},
        // End of pipe: the packet's data or the GPU clock counter.
        {"end of pipe of the clock", GFX, {packet3(0x47, 5), 0x514, 0, 3u << 29, 0, 0}, 0, ""},
        {"end of pipe with a reserved data select", COMPUTE, {packet3(0x47, 5), 0x514, 0, 7u << 29, 0, 0}, -22,
         "DRM Error si_ib_parse EVENT_WRITE_EOP data select 7\n"},
        {"end of shader without its data", COMPUTE, {packet3(0x48, 1), 0x231}, -22,
         "DRM Error si_ib_parse packet3 0x48 with 1 payload dwords\n"},
        {"draw of instances cut short", GFX, {packet3(0x30, 2), 1, 2}, -22,
         "DRM Error si_ib_parse packet3 0x30 with 2 payload dwords\n"},
        {"end of pipe without its data", GFX, {packet3(0x47, 3), 0x514, 0, 2u << 29}, -22,
         "DRM Error si_ib_parse packet3 0x47 with 3 payload dwords\n"},
        {"0x45 cut short", GFX, {packet3(0x45, 5), 0x100, 0, 0, 0, 0}, -22,
         "DRM Error si_ib_parse packet3 0x45 with 5 payload dwords\n"},
        {"CP DMA memory to memory", GFX, cp_dma(BAD / 4, 0, BAD, 0x1fffff), 0, ""},
        {"CP DMA from a run", GFX, cp_dma(0x88c4 / 4, 0, 0, SAS | 3), 0, ""},
        {"CP DMA from past a run", GFX, cp_dma(0x88c4 / 4, 0, 0, SAS | 4), -22,
         "DRM Error Invalid register 0x88d0 in CS\nDRM Error CP DMA Bad SRC register\n"},
        // A select leaves the side in register space tested.
        {"CP DMA from a register whatever the source select", GFX, cp_dma(BAD / 4, 1u << 29, 0, SAS | 4), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA to a register whatever the destination select", COMPUTE, cp_dma(0, 1u << 20, BAD, DAS | DAIC | 4), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA from a whitelisted register with a source select", GFX, cp_dma(0x9100 / 4, 2u << 29, 0, SAS | SAIC | 4),
         0, ""},
        {"CP DMA from one register, 2M count", GFX, cp_dma(0x9100 / 4, 0, 0, SAS | SAIC | 0x1fffff), 0, ""},
        {"CP DMA over the context registers to the end", GFX, cp_dma(0x28000 / 4, 0, 0x28000, SAS | DAS | 0x6000), 0,
         ""},
        {"CP DMA of 2M from a run into the context registers", GFX,
         cp_dma((0x28000 - 8) / 4, 0, 0, SAS | 0x1fffff), -22,
         "DRM Error Invalid register 0x27ff8 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA 2M count running past the register space", GFX, cp_dma(0, 0, 0x30000, DAS | 0x1fffff), -22,
         "DRM Error Invalid register 0x82fff8 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA destination given in bytes", COMPUTE, cp_dma(0, 0, 0x90e0, DAS | 4), 0, ""},
        {"CP DMA to a bad register", GFX, cp_dma(0, 0, BAD, DAS | DAIC | 1), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA source wrapping in 32 bits", GFX, cp_dma(0x40000000 + 0x9100 / 4, 0, 0, SAS | SAIC | 1), -22,
         "DRM Error Invalid register 0x100009100 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA source checked before destination", GFX, cp_dma(BAD / 4, 0, BAD, SAS | DAS | 1), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA cut short", GFX, {packet3(0x41, 4), 0, 0, 0, 0}, -22,
         "DRM Error si_ib_parse packet3 0x41 with 4 payload dwords\n"},
        // SET_CONTEXT_REG and SET_SH_REG reach any register of their window, none past it.
        {"SET_CONTEXT_REG of the window's last register", GFX, {packet3(0x69, 2), 0x3ff, 1}, 0, ""},
        {"SET_CONTEXT_REG past its window", COMPUTE, {packet3(0x69, 3), 0x3ff, 1, 2}, -22,
         "DRM Error bad PACKET3_SET_CONTEXT_REG\n"},
        {"SET_CONTEXT_REG offset wrapping in 32 bits", GFX, {packet3(0x69, 2), 0x40000000, 1}, -22,
         "DRM Error bad PACKET3_SET_CONTEXT_REG\n"},
        {"SET_SH_REG over its whole window", COMPUTE, [] {
             // The payload of 0x401 is one offset and 0x400 values, so from offset 0 the last one
             // lands on index 0x3ff, the end of the window.
             std::vector<uint32_t> w = {packet3(0x76, 0x401), 0};
             w.resize(w.size() + 0x400);
             return w;
         }(), 0, ""},
        {"SET_SH_REG past its window", GFX, {packet3(0x76, 3), 0x3ff, 1, 2}, -22, "DRM Error bad PACKET3_SET_SH_REG\n"},
        {"SET_SH_REG offset past its window", COMPUTE, {packet3(0x76, 2), 0x400, 1}, -22,
         "DRM Error bad PACKET3_SET_SH_REG\n"},
        {"packet running past the IB", GFX, {packet3(0x69, 3), 0, 0}, -22,
         "DRM Error Packet (0:3:2) end after CS buffer (3) !\n"},
    };
    for (const ib_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib, c.k), c.result);
        // message() drops the dump, so this compares only the lines before it; the dump has its
        // own test below.
        EXPECT_EQ(message(), c.message);
    }
}

// The constant-IB flag outranks the ring number: opcode 0x80 passes on compute ring 1 and 0x15 is
// refused with the CE message on ring 2. Without the flag the ring decides, and ring 3 is refused
// as a ring, whatever the packet.
TEST_F(SiIbParse, ConstantIbOnAComputeRingUsesTheCeList)
{
    EXPECT_EQ(parse({packet3(0x80, 1), 0}, CE, 1), 0);
    EXPECT_EQ(parse({packet3(0x15, 1), 0}, CE, 2), -22);
    EXPECT_EQ(message(), "DRM Error Invalid CE packet3: 0x15\n");
    EXPECT_EQ(parse({packet3(0x10, 1), 0}, GFX, 3), -22);
    EXPECT_EQ(message(), "Error si_ib_parse Non-PM4 ring 3 !\n");
}

// Rebuilds the dump expected on the board, one line per dword, with the arrow on index `mark`. A
// mark past the end, such as 99, gives a dump with no arrow.
std::string dump(const std::vector<uint32_t>& ib, size_t mark)
{
    std::string s;
    for (size_t i = 0; i < ib.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, i == mark ? "\t0x%08x <---\n" : "\t0x%08x\n", ib[i]);
        s += line;
    }
    return s;
}

// The arrow shows how far the checker had got. A packet refused for its content has already been
// stepped over: header at 1 with one payload dword puts the mark at 3. A type 0 header or a packet
// that overruns the IB is refused before that step, so the mark stays on the header at 1.
TEST_F(SiIbParse, RefusalDumpsTheIbMarkingWhereItFailed)
{
    const uint32_t bad_packet = packet3(0x17, 1);
    struct {
        const char* name;
        std::vector<uint32_t> ib;
        size_t mark;
    } const cases[] = {
        {"the dword after a refused packet", {0x80000000, bad_packet, 7, 0x80000000}, 3},
        {"none when the refused packet ends the IB", {0x80000000, bad_packet, 7}, 99},
        {"the header of a type 0 packet", {0x80000000, 0x00001234}, 1},
        {"the header of a packet cut short", {0x80000000, packet3(0x10, 4), 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib), -22);
        // message() is taken from the same board, so this proves the dump's text and that nothing
        // follows it, not the wording of the message. A missing dump still fails, because dump()
        // is not empty here.
        EXPECT_EQ(m.board(), message() + dump(c.ib, c.mark));
    }
}

}  // namespace
