// The VM-mode IB checkers on their own: the register whitelist against its
// ranges, the packets and register writes the graphics checker refuses, and
// the DMA walker's packet lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_ib.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/host/machine.h"

namespace {

using r600::packet3;

// The whitelist's ranges as written down for the VM checker, apart from the
// checker's own table.
constexpr uint32_t ALLOWED[][2] = {
    {0x802c, 0x802c}, {0x8040, 0x8040}, {0x84fc, 0x84fc}, {0x85f0, 0x85f4}, {0x88b0, 0x88b0}, {0x88c4, 0x88c4},
    {0x88d4, 0x88d4}, {0x8958, 0x895c}, {0x8970, 0x8974}, {0x8988, 0x8988}, {0x8990, 0x89b4}, {0x8a14, 0x8a14},
    {0x8a60, 0x8a60}, {0x8b10, 0x8b10}, {0x8bf0, 0x8bf0}, {0x8c00, 0x8c04}, {0x8c10, 0x8c14}, {0x8c40, 0x8c6c},
    {0x8d8c, 0x8d8c}, {0x8d94, 0x8d94}, {0x8df8, 0x8df8}, {0x8e10, 0x8e28}, {0x8e48, 0x8e48}, {0x9100, 0x9100},
    {0x913c, 0x913c}, {0x9508, 0x9508}, {0x9830, 0x983c}, {0x9854, 0x9854}, {0xa400, 0xa474}, {0x28830, 0x28834},
    {0x28900, 0x28914}, {0x2891c, 0x28934},
};

// Works as an oracle apart from the checker: `reg` is a byte address, both ends of a range belong
// to it, and an address that is not a multiple of 4 is refused even between them. With {0x85f0,
// 0x85f4}, 0x85f4 passes as the end, 0x85f2 fails the alignment test and 0x85f8 lies past the
// range.
bool listed(uint32_t reg)
{
    for (const auto& r : ALLOWED)
        if (reg >= r[0] && reg <= r[1] && reg % 4 == 0)
            return true;
    return false;
}

// Runs one checker at a time on a hand-written IB, with no booted device behind it. googletest
// builds the fixture anew for each test; within a test, parse() separates the cases by clearing
// the board.
class EvergreenVmIb : public ::testing::Test {
protected:
    // Both checkers share one signature, so the caller names the one to run and gets its return
    // value back unchanged. `words` is taken by value: the checker gets a pointer to writable
    // dwords while the const case tables stay as they are.
    int parse(int (*checker)(vazodu_device*, vazodu_ib*), std::vector<uint32_t> words)
    {
        // Has to come before the checker runs. Callers compare the whole board after parse()
        // returns, so text left by an earlier case would fail the next one.
        m.clear_board();
        vazodu_ib ib{};
        // The IB only borrows the vector's storage, which is gone once parse() returns.
        ib.ptr = words.data();
        // The length counts dwords with the headers included: {packet3(0x69, 2), 0x3ff, 1} has two
        // payload dwords and a length of 3.
        ib.length_dw = static_cast<uint32_t>(words.size());
        // The device is null, so these tests hold only as long as the checkers do their work
        // without touching it.
        return checker(nullptr, &ib);
    }
    sim::machine m;   // the debug board the messages go to
};

// Asks the checker about each byte address below 0x30000 and compares its answer with listed().
// This catches a register missing from the checker's table as well as one too many.
TEST_F(EvergreenVmIb, WhitelistIsExactlyItsRanges)
{
    uint32_t allowed = 0;
    // Steps by one byte, not four, so that unaligned addresses are tried too. The bound lies above
    // 0x28934, the highest address listed.
    for (uint32_t reg = 0; reg < 0x30000; ++reg) {
        // A refusal prints to the board, so without this the text of earlier refusals would pile
        // up and the exact comparison at 0x9010 would fail.
        m.clear_board();
        const bool ok = evergreen_vm_reg_allowed(reg);
        // An ASSERT, not an EXPECT: the first mismatch ends the test instead of repeating itself
        // over up to 0x30000 addresses.
        ASSERT_EQ(ok, listed(reg)) << std::hex << reg;
        allowed += ok;
        // The wording is checked at a single refused address, which stands for the others.
        if (!ok && reg == 0x9010)
            EXPECT_EQ(m.board(), "DRM Error Invalid register 0x9010 in CS\n");
    }
    // Guards the written list itself, since the loop would still pass if the same range were
    // dropped from both tables. A range gives (last - first) / 4 + 1 registers: 0x8c40 to 0x8c6c
    // gives 12, 0xa400 to 0xa474 gives 30, and all ranges together 107.
    EXPECT_EQ(allowed, 107u);
}

// CP DMA's command dword and info dword.
constexpr uint32_t SAS = r600::CP_DMA_SRC_SPACE.mask();
// Each side has its own register-space flag, ORed into the command dword with the byte count. The
// two sides use different units: under SAS the source is a dword index (0x8c40 / 4), under DAS the
// destination is a byte address (0xa400).
constexpr uint32_t DAS = r600::CP_DMA_DST_SPACE.mask();
// With the address held still only one register is tested, whatever the count. That is why
// 0x1FFFFC bytes from 0x8c40 are accepted, although a count of 16 without this flag already runs
// out of the allowed registers.
constexpr uint32_t SAIC = r600::CP_DMA_SRC_NO_INCREMENT.mask();
constexpr uint32_t DAIC = r600::CP_DMA_DST_NO_INCREMENT.mask();
// Builds a whole CP DMA packet of six dwords. The command comes last, as the fifth payload dword,
// so a packet with four payload dwords is refused before its command can be read.
std::vector<uint32_t> cp_dma(uint32_t src, uint32_t info, uint32_t dst, uint32_t command)
{
    return {packet3(r600::PACKET3_CP_DMA, 5), src, info, dst, 0, command};
}
// `offset_dw` counts dwords from the start of the config window, not from register 0: 0x9010 is
// passed as (0x9010 - 0x8000) / 4 = 0x404.
std::vector<uint32_t> set_config(uint32_t offset_dw, uint32_t values)
{
    // The payload is the offset plus the values, hence the + 1; a count that disagreed with the
    // vector's size would test the packet length instead of the registers.
    std::vector<uint32_t> w = {packet3(r600::PACKET3_SET_CONFIG_REG, values + 1), offset_dw};
    // The added dwords are zero. Only the registers written matter to these cases, not the values.
    w.resize(w.size() + values);
    return w;
}

// One row of a checker's table: an IB, the expected return value and the expected text. The
// graphics and the DMA tests both use it.
struct vm_case {
    const char* name;
    // Complete packets, headers included, except where a case cuts one short on purpose.
    std::vector<uint32_t> ib;
    // 0 when the IB is accepted, -22 (-EINVAL) when it is refused.
    int result;
    // Compared for equality, so an extra line or a missing newline fails the case. A refused CP
    // DMA register, for one, leaves two lines: the register's, then the side's.
    const char* message;   // the whole debug board
};

// Most limits are tested from both sides, with the last accepted value and the first refused one.
// Context offset 0x3ff takes one value but not two. Offsets are also tried where a 32-bit byte
// address would wrap: 0x40002000 * 4 is 0x100008000, which must not be taken for 0x8000. A skip is
// counted from the end of its own packet: PRED_EXEC fills dwords 0 and 1, so a skip of 3 crosses
// the three-dword NOP to the IB's end at 5, while a skip of 1 lands on dword 3, inside it.
TEST_F(EvergreenVmIb, GraphicsCheckerAcceptsAndRefuses)
{
    using namespace evergreen_vm;
    // As the run is twelve registers long, a thirteenth value reaches 0x8c40 + 12 * 4 = 0x8c70,
    // the address in the refusal. The CP DMA cases start at the same register: a count of 12 stays
    // inside the run, and 16 meets 0x8c70 too.
    constexpr uint32_t cfg = (0x8c40 - r600::SET_CONFIG_REG_BASE) / 4;   // a run of twelve allowed registers
    // In COPY_DW's first payload dword, bit 0 puts the source in memory and bit 1 the destination,
    // and a side in memory skips the register test: 0 tests both, 2 only the source. In the last
    // case the header announces three payload dwords, four dwords in all, but the IB holds three;
    // the message prints the header's count field, which is the payload less one, hence 2.
    const vm_case cases[] = {
        {"type 2 filler", {0x80000000, 0x80000000}, 0, ""},
        {"type 0", {0x00000000, 0}, -22, "Error evergreen_ib_parse Packet0 not allowed!\n"},
        {"type 1", {0x40000000}, -22, "Error evergreen_ib_parse Unknown packet type 1 !\n"},
        {"SET_CONTEXT_REG of the window's last register", {packet3(0x69, 2), 0x3ff, 1}, 0, ""},
        {"SET_CONTEXT_REG past its window", {packet3(0x69, 3), 0x3ff, 1, 2}, -22,
         "DRM Error bad PACKET3_SET_CONTEXT_REG\n"},
        {"SET_CONTEXT_REG offset wrapping in 32 bits", {packet3(0x69, 2), 0x40000000 + 0x3ff, 1}, -22,
         "DRM Error bad PACKET3_SET_CONTEXT_REG\n"},
        // The constant and descriptor packets stay in their windows too.
        {"SET_BOOL_CONST of the window's last register", {packet3(0x6B, 2), 5, 1}, 0, ""},
        {"SET_BOOL_CONST past its window", {packet3(0x6B, 3), 5, 1, 2}, -22, "DRM Error bad SET_BOOL_CONST\n"},
        {"SET_LOOP_CONST past its window", {packet3(0x6C, 2), 0xC0, 1}, -22, "DRM Error bad SET_LOOP_CONST\n"},
        {"SET_RESOURCE past its window", {packet3(0x6D, 2), 0x2000, 1}, -22, "DRM Error bad SET_RESOURCE\n"},
        {"SET_SAMPLER past its window", {packet3(0x6E, 2), 0x180, 1}, -22, "DRM Error bad SET_SAMPLER\n"},
        {"SET_CTL_CONST of the window's last register", {packet3(0x6F, 2), 0xBC6, 1}, 0, ""},
        {"SET_CTL_CONST past its window", {packet3(0x6F, 2), 0xBC7, 1}, -22, "DRM Error bad SET_CTL_CONST\n"},
        {"SET_RESOURCE_OFFSET wrapping in 32 bits", {packet3(0x70, 2), 0x40000000, 1}, -22,
         "DRM Error bad SET_RESOURCE_OFFSET\n"},
        // Every refusal names what it refused.
        {"opcode below 0x10", {packet3(0x0F, 1), 0}, -22, "DRM Error Invalid GFX packet3: 0xf\n"},
        {"opcode above 0x74", {packet3(0x75, 1), 0}, -22, "DRM Error Invalid GFX packet3: 0x75\n"},
        {"refused opcode", {packet3(0x17, 1), 0}, -22, "DRM Error Invalid GFX packet3: 0x17\n"},
        {"SET_BASE of base 1", {packet3(PACKET3_SET_BASE, 3), 1, 0, 0}, 0, ""},
        {"SET_BASE of another base", {packet3(PACKET3_SET_BASE, 3), 2, 0, 0}, -22, "DRM Error bad SET_BASE"},
        {"SET_CONFIG_REG of an allowed register", set_config(cfg, 1), 0, ""},
        {"SET_CONFIG_REG of 0x9010", set_config((0x9010 - 0x8000) / 4, 1), -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"SET_CONFIG_REG over a run of twelve", set_config(cfg, 12), 0, ""},
        {"SET_CONFIG_REG one past the run", set_config(cfg, 13), -22, "DRM Error Invalid register 0x8c70 in CS\n"},
        {"SET_CONFIG_REG past 0xabff", set_config((0xabfc - 0x8000) / 4, 2), -22,
         "DRM Error bad PACKET3_SET_CONFIG_REG\n"},
        {"SET_CONFIG_REG offset wrapping to an allowed one in 32 bits", set_config(0x40000000 + cfg, 1), -22,
         "DRM Error bad PACKET3_SET_CONFIG_REG\n"},
        {"COPY_DW to a context register", {packet3(r600::PACKET3_COPY_DW, 5), 0, 0, 0, 0x28000 / 4, 0}, 0, ""},
        {"COPY_DW to 0x8000", {packet3(r600::PACKET3_COPY_DW, 5), 0, 0, 0, 0x8000 / 4, 0}, -22,
         "DRM Error Invalid register 0x8000 in CS\n"},
        {"COPY_DW to memory", {packet3(r600::PACKET3_COPY_DW, 5), 2, 0, 0, 0x8000 / 4, 0}, 0, ""},
        // A register operand past the register space names no register the
        // CP can decode, context or not.
        {"COPY_DW register beyond 32 bits is not 0x8000", {packet3(r600::PACKET3_COPY_DW, 5), 0, 0, 0, 0x40002000, 0},
         -22, "DRM Error Invalid register 0x100008000 in CS\n"},
        {"COPY_DW to the last register", {packet3(r600::PACKET3_COPY_DW, 5), 0, 0, 0, 0x3fffc / 4, 0}, 0, ""},
        {"COPY_DW to one past the registers", {packet3(r600::PACKET3_COPY_DW, 5), 0, 0, 0, 0x40000 / 4, 0}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"COPY_DW from one past the registers", {packet3(r600::PACKET3_COPY_DW, 5), 2, 0x40000 / 4, 0, 0, 0}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"COPY_DW from memory anywhere", {packet3(r600::PACKET3_COPY_DW, 5), 3, 0x40000 / 4, 0, 0, 0}, 0, ""},
        {"COPY_DW too short for its destination", {packet3(r600::PACKET3_COPY_DW, 2), 0, 0}, -22,
         "DRM Error evergreen_ib_parse packet3 0x3b with 2 payload dwords\n"},
        // 0x45 carries its data in the eighth payload dword; the poll reads a
        // register unless bit 4 asks for memory.
        {"0x45 to a register not allowed", {packet3(PACKET3_COND_WRITE, 8), 0x100, 0, 0, 0, 0, 0x9010 / 4, 0, 1}, -22,
         "DRM Error Invalid register 0x9010 in CS\n"},
        {"0x45 to memory", {packet3(PACKET3_COND_WRITE, 8), 0, 0, 0, 0, 0, 0x9010 / 4, 0, 1}, 0, ""},
        // Packets taken with no further test still carry what the CP reads.
        {"dispatch without its initiator", {packet3(0x15, 3), 1, 1, 1}, -22,
         "DRM Error evergreen_ib_parse packet3 0x15 with 3 payload dwords\n"},
        {"poll with every operand", {packet3(0x3c, 6), 0x13, 0, 0, 1, 1, 4}, 0, ""},
        {"poll without its interval", {packet3(0x3c, 4), 0x13, 0, 0, 1}, -22,
         "DRM Error evergreen_ib_parse packet3 0x3c with 4 payload dwords\n"},
        {"poll with the reserved compare", {packet3(0x3c, 6), 0x17, 0, 0, 1, 1, 4}, -22,
         "DRM Error bad WAIT_REG_MEM compare function 7\n"},
        {"poll of one past the registers", {packet3(0x3c, 6), 3, 0x40000 / 4, 0, 1, 1, 4}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"COPY_DW to memory without the address's high dword", {packet3(r600::PACKET3_COPY_DW, 4), 2, 0, 0, 0}, -22,
         "DRM Error evergreen_ib_parse packet3 0x3b with 4 payload dwords\n"},
        {"COPY_DW to a register in four dwords", {packet3(r600::PACKET3_COPY_DW, 4), 0, 0, 0, 0x28000 / 4}, 0, ""},
        // Registers loaded from memory stay in their direct forms' windows.
        {"context registers from memory, the window's last", {packet3(0x73, 4), 0x3ff, 0, 0, 1}, 0, ""},
        {"context registers from memory past the window", {packet3(0x73, 4), 0x3ff, 0, 0, 2}, -22,
         "DRM Error bad SET_CONTEXT_REG_INDIRECT\n"},
        {"resources from memory past their window", {packet3(0x74, 4), 0x2000, 0, 0, 1}, -22,
         "DRM Error bad SET_RESOURCE_INDIRECT\n"},
        // A skip ends where the walk looks: at a packet or the IB's end.
        {"PRED_EXEC over a whole NOP", {packet3(0x23, 1), 3, packet3(0x10, 2), 0, 0}, 0, ""},
        {"PRED_EXEC into a NOP's payload", {packet3(0x23, 1), 1, packet3(0x10, 2), 0, 0}, -22,
         "DRM Error evergreen_ib_parse PRED_EXEC at 0 skips to dword 3, inside a packet\n"},
        {"COND_EXEC into a NOP's payload", {packet3(0x22, 3), 0, 0, 2, packet3(0x10, 2), 0, 0}, -22,
         "DRM Error evergreen_ib_parse COND_EXEC at 0 skips to dword 6, inside a packet\n"},
        {"COND_EXEC past the IB", {packet3(0x22, 3), 0, 0, 1}, -22,
         "DRM Error evergreen_ib_parse COND_EXEC at 0 skips past the IB's end (5 of 4)\n"},
        {"end of pipe with a reserved data select", {packet3(0x47, 5), 0x514, 0, 6u << 29, 0, 0}, -22,
         "DRM Error bad EVENT_WRITE_EOP data select\n"},
        {"end of pipe without its data", {packet3(0x47, 3), 0x514, 0, 2u << 29}, -22,
         "DRM Error evergreen_ib_parse packet3 0x47 with 3 payload dwords\n"},
        {"0x45 without its data", {packet3(PACKET3_COND_WRITE, 6), 0, 0, 0, 0, 0, 0x9010 / 4}, -22,
         "DRM Error evergreen_ib_parse packet3 0x45 with 6 payload dwords\n"},
        {"0x45 polling past the registers", {packet3(PACKET3_COND_WRITE, 8), 0, 0x40000 / 4, 0, 0, 0, 0, 0, 1}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"0x45 polling memory anywhere", {packet3(PACKET3_COND_WRITE, 8), 0x10, 0x40000 / 4, 0, 0, 0, 0, 0, 1}, 0, ""},
        {"0x45 with the reserved compare", {packet3(PACKET3_COND_WRITE, 8), 0x17, 0, 0, 0, 0, 0, 0, 1}, -22,
         "DRM Error bad COND_WRITE function\n"},
        {"0x45 to one past the registers", {packet3(PACKET3_COND_WRITE, 8), 0x110, 0, 0, 0, 0, 0x40000 / 4, 0, 1}, -22,
         "DRM Error Invalid register 0x40000 in CS\n"},
        {"CP DMA, a byte count of 12 tests twelve registers", cp_dma(0x8c40 / 4, 0, 0, SAS | 12), 0, ""},
        {"CP DMA, a byte count of 16 tests sixteen", cp_dma(0x8c40 / 4, 0, 0, SAS | 16), -22,
         "DRM Error Invalid register 0x8c70 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA from one register, a 2 MiB count", cp_dma(0x8c40 / 4, 0, 0, SAS | SAIC | 0x1FFFFC), 0, ""},
        {"CP DMA from context registers, a 2 MiB count", cp_dma(0x28000 / 4, 0, 0, SAS | 0x1FFFFC), -22,
         "DRM Error Invalid register 0x28000 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA from context registers to their end", cp_dma(0x3f000 / 4, 0, 0, SAS | 0x100), 0, ""},
        // Selects: a source in memory, the global data share or the packet's
        // data; a destination in memory or the data share. Others are reserved.
        {"CP DMA from the data share", cp_dma(0, 1u << 29, 0, 0x100), 0, ""},
        {"CP DMA of the packet's data", cp_dma(0, 2u << 29, 0, 0x100), 0, ""},
        {"CP DMA into the data share", cp_dma(0, 1u << 20, 0, 0x100), 0, ""},
        {"CP DMA into past the data share", cp_dma(0, 1u << 20, 0xff04, 0x100), -22,
         "DRM Error CP DMA past the data share\n"},
        {"CP DMA with the reserved source select", cp_dma(0, 3u << 29, 0, 0x100), -22,
         "DRM Error CP DMA reserved select\n"},
        {"CP DMA with a reserved destination select", cp_dma(0, 2u << 20, 0, 0x100), -22,
         "DRM Error CP DMA reserved select\n"},
        {"CP DMA to registers given as bytes", cp_dma(0, 0, 0xa400, DAS | 28), 0, ""},
        {"CP DMA to one register too many", cp_dma(0, 0, 0xa400, DAS | 32), -22,
         "DRM Error Invalid register 0xa478 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA to one register", cp_dma(0, 0, 0x8c40, DAS | DAIC | 0x1FFFFC), 0, ""},
        {"CP DMA to a register not allowed", cp_dma(0, 0, 0x9010, DAS | DAIC | 4), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA register count not in dwords", cp_dma(0x8c40 / 4, 0, 0, SAS | 6), -22,
         "DRM Error CP DMA command requires dw count alignment\n"},
        {"CP DMA memory to memory, any count", cp_dma(0, 0, 0, 7), 0, ""},
        // A select leaves the side in register space tested.
        {"CP DMA from a register whatever the source select", cp_dma(0x9010 / 4, CP_DMA_SRC_SELECT.make(2), 0, SAS | 4),
         -22, "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad SRC register\n"},
        {"CP DMA to a register whatever the destination select",
         cp_dma(0, CP_DMA_DST_SELECT.make(1), 0x9010, DAS | DAIC | 4), -22,
         "DRM Error Invalid register 0x9010 in CS\nDRM Error CP DMA Bad DST register\n"},
        {"CP DMA from an allowed register with a source select", cp_dma(0x8c40 / 4, CP_DMA_SRC_SELECT.make(2), 0, SAS | 4),
         0, ""},
        {"CP DMA with a selected source, count not in dwords", cp_dma(0, CP_DMA_SRC_SELECT.make(1), 0, 7), -22,
         "DRM Error CP DMA command requires dw count alignment\n"},
        {"CP DMA too short for its command", {packet3(r600::PACKET3_CP_DMA, 4), 0, 0, 0, 0}, -22,
         "DRM Error evergreen_ib_parse packet3 0x41 with 4 payload dwords\n"},
        {"packet running past the IB", {packet3(0x69, 3), 0, 0}, -22,
         "DRM Error Packet (0:3:2) end after CS buffer (3) !\n"},
    };
    // The checks below are EXPECTs, so one failing case does not hide those after it, and the
    // trace names the row that failed.
    for (const vm_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(evergreen_ib_parse, c.ib), c.result);
        EXPECT_EQ(m.board(), c.message);
    }
}

// Checks lengths through the walker's own behaviour: a packet followed by a NOP has to be
// accepted, and the same packet with its last dword cut off has to be refused. The second table
// then covers what the walker refuses by command, sub-command or end.
TEST_F(EvergreenVmIb, DmaWalkerStepsByEachPacketsLength)
{
    using namespace evergreen_dma;
    const uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
    // Each packet with zeroed payload, then a NOP: a wrong length lands on a
    // zero, an unknown command.
    struct {
        uint32_t header;
        // The whole packet, header included. A write grows with the count in its header: the
        // linear one is 3 + 2 = 5 here, the tiled one 7 + 5 = 12. A copy's length follows from its
        // sub-command, from 5 to 13 dwords.
        uint32_t dwords;
    } const packets[] = {
        {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 2), 5}, {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, 5), 12},
        {dma_packet(DMA_PACKET_COPY, 0x00, 1), 5},  {dma_packet(DMA_PACKET_COPY, 0x40, 1), 5},
        {dma_packet(DMA_PACKET_COPY, 0x08, 1), 9},  {dma_packet(DMA_PACKET_COPY, 0x41, 1), 9},
        {dma_packet(DMA_PACKET_COPY, 0x4C, 1), 9},  {dma_packet(DMA_PACKET_COPY, 0x44, 1), 7},
        {dma_packet(DMA_PACKET_COPY, 0x48, 1), 10}, {dma_packet(DMA_PACKET_COPY, 0x4B, 1), 10},
        {dma_packet(DMA_PACKET_COPY, 0x4F, 1), 10}, {dma_packet(DMA_PACKET_COPY, 0x49, 1), 12},
        {dma_packet(DMA_PACKET_COPY, 0x4D, 1), 13}, {dma_packet(DMA_PACKET_CONSTANT_FILL, 0, 8), 4},
        {NOP, 1},
    };
    for (const auto& p : packets) {
        // These rows have no name, so the header in hex identifies the one that failed.
        SCOPED_TRACE(testing::Message() << std::hex << p.header);
        std::vector<uint32_t> ib(p.dwords, 0);
        ib[0] = p.header;
        // If the walker takes too short a step, it stops on a payload zero before this NOP and
        // refuses the IB.
        ib.push_back(NOP);
        EXPECT_EQ(parse(evergreen_dma_ib_parse, ib), 0) << m.board();
        // The first pop takes off the trailing NOP, the second the packet's own last dword: a
        // 5-dword packet goes from an IB of 6 to one of 4.
        ib.pop_back();
        ib.pop_back();
        // The one-dword NOP leaves nothing after both pops, so it has no shortened form to test.
        if (!ib.empty())
            EXPECT_EQ(parse(evergreen_dma_ib_parse, ib), -22) << "one dword short";
    }

    // The messages give the dword index of the packet, so two cases put a NOP first to see it
    // become 1. The header shows its fields in hex: 0x20400000 is command 2 with sub-command 4. In
    // the last case a write of 4 dwords needs 3 + 4 = 7 from index 1, past the IB's end at 4.
    const vm_case cases[] = {
        {"unknown copy sub-command", {dma_packet(DMA_PACKET_COPY, 0x01, 0), 0, 0, 0, 0}, -22,
         "DRM Error bad DMA_PACKET_COPY [     0] 0x30100000 invalid sub cmd\n"},
        {"write sub-command 4", {NOP, dma_packet(DMA_PACKET_WRITE, 4, 0), 0, 0}, -22,
         "DRM Error bad DMA_PACKET_WRITE [     1] 0x20400000 sub cmd is not 0 or 8\n"},
        {"a fence", {dma_packet(DMA_PACKET_FENCE, 0, 0), 0, 0, 0}, -22, "DRM Error Unknown packet type 6 at 0 !\n"},
        {"a last write past the IB", {NOP, dma_packet(DMA_PACKET_WRITE, 0, 4), 0, 0}, -22,
         "DRM Error evergreen_dma_ib_parse: DMA packet 2 at 1 ends after IB end 4 !\n"},
    };
    for (const vm_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(evergreen_dma_ib_parse, c.ib), c.result);
        // Read after parse(), which has cleared the board first, so this is the text of the
        // current case alone.
        EXPECT_EQ(m.board(), c.message);
    }
}

}  // namespace
