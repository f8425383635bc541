// The DCE4 blocks beside the display engine: position counters, DMIF buffer
// allocation, the arbiter's two watermark sets and the DP video streams.
#include "sim/gpu/evergreen/dce4.h"

#include <array>
#include <memory>

#include "asic/cik/regs.h"
#include "asic/evergreen/display_regs.h"
#include "asic/ni/dce6_regs.h"
#include "display/crtc_regs.h"
#include "display/dp_mst_regs.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

namespace {

using namespace dce4_disp;

constexpr uint32_t DIG_BLOCKS = 6;

// The arbiter keeps one latency control per watermark set; the selection in
// the arbitration control says which one an access reaches.
struct arbiter {
    std::array<std::array<uint32_t, 2>, dce4::MAX_CRTCS> sets{};
};

uint32_t* selected_set(arbiter& a, register_file& r, reg32 arbitration, field selection, uint32_t crtc)
{
    switch (selection.get(r.get(arbitration))) {
    case WATERMARK_SET_A: return &a.sets[crtc][0];
    case WATERMARK_SET_B: return &a.sets[crtc][1];
    default: return nullptr;   // no set selected: writes go nowhere
    }
}

// CRTC n's DMIF buffers and watermark sets, wherever the generation puts them.
void install_fetch(register_file& r, const std::shared_ptr<arbiter>& arb, uint32_t n, reg32 dmif, reg32 arbitration,
                   reg32 latency, field selection = LATENCY_WATERMARK_MASK)
{
    // Buffers are (de)allocated as soon as they are asked for.
    r.on_write(dmif, [&r, dmif](uint32_t v) { r.set(dmif, DMIF_BUFFERS_ALLOCATION_COMPLETED.set(v, 1)); });
    r.on_write(latency, [&r, arb, n, arbitration, latency, selection](uint32_t v) {
        r.set(latency, v);
        if (uint32_t* set = selected_set(*arb, r, arbitration, selection, n))
            *set = v;
    });
    r.on_read(latency, [&r, arb, n, arbitration, selection]() {
        const uint32_t* set = selected_set(*arb, r, arbitration, selection, n);
        return set ? *set : 0u;
    });
}

}  // namespace

void install_dce4_blocks(device& d)
{
    register_file& r = d.regs();
    auto arb = std::make_shared<arbiter>();
    for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
        const uint32_t o = dce4::CRTC_OFFSETS[n];
        // The raster counter the hang test samples moves with the position.
        r.on_read(CRTC_STATUS_HV_COUNT.at(o), [&r, o]() { return r.read(dce4::CRTC_STATUS_POSITION.at(o)); });
        install_fetch(r, arb, n, dmif_buffer_control(n), arbitration_control(n), latency_control(n));
    }
    for (uint32_t b = 0; b < DIG_BLOCKS; ++b) {
        const reg32 stream = DP_VID_STREAM_CNTL.at(dp_mst::DIG_FE_OFFSETS[b]);
        r.on_write(stream, [&r, stream](uint32_t v) {
            r.set(stream, DP_VID_STREAM_STATUS.set(v, DP_VID_STREAM_ENABLE.get(v)));
        });
    }
    install_afmt(d);
    install_evergreen_pcie(d);
}

// DCE6 keeps the arbiter beside each CRTC and the DMIF controls 0x20 apart.
void install_dce6_fetch(device& d)
{
    register_file& r = d.regs();
    auto arb = std::make_shared<arbiter>();
    for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
        const uint32_t o = dce4::CRTC_OFFSETS[n];
        install_fetch(r, arb, n, dce6_disp::dmif_buffer_control(n), dce6_disp::DPG_PIPE_ARBITRATION_CONTROL3.at(o),
                      dce6_disp::DPG_PIPE_LATENCY_CONTROL.at(o));
    }
}

// DCE8 selects the set in bits 9:8 of the same arbitration control.
void install_dce8_fetch(device& d)
{
    register_file& r = d.regs();
    auto arb = std::make_shared<arbiter>();
    for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
        const uint32_t o = dce4::CRTC_OFFSETS[n];
        install_fetch(r, arb, n, dce6_disp::dmif_buffer_control(n), cik::DCE8_DPG_WATERMARK_MASK_CONTROL.at(o),
                      dce6_disp::DPG_PIPE_LATENCY_CONTROL.at(o), cik::DCE8_LATENCY_WATERMARK_MASK);
    }
}

void freeze_crtc_counter(device& d, uint32_t crtc)
{
    if (crtc >= dce4::MAX_CRTCS)
        return;
    const auto lock = d.model_lock();
    const reg32 counter = CRTC_STATUS_HV_COUNT.at(dce4::CRTC_OFFSETS[crtc]);
    d.stick(counter, 0xFFFFFFFF, d.read(counter));
}

void withhold_dmif_allocation(device& d)
{
    constexpr uint32_t DCE6_FIRST = 51;
    const auto lock = d.model_lock();
    for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n)
        d.stick(d.family() >= DCE6_FIRST ? dce6_disp::dmif_buffer_control(n) : dmif_buffer_control(n),
                DMIF_BUFFERS_ALLOCATION_COMPLETED.mask(), 0);
}

void withhold_dp_stream_status(device& d)
{
    const auto lock = d.model_lock();
    for (uint32_t b = 0; b < DIG_BLOCKS; ++b)
        d.stick(DP_VID_STREAM_CNTL.at(dp_mst::DIG_FE_OFFSETS[b]), DP_VID_STREAM_STATUS.mask(), 0);
}

}  // namespace sim::gpu
