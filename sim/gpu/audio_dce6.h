// The audio endpoints (pins) of the DCE6 and DCE8 display engines
// (asic/si/audio_regs.h): each pin's index/data window reaches its endpoint
// registers, which keep what the driver wrote (speaker allocation and
// connection kind, audio descriptors, lip-sync latency, enable), and its pin
// configuration says whether the pin is wired to a socket: the board wires
// one pin to each digital socket, in order, and leaves the rest unconnected.
// Any AFMT block (one per DIG front end) plays any pin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::gpu {

class device;

// Families 51 on; nothing before.
void install_dce6_audio(device& d);

// The pins of a family's display engine.
uint32_t dce6_audio_pins(uint32_t family);

// What a pin holds, as the driver left it.
struct audio_pin_state {
    bool connected = false;      // wired to a socket (its configuration)
    bool enabled = false;
    bool hdmi = false, dp = false;
    uint32_t speaker_allocation = 0;
    uint32_t video_latency = 0, audio_latency = 0;
    std::array<uint32_t, 14> descriptors{};   // by CEA-861 format code less 1
};

// Takes the model's lock. Nothing for a pin the engine lacks.
std::optional<audio_pin_state> dce6_audio_pin(device& d, uint32_t pin);
// The pin the AFMT block of the output's DIG front end plays, while the
// output gets a picture through it; nothing else. Takes the model's lock.
std::optional<uint32_t> dce6_output_audio_pin(device& d, const std::string& output);

}  // namespace sim::gpu
