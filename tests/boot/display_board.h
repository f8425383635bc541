// A board booted for its display: the families of DCE4 and later that have
// no table of their own here run the device tests' family, given their
// display generation's hot-plug sense, frame counter and bandwidth slots and
// the clock read of a family's start-up; older boards boot their own family.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "driver/entry.h"
#include "platform/core.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"
#include "tools/runner/session.h"

// What the memory controller reports of VRAM, when a test makes it smaller
// than the board's (0: as the family found it).
extern uint64_t reported_vram;

class display_board {
public:
    // `before_load` runs on the powered-up machine before the driver loads.
    explicit display_board(const char* name, const char* cmdline = "-l /boot.log",
                           const sim::machine_config& config = {},
                           const std::function<void(runner::session&)>& before_load = {});
    // A board of the test's own; it must outlive the display_board.
    explicit display_board(const sim::boards::board& board, const char* cmdline = "-l /boot.log",
                           const sim::machine_config& config = {},
                           const std::function<void(runner::session&)>& before_load = {});
    ~display_board();

    vazodu_device* rdev() const { return rdev_; }
    sim::machine& m() { return session_->m(); }
    runner::session& session() { return *session_; }
    std::string log() const { return session_->log_text(); }
    sim::gpu::device& gpu() { return session_->gpu(); }

private:
    std::unique_ptr<runner::session> session_;
    vazodu_device* rdev_ = nullptr;
};

// ---- what the host sees of the take-over ----

// Calls of the host's own xy hook, which install_host_hooks puts in place
// before the driver loads (a `before_load` of display_board).
struct xy_call {
    int x, y;
};
extern std::vector<xy_call> host_xy_calls;
void CORE_API host_xy_hook(int x, int y);
void install_host_hooks(runner::session& s);

// The first cursor of the host's list, and the GPU address of a cursor's
// image (0 without one).
host_cursor* boot_cursor(sim::machine& m);
uint64_t cursor_address(const host_cursor* c);

// VRAM as the CPU sees it through the aperture, at a GPU address.
uint32_t vram_word(display_board& b, uint64_t gpu_address);
uint16_t vram_half(display_board& b, uint64_t gpu_address);

// The host's desktop picture at (x, y), as 8-8-8 and as 5-6-5.
uint32_t rgb888(uint32_t x, uint32_t y);
uint16_t rgb565(uint32_t x, uint32_t y);
// A 5-6-5 pixel widened to 8-8-8 the way a scan-out expands it.
uint32_t widen565(uint16_t p);

// Request 1 with a count (and an array of that many records when `modes` is
// given): the count the driver stored, or the request's error.
int list_modes(display_board& b, uint32_t count, std::vector<video_mode>* modes);
// Request 2 with a request block of `size` bytes.
int set_mode_request(display_board& b, const video_mode& mode, size_t size = sizeof(video_mode));

// What every board's service answers (gtest expectations): request 1 with a
// count of 0, a short count, a long count and an array outside the caller's
// memory; request 2 refusing the current mode (1024x768 at 60 Hz), blocks of
// 15 and 17 bytes, a refresh or size the monitor does not offer, and no
// refresh, with no mode set.
void expect_mode_list_request(display_board& b);
void expect_mode_set_refusals(display_board& b);

// The EDID of a real monitor of tests/data/edid by its file name; empty when
// it cannot be read.
std::vector<uint8_t> real_monitor_edid(const char* name);

// A pixel of a capture, 0xRRGGBB.
uint32_t capture_pixel(const sim::gpu::scanout_image& image, uint32_t x, uint32_t y);
