// The AFMT blocks, the audio controller and the audio DTOs of DCE4/DCE5,
// whose AFMT blocks and DTOs DCE6 keeps with audio pins in place of the
// controller: their registers keep what the driver writes; what a monitor
// gets follows from them and from the path feeding its socket.
#include "sim/gpu/evergreen/afmt.h"

#include <cstring>
#include <optional>

#include "asic/evergreen/hdmi_regs.h"
#include "display/dp_mst_regs.h"
#include "sim/gpu/audio_dce6.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/output_blocks.h"
#include "sim/gpu/r600/hdmi.h"

namespace sim::gpu {

namespace {

using namespace evergreen_hdmi;

constexpr uint32_t DCE4_FIRST = 39, DCE6_FIRST = 51, DCE6_LAST = 56;
constexpr uint32_t AFMT_BLOCKS = 6;
// The display clock's DFS divider code at power-on (a divider of 8).
constexpr uint32_t POSTED_DFS_DIVIDER = 32;

struct fed_output {
    output_route route;
    uint32_t block;   // register offset of the AFMT block
};

// The AFMT block of the DIG front end that drives a monitor with a picture.
std::optional<fed_output> fed(device& d, const std::string& name)
{
    if (d.family() < DCE4_FIRST || d.family() > DCE6_LAST)
        return std::nullopt;
    const std::string signal = d.monitor_signal(name);
    if (signal == "none" || signal == "no signal")
        return std::nullopt;
    for (const auto& o : d.outputs()) {
        if (o->config().name != name)
            continue;
        const std::optional<output_route> route = route_of(d, *o);
        if (!route || route->front_end < 0 || uint32_t(route->front_end) >= AFMT_BLOCKS)
            return std::nullopt;
        return fed_output{*route, dp_mst::DIG_FE_OFFSETS[route->front_end]};
    }
    return std::nullopt;
}

bool is(const char* kind, const char* what) { return std::strcmp(kind, what) == 0; }

bool bits(uint32_t value, uint32_t mask) { return (value & mask) == mask; }

// The HDMI DTO runs from the output's CRTC at a phase its wall-clock code
// names; the DP DTO at the fixed phase.
bool dto_feeds(const register_file& r, const fed_output& f, bool dp)
{
    const uint32_t source = r.get(DCCG_AUDIO_DTO_SOURCE);
    if (DTO_SEL.get(source) != uint32_t(dp))
        return false;
    if (dp)
        return r.get(DCCG_AUDIO_DTO1_PHASE) == DTO_UNIT && r.get(DCCG_AUDIO_DTO1_MODULE) != 0;
    const uint32_t code = DTO_WALLCLOCK_RATIO.get(r.get(DCCG_AUDIO_DTO0_CNTL));
    return DTO0_SOURCE_SEL.get(source) == f.route.crtc && code <= 3 && r.get(DCCG_AUDIO_DTO0_PHASE) == DTO_UNIT << code
           && r.get(DCCG_AUDIO_DTO0_MODULE) != 0;
}

// The AVI infoframe as the block sends it, the version in its own field.
bool avi_well_formed(const register_file& r, uint32_t block)
{
    uint32_t w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = r.get(AFMT_AVI_INFO[i].at(block));
    return avi_infoframe_well_formed(w, AVI_INFO_VERSION.get(w[3]));
}

// The audio the output's block plays is on: before DCE6 the one audio
// controller with its pin enabled; from DCE6 on the pin the block takes its
// audio from, wired to a socket and enabled for this kind of sink.
bool audio_source_on(device& d, const std::string& output, bool dp)
{
    if (d.family() < DCE6_FIRST) {
        const uint32_t controller = d.regs().get(AZ_HOT_PLUG_CONTROL);
        return AUDIO_ENABLED.get(controller) && (controller >> AUDIO_PIN_ENABLE_SHIFT & 1);
    }
    const std::optional<uint32_t> pin = dce6_output_audio_pin(d, output);
    const std::optional<audio_pin_state> state = pin ? dce6_audio_pin(d, *pin) : std::nullopt;
    return state && state->connected && state->enabled && (dp ? state->dp : state->hdmi);
}

}  // namespace

void install_afmt(device& d)
{
    register_file& r = d.regs();
    if (!DP_DTO_DFS_DIVIDER.get(r.get(DCCG_DISP_CLK_SRCSEL)))
        r.set(DCCG_DISP_CLK_SRCSEL, DP_DTO_DFS_DIVIDER.set(r.get(DCCG_DISP_CLK_SRCSEL), POSTED_DFS_DIVIDER));
}

bool monitor_gets_audio(device& d, const std::string& output)
{
    const auto lock = d.model_lock();
    if (const std::optional<bool> hdmi = r600_hdmi_gets_audio(d, output))
        return *hdmi;
    const std::optional<fed_output> f = fed(d, output);
    if (!f)
        return false;
    const register_file& r = d.regs();
    if (!audio_source_on(d, output, is(f->route.kind, "dp")))
        return false;
    if (!AFMT_AUDIO_SAMPLE_SEND.get(r.get(AFMT_AUDIO_PACKET_CONTROL.at(f->block))))
        return false;
    if (is(f->route.kind, "dp")) {
        const uint32_t sec = r.get(DP_SEC_CNTL.at(f->block));
        return bits(sec, DP_SEC_STREAM_ENABLE.mask() | DP_SEC_ASP_ENABLE.mask() | DP_SEC_ATP_ENABLE.mask())
               && r.get(DP_SEC_TIMESTAMP.at(f->block)) == DP_SEC_TIMESTAMP_MODE && dto_feeds(r, *f, true);
    }
    if (!is(f->route.kind, "hdmi"))
        return false;
    const uint32_t infoframes = r.get(HDMI_INFOFRAME_CONTROL0.at(f->block));
    return bits(infoframes, HDMI_AUDIO_INFO_SEND.mask() | HDMI_AUDIO_INFO_CONT.mask())
           && HDMI_ACR_AUTO_SEND.get(r.get(HDMI_ACR_PACKET_CONTROL.at(f->block)))
           && ACR_N.get(r.get(HDMI_ACR[2].n.at(f->block))) != 0
           && !HDMI_GC_AVMUTE.get(r.get(HDMI_GC.at(f->block))) && dto_feeds(r, *f, false);
}

bool monitor_gets_infoframes(device& d, const std::string& output)
{
    const auto lock = d.model_lock();
    if (const std::optional<bool> hdmi = r600_hdmi_gets_infoframes(d, output))
        return *hdmi;
    const std::optional<fed_output> f = fed(d, output);
    if (!f)
        return false;
    const register_file& r = d.regs();
    if (is(f->route.kind, "dp"))
        return bits(r.get(DP_SEC_CNTL.at(f->block)), DP_SEC_STREAM_ENABLE.mask() | DP_SEC_AIP_ENABLE.mask());
    if (!is(f->route.kind, "hdmi"))
        return false;
    return bits(r.get(HDMI_INFOFRAME_CONTROL0.at(f->block)), HDMI_AVI_INFO_SEND.mask() | HDMI_AVI_INFO_CONT.mask())
           && HDMI_AVI_INFO_LINE.get(r.get(HDMI_INFOFRAME_CONTROL1.at(f->block))) != 0
           && avi_well_formed(r, f->block);
}

}  // namespace sim::gpu
