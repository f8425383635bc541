#include "sim/gpu/output_blocks.h"

#include <cstdio>

#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/dig_regs.h"
#include "display/dp_mst_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display.h"
#include "sim/gpu/legacy_display.h"

namespace sim::gpu {

namespace {

using namespace dig;

// BIOS encoder object numbers of the paths the model drives.
constexpr uint8_t DAC1 = 0x04, DAC2 = 0x05, KLDSCP_TMDS1 = 0x13, KLDSCP_DAC1 = 0x15, KLDSCP_DAC2 = 0x16;
constexpr uint8_t TMDS1 = 0x02, DVO1 = 0x0B, LVTM1 = 0x0F, KLDSCP_DVO1 = 0x14, DDI = 0x19;
// The displays of families 18 to 26 have their own output blocks.
constexpr uint32_t FIRST_R600_FAMILY = 27;
constexpr uint8_t UNIPHY = 0x1E, UNIPHY1 = 0x20, UNIPHY2 = 0x21, UNIPHY3 = 0x25;
constexpr uint32_t ENCODER_MODE_LVDS = 1, ENCODER_MODE_HDMI = 3, ENCODER_MODE_DP = 0, ENCODER_MODE_DP_MST = 5;
constexpr uint32_t LINK_RATES_KHZ[] = {162000, 270000, 540000, 324000};

int dac_of(uint16_t encoder_id)
{
    switch (encoder_id & 0xFF) {
    case DAC1:
    case KLDSCP_DAC1: return 0;
    case DAC2:
    case KLDSCP_DAC2: return 1;
    default: return -1;
    }
}

int phy_of(uint16_t encoder_id)
{
    const int link_b = ((encoder_id >> 8) & 7) == 2 ? 1 : 0;
    switch (encoder_id & 0xFF) {
    case UNIPHY: return link_b;
    case UNIPHY1: return 2 + link_b;
    case UNIPHY2: return 4 + link_b;
    case UNIPHY3: return 6;
    case KLDSCP_TMDS1: return int(TX_TMDSA);
    default: return -1;
    }
}

using path = output_route;

// EDID byte 20, the video input definition: bit 7 set for a digital input.
constexpr size_t EDID_INPUT = 20;
constexpr uint8_t EDID_DIGITAL_INPUT = 0x80;

// Whether the plugged DDC monitor takes an analog signal, by its EDID.
bool analog_monitor(const display_output& o)
{
    const edid_eeprom* e = o.ddc();
    return e && e->contents().size() > EDID_INPUT && !(e->contents()[EDID_INPUT] & EDID_DIGITAL_INPUT);
}

// The encoder whose signal reaches the socket's monitor. Only a DVI-I socket
// carries two signals, its DAC's pins beside the TMDS pins: there an analog
// monitor listens on the former only, a digital one on the latter only.
// Every other socket carries one signal, and a monitor of the other kind
// plugged in sits behind an adapter that converts it (an analog monitor on
// HDMI, DVI-D or DisplayPort, a digital one on VGA).
uint16_t listened_encoder(const display_output& o)
{
    const output_config& c = o.config();
    return c.dac_encoder_id && analog_monitor(o) ? c.dac_encoder_id : c.encoder_id;
}

bool avivo_blocks(const device& d)
{
    return d.family() > LEGACY_DISPLAY_LAST_FAMILY && d.family() < FIRST_R600_FAMILY;
}

// What a block's bit-depth control makes of the picture: the bits a colour
// it truncates or dithers to (0: the full depth).
void reduce_depth(path& p, uint32_t control)
{
    namespace a = avivo_out;
    if (a::BIT_DEPTH_SPATIAL_DITHER_EN.get(control)) {
        p.bpc = a::BIT_DEPTH_SPATIAL_DITHER_DEPTH.get(control) ? 8 : 6;
        p.dithered = true;
    } else if (a::BIT_DEPTH_TRUNCATE_EN.get(control)) {
        p.bpc = a::BIT_DEPTH_TRUNCATE_DEPTH.get(control) ? 8 : 6;
    }
}

// Families 18 to 26: a DAC drives its socket while its encoder is on and
// its colour lines are powered; a::TMDSA and a::LVTMA while the encoder, the
// transmitter's PLL and the lanes of every link it uses are on; the DVO
// port and the DDI output while their encoder and pins are on.
std::optional<path> trace_avivo(device& d, const display_output& o)
{
    namespace a = avivo_out;
    const register_file& r = d.regs();
    const uint16_t encoder = listened_encoder(o);
    if (const int dac = dac_of(encoder); dac >= 0) {
        if (!a::DAC_ON.get(r.get(a::dac_reg(a::DAC_ENABLE, uint32_t(dac)))) || r.get(a::dac_reg(a::DAC_POWERDOWN, uint32_t(dac))))
            return std::nullopt;
        return path{a::SOURCE_CRTC.get(r.get(a::dac_reg(a::DAC_SOURCE_SELECT, uint32_t(dac)))), "vga", -1};
    }
    switch (encoder & 0xFF) {
    case TMDS1:
    case KLDSCP_TMDS1:
    case LVTM1: {
        const uint32_t block = (encoder & 0xFF) == LVTM1 ? a::LVTMA : a::TMDSA;
        const uint32_t cntl = r.get(a::TMDS_CNTL.at(block));
        const uint32_t lanes = a::TMDS_LINK0_LANES | (a::TMDS_DUAL_LINK.get(cntl) ? a::TMDS_LINK1_LANES : 0);
        if (!a::TMDS_ENABLE.get(cntl) || !a::TMDS_PLL_ENABLE.get(r.get(a::TMDS_TRANSMITTER_CONTROL.at(block)))
            || (r.get(a::TMDS_TRANSMITTER_ENABLE.at(block)) & lanes) != lanes)
            return std::nullopt;
        path p{a::SOURCE_CRTC.get(r.get(a::TMDS_SOURCE_SELECT.at(block))),
               a::TMDS_LVDS.get(cntl) ? "lvds" : a::TMDS_HDMI.get(cntl) ? "hdmi" : "dvi", -1};
        reduce_depth(p, r.get(a::TMDS_BIT_DEPTH_CONTROL.at(block)));
        return p;
    }
    case DVO1:
    case KLDSCP_DVO1:
    case DDI: {
        const bool ddi = (encoder & 0xFF) == DDI;
        const uint32_t block = ddi ? a::DDIA : a::DVOA;
        const uint32_t enable = r.get(a::PORT_ENABLE.at(block));
        if (!a::PORT_ON.get(enable) || !a::PORT_OUTPUT.get(enable))
            return std::nullopt;
        path p{a::SOURCE_CRTC.get(r.get(a::PORT_SOURCE_SELECT.at(block))), "dvi", -1};
        reduce_depth(p, r.get(ddi ? a::DDIA_BIT_DEPTH_CONTROL : a::DVOA_BIT_DEPTH_CONTROL));
        return p;
    }
    default: return std::nullopt;
    }
}

constexpr uint32_t FIRST_DCE3_FAMILY = 31, FIRST_DCE4_FAMILY = 39, FIRST_DCE8_FAMILY = 57;

// From DCE3 on, the bit-depth reduction (FMT) block after the CRTC: the bits
// a colour reaches the DIG front end with.
void reduce_fmt(const device& d, path& p)
{
    const uint32_t family = d.family();
    if (family < FIRST_DCE3_FAMILY)
        return;
    uint32_t control;
    if (family < FIRST_DCE4_FAMILY) {
        if (p.crtc >= avivo::CRTC_COUNT)
            return;
        control = d.regs().get(avivo::FMT_BIT_DEPTH_CONTROL.at(avivo::CRTC_OFFSETS[p.crtc]));
    } else {
        if (p.crtc >= dce4::MAX_CRTCS)
            return;
        control = d.regs().get(dce4::FMT_BIT_DEPTH_CONTROL.at(dce4::CRTC_OFFSETS[p.crtc]));
    }
    using namespace crtc_regs;
    const bool dce8 = family >= FIRST_DCE8_FAMILY;
    constexpr uint32_t DEPTH_BITS[] = {6, 8, 10, 0};
    if (FMT_SPATIAL_DITHER_EN.get(control)) {
        p.bpc = DEPTH_BITS[(dce8 ? DCE8_FMT_SPATIAL_DITHER_DEPTH : FMT_SPATIAL_DITHER_DEPTH).get(control)];
        p.dithered = true;
    } else if (FMT_TRUNCATE_EN.get(control)) {
        p.bpc = DEPTH_BITS[(dce8 ? DCE8_FMT_TRUNCATE_DEPTH : FMT_TRUNCATE_DEPTH).get(control)];
    }
}

std::optional<path> trace(device& d, const display_output& o)
{
    if (d.family() <= LEGACY_DISPLAY_LAST_FAMILY)
        return legacy_route_of(d, o);
    if (avivo_blocks(d))
        return trace_avivo(d, o);
    const register_file& r = d.regs();
    const uint16_t encoder = listened_encoder(o);
    if (const int dac = dac_of(encoder); dac >= 0) {
        const uint32_t enable = r.get(dac_reg(DAC_ENABLE, uint32_t(dac)));
        if (!DAC_ON.get(enable) || !DAC_OUTPUT.get(enable))
            return std::nullopt;
        return path{r.get(dac_reg(DAC_SOURCE_SELECT, uint32_t(dac))), "vga", -1};
    }
    const int phy = phy_of(encoder);
    if (phy < 0)
        return std::nullopt;
    const uint32_t tx = r.get(tx_reg(TX_CONTROL, uint32_t(phy)));
    if (!TX_ENABLE.get(tx) || !TX_OUTPUT.get(tx))
        return std::nullopt;
    if (uint32_t(phy) == TX_TMDSA)
        return path{r.get(TMDSA_SOURCE_SELECT), "dvi", -1};

    const uint32_t fe = TX_FE.get(tx);
    if (fe >= dp_mst::DIG_FE_COUNT)
        return std::nullopt;
    const uint32_t base = dp_mst::DIG_FE_OFFSETS[fe];
    const uint32_t config = r.get(DIG_FE_CONFIG.at(base));
    if (!FE_ENABLE.get(config))
        return std::nullopt;
    const uint32_t crtc = FE_SOURCE_SELECT.get(r.get(dp_mst::DIG_FE_CNTL.at(base)));
    const uint32_t mode = FE_MODE.get(config);
    if (o.config().dp) {
        // A DisplayPort monitor shows a picture only over a link trained at
        // the lanes and rate the front end sends.
        dp_sink* sink = o.sink();
        if ((mode != ENCODER_MODE_DP && mode != ENCODER_MODE_DP_MST) || !FE_VIDEO_ON.get(config) || !sink)
            return std::nullopt;
        // A front end still sending a training pattern sends no picture.
        if (FE_TRAINING.get(config))
            return std::nullopt;
        if (!sink->link_up() || sink->link_lanes() != FE_LANES.get(config)
            || sink->link_rate_khz() != LINK_RATES_KHZ[FE_LINK_RATE.get(config)])
            return std::nullopt;
        path p{crtc, "dp", int(fe)};
        reduce_fmt(d, p);
        return p;
    }
    if (mode == ENCODER_MODE_DP || mode == ENCODER_MODE_DP_MST)
        return std::nullopt;
    path p{crtc, mode == ENCODER_MODE_HDMI ? "hdmi" : mode == ENCODER_MODE_LVDS ? "lvds" : "dvi", int(fe)};
    reduce_fmt(d, p);
    return p;
}

}  // namespace

void install_output_blocks(device& d)
{
    if (d.family() <= LEGACY_DISPLAY_LAST_FAMILY)
        return;   // the legacy display has its comparators
    register_file& r = d.regs();
    // A DAC's comparators sense the monitor on a socket it drives; on a
    // DVI-I socket only an analog monitor loads the DAC's pins.
    auto loaded = [&d](uint32_t dac) {
        for (const auto& o : d.outputs()) {
            if (!o->plugged())
                continue;
            const output_config& c = o->config();
            if (dac_of(c.encoder_id) == int(dac) || (dac_of(c.dac_encoder_id) == int(dac) && analog_monitor(*o)))
                return true;
        }
        return false;
    };
    if (avivo_blocks(d)) {
        namespace a = avivo_out;
        for (uint32_t dac = 0; dac < a::DAC_COUNT; ++dac) {
            r.on_read(a::dac_reg(a::DAC_AUTODETECT_STATUS, dac), [&r, loaded, dac]() -> uint32_t {
                if (!a::DAC_AUTODETECT_MODE.get(r.get(a::dac_reg(a::DAC_AUTODETECT_CONTROL, dac))) || !loaded(dac))
                    return 0;
                return a::DAC_SENSE_BLUE.mask() | a::DAC_SENSE_GREEN.mask() | a::DAC_SENSE_RED.mask();
            });
        }
        return;
    }
    for (uint32_t dac = 0; dac < DAC_COUNT; ++dac) {
        r.on_read(dac_reg(DAC_COMPARATOR_OUTPUT, dac), [&r, loaded, dac]() -> uint32_t {
            if (!r.get(dac_reg(DAC_COMPARATOR_ENABLE, dac)))
                return 0;
            return loaded(dac) ? DAC_LOAD_SENSED.mask() : 0;
        });
    }
}

std::optional<output_route> route_of(device& d, const display_output& o)
{
    return trace(d, o);
}

bool analog_output(const display_output& o)
{
    return dac_of(o.config().encoder_id) >= 0;
}

std::string output_signal(device& d, display_engine* engine, const display_output& o)
{
    const std::optional<path> p = trace(d, o);
    if (!p || !engine)
        return "no signal";
    // Every socket here takes RGB: a CRTC switched to YUV shows nothing usable.
    if (d.family() > LEGACY_DISPLAY_LAST_FAMILY && p->crtc < 32 && (d.regs().get(CRTC_YUV_OUTPUT) >> p->crtc & 1))
        return "no signal";
    const std::optional<crtc_signal> s = engine->signal(p->crtc);
    if (!s)
        return "no signal";
    char text[96];
    std::snprintf(text, sizeof text, "%ux%u@%u%s %s crtc %u", p->width ? p->width : s->width,
                  p->height ? p->height : s->height, s->refresh, s->interlaced ? "i" : "", p->kind, p->crtc);
    return text;
}

}  // namespace sim::gpu
