// Knobs of the Evergreen generation's model (families 39 to 51), for tests:
// the die temperature, an audio-format change, an SRBM read error and a VM
// protection fault.
#pragma once

#include <cstdint>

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

// What the CP's CLEAR_STATE reads on the integrated chips: the registers of
// the RLC's clear-state buffer, written through the engine. A buffer the
// RLC cannot walk (the RLC stopped, a malformed or unreadable header) is the
// engine's recorded fault and sets nothing.
void rlc_clear_state(command_processor& cp);

}  // namespace sim::gpu
