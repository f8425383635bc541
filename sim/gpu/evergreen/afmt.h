// What the DCE4/DCE5 audio-format (AFMT) blocks send to each monitor beside
// its picture, worked out from the registers the driver programmed: audio
// needs the controller on, the block sending samples and, for HDMI, the
// audio infoframe, the clock regeneration packets and the HDMI DTO on the
// output's CRTC; for DisplayPort, the secondary stream with audio packets
// and timestamps on the DP DTO. Infoframes: the AVI infoframe (well formed)
// on HDMI, the audio infoframe of the secondary stream on DisplayPort.
#pragma once

#include <string>

namespace sim::gpu {

class device;

// False for an output without a monitor or a picture, on a device without
// AFMT blocks, and for an unknown output name. Each takes the model's lock.
// On the R600-class display the HDMI blocks answer (sim/gpu/r600/hdmi.h).
bool monitor_gets_audio(device& d, const std::string& output);
bool monitor_gets_infoframes(device& d, const std::string& output);

}  // namespace sim::gpu
