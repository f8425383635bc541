// The CRTC vblank entry that the interrupt handlers of every family share.
#pragma once

#include <cstdint>

struct vazodu_device;

// A vblank entry of the CRTC: the framework's counter, the first vblank
// waiter and, with flips pending, the flip code (interrupt context).
void r600_irq_handle_vblank(vazodu_device* rdev, uint32_t crtc);
