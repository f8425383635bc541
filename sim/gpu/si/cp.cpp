// The PM4 packets of the Southern Islands CP, on each of its three rings:
// the R600 generation's synchronisation packets, SI's register writes,
// copies and conditional writes, polls and semaphores, IBs (constant ones too) under their VM id,
// CP DMA, the start-up and constant-engine packets that change nothing the
// model keeps, and the draws and dispatches, recorded but not rendered.
// Every register operand is decoded 64 bits wide: one past the register
// space is a recorded fault, never an alias of a register inside it.
#include <memory>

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
constexpr uint8_t PACKET3_COPY_DATA = 0x40;
constexpr uint8_t PACKET3_PREAMBLE_CNTL = 0x4A;
constexpr uint8_t PACKET3_SET_SH_REG = 0x76;
constexpr uint8_t PACKET3_SWITCH_BUFFER = 0x8B;
constexpr uint8_t PACKET3_INCREMENT_CE_COUNTER = 0x84;
constexpr uint8_t PACKET3_INCREMENT_DE_COUNTER = 0x85;
constexpr uint8_t PACKET3_WAIT_ON_CE_COUNTER = 0x86;
constexpr uint8_t PACKET3_WAIT_ON_DE_COUNTER_DIFF = 0x88;
// The R600 generation's constant packets and Cayman's indirect resource
// load, which SI has no more.
constexpr uint8_t R600_ONLY[] = {0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x74};

// COPY_DATA's selects: a register (a dword index), memory, or (source) the
// packet's own data; 64 bits with the count select.
constexpr field COPY_SRC_SEL{0, 4};
constexpr field COPY_DST_SEL{8, 4};
constexpr field COPY_COUNT_64{16, 1};
constexpr uint32_t SEL_REGISTER = 0, SEL_MEMORY = 1, SEL_IMMEDIATE = 5, SEL_MEMORY_ASYNC = 5;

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

struct draw_context {
    si_draw_record record;
};

draw_context& draws_of(command_processor& cp)
{
    if (!cp.context<draw_context>())
        cp.set_context(std::make_shared<draw_context>());
    return *cp.context<draw_context>();
}

template <uint64_t Base>
void set_registers(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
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
    if (p.size() < 4)
        return cp.bad_packet();
    const std::span<const uint32_t> data = p.subspan(3);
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
    if (p.size() < 5)
        return cp.bad_packet();
    const uint32_t words = COPY_COUNT_64.get(p[0]) ? 2 : 1;
    uint32_t value[2] = {};
    if (!copy_source(cp, COPY_SRC_SEL.get(p[0]), p[1], p[2], value, words))
        return;
    switch (COPY_DST_SEL.get(p[0])) {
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
    add_vm_packets(cp, d.family());
    for (uint8_t op : R600_ONLY)
        cp.set_packet(op, nullptr);
    cp.set_ib_register_filter(si_user_register, d.family());
    add_evergreen_cp_dma(d, cp);
    cp.set_packet(r600::PACKET3_SET_CONFIG_REG, set_registers<CONFIG_REGISTERS>);
    cp.set_packet(r600::PACKET3_SET_CONTEXT_REG, set_registers<CONTEXT_REGISTERS>);
    cp.set_packet(PACKET3_SET_SH_REG, set_registers<SH_REGISTERS>);
    cp.set_packet(si::PACKET3_WRITE_DATA, write_data);
    cp.set_packet(PACKET3_COPY_DATA, copy_data);
    cp.set_packet(PACKET3_INDIRECT_BUFFER_CONST, indirect_buffer_const);
    cp.set_packet(PACKET3_SET_BASE, fixed_no_effect<3>);
    cp.set_packet(PACKET3_CLEAR_STATE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_PREAMBLE_CNTL, fixed_no_effect<1>);
    cp.set_packet(PACKET3_CONTEXT_CONTROL, fixed_no_effect<2>);
    cp.set_packet(PACKET3_SWITCH_BUFFER, fixed_no_effect<1>);
    cp.set_packet(PACKET3_INDEX_BUFFER_SIZE, fixed_no_effect<1>);
    cp.set_packet(PACKET3_SET_PREDICATION, fixed_no_effect<2>);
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
}

si_draw_record si_draws(device& d, const std::string& engine)
{
    const auto lock = d.model_lock();
    command_processor* cp = d.find_engine(engine);
    const draw_context* c = cp ? cp->context<draw_context>() : nullptr;
    return c ? c->record : si_draw_record{};
}

}  // namespace sim::gpu
