// The GPU model's output blocks behind the BIOS's encoder tables
// (display/dig_regs.h): the DACs' load comparators, which sense a monitor on
// the sockets their DAC drives, and what each socket's monitor shows from the
// path the registers set up (transmitter, DIG front end or DAC, CRTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::gpu {

class device;
class display_engine;
class display_output;

void install_output_blocks(device& d);

// The path the registers set up from a CRTC to the output's socket: the kind
// of signal (vga, dvi, hdmi, lvds, dp) and the DIG front end, -1 for the
// paths without one (DACs, TMDSA). Nothing when the output is not driven.
// A panel behind a scaler gets the scaler's size (width and height 0: the
// CRTC's).
// Families 18 to 26 reduce a digital output's colour depth by the block's
// bit-depth control: the bits a colour it sends (0: the full depth),
// dithered or truncated.
struct output_route {
    uint32_t crtc;
    const char* kind;
    int front_end;
    uint32_t width = 0, height = 0;
    uint32_t bpc = 0;
    bool dithered = false;
};
std::optional<output_route> route_of(device& d, const display_output& o);

// Whether a DAC drives the socket (an analog output).
bool analog_output(const display_output& o);

// "WxH@R KIND crtc N" for a monitor that gets a picture (KIND vga, dvi,
// hdmi, lvds, tv or dp), else "no signal".
std::string output_signal(device& d, display_engine* engine, const display_output& o);

}  // namespace sim::gpu
