/*
 * Boots a simulated board with the driver loaded and gives the boot tests the readings and
 * requests they judge it by. The constructor starts a session, patches the driver's dispatch table
 * where the family calls for it, runs the caller's hook and only then loads the driver, since each
 * of those steps has to be in place by start-up. The free functions then read VRAM, cursors and
 * captures of that board or send it mode requests. The slot table, the reported VRAM size and the
 * recorded hook calls are globals, so they carry over from one board to the next within a process.
 */
#include "tests/boot/display_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "device/bo.h"
#include "display/clocks.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

uint64_t reported_vram;

namespace {

bool dce4_hpd_sense(vazodu_device* rdev, int hpd)
{
    // A negative or too large pin number reads as nothing connected instead of indexing past the
    // pin table.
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
    // Goes through ops_for, not dce4_ops: the init slot of dce4_ops is this very function and
    // would call itself.
    const int r = test_family::ops_for(rdev->family).init(rdev);
    if (r == 0)
        vazodu_get_clock_info(rdev);
    // Set after the family's init, so that the size found there cannot overwrite the test's.
    if (reported_vram)
        rdev->mc.mc_vram_size = reported_vram;
    return r;
}

void dce4_bandwidth_update(vazodu_device* rdev)
{
    vazodu_update_display_priority(rdev);
}

// Has static storage because the driver's table keeps a pointer to it; each boot of a family from
// CHIP_CEDAR on refills it.
vazodu_asic_ops dce4_ops;

}  // namespace

display_board::display_board(const char* name, const char* cmdline, const sim::machine_config& config,
                             const std::function<void(runner::session&)>& before_load)
    : display_board(*sim::boards::find_board(name), cmdline, config, before_load)
{
}

display_board::display_board(const sim::boards::board& board, const char* cmdline, const sim::machine_config& config,
                             const std::function<void(runner::session&)>& before_load)
    : session_(std::make_unique<runner::session>(board, config))
{
    const uint32_t family = session_->installed().family;
    if (family >= CHIP_CEDAR) {
        test_family::install(family);
        // A copy, so that the overrides below leave the test family's own slots as they were.
        dce4_ops = test_family::ops_for(family);
        dce4_ops.init = dce4_init;
        dce4_ops.hpd.sense = dce4_hpd_sense;
        dce4_ops.display.get_vblank_counter = dce4_get_vblank_counter;
        dce4_ops.display.bandwidth_update = dce4_bandwidth_update;
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table_for(family, VAZODU_IS_PCIE))] = &dce4_ops;
    }
    if (before_load)
        before_load(*session_);
    // The result is not checked here: tests assert that rdev() is not null and print log() when it
    // is.
    session_->load(cmdline);
    rdev_ = vazodu_get_device(display_drm_device);
}

display_board::~display_board() = default;

std::vector<xy_call> host_xy_calls;

void CORE_API host_xy_hook(int x, int y)
{
    host_xy_calls.push_back({x, y});
}

void install_host_hooks(runner::session& s)
{
    // Drops calls recorded for an earlier board, so that a test can count exactly its own.
    host_xy_calls.clear();
    s.m().display().hooks.cursor_xy = host_xy_hook;
}

host_cursor* boot_cursor(sim::machine& m)
{
    // The list must hold a cursor, as its first node is turned into a host_cursor without a check.
    return container_of(m.display().cursors.next, host_cursor, list);
}

uint64_t cursor_address(const host_cursor* c)
{
    return c->driver_bo ? vazodu_bo_gpu_offset(static_cast<const vazodu_bo*>(c->driver_bo)) : 0;
}

namespace {

template <typename T>
T vram_read(display_board& b, uint64_t gpu_address)
{
    T v = 0;
    // The offset from the start of VRAM is applied to the aperture's base: vram_start + 0x1000 is
    // read at aper_base + 0x1000. A failed read marks the test failed but lets it go on.
    if (!b.m().read_phys(b.rdev()->mc.aper_base + (gpu_address - b.rdev()->mc.vram_start), &v, sizeof v))
        ADD_FAILURE() << "VRAM at 0x" << std::hex << gpu_address << " is not readable";
    return v;
}

}  // namespace

uint32_t vram_word(display_board& b, uint64_t gpu_address)
{
    return vram_read<uint32_t>(b, gpu_address);
}

uint16_t vram_half(display_board& b, uint64_t gpu_address)
{
    return vram_read<uint16_t>(b, gpu_address);
}

uint32_t rgb888(uint32_t x, uint32_t y)
{
    const sim::desktop_pixel c = sim::desktop_picture(x, y);
    return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

uint16_t rgb565(uint32_t x, uint32_t y)
{
    const sim::desktop_pixel c = sim::desktop_picture(x, y);
    // Drops the low 3, 2 and 3 bits: red 0xFF, green 0x80, blue 0x08 become 31, 32 and 1, packed
    // as 0xFC01.
    return uint16_t((c.red >> 3) << 11 | (c.green >> 2) << 5 | c.blue >> 3);
}

uint32_t widen565(uint16_t p)
{
    // Repeats a channel's top bits in the freed low ones, so full scale stays full scale: 5-bit 31
    // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
    auto widen = [](uint32_t v, uint32_t bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); };
    return widen(p >> 11 & 31, 5) << 16 | widen(p >> 5 & 63, 6) << 8 | widen(p & 31, 5);
}

int list_modes(display_board& b, uint32_t count, std::vector<video_mode>* modes)
{
    // The records come back in this input buffer and the count in the output one. The 0xEE fill
    // replaces whatever the caller's array held, so a record the driver left alone reads
    // 0xEEEEEEEE in its fields.
    std::vector<uint8_t> in(sizeof(video_mode) * (modes ? modes->size() : 0), 0xEE);
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &count, 4);
    const int r = b.session().request(DISPLAY_REQ_LIST_MODES, in, out);
    if (modes)
        std::memcpy(modes->data(), in.data(), in.size());
    std::memcpy(&count, out.data(), 4);
    return r < 0 ? r : int(count);
}

int set_mode_request(display_board& b, const video_mode& mode, size_t size)
{
    std::vector<uint8_t> in(size, 0), out;
    // A size of 15 cuts the record's last byte off, and 17 adds a zero byte after it.
    std::memcpy(in.data(), &mode, std::min(size, sizeof mode));
    return b.session().request(DISPLAY_REQ_SET_MODE, in, out);
}

void expect_mode_list_request(display_board& b)
{
    const uint32_t usable = b.m().display().mode_count;
    // More than two modes are needed for the count of 2 below to be a short one.
    ASSERT_GT(usable, 2u) << b.log();
    // A count of 0 asks for the number and writes no record.
    std::vector<video_mode> modes(2);
    EXPECT_EQ(list_modes(b, 0, &modes), int(usable));
    EXPECT_EQ(modes[0].width, 0xEEEEEEEEu) << "a count of 0 writes nothing";
    EXPECT_EQ(modes[1].refresh, 0xEEEEEEEEu);

    // A short count gets that many records, the rest of the array untouched.
    modes.assign(3, video_mode{});
    EXPECT_EQ(list_modes(b, 2, &modes), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(modes[i].width, 1024u);
        EXPECT_GE(modes[i].width, 640u);
        EXPECT_EQ(modes[i].bpp, 32u);
        EXPECT_GE(modes[i].refresh, 50u);
    }
    EXPECT_EQ(modes[2].width, 0xEEEEEEEEu);

    // More than there are: all of them.
    modes.assign(usable + 2, video_mode{});
    EXPECT_EQ(list_modes(b, usable + 2, &modes), int(usable));

    // An array outside the caller's memory gets -1 and nothing is written.
    auto* kernel = static_cast<uint8_t*>(KernelAlloc(4096));
    std::memset(kernel, 0xA5, 4096);
    auto* count = static_cast<uint32_t*>(b.m().user_alloc(4));
    *count = 2;
    // Calls the service directly to pass a kernel pointer as the array. The count is in user
    // memory and 32 bytes fit its two records, so the array's address is the only thing wrong.
    const service_request r{0, DISPLAY_REQ_LIST_MODES, kernel, 32, count, 4};
    EXPECT_EQ(b.m().call_service("DISPLAY", r), -1);
    EXPECT_EQ(*count, 2u);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(kernel[i], 0xA5) << i;
    KernelFree(kernel);
    b.m().user_free(count);
}

void expect_mode_set_refusals(display_board& b)
{
    // The board must still be in its boot mode of 1024x768 at 60 Hz, or the first case would not
    // be the current mode.
    const uint32_t calls = b.m().screen().calls;
    struct refused_case {
        const char* why;
        video_mode mode;
        size_t size;
    };
    for (const refused_case& r : {refused_case{"the current mode", {1024, 768, 32, 60}, 16},
                                  {"block of 15 bytes", {800, 600, 32, 60}, 15},
                                  {"block of 17 bytes", {800, 600, 32, 60}, 17},
                                  {"no refresh within 1 Hz", {800, 600, 32, 62}, 16},
                                  {"no such size", {1000, 600, 32, 60}, 16},
                                  {"no refresh", {800, 600, 32, 0}, 16}})
        EXPECT_EQ(set_mode_request(b, r.mode, r.size), -1) << r.why;
    EXPECT_EQ(b.m().screen().calls, calls) << "a refused request sets no mode";
    // Logged by the 62 Hz case, which is 2 Hz away from the 60 Hz on offer.
    EXPECT_NE(b.log().find("DRM Error set_mode: no usable mode 800x600@62\n"), std::string::npos);
}

std::vector<uint8_t> real_monitor_edid(const char* name)
{
    std::ifstream in(std::string(VELMOR_SOURCE_DIR "/tests/data/edid/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t capture_pixel(const sim::gpu::scanout_image& image, uint32_t x, uint32_t y)
{
    // Rows are packed at 3 bytes a pixel without padding: at width 1024, pixel (5, 3) starts at
    // byte (3 * 1024 + 5) * 3 = 9231. The coordinates must lie inside the image.
    const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
