// A board's GPU model standing in for a chip of the family under test, with
// a device record whose two CRTCs run the modes a case gives: enough for the
// display bandwidth routines, which program registers from modes and clocks.
#pragma once

#include <string>

#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_plane.h"
#include "tests/display/model_fixture.h"

namespace bandwidth_test {

// One CRTC's mode: pixel clock (kHz), width, CRTC-timing width and total,
// the framebuffer's bits per pixel, and the scale factors (20.12; 0: not
// scaled); width 0 is a CRTC that is off.
struct crtc_mode {
    int32_t clock, hdisplay, htotal, bpp;
    uint32_t vsc = 0, hsc = 0;
    bool on() const { return hdisplay != 0; }
};

class bandwidth_fixture : public model_test::model_fixture {
protected:
    // `board` stands in for a chip of `model_family` (which picks the
    // memory-controller pairs the model has).
    void boot_as(const char* board, uint32_t model_family)
    {
        sim::boards::board b = *sim::boards::find_board(board);
        b.family = model_family;
        board_ = b;
        boot(board_, model_family);
        rdev->mode_info.mode_config_initialized = true;
        rdev->num_crtc = 2;
        for (int i = 0; i < 2; i++) {
            crtcs[i].crtc_id = i;
            planes[i].fb = &fbs[i];
            crtcs[i].base.primary = &planes[i];
            rdev->mode_info.crtcs[i] = &crtcs[i];
        }
    }

    void set_family(uint32_t family, uint32_t flags = 0)
    {
        rdev->family = family;
        rdev->flags = family | flags;
    }

    void run(int i, const crtc_mode& m)
    {
        vazodu_crtc& c = crtcs[i];
        c.base.enabled = m.on();
        c.base.mode = {};
        c.base.mode.clock = m.clock;
        c.base.mode.hdisplay = m.hdisplay;
        c.base.mode.crtc_hdisplay = m.hdisplay;
        c.base.mode.crtc_htotal = m.htotal;
        fbs[i].bits_per_pixel = m.bpp;
        c.lb_vblank_lead_lines = 0;
        c.rmx_type = m.vsc ? RMX_FULL : RMX_OFF;
        c.vsc = m.vsc ? m.vsc : 1 << 12;
        c.hsc = m.hsc ? m.hsc : 1 << 12;
    }

    uint32_t mc(uint32_t reg) const { return gpu->get(sim::gpu::space::mc, reg); }
    void set_mc(uint32_t reg, uint32_t value) { gpu->regs().set(sim::gpu::space::mc, reg, value); }
    bool logged(const std::string& text) const { return m->board().find(text) != std::string::npos; }

    sim::boards::board board_{};
    vazodu_crtc crtcs[2]{};
    drm_plane planes[2]{};
    drm_framebuffer fbs[2]{};
};

}  // namespace bandwidth_test
