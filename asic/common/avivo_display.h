// The vblank counter and wait of the AVIVO display engine (families 18 to
// 38) and its display-request hold around power changes, shared by the
// RS600 class, RV515, R520 and the R600 group.
#pragma once

#include <cstdint>

#include "device/vazodu.h"

uint32_t rs600_get_vblank_counter(vazodu_device* rdev, int crtc);
void rs600_wait_for_vblank(vazodu_device* rdev, int crtc);
bool rs600_is_in_vblank(vazodu_device* rdev, int crtc);
bool rs600_is_counter_moving(vazodu_device* rdev, int crtc);
void rs600_pm_prepare(vazodu_device* rdev);
void rs600_pm_finish(vazodu_device* rdev);
