// The GPU clock counter of R600 and later: the reference clock's ticks on
// the virtual clock, latched into two registers by the RLC's capture write,
// and written by an end-of-pipe event that selects it in place of its data.
#include <memory>

#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint64_t NS_PER_CLOCK = 10;   // the 100 MHz reference clock

// Per engine: the device whose clock it reads, and the end of pipe it had
// for the packet's own data.
struct clock_end_of_pipe {
    device* dev = nullptr;
    packet_fn data_end_of_pipe = nullptr;
};

void event_write_eop(command_processor& cp, std::span<const uint32_t> p)
{
    const clock_end_of_pipe& c = *cp.context<clock_end_of_pipe>();
    if (p.size() < 5 || r600::EOP_DATA_SEL.get(p[2]) != r600::EOP_DATA_SEL_GPU_CLOCK)
        return c.data_end_of_pipe(cp, p);
    const uint64_t count = gpu_clock_count(*c.dev);
    const uint32_t data[2] = {static_cast<uint32_t>(count), static_cast<uint32_t>(count >> 32)};
    cp.write(r600::address_of(p[1], p[2]), data, sizeof data);
    if (r600::EOP_INT_SEL.get(p[2]))
        cp.interrupt(cp_interrupt::end_of_pipe);
}

}  // namespace

uint64_t gpu_clock_count(device& d)
{
    return d.now() / NS_PER_CLOCK;
}

void install_gpu_clock_counter(device& d, reg32 capture, reg32 low, reg32 high)
{
    register_file& r = d.regs();
    r.on_write(capture, [&d, &r, low, high](uint32_t v) {
        if (!(v & 1))
            return;
        const uint64_t count = gpu_clock_count(d);
        r.set(low, static_cast<uint32_t>(count));
        r.set(high, static_cast<uint32_t>(count >> 32));
    });
}

void install_r600_gpu_clock_counter(device& d)
{
    install_gpu_clock_counter(d, r600::RLC_CAPTURE_GPU_CLOCK_COUNT, r600::RLC_GPU_CLOCK_COUNT_LSB,
                              r600::RLC_GPU_CLOCK_COUNT_MSB);
}

void add_gpu_clock_end_of_pipe(device& d, command_processor& cp)
{
    if (cp.packet(r600::PACKET3_EVENT_WRITE_EOP) == event_write_eop)
        return;
    cp.set_context(std::make_shared<clock_end_of_pipe>(clock_end_of_pipe{&d, cp.packet(r600::PACKET3_EVENT_WRITE_EOP)}));
    cp.set_packet(r600::PACKET3_EVENT_WRITE_EOP, event_write_eop);
}

}  // namespace sim::gpu
