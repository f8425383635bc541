// CP DMA on the Evergreen generation's graphics CP. Memory to memory it is
// the common packet; with either side in register space, in the global data
// share or fed by the packet's own data it moves whole dwords, one at a
// time, and decodes the register operands as the VM-mode checker tests
// them, so the register checked is the one written.
#include "asic/evergreen/cs_regs.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

using namespace evergreen_vm;


uint64_t address(uint32_t lo, uint32_t hi)
{
    return lo | uint64_t(r600::PACKET_ADDRESS_HI.get(hi)) << 32;
}

using side = cp_dma_side;

bool in_gds(uint64_t at)
{
    return at < GDS_BYTES && GDS_BYTES - at >= 4;
}


template <bool Gds>
bool load(command_processor& cp, const side& s, uint32_t* value)
{
    switch (s.kind) {
    case side::memory: return cp.read(s.at, value, sizeof *value);
    case side::registers: return cp.operand_read(s.at, value);
    case side::data: *value = static_cast<uint32_t>(s.at); return true;
    case side::gds: break;
    }
    if (!Gds || !in_gds(s.at)) {
        cp.bad_packet();
        return false;
    }
    *value = global_data_share(cp)[s.at / 4];
    return true;
}

template <bool Gds>
bool store(command_processor& cp, const side& s, uint32_t value)
{
    switch (s.kind) {
    case side::memory: return cp.write(s.at, &value, sizeof value);
    case side::registers: return cp.operand_write(s.at, value);
    case side::data: break;
    case side::gds:
        if (!Gds || !in_gds(s.at))
            break;
        global_data_share(cp)[s.at / 4] = value;
        return true;
    }
    cp.bad_packet();
    return false;
}

template <bool Gds>
void transfer(command_processor& cp, side src, side dst, uint64_t bytes)
{
    for (uint64_t left = bytes / 4; left; --left, src.at += src.step, dst.at += dst.step) {
        uint32_t value = 0;
        if (!load<Gds>(cp, src, &value) || !store<Gds>(cp, dst, value))
            return;
    }
}

template <bool Gds>
void cp_dma(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() <= CP_DMA_COMMAND)
        return cp.bad_packet();
    const uint32_t command = p[CP_DMA_COMMAND];
    const uint32_t src_select = CP_DMA_SRC_SELECT.get(p[CP_DMA_INFO]);
    const uint32_t dst_select = CP_DMA_DST_SELECT.get(p[CP_DMA_INFO]);
    const bool src_register = r600::CP_DMA_SRC_SPACE.get(command);
    const bool dst_register = r600::CP_DMA_DST_SPACE.get(command);
    if (src_select == eg_cs::CP_DMA_SEL_MEMORY && dst_select == eg_cs::CP_DMA_SEL_MEMORY && !src_register &&
        !dst_register)
        return cp.copy(address(p[0], p[1]), address(p[2], p[3]), CP_DMA_BYTES.get(command));

    // A source select of 3 and a destination select of 2 or 3 name nothing
    // the model knows; the data select repeats payload 0 over the count.
    side src{side::memory, address(p[0], p[1]), 4};
    if (src_select == eg_cs::CP_DMA_SEL_GDS)
        src = {side::gds, p[0], 4};
    else if (src_select == eg_cs::CP_DMA_SEL_DATA)
        src = {side::data, p[0], 0};
    else if (src_select != eg_cs::CP_DMA_SEL_MEMORY)
        return cp.bad_packet();
    else if (src_register)
        src = {side::registers, uint64_t(p[0]) * 4, 4};
    side dst{side::memory, address(p[2], p[3]), 4};
    if (dst_select == eg_cs::CP_DMA_SEL_GDS)
        dst = {side::gds, p[2], 4};
    else if (dst_select != eg_cs::CP_DMA_SEL_MEMORY)
        return cp.bad_packet();
    else if (dst_register)
        dst = {side::registers, p[2], 4};
    if (src.kind != side::data && r600::CP_DMA_SRC_NO_INCREMENT.get(command))
        src.step = 0;
    if (r600::CP_DMA_DST_NO_INCREMENT.get(command))
        dst.step = 0;
    transfer<Gds>(cp, src, dst, CP_DMA_BYTES.get(command));
}

}  // namespace

void cp_dma_transfer(command_processor& cp, cp_dma_side src, cp_dma_side dst, uint64_t bytes)
{
    if (src.kind == side::memory && dst.kind == side::memory && src.step && dst.step)
        return cp.copy(src.at, dst.at, bytes);
    transfer<true>(cp, src, dst, bytes);
}

void add_evergreen_cp_dma(device& d, command_processor& cp, bool gds)
{
    cp.set_register_bytes(d.register_bytes());
    cp.set_packet(r600::PACKET3_CP_DMA, gds ? cp_dma<true> : cp_dma<false>);
}

std::vector<uint32_t>& global_data_share(command_processor& cp)
{
    std::vector<uint32_t>& g = r600_packet_state_of(cp).gds;
    if (g.empty())
        g.resize(GDS_BYTES / 4);
    return g;
}

}  // namespace sim::gpu
