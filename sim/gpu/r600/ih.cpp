// The R600 generation's interrupt sources beside the CP's and the display's:
// the RLC, without which the interrupt controller delivers nothing, HDMI
// audio-format changes and the thermal sensor with its thresholds.
#include <algorithm>
#include <memory>
#include <vector>

#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint32_t RV620_FIRST = 31;
constexpr uint32_t RV770_FIRST = 35;
constexpr uint32_t RV610_FIRST = 28;   // R600 itself has no thermal interrupt
constexpr uint32_t HDMI_BLOCKS = 2;

// The RLC runs only on exactly the family's image, every word of it
// uploaded through the address/data pair; its memory holds no more.
struct rlc_port {
    std::vector<uint32_t> expected;
    std::vector<uint32_t> loaded;

    bool image_loaded() const { return !expected.empty() && loaded == expected; }
};

bool rlc_running(register_file& r, const rlc_port& rlc)
{
    return r600::RLC_ENABLE.get(r.get(r600::RLC_CNTL)) && rlc.image_loaded();
}

const r600::hdmi_interrupt_regs* hdmi_blocks(uint32_t family)
{
    if (family >= RV770_FIRST)
        return r600::DCE32_HDMI_INTERRUPTS;
    return family >= RV620_FIRST ? r600::RV620_HDMI_INTERRUPTS : r600::R600_HDMI_INTERRUPTS;
}


}  // namespace

std::function<bool()> install_rlc_port(device& d, const char* image)
{
    register_file& r = d.regs();

    auto rlc = std::make_shared<rlc_port>();
    rlc->expected = builtin_image_words(image);
    rlc->loaded.assign(rlc->expected.size(), 0);
    r.on_write(r600::RLC_UCODE_DATA, [&r, rlc](uint32_t v) {
        const uint32_t at = r.get(r600::RLC_UCODE_ADDR);
        if (at < rlc->loaded.size())
            rlc->loaded[at] = v;
    });

    // Entries reach memory only while the chip may master the bus and the
    // RLC runs.
    d.ih().set_gate([&d, &r, rlc]() { return d.ih().may_master_bus() && rlc_running(r, *rlc); });
    return [&r, rlc]() { return rlc_running(r, *rlc); };
}

void install_thermal_thresholds(device& d, const thermal_comparator& c)
{
    register_file& r = d.regs();
    d.on_temperature([&d, &r, c](int before, int after) {
        const uint32_t thresholds = r.get(c.where, c.control.offset);
        const int high = static_cast<int>(c.high.get(thresholds)) - c.bias;
        const int low = static_cast<int>(c.low.get(thresholds)) - c.bias;
        const bool high_bit = r600::THERM_INT_MASK_HIGH.get(thresholds);
        const bool low_bit = r600::THERM_INT_MASK_LOW.get(thresholds);
        before = std::clamp(before, c.coldest, c.hottest);
        after = std::clamp(after, c.coldest, c.hottest);
        if (high_bit != c.bits_mask && before <= high && after > high)
            d.ih().push(r600::IH_SRC_THERMAL_LOW_TO_HIGH, 0);
        if (low_bit != c.bits_mask && before >= low && after < low)
            d.ih().push(r600::IH_SRC_THERMAL_HIGH_TO_LOW, 0);
    });
}

void install_r600_interrupt_sources(device& d)
{
    register_file& r = d.regs();
    const bool rv770 = d.family() >= RV770_FIRST;
    install_rlc_port(d, rv770 ? "vazodu/R700_rlc.bin" : "vazodu/R600_rlc.bin");

    // The thermal comparator (RV610 on): a crossing of a threshold the
    // driver enabled raises its source.
    if (d.family() >= RV610_FIRST)
        install_thermal_thresholds(d, {rv770 ? r600::RV770_CG_THERMAL_INT : r600::CG_THERMAL_INT});

    // HDMI audio-format interrupts: the status latches, the control's
    // acknowledge bit clears it and is not kept.
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i) {
        const r600::hdmi_interrupt_regs b = hdmi_blocks(d.family())[i];
        r.on_write(b.control, [&r, b](uint32_t v) {
            r.set(b.control, r600::HDMI_AUDIO_FORMAT_INT_ACK.set(v, 0));
            if (r600::HDMI_AUDIO_FORMAT_INT_ACK.get(v))
                r.set(b.status, r600::HDMI_AUDIO_FORMAT_CHANGED.set(r.get(b.status), 0));
        });
    }
}

void hdmi_audio_format_changed(device& d, uint32_t block)
{
    const auto lock = d.model_lock();
    if (block >= HDMI_BLOCKS || d.family() < 27 || d.family() > 38)
        return;
    register_file& r = d.regs();
    const r600::hdmi_interrupt_regs b = hdmi_blocks(d.family())[block];
    r.set(b.status, r600::HDMI_AUDIO_FORMAT_CHANGED.set(r.get(b.status), 1));
    if (r600::HDMI_AUDIO_FORMAT_INT_EN.get(r.get(b.control)))
        d.ih().push(r600::IH_SRC_HDMI, r600::IH_DATA_HDMI0 + block);
}

}  // namespace sim::gpu
