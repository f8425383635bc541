// Knobs of the Evergreen generation's model (families 39 to 51), for tests:
// the die temperature, an audio-format change, an SRBM read error, a VM
// protection fault, how the GART answers a TLB flush, a memory controller
// that stays busy, and the units each shader engine reports fused off. Hung
// blocks are sim/gpu/r600/knobs.h's hang_block, which knows this
// generation's wiring.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::gpu {

class device;
class command_processor;

// The sensor reads `celsius` (JUNIPER's own sensor at 0x760 against the
// offset in 0x72c, the integrated chips' at 0x678, the others' at 0x740);
// crossing the thresholds the driver programmed in the thermal control
// raises source 230 (rising above the high one) or 231 (falling below the
// low one) while that direction's mask bit is set.
void set_evergreen_temperature(device& d, int celsius);
// Display block 0-5 saw the audio format change: its status latches and,
// with its interrupt enabled, source 44 goes into the ring.
void evergreen_audio_format_changed(device& d, uint32_t block);
// A register read the SRBM could not serve: the address latches and source
// 96 goes into the ring.
void evergreen_srbm_read_error(device& d, uint32_t address);
// A protection fault of VM context 1: address (a page number) and status
// latch until cleared, and source 146 goes into the ring.
void evergreen_vm_fault(device& d, uint32_t page, uint32_t status);

// What the CP's CLEAR_STATE does on the integrated chips: every context
// register to 0, then the registers of the RLC's clear-state buffer, written
// through the engine. A buffer the RLC cannot walk (the RLC stopped, a
// malformed or unreadable header) is the engine's recorded fault and sets
// nothing.
void rlc_clear_state(command_processor& cp);

// How VM context 0 answers an invalidation request: done (the default), with
// the failure code, or never (the response stays pending).
enum class tlb_flush_answer : uint8_t { done, failed, never };
void set_tlb_flush_answer(device& d, tlb_flush_answer answer);

// The memory controller's busy bits read set until cleared again.
void set_mc_busy(device& d, bool busy);

// What shader engine `se` reports fused off: render backends (bits of
// 0x98f4 23:16; up to HEMLOCK the RCU efuse words 0x203 bits 31:28 for
// engine 0, 0x204 bits 3:0 for engine 1) and SIMDs (bits of 0x8950 31:16).
void set_shader_engine_fuses(device& d, uint32_t se, uint32_t disabled_backends, uint32_t disabled_simds);

// The memory sequencer of families 47 to 50 (nothing elsewhere): the memory
// type it reports in 0x2A00 bits 31:28 (5 is GDDR5; by default what the
// board's BIOS posted), a
// sequencer the system firmware left running (0x28C8 bit 0), and one that
// never reports training even over the family's own image. Kept across
// power-ons.
void set_mc_memory_type(device& d, uint32_t type);
void set_mc_sequencer_running(device& d, bool running);
void set_mc_never_trains(device& d, bool never);

// The banks per memory chip the memory controller of a discrete chip
// reports in 0x2760 bits 1:0 (4, 8 or 16), until the next power-on.
void set_memory_banks(device& d, uint32_t banks);

// The SUMO-class SMU (families 44 to 46): a mailbox that never answers (the
// request does not read back, no acknowledge, never done), the firmware
// version it reports in RCU 0x30c (kept across power-ons), and the message
// ids it took, in order.
inline constexpr uint32_t SUMO_SMU_DEFAULT_FIRMWARE = 0x00011000;
void set_sumo_smu_silent(device& d, bool silent);
void set_sumo_smu_firmware_version(device& d, uint32_t version);
std::vector<uint32_t> sumo_smu_messages(device& d);
void clear_sumo_smu_messages(device& d);
// The load the SUMO-class engine-clock DPM sees out of forced mode: low runs
// the lowest enabled level (the default), high the highest (the boost level
// when it is in the mask).
void set_sumo_sclk_load(device& d, bool high);

// Power-on clears for this long (ns) after a PCI-configuration reset, while
// the memory size reads all ones.
inline constexpr uint64_t PCI_CONFIG_RESET_NS = 200'000;

}  // namespace sim::gpu
