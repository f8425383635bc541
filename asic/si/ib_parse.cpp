// The checker of IBs for the graphics and compute rings. Every submission
// runs in a GPU virtual address space, so nothing is relocated: the checker
// lets through the packets allowed on the kind of ring and refuses writes to
// registers below the context registers that are not whitelisted, and SET_*
// packets that run out of their register window. Each packet must lie wholly
// inside the IB and carry every operand its check reads; register operands
// are computed in 64 bits, so the register checked is the one the CP would
// write.
#include "asic/si/si.h"

// Before any standard header: the cross build's C library defines macros it clashes with.
#include "host/lib/errno.h"

#include <algorithm>
#include <array>

#include "asic/common/cs_walk.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "host/lib/byte_reader.h"
#include "host/log.h"

namespace {

constexpr const char* IB_FN = "si_ib_parse";

// Registers from here up are per-context state any client may set.
constexpr uint64_t CONTEXT_REG_START = 0x28000;
// One past the register space: an operand there is no register at all.
constexpr uint64_t REGISTER_SPACE_END = 0x40000;

constexpr uint32_t WHITELIST[] = {
    0x802c, 0x84fc, 0x88b0, 0x88c4, 0x88c8, 0x88cc, 0x88d4, 0x8958, 0x895c, 0x8970, 0x8974, 0x8988, 0x89b0,
    0x89b8, 0x8a14, 0x8a60, 0x8b10, 0x8bf0, 0x8c08, 0x90e0, 0x90e4, 0x90e8, 0x90ec, 0x9100, 0x913c, 0x9508,
};
static_assert(std::is_sorted(std::begin(WHITELIST), std::end(WHITELIST)));

// The whitelist as bits, one per register from its first page: a register
// test is one look-up.
constexpr uint32_t LOW_BASE = 0x8000;
constexpr uint32_t LOW_END = 0x9600;
constexpr std::array<uint32_t, (LOW_END - LOW_BASE) / 4 / 32> LOW_BITS = [] {
    std::array<uint32_t, (LOW_END - LOW_BASE) / 4 / 32> bits{};
    for (uint32_t reg : WHITELIST)
        bits[(reg - LOW_BASE) / 128] |= 1u << ((reg - LOW_BASE) / 4 % 32);
    return bits;
}();
static_assert(WHITELIST[0] >= LOW_BASE && WHITELIST[std::size(WHITELIST) - 1] < LOW_END);

bool whitelisted(uint32_t reg)
{
    if (reg % 4 || reg < LOW_BASE || reg >= LOW_END)
        return false;
    const uint32_t i = (reg - LOW_BASE) / 4;
    return LOW_BITS[i / 32] >> (i % 32) & 1;
}

// Whether a register operand may be written: context registers always,
// whitelisted ones below them, nothing past the register space.
[[gnu::always_inline]] inline bool reg_ok(uint64_t reg)
{
    if (reg < CONTEXT_REG_START && whitelisted(static_cast<uint32_t>(reg)))
        return true;
    if (reg >= CONTEXT_REG_START && reg < REGISTER_SPACE_END)
        return true;
    if (reg >= REGISTER_SPACE_END) {
        print_log("DRM Error Invalid register 0x%llx in CS\n", static_cast<unsigned long long>(reg));
        return false;
    }
    return si_vm_reg_valid(static_cast<uint32_t>(reg));
}

// `count` registers 4 bytes apart from `first`. Below the context registers
// they are taken one by one, and the first refused ends the walk (the
// whitelist has no run longer than four); from the context registers on the
// rest is one range, so a count of millions costs no more than one.
[[gnu::always_inline]] inline bool regs_ok(uint64_t first, uint64_t count)
{
    uint64_t reg = first;
    for (; count && reg < CONTEXT_REG_START; --count, reg += 4)
        if (!reg_ok(reg))
            return false;
    if (!count)
        return true;
    return reg_ok(reg + (count - 1) * 4);
}

// A register operand the CP only reads: any register, nothing past them.
bool readable_reg(uint64_t reg)
{
    if (reg + 4 <= REGISTER_SPACE_END)
        return true;
    print_log("DRM Error Invalid register 0x%llx in CS\n", static_cast<unsigned long long>(reg));
    return false;
}

// The destinations of WRITE_DATA and COPY_DATA and the sources of COPY_DATA
// the checker reads as it tests them: a register, memory, or (source) the
// packet's own data. Any other select goes where no test looked.
bool known_destination(uint32_t select)
{
    return select == si::WRITE_DATA_DST_REGISTER || select == si::WRITE_DATA_DST_MEMORY_SYNC
           || select == si::WRITE_DATA_DST_MEMORY;
}
bool known_source(uint32_t select)
{
    return select == si::COPY_DATA_SRC_REGISTER || select == si::COPY_DATA_SRC_MEMORY
           || select == si::COPY_DATA_SRC_IMMEDIATE;
}

// ---- opcode lists ----

enum class rule : uint8_t {
    refuse, accept, write_data, copy_dw, copy_data, cp_dma, op_45, end_of_pipe, set_config_reg, set_context_reg,
    set_sh_reg, set_sh_reg_offset, wait_reg_mem, set_context_reg_indirect
};

struct opcode_lists {
    std::array<rule, 256> ce{}, gfx{}, compute{};
};

constexpr uint8_t CE_ACCEPTED[] = {0x10, 0x11, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x87, 0x89};
constexpr uint8_t GFX_ACCEPTED[] = {
    0x10, 0x11, 0x12, 0x13, 0x15, 0x16, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x22, 0x23, 0x24,
    0x25, 0x26, 0x27, 0x28, 0x2a, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x34, 0x35, 0x36, 0x38, 0x3a,
    0x3c, 0x3d, 0x42, 0x43, 0x46, 0x47, 0x48, 0x69, 0x73, 0x76, 0x77, 0x7a, 0x85, 0x86, 0x8a,
};
constexpr uint8_t COMPUTE_ACCEPTED[] = {
    0x10, 0x11, 0x12, 0x15, 0x16, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x22, 0x23, 0x28, 0x34,
    0x3c, 0x3d, 0x42, 0x43, 0x46, 0x47, 0x48, 0x69, 0x73, 0x76, 0x77, 0x7a, 0x85, 0x86, 0x8a,
};
constexpr uint8_t WRITE_DATA = 0x37, COPY_DW = 0x3b, COPY_DATA = 0x40, CP_DMA = 0x41, OP_45 = 0x45,
                  SET_CONFIG_REG = 0x68;

constexpr opcode_lists make_lists()
{
    opcode_lists l;
    for (uint8_t op : CE_ACCEPTED)
        l.ce[op] = rule::accept;
    for (uint8_t op : GFX_ACCEPTED)
        l.gfx[op] = rule::accept;
    for (uint8_t op : COMPUTE_ACCEPTED)
        l.compute[op] = rule::accept;
    for (auto* t : {&l.gfx, &l.compute}) {
        (*t)[r600::PACKET3_SET_CONTEXT_REG] = rule::set_context_reg;
        (*t)[si::PACKET3_SET_SH_REG] = rule::set_sh_reg;
        (*t)[WRITE_DATA] = rule::write_data;
        (*t)[COPY_DW] = rule::copy_dw;
        (*t)[COPY_DATA] = rule::copy_data;
        (*t)[CP_DMA] = rule::cp_dma;
        (*t)[OP_45] = rule::op_45;
        (*t)[r600::PACKET3_EVENT_WRITE_EOP] = rule::end_of_pipe;
        (*t)[si::PACKET3_SET_SH_REG_OFFSET] = rule::set_sh_reg_offset;
        (*t)[si::PACKET3_WAIT_REG_MEM] = rule::wait_reg_mem;
        (*t)[evergreen_vm::PACKET3_SET_CONTEXT_REG_INDIRECT] = rule::set_context_reg_indirect;
    }
    l.gfx[SET_CONFIG_REG] = rule::set_config_reg;
    return l;
}
constexpr opcode_lists LISTS = make_lists();

// The payload dwords the SI CP reads from packets accepted with no further
// test, beside those it shares with Cayman: the base, the indirect and
// indexed draws, the atomic, the occlusion query, predication, the
// conditional execution, streamout, surface sync, memory writes and the
// registers loaded from memory.
constexpr evergreen_vm::packet_operands SI_PACKET_OPERANDS[] = {
    {0x11, 3}, {0x16, 2}, {0x1E, 5}, {0x1F, 4}, {0x20, 2}, {0x22, 3}, {0x24, 4}, {0x25, 4}, {0x26, 2}, {0x27, 5}, {0x28, 2},
    {0x2C, 3}, {0x2D, 2}, {0x2E, 2}, {0x34, 5}, {0x35, 4}, {0x36, 3}, {0x38, 3}, {0x3A, 2}, {0x3D, 4}, {0x43, 4}, {0x73, 4},
};

constexpr std::array<uint8_t, 256> OPERANDS = [] {
    std::array<uint8_t, 256> t{};
    for (const evergreen_vm::packet_operands& o : evergreen_vm::VM_PACKET_OPERANDS)
        t[o.opcode] = o.dwords;
    for (const evergreen_vm::packet_operands& o : SI_PACKET_OPERANDS)
        t[o.opcode] = std::max(t[o.opcode], o.dwords);
    return t;
}();

// The payload dwords each check reads: a shorter packet is refused.
constexpr uint32_t operands_needed(rule r)
{
    switch (r) {
    case rule::write_data:
        return 2;
    case rule::copy_dw:
    case rule::copy_data:
        return 4;
    case rule::cp_dma:
    case rule::end_of_pipe:
        return 5;
    case rule::op_45:
        return evergreen_vm::COND_WRITE_DATA_DW + 1;
    case rule::set_config_reg:
    case rule::set_context_reg:
    case rule::set_sh_reg:
        return 1;
    case rule::set_sh_reg_offset:
        return 2;
    case rule::set_context_reg_indirect:
        return evergreen_vm::REG_INDIRECT_COUNT_DW + 1;
    default:
        return 0;
    }
}

// COPY_DW: P1 bit 0 set, the source is memory; bit 1, the destination.
constexpr uint32_t COPY_DW_SRC_MEMORY = 1u << 0, COPY_DW_DST_MEMORY = 1u << 1;
// COPY_DATA: P1 bit 16 set, two dwords are copied.
constexpr uint32_t COPY_DATA_COUNT_64 = 1u << 16;

// CP DMA: command = P5, info = P2.
constexpr uint32_t CP_DMA_SRC_REG = 1u << 26, CP_DMA_DST_REG = 1u << 27;
constexpr uint32_t CP_DMA_SRC_NO_INCREMENT = 1u << 28, CP_DMA_DST_NO_INCREMENT = 1u << 29;
constexpr uint32_t CP_DMA_BYTE_COUNT = 0x1fffff;

uint32_t operand(const uint8_t* payload, uint32_t k)   // P(k + 1)
{
    return load_le32(payload + size_t(k) * 4);
}

bool cp_dma_ok(const uint8_t* pl)
{
    const uint32_t info = operand(pl, 1);
    if (evergreen_vm::CP_DMA_SRC_SELECT.get(info) > evergreen_vm::CP_DMA_LAST_SRC_SELECT
        || evergreen_vm::CP_DMA_DST_SELECT.get(info) > evergreen_vm::CP_DMA_LAST_DST_SELECT) {
        print_log("DRM Error CP DMA reserved select\n");
        return false;
    }
    const uint32_t command = operand(pl, 4);
    const uint64_t count = command & CP_DMA_BYTE_COUNT;
    // A side in the global data share names a byte offset inside it.
    const auto inside = [&](uint32_t offset) { return offset + count <= evergreen_vm::GDS_BYTES; };
    if ((evergreen_vm::CP_DMA_SRC_SELECT.get(info) == eg_cs::CP_DMA_SEL_GDS && !inside(operand(pl, 0)))
        || (evergreen_vm::CP_DMA_DST_SELECT.get(info) == eg_cs::CP_DMA_SEL_GDS && !inside(operand(pl, 2)))) {
        print_log("DRM Error CP DMA past the data share\n");
        return false;
    }
    // Each side in register space is tested whatever its select: a select
    // makes no register operand safe, and a stream may pair any select with
    // register space.
    if (command & CP_DMA_SRC_REG) {
        const uint64_t start = uint64_t(operand(pl, 0)) * 4;
        if (!regs_ok(start, (command & CP_DMA_SRC_NO_INCREMENT) ? 1 : count)) {
            print_log("DRM Error CP DMA Bad SRC register\n");
            return false;
        }
    }
    if (command & CP_DMA_DST_REG) {
        const uint64_t start = operand(pl, 2);
        if (!regs_ok(start, (command & CP_DMA_DST_NO_INCREMENT) ? 1 : count)) {
            print_log("DRM Error CP DMA Bad DST register\n");
            return false;
        }
    }
    return true;
}

// Whether `count` registers from dword `offset` of a SET_* packet's window
// lie inside it; `message` when not.
bool in_window(uint32_t count, uint32_t offset, si::set_window w, const char* message)
{
    if (r600_cs_in_window(static_cast<int32_t>(count), offset, w.first, w.last))
        return true;
    print_log("%s", message);
    return false;
}

// One type-3 packet with `count` + 1 payload dwords, all inside the IB.
[[gnu::always_inline]] inline bool packet3_ok(const std::array<rule, 256>& list, const char* kind, uint32_t opcode, uint32_t count,
                const uint8_t* pl)
{
    const rule r = list[opcode];
    if (r == rule::refuse) {
        print_log("DRM Error Invalid %s packet3: 0x%x\n", kind, opcode);
        return false;
    }
    const uint64_t payload = uint64_t(count) + 1;
    const auto too_short = [&] {
        print_log("DRM Error %s packet3 0x%x with %d payload dwords\n", IB_FN, opcode, static_cast<int>(payload));
        return false;
    };
    if (payload < std::max<uint32_t>(operands_needed(r), OPERANDS[opcode]))
        return too_short();
    if (r == rule::accept)
        return true;
    switch (r) {
    case rule::write_data: {
        const uint32_t select = si::WRITE_DATA_DST_SEL.get(operand(pl, 0));
        if (!known_destination(select)) {
            print_log("DRM Error %s WRITE_DATA destination %u\n", IB_FN, select);
            return false;
        }
        // A memory destination takes the address's high dword too.
        if (select != si::WRITE_DATA_DST_REGISTER)
            return payload >= 3 || too_short();
        const uint64_t start = uint64_t(operand(pl, 1)) * 4;
        if (operand(pl, 0) & (1u << 16))
            return reg_ok(start);
        return regs_ok(start, payload >= 3 ? payload - 3 : 0);
    }
    case rule::copy_dw:
        if ((operand(pl, 0) & COPY_DW_DST_MEMORY) && payload < 5)
            return too_short();
        // Bit 1 of P1 set sends the dword to memory, as the CP reads it;
        // clear, P4 is the register written, and that is what is checked.
        // A register source (bit 0 clear) must at least be a register.
        return ((operand(pl, 0) & COPY_DW_SRC_MEMORY) || readable_reg(uint64_t(operand(pl, 1)) * 4))
               && ((operand(pl, 0) & COPY_DW_DST_MEMORY) || reg_ok(uint64_t(operand(pl, 3)) * 4));
    case rule::copy_data: {
        // A 64-bit copy (bit 16 of P1) reads and writes the register after
        // the one named too.
        const uint32_t words = (operand(pl, 0) & COPY_DATA_COUNT_64) ? 2 : 1;
        const uint32_t src = si::COPY_DATA_SRC_SEL.get(operand(pl, 0));
        const uint32_t dst = si::COPY_DATA_DST_SEL.get(operand(pl, 0));
        if (!known_source(src) || !known_destination(dst)) {
            print_log("DRM Error %s COPY_DATA selects %u, %u\n", IB_FN, src, dst);
            return false;
        }
        if (dst != si::WRITE_DATA_DST_REGISTER && payload < 5)
            return too_short();
        if (src == si::COPY_DATA_SRC_REGISTER && !readable_reg((uint64_t(operand(pl, 1)) + words - 1) * 4))
            return false;
        return dst != si::WRITE_DATA_DST_REGISTER || regs_ok(uint64_t(operand(pl, 3)) * 4, words);
    }
    case rule::cp_dma:
        return cp_dma_ok(pl);
    case rule::end_of_pipe:
        // The packet's data or the GPU clock counter; the selects above are reserved.
        if (r600::EOP_DATA_SEL.get(operand(pl, 2)) > r600::EOP_DATA_SEL_GPU_CLOCK) {
            print_log("DRM Error %s EVENT_WRITE_EOP data select %u\n", IB_FN, r600::EOP_DATA_SEL.get(operand(pl, 2)));
            return false;
        }
        return true;
    case rule::op_45:
        // The same conditional write as on the previous generation.
        if (evergreen_vm::COND_WRITE_FUNCTION.get(operand(pl, 0)) == evergreen_vm::COND_WRITE_FUNCTION_RESERVED)
            return false;
        if (!evergreen_vm::COND_POLL_MEMORY.get(operand(pl, 0)) && !readable_reg(uint64_t(operand(pl, 1)) * 4))
            return false;
        return !(operand(pl, 0) & 0x100) || reg_ok(uint64_t(operand(pl, 5)) * 4);
    case rule::set_config_reg:
        return in_window(count, operand(pl, 0), si::SET_CONFIG_WINDOW, "DRM Error bad PACKET3_SET_CONFIG_REG\n")
               && regs_ok(si::SET_CONFIG_WINDOW.first + uint64_t(operand(pl, 0)) * 4, count);
    // Context and shader registers may all be set, but only inside their
    // windows: past them the CP would decode registers of other blocks.
    case rule::set_context_reg:
        return in_window(count, operand(pl, 0), si::SET_CONTEXT_WINDOW, "DRM Error bad PACKET3_SET_CONTEXT_REG\n");
    case rule::set_sh_reg:
        return in_window(count, operand(pl, 0), si::SET_SH_WINDOW, "DRM Error bad PACKET3_SET_SH_REG\n");
    case rule::set_sh_reg_offset:
        // One shader register, from an offset into the same window.
        return in_window(1, operand(pl, 0), si::SET_SH_WINDOW, "DRM Error bad PACKET3_SET_SH_REG_OFFSET\n");
    case rule::set_context_reg_indirect:
        // The offset and count, held to SET_CONTEXT_REG's window.
        return in_window(operand(pl, evergreen_vm::REG_INDIRECT_COUNT_DW), operand(pl, 0), si::SET_CONTEXT_WINDOW,
                         "DRM Error bad SET_CONTEXT_REG_INDIRECT\n");
    case rule::wait_reg_mem:
        // A register poll reads, as COPY_DATA's register source does.
        if (si::WAIT_REG_MEM_FUNCTION.get(operand(pl, 0)) == r600::WAIT_FUNCTION_RESERVED) {
            print_log("DRM Error %s WAIT_REG_MEM compare function 7\n", IB_FN);
            return false;
        }
        return si::WAIT_REG_MEM_MEMORY.get(operand(pl, 0)) || readable_reg(uint64_t(operand(pl, 1)) * 4);
    default:
        return false;
    }
}

// COND_EXEC or PRED_EXEC at `at`, of `count` + 1 payload dwords: what it
// may skip must end where the walk will look. Any other packet skips nothing.
bool skip_taken(cs_skip_ends& skips, uint32_t opcode, uint32_t count, const uint8_t* pl, uint32_t at, uint32_t length)
{
    if ((opcode | 1) != evergreen_vm::PACKET3_PRED_EXEC)
        return true;
    const bool cond = opcode == evergreen_vm::PACKET3_COND_EXEC;
    const uint32_t dwords = evergreen_vm::EXEC_COUNT.get(operand(pl, cond ? count : 0));
    return skips.add(IB_FN, cond ? "COND_EXEC" : "PRED_EXEC", at, uint64_t(at) + count + 2 + dwords, length);
}

// The whole IB, one dword a line, with the dword at `mark` (if inside) marked.
void dump_ib(const uint8_t* words, uint32_t length, uint64_t mark)
{
    for (uint32_t i = 0; i < length; ++i)
        print_log(i == mark ? "\t0x%08x <---\n" : "\t0x%08x\n", load_le32(words + size_t(i) * 4));
}

}  // namespace

bool si_vm_reg_valid(uint32_t reg)
{
    if (whitelisted(reg))
        return true;
    print_log("DRM Error Invalid register 0x%x in CS\n", reg);
    return false;
}

bool si_vm_opcode_allowed(bool const_ib, uint32_t ring, uint32_t opcode)
{
    const std::array<rule, 256>* list = const_ib ? &LISTS.ce : ring == 0 ? &LISTS.gfx : ring <= 2 ? &LISTS.compute : nullptr;
    return list && opcode < list->size() && (*list)[opcode] != rule::refuse;
}

int si_ib_parse(vazodu_device*, vazodu_ib* ib)
{
    const uint32_t length = ib->length_dw;
    // The whole IB, bounded once: a packet is found to end inside it before
    // any operand is read.
    const uint8_t* words = byte_reader(ib->ptr, size_t(length) * 4).ptr(0, uint64_t(length) * 4);
    if (!words)
        return length ? -EINVAL : 0;

    const std::array<rule, 256>* list = nullptr;
    const char* kind = nullptr;
    if (ib->is_const_ib) {
        list = &LISTS.ce;
        kind = "CE";
    } else if (ib->ring == 0) {
        list = &LISTS.gfx;
        kind = "GFX";
    } else if (ib->ring == 1 || ib->ring == 2) {
        list = &LISTS.compute;
        kind = "Compute";
    }

    cs_skip_ends skips;
    for (uint32_t idx = 0; idx < length;) {
        if (!skips.reached(IB_FN, idx)) {
            dump_ib(words, length, idx);
            return -EINVAL;
        }
        const uint32_t header = load_le32(words + size_t(idx) * 4);
        const uint32_t type = r600::PACKET_TYPE.get(header);
        uint64_t fail_at;
        if (type == r600::PACKET_TYPE2) {
            ++idx;
            continue;
        }
        if (type == r600::PACKET_TYPE0) {
            print_log("Error %s Packet0 not allowed!\n", IB_FN);
            fail_at = idx;
        } else if (type != r600::PACKET_TYPE3) {
            print_log("Error %s Unknown packet type %d !\n", IB_FN, static_cast<int>(type));
            fail_at = idx;
        } else if (!list) {
            print_log("Error %s Non-PM4 ring %d !\n", IB_FN, static_cast<int>(ib->ring));
            fail_at = idx;
        } else {
            const uint32_t count = r600::PACKET_COUNT.get(header);
            const uint64_t next = uint64_t(idx) + count + 2;
            if (next > length) {
                print_log("DRM Error Packet (%d:%d:%d) end after CS buffer (%d) !\n", static_cast<int>(idx),
                          static_cast<int>(type), static_cast<int>(count), static_cast<int>(length));
                fail_at = idx;
            } else if (packet3_ok(*list, kind, r600::PACKET3_OPCODE.get(header), count, words + (size_t(idx) + 1) * 4)
                       && skip_taken(skips, r600::PACKET3_OPCODE.get(header), count, words + (size_t(idx) + 1) * 4,
                                     idx, length)) {
                idx = static_cast<uint32_t>(next);
                continue;
            } else {
                fail_at = next;
            }
        }
        dump_ib(words, length, fail_at);
        return -EINVAL;
    }
    if (!skips.reached(IB_FN, length)) {
        dump_ib(words, length, length);
        return -EINVAL;
    }
    return 0;
}
