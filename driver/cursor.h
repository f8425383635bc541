// The host's mouse cursors on the GPU's hardware cursor: each host cursor's
// image is copied into a buffer of its own in VRAM, and the host drives the
// cursor through the hooks below once the driver has taken its display over.
#pragma once

#include <cstdint>

#include "platform/core.h"

struct drm_crtc;

// The host's display record, set at take-over; NULL before.
extern host_display* host_display_record;

// The setup hook: a 64 x 64 copy of the cursor's image in a pinned VRAM
// buffer, stored in the cursor. On any failure the cursor is left without a
// GPU image and the error is returned.
int upload_cursor_image(host_cursor* cursor);
// Unlinks a cursor from the host's list, releases its GPU image and frees it.
void destroy_cursor(host_cursor* cursor);

// Hooks of the CRTC the take-over chose (the record's CRTC). Selecting a
// cursor that has no GPU image hides the cursor.
host_cursor* CORE_API select_crtc_cursor(host_cursor* cursor);
void CORE_API move_crtc_cursor(host_cursor* cursor, int x, int y);
void lock_crtc_cursor(drm_crtc* crtc, bool lock);
void show_crtc_cursor(drm_crtc* crtc);

// Hooks of mode setting off ("-n"): CRTC 0, every register written directly.
host_cursor* CORE_API select_cursor_crtc0(host_cursor* cursor);
void CORE_API move_cursor_crtc0(host_cursor* cursor, int x, int y);
void lock_cursor_crtc0(bool lock);
// Shows CRTC 0's cursor through the register index/data pair.
void show_cursor_crtc0();

void CORE_API noop_xy_hook(int x, int y);
void noop_hook();

// Uploads every cursor of the host's list, calls the host's own xy hook once
// at (0, 0), installs the given select and move hooks beside the driver's
// setup and no-op hooks and selects the current cursor. Interrupts are off
// throughout.
using cursor_select_hook = host_cursor*(CORE_API*)(host_cursor* cursor);
using cursor_move_hook = void(CORE_API*)(host_cursor* cursor, int x, int y);
void install_cursor_hooks(host_display* display, cursor_select_hook select, cursor_move_hook move);
