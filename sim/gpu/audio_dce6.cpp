/*
 * Keeps each pin's endpoint registers in a register space of their own, keyed by pin and register
 * number, and reaches them through per-pin index and data registers. Installation hooks the data
 * registers: an access looks up the index at that moment, so the driver must write the index
 * first. The two query functions read the same stored state under the model lock, one decoding a
 * pin's registers, the other following an output's route to the pin it selects.
 */
#include "sim/gpu/audio_dce6.h"

#include "asic/si/audio_regs.h"
#include "display/dp_mst_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display.h"
#include "sim/gpu/output_blocks.h"

namespace sim::gpu {

namespace {

using namespace dce6_audio;

constexpr uint32_t FIRST_DCE6_FAMILY = 51;   // ARUBA
constexpr uint32_t OLAND = 55, HAINAN = 56, BONAIRE = 57, KABINI = 59, MULLINS = 61;

uint32_t endpoint_key(uint32_t pin, uint32_t reg)
{
    // Keys stay distinct only while reg is below 256: pin 2, register 0x25 gives 0x225.
    return pin << 8 | reg;
}

// The endpoint register an index names; ENDPOINT_REGISTERS for none.
uint32_t endpoint_of(uint32_t index, bool dce8)
{
    if (!dce8)
        return ENDPOINT_INDEX_REG.get(index);
    return index < ENDPOINT_REGISTERS ? index : ENDPOINT_REGISTERS;
}

}  // namespace

uint32_t dce6_audio_pins(uint32_t family)
{
    if (family < FIRST_DCE6_FAMILY || family == HAINAN)
        return 0;
    // These two lie above BONAIRE, so they must be tested before the general case below, which
    // would give them 7.
    if (family == KABINI || family == MULLINS)
        return 3;
    if (family >= BONAIRE)
        return 7;
    return family == OLAND ? 2 : 6;
}

void install_dce6_audio(device& d)
{
    const uint32_t pins = dce6_audio_pins(d.family());
    const bool dce8 = d.family() >= BONAIRE;
    register_file& r = d.regs();
    uint32_t sockets = 0;
    // With 6 pins and 2 digital outputs, pins 0 and 1 come out wired and pins 2 to 5 unconnected.
    for (const auto& o : d.outputs())
        sockets += !analog_output(*o);
    for (uint32_t pin = 0; pin < pins; ++pin) {
        const reg32 index = ENDPOINT_INDEX.at(pin * ENDPOINT_PIN_STRIDE);
        const reg32 data = ENDPOINT_DATA.at(pin * ENDPOINT_PIN_STRIDE);
        r.on_read(data, [&r, index, pin, dce8]() -> uint32_t {
            const uint32_t reg = endpoint_of(r.get(index), dce8);
            return reg < ENDPOINT_REGISTERS ? r.get(space::audio_endpoint, endpoint_key(pin, reg)) : 0;
        });
        r.on_write(data, [&r, index, pin, dce8](uint32_t value) {
            const uint32_t i = r.get(index);
            const uint32_t reg = endpoint_of(i, dce8);
            // Before DCE8 the index must also carry its write-enable bit. The pin configuration is
            // read-only to the driver, so a write to it is dropped.
            if ((!dce8 && !ENDPOINT_INDEX_WRITE_EN.get(i)) || reg >= ENDPOINT_REGISTERS || reg == PIN_CONFIGURATION)
                return;
            r.set(space::audio_endpoint, endpoint_key(pin, reg), value);
        });
        const uint32_t wiring = PORT_CONNECTIVITY.make(pin < sockets ? 0 : PORT_NOT_CONNECTED);
        // Stored directly, since the data register's write handler refuses this register.
        r.set(space::audio_endpoint, endpoint_key(pin, PIN_CONFIGURATION), wiring);
    }
}

std::optional<audio_pin_state> dce6_audio_pin(device& d, uint32_t pin)
{
    auto lock = d.model_lock();
    if (pin >= dce6_audio_pins(d.family()))
        return std::nullopt;
    const register_file& r = d.regs();
    auto at = [&](uint32_t reg) { return r.get(space::audio_endpoint, endpoint_key(pin, reg)); };
    audio_pin_state s;
    s.connected = PORT_CONNECTIVITY.get(at(PIN_CONFIGURATION)) != PORT_NOT_CONNECTED;
    s.enabled = AUDIO_ENABLED.get(at(HOT_PLUG_CONTROL));
    const uint32_t speakers = at(SPEAKER_ALLOCATION);
    s.hdmi = HDMI_CONNECTION.get(speakers);
    s.dp = DP_CONNECTION.get(speakers);
    s.speaker_allocation = SPEAKER_ALLOCATION_BITS.get(speakers);
    s.video_latency = VIDEO_LIPSYNC.get(at(LIPSYNC));
    s.audio_latency = AUDIO_LIPSYNC.get(at(LIPSYNC));
    for (uint32_t n = 0; n < AUDIO_DESCRIPTORS; ++n)
        s.descriptors[n] = at(AUDIO_DESCRIPTOR0 + n);
    return s;
}

std::optional<uint32_t> dce6_output_audio_pin(device& d, const std::string& output)
{
    auto lock = d.model_lock();
    for (const auto& o : d.outputs()) {
        if (o->config().name != output)
            continue;
        const std::optional<output_route> route = route_of(d, *o);
        // A negative front end would index before the start of the offset table.
        if (!route || route->front_end < 0)
            return std::nullopt;
        const uint32_t source = d.regs().get(AFMT_AUDIO_SRC_CONTROL.at(dp_mst::DIG_FE_OFFSETS[route->front_end]));
        return AFMT_AUDIO_SRC_SELECT.get(source);
    }
    return std::nullopt;
}

}  // namespace sim::gpu
