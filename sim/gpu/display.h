// The GPU model's display: the outputs of the board with the monitors plugged
// into them, and the display engine of the chip's generation (AVIVO for
// families 18 to 38, DCE4 and later from 39): CRTCs whose raster runs on the
// virtual clock (status, position, frame counter, vblank interrupts through
// the interrupt ring, before R600 through the legacy interrupt controller's
// status at 0x44), scan-out surfaces, gamma LUTs, hardware cursors (shown
// as their registers were when CUR_UPDATE's lock was last clear), and
// hot-plug pins that follow the monitors and interrupt by their polarity.
//
// Not thread-safe: the device serialises every access (its lock is held in
// every call below).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/monitor/dp_sink.h"
#include "sim/monitor/edid_eeprom.h"

namespace sim {
class model_host;
}

namespace sim::gpu {

class device;

// What a socket's load is: a monitor with its EDID on the DDC line (or a
// DisplayPort sink), or a load with no DDC at all: a notebook's LVDS panel,
// whose modes come from the BIOS, or a TV on a TV-out socket.
enum class output_load : uint8_t { monitor, panel, tv };

// One output socket of the board, as the GPU is wired to it.
struct output_config {
    std::string name;
    int8_t ddc_line = -1;       // the DDC pad set of the socket; -1 none
    int8_t hpd_pin = -1;        // the hot-plug pin; -1 none
    int8_t aux_channel = -1;    // the AUX engine of a DisplayPort socket; -1 none
    bool dp = false;            // a monitor here is a DisplayPort sink, else a DDC monitor
    uint16_t encoder_id = 0;    // the BIOS encoder object driving the socket
    uint16_t dac_encoder_id = 0;   // a DVI-I socket's DAC on its analog pins; 0 none
    std::vector<uint8_t> edid;  // the monitor plugged in at power-on; empty: none
    output_load load = output_load::monitor;   // a panel or TV is plugged in at power-on
};

// An output socket and what is plugged into it. Monitors are physical: they
// stay through a reset of the GPU. A DDC socket keeps one EEPROM on its wire
// for good (present while a monitor is plugged in); a DisplayPort socket gets
// a fresh sink with each monitor plugged in.
class display_output {
public:
    explicit display_output(output_config c);

    const output_config& config() const { return config_; }
    bool plugged() const { return plugged_; }
    // The plugged monitor's EEPROM on the DDC line (a DDC monitor) or its
    // DisplayPort sink; NULL when the socket holds no such monitor.
    edid_eeprom* ddc() const { return plugged_ ? eeprom_.get() : nullptr; }
    dp_sink* sink() const { return sink_.get(); }
    // The EEPROM of a DDC socket as its wire sees it, plugged or not; NULL on
    // a DisplayPort socket.
    edid_eeprom* wired_eeprom() const { return eeprom_.get(); }
    // Called after every plug and unplug (the board rewires the AUX engine
    // to the new sink).
    void on_change(std::function<void(display_output&)> fn) { on_change_ = std::move(fn); }

    void plug(std::vector<uint8_t> edid);
    void unplug();

    // What the hot-plug pin senses: a monitor is plugged in and is not
    // pulsing the line low.
    bool sensed() const { return plugged_ && !hpd_low_; }
    // Called when the plugged sink pulses its hot-plug line (it lost the
    // link); the device runs the pulse: the line low, then high again.
    void on_hpd_pulse(std::function<void(display_output&)> fn) { on_hpd_pulse_ = std::move(fn); }
    void hold_hpd_low(bool low) { hpd_low_ = low; }

private:
    void changed();

    output_config config_;
    bool plugged_ = false;
    std::unique_ptr<edid_eeprom> eeprom_;
    std::unique_ptr<dp_sink> sink_;
    std::function<void(display_output&)> on_change_;
    std::function<void(display_output&)> on_hpd_pulse_;
    bool hpd_low_ = false;
};

// A cursor pixel (B, G, R, A in memory) over a picture's RGB pixel, by its
// alpha.
inline void blend_cursor_pixel(uint8_t* rgb, const uint8_t* bgra)
{
    const uint32_t a = bgra[3];
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<uint8_t>((bgra[2 - k] * a + rgb[k] * (255 - a) + 127) / 255);
}

// What the first scanned-out CRTC shows: 8-bit RGB, row after row.
struct scanout_image {
    uint32_t crtc = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// What a running CRTC sends: the picture's size and its refresh.
struct crtc_signal {
    uint32_t width = 0, height = 0;   // of the frame, both fields when interlaced
    uint32_t refresh = 0;             // Hz, rounded: fields per second when interlaced
    bool interlaced = false;
};

class display_engine {
public:
    virtual ~display_engine() = default;
    // The raster of CRTC n, nothing when it is off or has no clock.
    virtual std::optional<crtc_signal> signal(uint32_t n) = 0;
    // A hot-plug pin's sense may have changed (a monitor came or went).
    virtual void sense_changed(uint32_t pin) = 0;
    // The first CRTC that is enabled with an enabled surface, rendered
    // (linear 8/16/32 bpp through its LUT, with the cursor blended by its
    // alpha); nothing when no CRTC scans out.
    virtual std::optional<scanout_image> capture() = 0;
};

// The display engine of the device's family, its registers installed on the
// device.
std::unique_ptr<display_engine> install_display(device& d, model_host& host);

}  // namespace sim::gpu
