// The PM4 packets of the Southern Islands CP, on each of its three rings:
// the R600 generation's synchronisation packets and streamout update, SI's
// register writes, copies and conditional writes, polls and semaphores, IBs
// (constant ones too) under their VM id, CP DMA, the memory atomic and the
// occlusion query, the global data share's and the constant engine's RAMs,
// the start-up and counter packets that change nothing the model keeps, and
// the draws and dispatches, recorded but not rendered.
// Every register operand is decoded 64 bits wide: one past the register
// space is a recorded fault, never an alias of a register inside it.
#include <algorithm>
#include <memory>
#include <vector>

#include "asic/ni/vm_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/si/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint64_t CONFIG_REGISTERS = 0x8000;
constexpr uint64_t SH_REGISTERS = 0xB000;
constexpr uint64_t CONTEXT_REGISTERS = 0x28000;

constexpr uint8_t PACKET3_SET_BASE = 0x11;
constexpr uint8_t PACKET3_CLEAR_STATE = 0x12;
constexpr uint8_t PACKET3_INDEX_BUFFER_SIZE = 0x13;
constexpr uint8_t PACKET3_DISPATCH_DIRECT = 0x15;
constexpr uint8_t PACKET3_DISPATCH_INDIRECT = 0x16;
constexpr uint8_t PACKET3_SET_PREDICATION = 0x20;
constexpr uint8_t PACKET3_DRAW_INDIRECT = 0x24;
constexpr uint8_t PACKET3_DRAW_INDEX_INDIRECT = 0x25;
constexpr uint8_t PACKET3_INDEX_BASE = 0x26;
constexpr uint8_t PACKET3_DRAW_INDEX_2 = 0x27;
constexpr uint8_t PACKET3_CONTEXT_CONTROL = 0x28;
constexpr uint8_t PACKET3_INDEX_TYPE = 0x2A;
constexpr uint8_t PACKET3_DRAW_INDEX_AUTO = 0x2D;
constexpr uint8_t PACKET3_DRAW_INDEX_IMMD = 0x2E;
constexpr uint8_t PACKET3_NUM_INSTANCES = 0x2F;
constexpr uint8_t PACKET3_DRAW_INDEX_MULTI_AUTO = 0x30;
constexpr uint8_t PACKET3_INDIRECT_BUFFER_CONST = 0x31;
constexpr uint8_t PACKET3_DRAW_INDEX_OFFSET_2 = 0x35;
constexpr uint8_t PACKET3_DRAW_PREAMBLE = 0x36;
using si::PACKET3_COPY_DATA;
constexpr uint8_t PACKET3_PREAMBLE_CNTL = 0x4A;
constexpr uint8_t PACKET3_SET_SH_REG = 0x76;
constexpr uint8_t PACKET3_SWITCH_BUFFER = 0x8B;
constexpr uint8_t PACKET3_INCREMENT_CE_COUNTER = 0x84;
constexpr uint8_t PACKET3_INCREMENT_DE_COUNTER = 0x85;
constexpr uint8_t PACKET3_WAIT_ON_CE_COUNTER = 0x86;
constexpr uint8_t PACKET3_WAIT_ON_DE_COUNTER_DIFF = 0x88;
constexpr uint8_t PACKET3_EVENT_WRITE_EOS = 0x48;
constexpr uint8_t PACKET3_ALLOC_GDS = 0x1B;
constexpr uint8_t PACKET3_WRITE_GDS_RAM = 0x1C;
constexpr uint8_t PACKET3_ATOMIC_GDS = 0x1D;
constexpr uint8_t PACKET3_ATOMIC = 0x1E;
constexpr uint8_t PACKET3_OCCLUSION_QUERY = 0x1F;
constexpr uint8_t PACKET3_DRAW_INDIRECT_MULTI = 0x2C;
constexpr uint8_t PACKET3_DRAW_INDEX_INDIRECT_MULTI = 0x38;
constexpr uint8_t PACKET3_MPEG_INDEX = 0x3A;
using si::PACKET3_SET_SH_REG_OFFSET;
constexpr uint8_t PACKET3_ME_WRITE = 0x7A;
constexpr uint8_t PACKET3_CE_WRITE = 0x7F;
constexpr uint8_t PACKET3_LOAD_CONST_RAM = 0x80;
constexpr uint8_t PACKET3_WRITE_CONST_RAM = 0x81;
constexpr uint8_t PACKET3_WRITE_CONST_RAM_OFFSET = 0x82;
constexpr uint8_t PACKET3_DUMP_CONST_RAM = 0x83;
constexpr uint8_t PACKET3_WAIT_ON_DE_COUNTER = 0x87;
constexpr uint8_t PACKET3_SET_CE_DE_COUNTERS = 0x89;
constexpr uint8_t PACKET3_WAIT_ON_AVAIL_BUFFER = 0x8A;
// The R600 generation's constant packets and draws (beside its streamout
// update, which SI keeps) and Cayman's indirect resource load, which SI has
// no more.
constexpr uint8_t R600_ONLY[] = {0x29, 0x2B, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x72, 0x74};

// COPY_DATA's selects: a register (a dword index), memory, or (source) the
// packet's own data; 64 bits with the count select.
using si::COPY_DATA_SRC_SEL, si::COPY_DATA_DST_SEL;
constexpr field COPY_COUNT_64{16, 1};
constexpr uint32_t SEL_REGISTER = si::COPY_DATA_SRC_REGISTER, SEL_MEMORY = si::COPY_DATA_SRC_MEMORY,
                   SEL_IMMEDIATE = si::COPY_DATA_SRC_IMMEDIATE, SEL_MEMORY_ASYNC = si::WRITE_DATA_DST_MEMORY;

// What a user stream may set on SI: the context registers, the shader
// registers SET_SH_REG reaches, and these configuration registers.
constexpr uint32_t USER_CONFIG_REGISTERS[] = {
    0x802C, 0x84FC, 0x88B0, 0x88C4, 0x88C8, 0x88CC, 0x88D4, 0x8958, 0x895C, 0x8970, 0x8974, 0x8988, 0x89B0,
    0x89B8, 0x8A14, 0x8A60, 0x8B10, 0x8BF0, 0x8C08, 0x90E0, 0x90E4, 0x90E8, 0x90EC, 0x9100, 0x913C, 0x9508,
};
constexpr uint64_t REGISTER_SPACE_END = 0x40000;

bool si_user_register(uint32_t, uint32_t reg)
{
    if (reg % 4)
        return false;
    if ((reg >= CONTEXT_REGISTERS && reg < REGISTER_SPACE_END) || (reg >= SH_REGISTERS && reg < SH_REGISTERS + 0x1000))
        return true;
    for (uint32_t r : USER_CONFIG_REGISTERS)
        if (r == reg)
            return true;
    return false;
}

// The constant engine's RAM, in dwords (the global data share is the one
// CP DMA reaches too).
constexpr uint32_t CE_RAM_DWORDS = 32 * 1024 / 4;

struct draw_context {
    si_draw_record record;
    std::vector<uint32_t> ce_ram = std::vector<uint32_t>(CE_RAM_DWORDS);
};

draw_context& draws_of(command_processor& cp)
{
    if (!cp.context<draw_context>())
        cp.set_context(std::make_shared<draw_context>());
    return *cp.context<draw_context>();
}

// A count of 0 carries the offset alone and writes nothing.
template <uint64_t Base>
void set_registers(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    const uint64_t first = Base + uint64_t(p[0]) * 4;
    for (size_t i = 1; i < p.size(); ++i)
        if (!cp.operand_write(first + 4 * (i - 1), p[i]))
            return;
}

// With WR_ONE_ADDR every dword goes to the one register or address.
constexpr field WRITE_DATA_ONE_ADDRESS{16, 1};

void write_data(command_processor& cp, std::span<const uint32_t> p)
{
    // A register destination needs no high address: a packet that ends at
    // the register writes nothing.
    const bool to_register = !p.empty() && si::WRITE_DATA_DST_SEL.get(p[0]) == si::WRITE_DATA_DST_REGISTER;
    if (p.size() < (to_register ? 2u : 3u))
        return cp.bad_packet();
    const std::span<const uint32_t> data = p.subspan(std::min<size_t>(p.size(), 3));
    const uint64_t step = WRITE_DATA_ONE_ADDRESS.get(p[0]) ? 0 : 1;
    switch (si::WRITE_DATA_DST_SEL.get(p[0])) {
    case si::WRITE_DATA_DST_REGISTER: {
        for (size_t i = 0; i < data.size(); ++i)
            if (!cp.operand_write((uint64_t(p[1]) + i * step) * 4, data[i]))
                return;
        return;
    }
    case si::WRITE_DATA_DST_MEMORY_SYNC:
    case si::WRITE_DATA_DST_MEMORY:
        if (step) {
            cp.write(r600::address_of(p[1], p[2]), data.data(), data.size_bytes());
            return;
        }
        for (uint32_t value : data)
            if (!cp.write(r600::address_of(p[1], p[2]), &value, sizeof value))
                return;
        return;
    default:
        return cp.bad_packet();
    }
}

bool copy_source(command_processor& cp, uint32_t select, uint32_t lo, uint32_t hi, uint32_t* value, uint32_t words)
{
    switch (select) {
    case SEL_REGISTER:
        for (uint32_t i = 0; i < words; ++i)
            if (!cp.operand_read((uint64_t(lo) + i) * 4, &value[i]))
                return false;
        return true;
    case SEL_MEMORY:
        return cp.read(r600::address_of(lo, hi), value, 4 * words);
    case SEL_IMMEDIATE:
        value[0] = lo;
        value[1] = hi;
        return true;
    default:
        cp.bad_packet();
        return false;
    }
}

void copy_data(command_processor& cp, std::span<const uint32_t> p)
{
    // The high dword of the destination is read only for memory.
    if (p.size() < 4 || (COPY_DATA_DST_SEL.get(p[0]) != SEL_REGISTER && p.size() < 5))
        return cp.bad_packet();
    const uint32_t words = COPY_COUNT_64.get(p[0]) ? 2 : 1;
    uint32_t value[2] = {};
    if (!copy_source(cp, COPY_DATA_SRC_SEL.get(p[0]), p[1], p[2], value, words))
        return;
    switch (COPY_DATA_DST_SEL.get(p[0])) {
    case SEL_REGISTER:
        for (uint32_t i = 0; i < words; ++i)
            if (!cp.operand_write((uint64_t(p[3]) + i) * 4, value[i]))
                return;
        return;
    case SEL_MEMORY:
    case SEL_MEMORY_ASYNC:
        cp.write(r600::address_of(p[3], p[4]), value, 4 * words);
        return;
    default:
        return cp.bad_packet();
    }
}

// Words between the packet's data and an on-chip memory of `dwords`: the
// offset is in bytes, and what lies past the memory's end is not reached.
std::span<uint32_t> on_chip(std::vector<uint32_t>& memory, uint32_t byte_offset, size_t dwords)
{
    const size_t first = std::min<size_t>(byte_offset / 4, memory.size());
    return std::span<uint32_t>(memory).subspan(first, std::min(dwords, memory.size() - first));
}

constexpr field CE_RAM_OFFSET{0, 16};
constexpr field CE_DWORDS{0, 15};

// WRITE_CONST_RAM (and its offset form, and CE_WRITE): the data into the
// constant engine's RAM at the byte offset of the first payload dword.
void write_const_ram(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    const std::span<uint32_t> to = on_chip(draws_of(cp).ce_ram, CE_RAM_OFFSET.get(p[0]), p.size() - 1);
    std::copy_n(p.begin() + 1, to.size(), to.begin());
}

// LOAD_CONST_RAM: dwords from memory into the constant engine's RAM.
void load_const_ram(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const std::span<uint32_t> to = on_chip(draws_of(cp).ce_ram, CE_RAM_OFFSET.get(p[3]), CE_DWORDS.get(p[2]));
    cp.read(r600::address_of(p[0], p[1]), to.data(), to.size_bytes());
}

// DUMP_CONST_RAM: dwords of the constant engine's RAM out to memory.
void dump_const_ram(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const std::span<uint32_t> from = on_chip(draws_of(cp).ce_ram, CE_RAM_OFFSET.get(p[0]), CE_DWORDS.get(p[1]));
    cp.write(r600::address_of(p[2], p[3]), from.data(), from.size_bytes());
}

// WRITE_GDS_RAM: the data into the global data share at the byte offset of
// the first payload dword.
void write_gds_ram(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    const std::span<uint32_t> to = on_chip(global_data_share(cp), p[0], p.size() - 1);
    std::copy_n(p.begin() + 1, to.size(), to.begin());
}

// ATOMIC: a read-modify-write of the 64-bit word at its address. The model
// reads it and writes back the sum with the source operand, whatever the
// operation, so the memory it reaches is exact.
void atomic(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    const uint64_t address = r600::address_of(p[1], p[2]);
    uint64_t value = 0;
    if (!cp.read(address, &value, sizeof value))
        return;
    value += p[3] | uint64_t(p[4]) << 32;
    cp.write(address, &value, sizeof value);
}

// OCCLUSION_QUERY: the samples passed between the begin and end counters at
// the first address, written as a 64-bit count at the second.
void occlusion_query(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    uint64_t counters[2] = {};
    if (!cp.read(r600::address_of(p[0], p[1]), counters, sizeof counters))
        return;
    constexpr uint64_t VALID = uint64_t(1) << 63;
    const uint64_t passed = (counters[1] & ~VALID) - (counters[0] & ~VALID);
    cp.write(r600::address_of(p[2], p[3]), &passed, sizeof passed);
}

// SET_PREDICATION: with an operation, the begin and end counters of the
// query at the (16-byte aligned) address are read.
constexpr field PREDICATION_OP{16, 3};
constexpr uint64_t PREDICATION_BYTES = 16;

void set_predication(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    if (!PREDICATION_OP.get(p[1]))
        return;
    uint8_t counters[PREDICATION_BYTES];
    cp.read(r600::address_of(p[0] & ~0xFu, p[1]), counters, sizeof counters);
}

// EVENT_WRITE_EOS: once the event passes, the data dword goes to memory.
void event_write_eos(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    cp.write(r600::address_of(p[1], p[2]), &p[3], sizeof p[3]);
}

// SET_SH_REG_OFFSET: the shader register at the offset gets the values that
// follow (the model keeps no index base to add).
void set_sh_reg_offset(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    cp.operand_write(SH_REGISTERS + uint64_t(p[0]) * 4, p[1]);
}

// The constant engine runs its IB ahead of the draw engine; the model runs
// it in order, under its VM id like any other IB.
void indirect_buffer_const(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    cp.indirect_buffer(r600::address_of(p[0], p[1]), r600::IB_SIZE.get(p[2]), si::IB_VMID.get(p[2]));
}

// Packets that change nothing the model keeps, with the payload each needs.
template <size_t Words>
void fixed_no_effect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        cp.bad_packet();
}

template <size_t Words>
void draw(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        return cp.bad_packet();
    ++draws_of(cp).record.draws;
}

template <size_t Words>
void dispatch(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        return cp.bad_packet();
    ++draws_of(cp).record.dispatches;
}

}  // namespace

void add_si_packets(device& d, command_processor& cp)
{
    add_common_packets(cp);
    add_r600_packets(cp);
    install_r600_draw(cp);
    add_vm_packets(cp, d.family());
    for (uint8_t op : R600_ONLY)
        cp.set_packet(op, nullptr);
    cp.set_ib_register_filter(si_user_register, d.family());
    add_evergreen_cp_dma(d, cp, true);
    cp.set_packet(r600::PACKET3_SET_CONFIG_REG, set_registers<CONFIG_REGISTERS>);
    cp.set_packet(r600::PACKET3_SET_CONTEXT_REG, set_registers<CONTEXT_REGISTERS>);
    cp.set_packet(PACKET3_SET_SH_REG, set_registers<SH_REGISTERS>);
    cp.set_packet(si::PACKET3_WRITE_DATA, write_data);
    add_gpu_clock_end_of_pipe(d, cp);
    cp.set_packet(PACKET3_COPY_DATA, copy_data);
    cp.set_packet(PACKET3_INDIRECT_BUFFER_CONST, indirect_buffer_const);
    cp.set_packet(PACKET3_SET_BASE, fixed_no_effect<3>);
    cp.set_packet(PACKET3_CLEAR_STATE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_PREAMBLE_CNTL, fixed_no_effect<1>);
    cp.set_packet(PACKET3_CONTEXT_CONTROL, fixed_no_effect<2>);
    cp.set_packet(PACKET3_SWITCH_BUFFER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_INDEX_BUFFER_SIZE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_SET_PREDICATION, set_predication);
    cp.set_packet(PACKET3_INDEX_BASE, fixed_no_effect<2>);
    cp.set_packet(PACKET3_INDEX_TYPE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_NUM_INSTANCES, fixed_no_effect<1>);
    cp.set_packet(PACKET3_DRAW_PREAMBLE, fixed_no_effect<3>);
    cp.set_packet(PACKET3_INCREMENT_CE_COUNTER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_INCREMENT_DE_COUNTER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_WAIT_ON_CE_COUNTER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_WAIT_ON_DE_COUNTER_DIFF, fixed_no_effect<1>);
    cp.set_packet(PACKET3_DRAW_INDEX_2, draw<5>);
    cp.set_packet(PACKET3_DRAW_INDEX_AUTO, draw<2>);
    cp.set_packet(PACKET3_DRAW_INDEX_IMMD, draw<2>);
    cp.set_packet(PACKET3_DRAW_INDEX_OFFSET_2, draw<4>);
    cp.set_packet(PACKET3_DRAW_INDEX_MULTI_AUTO, draw<3>);
    cp.set_packet(PACKET3_DRAW_INDIRECT, draw<4>);
    cp.set_packet(PACKET3_DRAW_INDEX_INDIRECT, draw<4>);
    cp.set_packet(PACKET3_DISPATCH_DIRECT, dispatch<4>);
    cp.set_packet(PACKET3_DISPATCH_INDIRECT, dispatch<2>);
    cp.set_packet(PACKET3_DRAW_INDIRECT_MULTI, draw<3>);
    cp.set_packet(PACKET3_DRAW_INDEX_INDIRECT_MULTI, draw<3>);
    cp.set_packet(PACKET3_MPEG_INDEX, draw<2>);
    cp.set_packet(PACKET3_WRITE_GDS_RAM, write_gds_ram);
    cp.set_packet(PACKET3_ATOMIC, atomic);
    cp.set_packet(PACKET3_OCCLUSION_QUERY, occlusion_query);
    cp.set_packet(PACKET3_SET_SH_REG_OFFSET, set_sh_reg_offset);
    cp.set_packet(PACKET3_EVENT_WRITE_EOS, event_write_eos);
    cp.set_packet(PACKET3_CE_WRITE, write_const_ram);
    cp.set_packet(PACKET3_WRITE_CONST_RAM, write_const_ram);
    cp.set_packet(PACKET3_WRITE_CONST_RAM_OFFSET, write_const_ram);
    cp.set_packet(PACKET3_LOAD_CONST_RAM, load_const_ram);
    cp.set_packet(PACKET3_DUMP_CONST_RAM, dump_const_ram);
    // The GDS partition and its atomics, the micro engine's own scratch and
    // the counters and buffer waits between the constant and draw engines
    // change nothing the model keeps: it runs one engine's packets in order.
    cp.set_packet(PACKET3_ALLOC_GDS, fixed_no_effect<1>);
    cp.set_packet(PACKET3_ATOMIC_GDS, fixed_no_effect<1>);
    cp.set_packet(PACKET3_ME_WRITE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_WAIT_ON_DE_COUNTER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_SET_CE_DE_COUNTERS, fixed_no_effect<1>);
    cp.set_packet(PACKET3_WAIT_ON_AVAIL_BUFFER, fixed_no_effect<1>);
}

uint32_t si_gds_word(device& d, const std::string& engine, uint32_t dword)
{
    const auto lock = d.model_lock();
    command_processor* cp = d.find_engine(engine);
    if (!cp || !cp->context<r600_packet_state>())
        return 0;
    const std::vector<uint32_t>& gds = global_data_share(*cp);
    return dword < gds.size() ? gds[dword] : 0;
}

si_draw_record si_draws(device& d, const std::string& engine)
{
    const auto lock = d.model_lock();
    command_processor* cp = d.find_engine(engine);
    const draw_context* c = cp ? cp->context<draw_context>() : nullptr;
    return c ? c->record : si_draw_record{};
}

}  // namespace sim::gpu
