// Knobs of the Evergreen generation's model (families 39 to 51), for tests:
// how the GART answers a TLB flush, a memory controller that stays busy, and
// the units each shader engine reports fused off. Hung blocks are
// sim/gpu/r600/knobs.h's hang_block, which knows this generation's wiring.
#pragma once

#include <cstdint>

namespace sim::gpu {

class device;

// How VM context 0 answers an invalidation request: done (the default), with
// the failure code, or never (the response stays pending).
enum class tlb_flush_answer : uint8_t { done, failed, never };
void set_tlb_flush_answer(device& d, tlb_flush_answer answer);

// The memory controller's busy bits read set until cleared again.
void set_mc_busy(device& d, bool busy);

// What shader engine `se` reports fused off: render backends (bits of
// 0x98f4 23:16) and SIMDs (bits of 0x8950 31:16).
void set_shader_engine_fuses(device& d, uint32_t se, uint32_t disabled_backends, uint32_t disabled_simds);

// Power-on clears for this long (ns) after a PCI-configuration reset, while
// the memory size reads all ones.
inline constexpr uint64_t PCI_CONFIG_RESET_NS = 200'000;

}  // namespace sim::gpu
