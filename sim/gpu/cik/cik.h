// The pieces of the Sea Islands generation's model (families 57 to 61,
// sim/gpu/cik/) that its files share.
#pragma once

#include <cstdint>

namespace sim::gpu {

class device;
class command_processor;

// The CP's packets on the graphics ring and on every compute queue
// (sim/gpu/cik/cp.cpp).
void add_cik_packets(device& d, command_processor& cp);
// The compute micro engines: their halt and microcode ports, the hardware
// queue descriptors banked by 0xE44 with SH_MEM per VMID, the queues run by
// their doorbells (sim/gpu/cik/mec.cpp).
void install_cik_mec(device& d);
// The two SDMA engines "sdma0" (0xD000, ring 3) and "sdma1" (0xD800, ring 4)
// (sim/gpu/cik/sdma.cpp), and the soft reset of one: halted, pointers at 0.
void install_cik_sdma(device& d);
void reset_cik_sdma(device& d, uint32_t engine);
// The GPU clock counter the RLC latches (sim/gpu/cik/generation.cpp).
uint64_t cik_gpu_clock_count(device& d);
// The chip name of a Sea Islands family's images ("BONAIRE" ...).
const char* cik_chip_name(uint32_t family);

}  // namespace sim::gpu
