// The two SDMA engines of the Sea Islands chips (engine 0 at 0xD000 for
// ring 3, engine 1 at 0xD800 for ring 4). An engine runs only over its
// microcode (the chip's image, 1,050 words, then the version word 64),
// unhalted (+0x48 bit 0) and with its ring enabled; its ring pointers are
// byte offsets, written back as bytes. Its packets: NOP, linear copy and
// write (their other forms, whose layouts the model does not know, are not
// run and end what was fetched), indirect buffers under the VM id in the header (refused unless
// enabled, and recorded as a fault when the packet does not end on an
// 8-dword boundary), fence, trap (source 224 with the engine in the ring id,
// enabled by +0x10 bit 0), semaphores, the register or memory poll (the
// HDP-flush form writes one register and polls another, both byte offsets;
// the plain form takes a dword index), the constant fill, page-table-entry
// generation and the register write. A register write from an IB under a VM
// id is dropped and raises 241, as is an opcode the engine does not know
// there.
#include <algorithm>
#include <array>
#include <memory>

#include "asic/cik/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/cik/cik.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t MAX_RB_SIZE = 22;
constexpr uint32_t IB_END_ALIGN_BYTES = 32;
constexpr uint32_t WRITE_HEADER_DWORDS = 4;

uint64_t address64(uint32_t lo, uint32_t hi)
{
    return lo | uint64_t(hi) << 32;
}

// The copy and write forms besides the linear ones (tiled, sub-window,
// broadcast: other sub-opcodes or header bits) have layouts, and lengths,
// the model does not know: it cannot find the packet after one.
bool linear_form(uint32_t header)
{
    return cik::SDMA_SUB_OPCODE.get(header) == 0 && cik::SDMA_EXTRA.get(header) == 0;
}

uint32_t sdma_length(std::span<const uint32_t> w)
{
    const uint32_t opcode = cik::SDMA_OPCODE.get(w[0]);
    // A copy or write of another form is not run (a model gap) and takes
    // what was fetched after it along: the engine would not find its next
    // packet there.
    if ((opcode == cik::SDMA_OPCODE_COPY || opcode == cik::SDMA_OPCODE_WRITE) && !linear_form(w[0]))
        return static_cast<uint32_t>(w.size());
    switch (opcode) {
    case cik::SDMA_OPCODE_NOP:
    case cik::SDMA_OPCODE_TRAP:
        return 1;
    case cik::SDMA_OPCODE_COPY:
        return 7;
    case cik::SDMA_OPCODE_WRITE:
        // The count follows the address: until it is there the packet is
        // at least its header.
        if (w.size() < WRITE_HEADER_DWORDS)
            return WRITE_HEADER_DWORDS;
        return WRITE_HEADER_DWORDS + std::min<uint32_t>(w[3], 0x3FFFFF);
    case cik::SDMA_OPCODE_INDIRECT_BUFFER:
    case cik::SDMA_OPCODE_FENCE:
        return 4;
    case cik::SDMA_OPCODE_SEMAPHORE:
    case cik::SDMA_OPCODE_SRBM_WRITE:
        return 3;
    case cik::SDMA_OPCODE_POLL_REG_MEM:
        return 6;
    case cik::SDMA_OPCODE_CONSTANT_FILL:
        return 5;
    case cik::SDMA_OPCODE_GENERATE_PTE_PDE:
        return 10;
    default:
        return 1;   // an illegal instruction: the engine reports it and steps over it
    }
}

struct engine_context {
    uint32_t base;   // of its registers
    uint32_t index;
};

void nop(command_processor&, std::span<const uint32_t>) {}

void copy_linear(command_processor& cp, std::span<const uint32_t> p)
{
    if (!linear_form(p[0]))
        return cp.bad_packet();
    cp.copy(address64(p[3], p[4]), address64(p[5], p[6]), p[1] & 0x3FFFFF);
}

void write_linear(command_processor& cp, std::span<const uint32_t> p)
{
    if (!linear_form(p[0]))
        return cp.bad_packet();
    const std::span<const uint32_t> data = p.subspan(WRITE_HEADER_DWORDS);
    cp.write(address64(p[1] & ~3u, p[2]), data.data(), data.size_bytes());
}

void indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    const engine_context& c = *cp.context<engine_context>();
    const uint64_t end = cp.packet_address() + p.size_bytes();
    const uint32_t ib_cntl = cp.read_register(cik::SDMA0_GFX_IB_CNTL.offset + c.base);
    if (!cik::SDMA_IB_ENABLE.get(ib_cntl) || end % IB_END_ALIGN_BYTES)
        return cp.bad_packet();
    cp.indirect_buffer(address64(p[1] & cik::SDMA_IB_ADDRESS_LO_MASK, p[2]), p[3], cik::SDMA_IB_VMID.get(p[0]));
}

void fence(command_processor& cp, std::span<const uint32_t> p)
{
    cp.write(address64(p[1] & ~3u, p[2]), &p[3], 4);
}

void trap(command_processor& cp, std::span<const uint32_t>)
{
    cp.interrupt(cp_interrupt::trap);
}

void semaphore(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t address = address64(p[1] & ~7u, p[2]);
    if (cik::SDMA_SEMAPHORE_SIGNAL.get(p[0]))
        cp.semaphore_signal(address);
    else
        cp.semaphore_wait(address);
}

// The HDP-flush form writes the reference to the register of word 2 and
// polls the one of word 1 (byte offsets); the plain form polls the register
// of word 1 as a dword index, or memory.
void poll_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    const uint32_t function = cik::SDMA_POLL_FUNCTION.get(p[0]);
    if (function == 7)
        return cp.bad_packet();
    uint32_t value = 0;
    if (cik::SDMA_POLL_MEMORY.get(p[0])) {
        if (!cp.read(address64(p[1] & ~3u, p[2]), &value, sizeof value))
            return;
    } else if (cik::SDMA_POLL_HDP_FLUSH.get(p[0]) == 1) {
        if (!cp.operand_write(p[2] & ~3u, p[3]) || !cp.operand_read(p[1] & ~3u, &value))
            return;
    } else if (!cp.operand_read(uint64_t(p[1]) * 4, &value)) {
        return;
    }
    if (!poll_compare(function, value & p[4], p[3]))
        cp.hold();
}

// The data's low element (a byte, a word or the dword) repeated over the
// byte count; a count that ends inside an element writes its first bytes.
void constant_fill(command_processor& cp, std::span<const uint32_t> p)
{
    const uint32_t element_bytes = 1u << std::min(cik::SDMA_FILL_SIZE.get(p[0]), cik::SDMA_FILL_SIZE_DWORD);
    uint32_t pattern = p[3];
    for (uint32_t bits = element_bytes * 8; bits < 32; bits *= 2)
        pattern = (pattern & ((1u << bits) - 1)) * ((uint64_t(1) << bits) + 1);
    std::array<uint32_t, 1024> chunk;
    chunk.fill(pattern);
    uint64_t dst = address64(p[1], p[2]);
    for (uint64_t left = cik::SDMA_FILL_BYTES.get(p[4]); left;) {
        const uint64_t n = std::min<uint64_t>(left, sizeof chunk);
        if (!cp.write(dst, chunk.data(), n))
            return;
        dst += n;
        left -= n;
    }
}

// count entries from the first value on, one increment apart, each with
// the flags ORed in.
void generate_pte_pde(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t dst = address64(p[1] & ~7u, p[2]);
    const uint64_t flags = address64(p[3], p[4]);
    uint64_t value = address64(p[5], p[6]);
    const uint64_t increment = address64(p[7], p[8]);
    const uint32_t entries = p[9] & 0x7FFFF;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = value | flags;
        if (!cp.write(dst + uint64_t(i) * si::PTE_BYTES, &entry, sizeof entry))
            return;
        value += increment;
    }
}

void srbm_write(command_processor& cp, std::span<const uint32_t> p)
{
    cp.operand_write(uint64_t(p[1] & 0xFFFF) * 4, p[2]);
}

// A register write from an SDMA IB is never a user's.
bool no_user_register(uint32_t, uint32_t)
{
    return false;
}

struct sdma_plan {
    const char* name;
    uint32_t base;
};
constexpr sdma_plan ENGINES[] = {
    {"sdma0", cik::SDMA0_REGISTER_OFFSET},
    {"sdma1", cik::SDMA1_REGISTER_OFFSET},
};

// The microcode port: the image's words, then the version word.
struct sdma_ucode {
    std::vector<uint32_t> expected, words;
    uint32_t address = 0;
    bool loaded() const
    {
        return !expected.empty() && words.size() == expected.size() + 1
               && std::equal(expected.begin(), expected.end(), words.begin()) && words.back() == cik::SDMA_UCODE_VERSION;
    }
};

void install_engine(device& d, uint32_t index)
{
    const sdma_plan& plan = ENGINES[index];
    register_file& r = d.regs();
    const auto reg = [base = plan.base](reg32 x) { return x.at(base); };
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t offset, uint32_t value) { r.write(space::mmio, offset, value); };
    hooks.read_register = [&r](uint32_t offset) { return r.read(space::mmio, offset); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [&d, &r, reg, index](cp_interrupt what) {
        if (what == cp_interrupt::trap && cik::SDMA_TRAP_ENABLE.get(r.get(reg(cik::SDMA0_CNTL))))
            d.ih().push(cik::IH_SRC_SDMA_TRAP, 0, index);
    };
    command_processor& e = d.add_engine(plan.name, std::move(hooks));
    e.set_ib_register_filter(no_user_register, d.family());
    e.set_register_bytes(d.register_bytes());
    e.set_context(std::make_shared<engine_context>(engine_context{plan.base, index}));
    e.set_sdma_format(sdma_length);
    e.set_packet(cik::SDMA_OPCODE_NOP, nop);
    e.set_packet(cik::SDMA_OPCODE_COPY, copy_linear);
    e.set_packet(cik::SDMA_OPCODE_WRITE, write_linear);
    e.set_packet(cik::SDMA_OPCODE_INDIRECT_BUFFER, indirect_buffer);
    e.set_packet(cik::SDMA_OPCODE_FENCE, fence);
    e.set_packet(cik::SDMA_OPCODE_TRAP, trap);
    e.set_packet(cik::SDMA_OPCODE_SEMAPHORE, semaphore);
    e.set_packet(cik::SDMA_OPCODE_POLL_REG_MEM, poll_reg_mem);
    e.set_packet(cik::SDMA_OPCODE_CONSTANT_FILL, constant_fill);
    e.set_packet(cik::SDMA_OPCODE_GENERATE_PTE_PDE, generate_pte_pde);
    e.set_packet(cik::SDMA_OPCODE_SRBM_WRITE, srbm_write);
    e.on_vm_violation([&d](vm_violation) { d.ih().push(cik::IH_SRC_SDMA_ILLEGAL, 0); });

    auto ucode = std::make_shared<sdma_ucode>();
    ucode->expected = builtin_image_words(std::string("vazodu/") + cik_chip_name(d.family()) + "_sdma.bin");
    ucode->expected.resize(std::min<size_t>(ucode->expected.size(), cik::SDMA_LEGACY_UCODE_DWORDS));

    auto state = [&e, &r, reg, ucode](uint32_t) {
        const uint32_t cntl = r.get(reg(cik::SDMA0_GFX_RB_CNTL));
        const uint64_t base = (uint64_t(r.get(reg(cik::SDMA0_GFX_RB_BASE_HI))) << 32 | r.get(reg(cik::SDMA0_GFX_RB_BASE))) << 8;
        e.set_ring(base, 4u << std::min(cik::SDMA_RB_SIZE.get(cntl), MAX_RB_SIZE));
        e.set_rptr_writeback(cik::SDMA_RPTR_WRITEBACK_ENABLE.get(cntl),
                             address64(r.get(reg(cik::SDMA0_GFX_RB_RPTR_ADDR_LO)) & ~3u, r.get(reg(cik::SDMA0_GFX_RB_RPTR_ADDR_HI))),
                             2);
        e.set_halted(!cik::SDMA_RB_ENABLE.get(cntl) || cik::SDMA_HALT.get(r.get(reg(cik::SDMA0_ME_CNTL)))
                     || !ucode->loaded());
    };
    // Halted at power-on.
    r.set(reg(cik::SDMA0_ME_CNTL), cik::SDMA_HALT.mask());
    for (reg32 x : {cik::SDMA0_GFX_RB_CNTL, cik::SDMA0_GFX_RB_BASE, cik::SDMA0_GFX_RB_BASE_HI, cik::SDMA0_GFX_RB_RPTR_ADDR_LO,
                    cik::SDMA0_GFX_RB_RPTR_ADDR_HI, cik::SDMA0_ME_CNTL})
        acting(r, reg(x), state);
    acting(r, reg(cik::SDMA0_UCODE_ADDR), [ucode](uint32_t v) { ucode->address = v; });
    r.on_write(reg(cik::SDMA0_UCODE_DATA), [ucode](uint32_t v) {
        if (ucode->address <= ucode->expected.size()) {
            ucode->words.resize(std::max<size_t>(ucode->words.size(), ucode->address + 1));
            ucode->words[ucode->address] = v;
        }
        ++ucode->address;
    });
    acting(r, reg(cik::SDMA0_GFX_RB_RPTR), [&e](uint32_t v) { e.set_rptr(cik::SDMA_RB_PTR_BYTES.get(v)); });
    acting(r, reg(cik::SDMA0_GFX_RB_WPTR), [&e](uint32_t v) { e.set_wptr(cik::SDMA_RB_PTR_BYTES.get(v)); });
    r.on_read(reg(cik::SDMA0_GFX_RB_RPTR), [&e]() { return cik::SDMA_RB_PTR_BYTES.make(e.rptr()); });
    r.on_read(reg(cik::SDMA0_GFX_RB_WPTR), [&e]() { return cik::SDMA_RB_PTR_BYTES.make(e.wptr()); });
    r.on_read(reg(cik::SDMA0_STATUS_REG),
              [&e]() { return cik::SDMA_IDLE.make(e.halted() || (e.rptr() == e.wptr() && !e.waiting())); });
}

}  // namespace

void install_cik_sdma(device& d)
{
    for (uint32_t i = 0; i < std::size(ENGINES); ++i)
        install_engine(d, i);
}

void reset_cik_sdma(device& d, uint32_t engine)
{
    register_file& r = d.regs();
    const uint32_t base = ENGINES[engine & 1].base;
    // The engine stops with empty pointers; the ring must be programmed again.
    r.write(cik::SDMA0_GFX_RB_CNTL.at(base), cik::SDMA_RB_ENABLE.set(r.get(cik::SDMA0_GFX_RB_CNTL.at(base)), 0));
    r.write(cik::SDMA0_GFX_RB_RPTR.at(base), 0);
    r.write(cik::SDMA0_GFX_RB_WPTR.at(base), 0);
}

}  // namespace sim::gpu
