// The GPU model's DCE4 and DCE5 blocks beside the display engine (families
// 39 to 51): the CRTCs' free-running position counters, line-buffer splits,
// DMIF buffer allocation, the display arbiter's two watermark sets and the
// priority marks, the DIG blocks' DP video streams, the audio-format (AFMT)
// blocks with the audio controller and DTOs (sim/gpu/evergreen/afmt.h), and
// the chip's PCI Express port, index/data pairs and the integrated chips'
// UVD clock dividers.
#pragma once

#include <cstdint>

namespace sim::gpu {

class device;

// Installed with the display engine on every reset of a DCE4/DCE5 device.
void install_dce4_blocks(device& d);
void install_afmt(device& d);
void install_evergreen_pcie(device& d);
// The SUMO-class SMU's mailbox and firmware version (nothing elsewhere).
void install_sumo_smu(device& d);
// The DCE6 DMIF buffers and watermark sets (ARUBA on).
void install_dce6_fetch(device& d);
void install_dce8_fetch(device& d);

// ---- knobs (each takes the model's lock; reset ends them) ----
// CRTC n's position counter (0x6EA0) stands still at what it reads now.
void freeze_crtc_counter(device& d, uint32_t crtc);
// DMIF buffer allocation never completes (bit 4 stays clear; DCE6's
// controls on ARUBA and the SI chips).
void withhold_dmif_allocation(device& d);
// A DP video stream's status never follows its enable bit.
void withhold_dp_stream_status(device& d);
// The integrated chips' UVD clock dividers never lock.
void withhold_uvd_clock_lock(device& d);

}  // namespace sim::gpu
