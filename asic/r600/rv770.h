// Pieces of the RV770 generation that the later families' bring-up shares:
// the memory placement, the CP stop and teardown, and the clock bypass.
#pragma once

struct vazodu_device;
struct vazodu_mc;

// VRAM where the chip was posted (integrated chips) or at 0, GTT in the
// larger gap beside it.
void r700_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc);
// Both micro engines halted, the gfx ring not ready.
void r700_cp_stop(vazodu_device* rdev);
void r700_cp_fini(vazodu_device* rdev);
// The engine clock onto its PLL's bypass, before a configuration reset.
void rv770_set_clk_bypass_mode(vazodu_device* rdev);
