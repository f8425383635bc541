// What the HDMI blocks of the R600-class display (RS600, the RS690 group and
// R600 to RV670) and of the DCE3 chips up to RV770 send beside the picture,
// worked out from the registers the driver programmed: a block is on and fed
// by the output's encoder (on DCE3, the block of the DIG front end sending
// HDMI); audio needs the controller and its pin on, the block sending
// samples, the audio infoframe, the clock regeneration packets, no AV mute
// and the block's DTO at the R600 phase; infoframes need the AVI infoframe
// sent and well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::gpu {

class device;

// Empty on devices of other displays; else whether the output's monitor
// gets it. The model's lock must be held.
std::optional<bool> r600_hdmi_gets_audio(device& d, const std::string& output);
std::optional<bool> r600_hdmi_gets_infoframes(device& d, const std::string& output);

// An AVI infoframe as a block sends it (type 0x82, length 13, the header
// implied): the checksum byte and payload in the low bytes of four words,
// the last word's two low bytes ending the payload. A frame of another
// version than 2 or whose bytes do not sum to 0 is dropped by the sink.
bool avi_infoframe_well_formed(const uint32_t words[4], uint32_t version);

}  // namespace sim::gpu
