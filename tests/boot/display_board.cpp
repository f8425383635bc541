#include "tests/boot/display_board.h"

#include <iterator>

#include "display/clocks.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

uint64_t reported_vram;

namespace {

bool dce4_hpd_sense(vazodu_device* rdev, int hpd)
{
    if (hpd < 0 || hpd >= static_cast<int>(std::size(hpd::DCE4_PINS)))
        return false;
    return rreg(rdev, hpd::DCE4_PINS[hpd].status) & hpd::SENSE.mask();
}

uint32_t dce4_get_vblank_counter(vazodu_device* rdev, int crtc)
{
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc)
        return 0;
    return rreg(rdev, dce4::CRTC_FRAME_COUNT.at(dce4::CRTC_OFFSETS[crtc]));
}

// A family's start-up reads the board's clocks (the pixel-clock limit among
// them) before the displays come up.
int dce4_init(vazodu_device* rdev)
{
    const int r = test_family::ops_for(rdev->family).init(rdev);
    if (r == 0)
        vazodu_get_clock_info(rdev);
    if (reported_vram)
        rdev->mc.mc_vram_size = reported_vram;
    return r;
}

void dce4_bandwidth_update(vazodu_device* rdev)
{
    vazodu_update_display_priority(rdev);
}

vazodu_asic_ops dce4_ops;

}  // namespace

display_board::display_board(const char* name, const char* cmdline, const sim::machine_config& config,
                             const std::function<void(runner::session&)>& before_load)
    : session_(std::make_unique<runner::session>(*sim::boards::find_board(name), config))
{
    const uint32_t family = session_->installed().family;
    if (family >= CHIP_CEDAR) {
        test_family::install(family);
        dce4_ops = test_family::ops_for(family);
        dce4_ops.init = dce4_init;
        dce4_ops.hpd.sense = dce4_hpd_sense;
        dce4_ops.display.get_vblank_counter = dce4_get_vblank_counter;
        dce4_ops.display.bandwidth_update = dce4_bandwidth_update;
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table_for(family, VAZODU_IS_PCIE))] = &dce4_ops;
    }
    if (before_load)
        before_load(*session_);
    session_->load(cmdline);
    rdev_ = vazodu_get_device(display_drm_device);
}

display_board::~display_board() = default;
