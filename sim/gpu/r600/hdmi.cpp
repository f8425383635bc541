// The HDMI blocks and the audio controller of the R600-class display: their
// registers keep what the driver writes; what a monitor gets follows from
// them and from the encoder feeding its socket.
#include "sim/gpu/r600/hdmi.h"

#include <cstring>
#include <iterator>

#include "asic/common/hdmi_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/output_blocks.h"

namespace sim::gpu {

namespace {

using namespace r600_hdmi;

constexpr uint32_t RS600 = 18, RS740 = 20, R600 = 27, RV670 = 30, RV770 = 35;
constexpr uint8_t AVI_TYPE = 0x82, AVI_VERSION = 2, AVI_LENGTH = 13;
constexpr uint32_t HDMI_SOURCE_SHIFT = 2;   // bits 2-3 of the control: the encoder fed
constexpr uint32_t HDMI_SOURCE_MASK = 3;
constexpr uint32_t AUDIO_INFO_SEND = 1u << 4;
constexpr uint32_t ACR_AUTO_SEND = 1u << 12;

// The encoders an HDMI block can take, with the stream source code of its
// control and the encoder's routing bit.
struct hdmi_source {
    uint8_t encoder;
    uint32_t code;
    reg32 routing;   // offset 0: the encoder has none
};
// BIOS encoder object ids: KLDSCP_TMDS1, LVTM1, KLDSCP_DVO1 and DDI.
constexpr hdmi_source SOURCES[] = {
    {0x13, 0, TMDSA_HDMI_ROUTING},
    {0x0F, 1, LVTMA_HDMI_ROUTING},
    {0x14, 2, {0}},
    {0x19, 3, DDIA_HDMI_ROUTING},
};
constexpr uint32_t ONE_BLOCK[] = {0};
constexpr uint32_t TWO_BLOCKS[] = {0, 0x300};
// From RV620 on each DIG front end has its HDMI block, which the front end's
// HDMI mode turns on: no control bit or routing names the encoder.
constexpr uint32_t DCE3_BLOCKS[] = {0, 0x400};

// The R600-class blocks and, up to RV770, the DCE3 ones the same audio
// programming drives (the later DCE3.2 chips start no audio).
bool r600_class(uint32_t family) { return (family >= RS600 && family <= RS740) || (family >= R600 && family <= RV770); }
bool dce3(uint32_t family) { return family > RV670; }

bool bits(uint32_t value, uint32_t mask) { return (value & mask) == mask; }

// The block (its register offset and index) sending to a monitor with a
// picture over HDMI.
struct fed_block {
    uint32_t offset;
};
std::optional<fed_block> fed(device& d, const std::string& name)
{
    const std::string signal = d.monitor_signal(name);
    if (signal == "none" || signal == "no signal")
        return std::nullopt;
    for (const auto& o : d.outputs()) {
        if (o->config().name != name)
            continue;
        const std::optional<output_route> route = route_of(d, *o);
        if (!route || std::strcmp(route->kind, "hdmi") != 0)
            return std::nullopt;
        if (dce3(d.family())) {
            if (route->front_end < 0 || size_t(route->front_end) >= std::size(DCE3_BLOCKS))
                return std::nullopt;
            return fed_block{DCE3_BLOCKS[route->front_end]};
        }
        const hdmi_source* source = nullptr;
        for (const hdmi_source& s : SOURCES)
            if (s.encoder == (o->config().encoder_id & 0xFF))
                source = &s;
        if (!source)
            return std::nullopt;
        const register_file& r = d.regs();
        if (source->routing.offset && !HDMI_ROUTING.get(r.get(source->routing)))
            return std::nullopt;
        const bool one = d.family() <= RS740;
        const uint32_t* blocks = one ? ONE_BLOCK : TWO_BLOCKS;
        for (uint32_t i = 0; i < (one ? 1u : 2u); ++i) {
            const uint32_t control = r.get(HDMI_CONTROL.at(blocks[i]));
            if (HDMI_ENABLE.get(control) && (control >> HDMI_SOURCE_SHIFT & HDMI_SOURCE_MASK) == source->code)
                return fed_block{blocks[i]};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The AVI infoframe as the block sends it: the checksum byte and payload
// from the registers, the version in the last word's top byte.
bool avi_well_formed(const register_file& r, uint32_t block)
{
    uint32_t w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = r.get(AVI_INFO[i].at(block));
    return avi_infoframe_well_formed(w, w[3] >> 24);
}

// Empty on other displays, false without a block sending to the monitor,
// else what `sends` finds in the block at its offset.
template <typename Check>
std::optional<bool> on_fed_block(device& d, const std::string& output, Check sends)
{
    if (!r600_class(d.family()))
        return std::nullopt;
    const std::optional<fed_block> f = fed(d, output);
    return f && sends(d.regs(), f->offset);
}

}  // namespace

bool avi_infoframe_well_formed(const uint32_t words[4], uint32_t version)
{
    uint32_t sum = AVI_TYPE + version + AVI_LENGTH;
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            sum += words[i] >> (8 * b) & 0xFF;
    sum += (words[3] & 0xFF) + (words[3] >> 8 & 0xFF);
    return version == AVI_VERSION && (sum & 0xFF) == 0;
}

std::optional<bool> r600_hdmi_gets_audio(device& d, const std::string& output)
{
    const reg32 acr = d.family() <= RV670 ? R600_ACR_PACKET_CONTROL : ACR_PACKET_CONTROL;
    return on_fed_block(d, output, [acr](const register_file& r, uint32_t o) {
        const uint32_t controller = r.get(AUDIO_ENABLE);
        if (!AUDIO_ON.get(controller) || !(controller >> AUDIO_PIN_ENABLE_SHIFT & 1))
            return false;
        if (!AUDIO_SAMPLE_SEND.get(r.get(AUDIO_PACKET_CONTROL.at(o))) || !(r.get(INFOFRAME_CONTROL0.at(o)) & AUDIO_INFO_SEND))
            return false;
        if (!(r.get(acr.at(o)) & ACR_AUTO_SEND) || !ACR_N.get(r.get(ACR_48_1.at(o))) || GC_AVMUTE.get(r.get(GC.at(o))))
            return false;
        // The audio clock: the DTO the select names, at the R600 phase.
        const uint32_t dto = r.get(DTO_SELECT) & 1;
        return r.get(DTO[dto].phase) == R600_DTO_PHASE && r.get(DTO[dto].module) != 0;
    });
}

std::optional<bool> r600_hdmi_gets_infoframes(device& d, const std::string& output)
{
    return on_fed_block(d, output, [](const register_file& r, uint32_t o) {
        return bits(r.get(INFOFRAME_CONTROL0.at(o)), AVI_INFO_SEND_CONT)
               && (r.get(INFOFRAME_CONTROL1.at(o)) & 0x3F) != 0 && avi_well_formed(r, o);
    });
}

}  // namespace sim::gpu
