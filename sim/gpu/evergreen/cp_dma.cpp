// CP DMA on the Evergreen generation's graphics CP. Memory to memory it is
// the common packet; with either side in register space it moves whole
// dwords, one register at a time, and decodes the register operands as the
// VM-mode checker tests them, so the register checked is the one written.
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace evergreen_vm;

uint64_t address(uint32_t lo, uint32_t hi)
{
    return lo | uint64_t(r600::PACKET_ADDRESS_HI.get(hi)) << 32;
}

void cp_dma(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() <= CP_DMA_COMMAND)
        return cp.bad_packet();
    const uint32_t command = p[CP_DMA_COMMAND];
    // Sources and destinations other than an address (GDS, immediate data)
    // are not modelled.
    if (CP_DMA_SRC_SELECT.get(p[CP_DMA_INFO]) || CP_DMA_DST_SELECT.get(p[CP_DMA_INFO]))
        return cp.bad_packet();
    const bool src_register = r600::CP_DMA_SRC_SPACE.get(command);
    const bool dst_register = r600::CP_DMA_DST_SPACE.get(command);
    if (!src_register && !dst_register)
        return cp.copy(address(p[0], p[1]), address(p[2], p[3]), CP_DMA_BYTES.get(command));

    uint64_t src = src_register ? uint64_t(p[0]) * 4 : address(p[0], p[1]);
    uint64_t dst = dst_register ? uint64_t(p[2]) : address(p[2], p[3]);
    const uint64_t src_step = r600::CP_DMA_SRC_NO_INCREMENT.get(command) ? 0 : 4;
    const uint64_t dst_step = r600::CP_DMA_DST_NO_INCREMENT.get(command) ? 0 : 4;
    for (uint32_t left = CP_DMA_BYTES.get(command) / 4; left; --left, src += src_step, dst += dst_step) {
        uint32_t value = 0;
        if (src_register ? !cp.operand_read(src, &value) : !cp.read(src, &value, sizeof value))
            return;
        if (dst_register ? !cp.operand_write(dst, value) : !cp.write(dst, &value, sizeof value))
            return;
    }
}

}  // namespace

void add_evergreen_cp_dma(device& d, command_processor& cp)
{
    cp.set_register_bytes(d.register_bytes());
    cp.set_packet(r600::PACKET3_CP_DMA, cp_dma);
}

}  // namespace sim::gpu
