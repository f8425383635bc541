// RV515 (family 21) and the R520 group (22 to 26): bring-up, the graphics
// ring's start, the display scaler's TV set, and the routines of the display
// engine at 0x6000 and of the MC behind 0x70/0x74 that every later family up
// to RV770 shares: stopping the display around MC programming, turning the
// VGA renderer off and starting the engine clocks.
#pragma once

#include <cstdint>

#include "asic/common/avivo_mc.h"
#include "device/vazodu.h"

// ---- dispatch tables ----
extern vazodu_asic_ops rv515_asic_ops;
extern vazodu_asic_ops r520_asic_ops;
extern const vazodu_ring_ops rv515_gfx_ring_ops;

// ---- bring-up ----
int rv515_init(vazodu_device* rdev);
int r520_init(vazodu_device* rdev);
void rv515_fini(vazodu_device* rdev);
// 0 when the MC reports idle, -1 when the device's poll limit ran out.
int rv515_wait_mc_idle(vazodu_device* rdev);
int r520_wait_mc_idle(vazodu_device* rdev);
void rv515_ring_start(vazodu_device* rdev, vazodu_ring* ring);
void rv515_set_safe_registers(vazodu_device* rdev);
// The bus width the MC's channel configuration reports, in bits.
uint32_t rv515_vram_width(vazodu_device* rdev);
uint32_t r520_vram_width(vazodu_device* rdev);
namespace rv515 {
struct mc_layout;
}
// The MC idle wait on the group's status register.
int rv515_wait_mc_idle_on(vazodu_device* rdev, const rv515::mc_layout& mc);
// The framebuffer and AGP windows programmed with the display stopped
// around them (`who` names the warning of an MC that stays busy).
void rv515_mc_program_with(vazodu_device* rdev, const rv515::mc_layout& mc, const char* who);

// What the RV515 and R520 bring-ups differ in; the bring-up and the
// start-up that both run on it.
struct rv515_bring_up {
    const char* init_name;
    const char* startup_name;
    const char* mc_program_name;
    const rv515::mc_layout& mc;
    uint32_t (*vram_width)(vazodu_device* rdev);
    bool gui_idle_waits;   // around the engine set-up
    bool post_by_bios;     // a card still not posted runs its BIOS's ASIC_Init
};
int rv515_init_with(vazodu_device* rdev, const rv515_bring_up& b, int (*startup)(vazodu_device* rdev));
int rv515_startup_with(vazodu_device* rdev, const rv515_bring_up& b);

// rv515_force_tv_scaler, which the ATOM CRTC code calls, is declared with it
// (display/atombios_crtc.h).
