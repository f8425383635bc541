// The checkers of IBs that run in a GPU virtual address space. The graphics
// one refuses the packets and the register writes below the context
// registers that user space may not issue, and SET_* packets that run out of
// their register window; the DMA one refuses unknown commands. Neither
// patches anything. Both walk the IB through a bounded view, and a packet
// must lie wholly inside the IB and carry every payload dword its test reads.
#include "asic/ni/vm_ib.h"

// Before any standard header: the cross build's C library defines macros it clashes with.
#include "host/lib/errno.h"

#include <algorithm>
#include <array>
#include <bit>

#include "asic/common/cs_walk.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "host/lib/byte_reader.h"
#include "host/log.h"

namespace {

using namespace evergreen_vm;
using eg_cs::CONFIG_WINDOW;
using eg_cs::CONTEXT_WINDOW;

// ---- the register whitelist ----

// Inclusive runs of registers, 4 bytes apart, in ascending order.
struct reg_run {
    uint32_t first, last;
};
constexpr reg_run VM_REGS[] = {
    {0x802c, 0x802c}, {0x8040, 0x8040}, {0x84fc, 0x84fc}, {0x85f0, 0x85f4}, {0x88b0, 0x88b0},
    {0x88c4, 0x88c4}, {0x88d4, 0x88d4}, {0x8958, 0x895c}, {0x8970, 0x8974}, {0x8988, 0x8988},
    {0x8990, 0x89b4}, {0x8a14, 0x8a14}, {0x8a60, 0x8a60}, {0x8b10, 0x8b10}, {0x8bf0, 0x8bf0},
    {0x8c00, 0x8c04}, {0x8c10, 0x8c14}, {0x8c40, 0x8c6c}, {0x8d8c, 0x8d8c}, {0x8d94, 0x8d94},
    {0x8df8, 0x8df8}, {0x8e10, 0x8e28}, {0x8e48, 0x8e48}, {0x9100, 0x9100}, {0x913c, 0x913c},
    {0x9508, 0x9508}, {0x9830, 0x983c}, {0x9854, 0x9854}, {0xa400, 0xa474}, {0x28830, 0x28834},
    {0x28900, 0x28914}, {0x2891c, 0x28934},
};

const reg_run* run_holding(uint32_t reg)
{
    if (reg % 4)
        return nullptr;
    // The last run that starts at or below the register.
    const reg_run* run = std::upper_bound(VM_REGS, VM_REGS + sizeof VM_REGS / sizeof VM_REGS[0], reg,
                                          [](uint32_t r, const reg_run& x) { return r < x.first; });
    if (run == VM_REGS || reg > (--run)->last)
        return nullptr;
    return run;
}

// The whitelist below the context registers as bits, one per register from
// the first run's page: a register test is one look-up.
constexpr uint32_t LOW_BASE = 0x8000;
constexpr uint32_t LOW_END = 0xA480;
constexpr std::array<uint32_t, (LOW_END - LOW_BASE) / 4 / 32> LOW_BITS = [] {
    std::array<uint32_t, (LOW_END - LOW_BASE) / 4 / 32> bits{};
    for (const reg_run& r : VM_REGS)
        for (uint32_t reg = r.first; reg <= r.last && reg < LOW_END; reg += 4)
            bits[(reg - LOW_BASE) / 128] |= 1u << ((reg - LOW_BASE) / 4 % 32);
    return bits;
}();
static_assert(VM_REGS[28].last < LOW_END && VM_REGS[29].first >= VM_CONTEXT_REG_START,
              "the bits cover every whitelisted register below the context registers");

bool low_reg_allowed(uint32_t reg)
{
    if (reg % 4 || reg < LOW_BASE || reg >= LOW_END)
        return false;
    const uint32_t i = (reg - LOW_BASE) / 4;
    return LOW_BITS[i / 32] >> (i % 32) & 1;
}

// The first register at or after an allowed one that is not allowed: where
// its run ends.
uint32_t low_run_end(uint32_t reg)
{
    for (uint32_t i = (reg - LOW_BASE) / 4; i < LOW_BITS.size() * 32; i = (i / 32 + 1) * 32) {
        const uint32_t gaps = ~LOW_BITS[i / 32] >> (i % 32);
        if (gaps)
            return LOW_BASE + (i + static_cast<uint32_t>(std::countr_zero(gaps))) * 4;
    }
    return LOW_END;
}

// Whether every register of `count` from `first` (4 bytes apart, 64-bit, so
// nothing wraps) that lies below the context registers is whitelisted: one
// step per run met, however large the count. The first register that is not
// gets the whitelist's message.
[[gnu::always_inline]] inline bool regs_allowed(uint64_t first, uint64_t count)
{
    if (!count)
        return true;
    if (first + count * 4 > VM_REGISTER_SPACE_END) {
        print_log("DRM Error Invalid register 0x%llx in CS\n", static_cast<unsigned long long>(first));
        return false;
    }
    if (first >= VM_CONTEXT_REG_START)
        return true;
    for (auto reg = static_cast<uint32_t>(first); reg < VM_CONTEXT_REG_START;) {
        if (!low_reg_allowed(reg))
            return evergreen_vm_reg_allowed(reg);
        if (count == 1)
            return true;
        const uint32_t end = low_run_end(reg);
        const uint64_t in_run = (end - reg) / 4;
        if (in_run >= count)
            return true;
        count -= in_run;
        reg = end;
    }
    return true;
}

// A register operand the CP only reads: any register, nothing past them.
bool readable_reg(uint64_t reg)
{
    if (reg + 4 <= VM_REGISTER_SPACE_END)
        return true;
    print_log("DRM Error Invalid register 0x%llx in CS\n", static_cast<unsigned long long>(reg));
    return false;
}

// ---- the graphics checker ----

// Payload dword k of a packet found to lie inside the IB (its bound is known).
uint32_t le32(const uint8_t* payload, uint32_t byte_offset)
{
    return load_le32(payload + byte_offset);
}

constexpr const char* IB_FN = "evergreen_ib_parse";

// What a VM-mode graphics IB may do with each opcode from 0x10 to 0x74.
enum class rule : uint8_t {
    refuse, accept, set_base, copy_dw, cond_write, set_config_reg, set_context_reg, set_constants, cp_dma, end_of_pipe,
    wait_reg_mem, set_indirect
};

// The windows the constant and descriptor packets write, from SET_BOOL_CONST
// on: past its window a packet would reach the registers of other blocks.
struct constant_window {
    eg_cs::reg_window window;
    const char* message;
};
constexpr uint32_t FIRST_CONSTANT_OPCODE = r600::PACKET3_SET_BOOL_CONST;
constexpr constant_window CONSTANT_WINDOWS[] = {
    {eg_cs::BOOL_CONST_WINDOW, "DRM Error bad SET_BOOL_CONST\n"},
    {eg_cs::LOOP_CONST_WINDOW, "DRM Error bad SET_LOOP_CONST\n"},
    {eg_cs::RESOURCE_WINDOW, "DRM Error bad SET_RESOURCE\n"},
    {eg_cs::SAMPLER_WINDOW, "DRM Error bad SET_SAMPLER\n"},
    {eg_cs::CTL_CONST_WINDOW, "DRM Error bad SET_CTL_CONST\n"},
    {eg_cs::RESOURCE_WINDOW, "DRM Error bad SET_RESOURCE_OFFSET\n"},
};
static_assert(FIRST_CONSTANT_OPCODE + std::size(CONSTANT_WINDOWS) - 1 == PACKET3_SET_RESOURCE_OFFSET);

constexpr uint32_t FIRST_OPCODE = 0x10;
constexpr uint32_t LAST_OPCODE = 0x74;

constexpr std::array<rule, 256> make_rules()
{
    std::array<rule, 256> t{};
    constexpr uint8_t accepted[][2] = {
        {0x10, 0x10}, {0x12, 0x16}, {0x18, 0x18}, {0x20, 0x20}, {0x22, 0x2b}, {0x2d, 0x30}, {0x34, 0x36},
        {0x3a, 0x3a}, {0x3c, 0x3d}, {0x43, 0x43}, {0x46, 0x48}, {0x69, 0x69}, {0x73, 0x74},
    };
    for (const auto& r : accepted)
        for (unsigned op = r[0]; op <= r[1]; ++op)
            t[op] = rule::accept;
    for (uint32_t op = FIRST_CONSTANT_OPCODE; op <= PACKET3_SET_RESOURCE_OFFSET; ++op)
        t[op] = rule::set_constants;
    t[PACKET3_SET_BASE] = rule::set_base;
    t[r600::PACKET3_COPY_DW] = rule::copy_dw;
    t[PACKET3_COND_WRITE] = rule::cond_write;
    t[r600::PACKET3_SET_CONFIG_REG] = rule::set_config_reg;
    t[r600::PACKET3_SET_CONTEXT_REG] = rule::set_context_reg;
    t[r600::PACKET3_CP_DMA] = rule::cp_dma;
    t[r600::PACKET3_EVENT_WRITE_EOP] = rule::end_of_pipe;
    t[r600::PACKET3_WAIT_REG_MEM] = rule::wait_reg_mem;
    t[PACKET3_SET_CONTEXT_REG_INDIRECT] = rule::set_indirect;
    t[PACKET3_SET_RESOURCE_INDIRECT] = rule::set_indirect;
    return t;
}
constexpr std::array<rule, 256> RULES = make_rules();

constexpr std::array<uint8_t, 256> OPERANDS = [] {
    std::array<uint8_t, 256> t{};
    for (const packet_operands& o : VM_PACKET_OPERANDS)
        t[o.opcode] = o.dwords;
    for (const packet_operands& o : CAYMAN_PACKET_OPERANDS)
        t[o.opcode] = std::max(t[o.opcode], o.dwords);
    return t;
}();

// The payload dwords each test reads: a shorter packet is refused.
constexpr uint32_t payload_needed(rule r)
{
    switch (r) {
    case rule::set_base:
    case rule::set_config_reg:
    case rule::set_context_reg:
    case rule::set_constants:
        return 1;
    case rule::copy_dw:
        return COPY_DW_DST_DW + 1;
    case rule::cond_write:
        return COND_WRITE_DATA_DW + 1;
    case rule::cp_dma:
        return CP_DMA_COMMAND + 1;
    case rule::set_indirect:
        return REG_INDIRECT_COUNT_DW + 1;
    default:
        return 0;
    }
}

// A side in the global data share names a byte offset inside it, in its
// address's low dword.
bool gds_sides_inside(const uint8_t* pl, uint32_t src_select, uint32_t dst_select, uint64_t bytes)
{
    const auto inside = [&](uint32_t offset) { return offset + bytes <= GDS_BYTES; };
    if ((src_select == eg_cs::CP_DMA_SEL_GDS && !inside(le32(pl, 0)))
        || (dst_select == eg_cs::CP_DMA_SEL_GDS && !inside(le32(pl, 2 * 4)))) {
        print_log("DRM Error CP DMA past the data share\n");
        return false;
    }
    return true;
}

int check_cp_dma(const uint8_t* pl)
{
    const uint32_t info = le32(pl, CP_DMA_INFO * 4);
    const uint32_t command = le32(pl, CP_DMA_COMMAND * 4);
    const uint32_t src_select = CP_DMA_SRC_SELECT.get(info);
    const uint32_t dst_select = CP_DMA_DST_SELECT.get(info);
    if (src_select > CP_DMA_LAST_SRC_SELECT || dst_select > CP_DMA_LAST_DST_SELECT) {
        print_log("DRM Error CP DMA reserved select\n");
        return -EINVAL;
    }
    if ((src_select || dst_select || CP_DMA_SPACES.get(command)) && CP_DMA_DWORD_ALIGNED.get(command)) {
        print_log("DRM Error CP DMA command requires dw count alignment\n");
        return -EINVAL;
    }
    const uint64_t bytes = CP_DMA_BYTES.get(command);
    if (!gds_sides_inside(pl, src_select, dst_select, bytes))
        return -EINVAL;
    // The register side is tested whatever the select: a select makes no
    // register operand safe, and a stream may pair any select with register
    // space.
    if (r600::CP_DMA_SRC_SPACE.get(command)) {
        const uint64_t reg = uint64_t(le32(pl, 0)) * 4;
        if (!regs_allowed(reg, r600::CP_DMA_SRC_NO_INCREMENT.get(command) ? 1 : bytes)) {
            print_log("DRM Error CP DMA Bad SRC register\n");
            return -EINVAL;
        }
    }
    if (r600::CP_DMA_DST_SPACE.get(command)) {
        const uint64_t reg = le32(pl, 2 * 4);
        if (!regs_allowed(reg, r600::CP_DMA_DST_NO_INCREMENT.get(command) ? 1 : bytes)) {
            print_log("DRM Error CP DMA Bad DST register\n");
            return -EINVAL;
        }
    }
    return 0;
}

int too_short(uint32_t opcode, uint32_t count)
{
    print_log("DRM Error %s packet3 0x%x with %d payload dwords\n", IB_FN, opcode, static_cast<int>(count + 1));
    return -EINVAL;
}

// The windows of the registers loaded from memory, as their direct forms
// write them.
struct indirect_window {
    eg_cs::reg_window window;
    const char* message;
};
constexpr indirect_window CONTEXT_INDIRECT{CONTEXT_WINDOW, "DRM Error bad SET_CONTEXT_REG_INDIRECT\n"};
constexpr indirect_window RESOURCE_INDIRECT{eg_cs::RESOURCE_WINDOW, "DRM Error bad SET_RESOURCE_INDIRECT\n"};

// One type 3 packet's payload (count + 1 dwords, all inside the IB).
[[gnu::always_inline]] inline int check_packet3(uint32_t opcode, uint32_t count, const uint8_t* pl)
{
    if (opcode < FIRST_OPCODE || opcode > LAST_OPCODE || RULES[opcode] == rule::refuse) {
        print_log("DRM Error Invalid GFX packet3: 0x%x\n", opcode);
        return -EINVAL;
    }
    const rule r = RULES[opcode];
    if (uint64_t(count) + 1 < std::max<uint32_t>(payload_needed(r), OPERANDS[opcode]))
        return too_short(opcode, count);
    if (r == rule::accept)
        return 0;
    switch (r) {
    case rule::refuse:
    case rule::accept:
        return r == rule::accept ? 0 : -EINVAL;
    case rule::set_base:
        if (le32(pl, 0) != SET_BASE_VM_INDEX) {
            print_log("DRM Error bad SET_BASE");
            return -EINVAL;
        }
        return 0;
    case rule::copy_dw:
        // A destination in memory takes the address's high dword too.
        if (r600::COPY_DW_DST_MEMORY.get(le32(pl, 0)) && count + 1 < COPY_DW_DST_DW + 2)
            return too_short(opcode, count);
        // A register source is read, not written: it needs only to be a register.
        if (!r600::COPY_DW_SRC_MEMORY.get(le32(pl, 0)) && !readable_reg(uint64_t(le32(pl, 4)) * 4))
            return -EINVAL;
        if (!r600::COPY_DW_DST_MEMORY.get(le32(pl, 0)) && !regs_allowed(uint64_t(le32(pl, COPY_DW_DST_DW * 4)) * 4, 1))
            return -EINVAL;
        return 0;
    case rule::cond_write:
        if (COND_WRITE_FUNCTION.get(le32(pl, 0)) == COND_WRITE_FUNCTION_RESERVED)
            return r600_cs_fail("DRM Error bad COND_WRITE function\n");
        if (!COND_POLL_MEMORY.get(le32(pl, 0)) && !readable_reg(uint64_t(le32(pl, 4)) * 4))
            return -EINVAL;
        if (COND_WRITE_TO_REGISTER.get(le32(pl, 0)) && !regs_allowed(uint64_t(le32(pl, COND_WRITE_REGISTER_DW * 4)) * 4, 1))
            return -EINVAL;
        return 0;
    case rule::set_config_reg:
        // count registers follow the offset dword; none is a write of nothing.
        if (!r600_cs_in_window(int32_t(count), le32(pl, 0), CONFIG_WINDOW.first, CONFIG_WINDOW.last))
            return r600_cs_fail("DRM Error bad PACKET3_SET_CONFIG_REG\n");
        return regs_allowed(CONFIG_WINDOW.first + uint64_t(le32(pl, 0)) * 4, count) ? 0 : -EINVAL;
    case rule::set_context_reg:
        // Any context register may be set, but only inside their window:
        // past it the CP would decode registers of other blocks.
        if (!r600_cs_in_window(int32_t(count), le32(pl, 0), CONTEXT_WINDOW.first, CONTEXT_WINDOW.last))
            return r600_cs_fail("DRM Error bad PACKET3_SET_CONTEXT_REG\n");
        return 0;
    case rule::set_constants: {
        const constant_window& w = CONSTANT_WINDOWS[opcode - FIRST_CONSTANT_OPCODE];
        if (!r600_cs_in_window(int32_t(count), le32(pl, 0), w.window.first, w.window.last))
            return r600_cs_fail(w.message);
        return 0;
    }
    case rule::cp_dma:
        return check_cp_dma(pl);
    case rule::end_of_pipe:
        if (r600::EOP_DATA_SEL.get(le32(pl, 2 * 4)) > r600::EOP_DATA_SEL_GPU_CLOCK)
            return r600_cs_fail("DRM Error bad EVENT_WRITE_EOP data select\n");
        return 0;
    case rule::wait_reg_mem:
        // A register poll reads, as COPY_DW's register source does.
        if (r600::WAIT_FUNCTION.get(le32(pl, 0)) == r600::WAIT_FUNCTION_RESERVED)
            return r600_cs_fail("DRM Error bad WAIT_REG_MEM compare function 7\n");
        if (!r600::WAIT_MEM_SPACE.get(le32(pl, 0)) && !readable_reg(uint64_t(le32(pl, 4)) * 4))
            return -EINVAL;
        return 0;
    case rule::set_indirect: {
        // The offset and count, held to the window the direct form writes.
        const indirect_window& w = opcode == PACKET3_SET_CONTEXT_REG_INDIRECT ? CONTEXT_INDIRECT : RESOURCE_INDIRECT;
        if (!r600_cs_in_window(static_cast<int32_t>(le32(pl, REG_INDIRECT_COUNT_DW * 4)), le32(pl, 0), w.window.first,
                               w.window.last))
            return r600_cs_fail(w.message);
        return 0;
    }
    }
    return -EINVAL;
}

// COND_EXEC or PRED_EXEC of `count` + 1 payload dwords, ending at `next`:
// what it may skip must end where the walk will look.
bool take_skip(cs_skip_ends& skips, uint32_t opcode, uint32_t count, const uint8_t* pl, uint32_t next, uint32_t length)
{
    const bool cond = opcode == PACKET3_COND_EXEC;
    const uint32_t dwords = EXEC_COUNT.get(le32(pl, cond ? count * 4 : 0));
    return skips.add(IB_FN, cond ? "COND_EXEC" : "PRED_EXEC", next - count - 2, uint64_t(next) + dwords, length);
}

// ---- the DMA walker ----

constexpr const char* DMA_FN = "evergreen_dma_ib_parse";

}  // namespace

bool evergreen_vm_reg_allowed(uint32_t reg)
{
    if (run_holding(reg))
        return true;
    print_log("DRM Error Invalid register 0x%x in CS\n", reg);
    return false;
}

bool evergreen_vm_opcode_allowed(uint32_t opcode)
{
    return opcode >= FIRST_OPCODE && opcode <= LAST_OPCODE && RULES[opcode] != rule::refuse;
}

int evergreen_ib_parse(vazodu_device*, vazodu_ib* ib)
{
    const uint32_t length = ib->length_dw;
    // The whole IB, bounded once: every packet is checked to end inside it
    // before its payload is read.
    const uint8_t* words = byte_reader(ib->ptr, size_t(length) * 4).ptr(0, uint64_t(length) * 4);
    if (!words)
        return length ? -EINVAL : 0;
    cs_skip_ends skips;
    for (uint32_t idx = 0; idx < length;) {
        if (!skips.reached(IB_FN, idx))
            return -EINVAL;
        const uint32_t header = load_le32(words + size_t(idx) * 4);
        const uint32_t type = r600::PACKET_TYPE.get(header);
        if (type == r600::PACKET_TYPE3) {
            const uint32_t count = r600::PACKET_COUNT.get(header);
            if (uint64_t(idx) + count + 2 > length) {
                print_log("DRM Error Packet (%d:%d:%d) end after CS buffer (%d) !\n", static_cast<int>(idx),
                          static_cast<int>(type), static_cast<int>(count), static_cast<int>(length));
                return -EINVAL;
            }
            const uint32_t opcode = r600::PACKET3_OPCODE.get(header);
            const uint8_t* payload = words + (size_t(idx) + 1) * 4;
            if (int r = check_packet3(opcode, count, payload))
                return r;
            idx += count + 2;
            if ((opcode | 1) == PACKET3_PRED_EXEC && !take_skip(skips, opcode, count, payload, idx, length))
                return -EINVAL;
        } else if (type == r600::PACKET_TYPE2) {
            ++idx;
        } else if (type == r600::PACKET_TYPE0) {
            print_log("Error %s Packet0 not allowed!\n", IB_FN);
            return -EINVAL;
        } else {
            print_log("Error %s Unknown packet type %d !\n", IB_FN, static_cast<int>(type));
            return -EINVAL;
        }
    }
    return skips.reached(IB_FN, length) ? 0 : -EINVAL;
}

int evergreen_dma_ib_parse(vazodu_device*, vazodu_ib* ib)
{
    using namespace evergreen_dma;
    const uint32_t length = ib->length_dw;
    // The headers only are read, each inside the IB.
    const uint8_t* words = byte_reader(ib->ptr, size_t(length) * 4).ptr(0, uint64_t(length) * 4);
    if (!words)
        return length ? -EINVAL : 0;
    for (uint32_t idx = 0; idx < length;) {
        const uint32_t header = load_le32(words + size_t(idx) * 4);
        const uint32_t cmd = DMA_COMMAND.get(header);
        uint64_t dwords = 0;
        switch (cmd) {
        case DMA_PACKET_COPY:
            dwords = dma_copy_dwords(DMA_SUB_COMMAND.get(header), true);
            if (!dwords) {
                print_log("DRM Error bad DMA_PACKET_COPY [%6d] 0x%08x invalid sub cmd\n", static_cast<int>(idx), header);
                return -EINVAL;
            }
            break;
        case DMA_PACKET_WRITE:
            dwords = dma_write_dwords(header);
            if (!dwords) {
                print_log("DRM Error bad DMA_PACKET_WRITE [%6d] 0x%08x sub cmd is not 0 or 8\n", static_cast<int>(idx),
                          header);
                return -EINVAL;
            }
            break;
        case DMA_PACKET_CONSTANT_FILL:
            dwords = r600::DMA_CONSTANT_FILL_DWORDS;
            break;
        case DMA_PACKET_NOP:
            dwords = 1;
            break;
        default:
            print_log("DRM Error Unknown packet type %d at %d !\n", static_cast<int>(cmd), static_cast<int>(idx));
            return -EINVAL;
        }
        if (idx + dwords > length) {
            print_log("DRM Error %s: DMA packet %d at %d ends after IB end %d !\n", DMA_FN, static_cast<int>(cmd),
                      static_cast<int>(idx), static_cast<int>(length));
            return -EINVAL;
        }
        idx += static_cast<uint32_t>(dwords);
    }
    return 0;
}
