#include "driver/cursor.h"

#include <optional>

#include "device/asic.h"
#include "device/bo.h"
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "display/legacy_cursor_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "platform/cpu.h"

host_display* host_display_record;

namespace {

constexpr uint32_t CURSOR_BYTES = 16 << 10;
constexpr uint32_t CURSOR_ALIGN = 4096;
constexpr uint32_t HOST_CURSOR_SIZE = 32;
constexpr uint32_t GPU_CURSOR_SIZE = 64;

// The cursor block of the ATOM display generations, at CRTC 0's addresses.
struct cursor_block {
    reg32 control, address, size, position, hot_spot, update;
    std::optional<reg32> address_high;            // per CRTC
    std::optional<reg32> shared_address_high;     // one for all CRTCs
};

constexpr cursor_block DCE4_CURSOR = {
    dce4::CUR_CONTROL, dce4::CUR_SURFACE_ADDRESS, dce4::CUR_SIZE, dce4::CUR_POSITION, dce4::CUR_HOT_SPOT,
    dce4::CUR_UPDATE,  dce4::CUR_SURFACE_ADDRESS_HIGH, std::nullopt,
};
constexpr cursor_block AVIVO_CURSOR = {
    avivo::CUR_CONTROL, avivo::CUR_SURFACE_ADDRESS, avivo::CUR_SIZE, avivo::CUR_POSITION, avivo::CUR_HOT_SPOT,
    avivo::CUR_UPDATE,  std::nullopt,                std::nullopt,
};
constexpr cursor_block RV770_CURSOR = {
    avivo::CUR_CONTROL, avivo::CUR_SURFACE_ADDRESS, avivo::CUR_SIZE, avivo::CUR_POSITION, avivo::CUR_HOT_SPOT,
    avivo::CUR_UPDATE,  std::nullopt,                avivo::CUR_SURFACE_ADDRESS_HIGH_RV770,
};

// NULL for the legacy generation (families 0 to 17).
const cursor_block* cursor_block_of(const vazodu_device* rdev)
{
    if (rdev->family >= CHIP_CEDAR)
        return &DCE4_CURSOR;
    if (rdev->family >= CHIP_RV770)
        return &RV770_CURSOR;
    if (rdev->family >= CHIP_RS600)
        return &AVIVO_CURSOR;
    return nullptr;
}

constexpr uint32_t CURSOR_ON = crtc_regs::CUR_EN.make(1) | crtc_regs::CUR_MODE.make(crtc_regs::CUR_MODE_ARGB);
constexpr uint32_t CURSOR_32X32 =
    crtc_regs::CUR_WIDTH_M1.make(HOST_CURSOR_SIZE - 1) | crtc_regs::CUR_HEIGHT_M1.make(HOST_CURSOR_SIZE - 1);
constexpr uint32_t LEGACY_CURSOR_BITS = legacy_cursor::CRTC_CUR_EN.mask() | legacy_cursor::CRTC_CUR_MODE.mask();
constexpr uint32_t LEGACY_CURSOR_ON =
    legacy_cursor::CRTC_CUR_EN.make(1) | legacy_cursor::CRTC_CUR_MODE.make(legacy_cursor::CRTC_CUR_MODE_ARGB);

// One CRTC's cursor as the hooks program it.
struct cursor_target {
    vazodu_device* rdev;
    uint32_t offset;           // the CRTC's register block
    int crtc_id;
    bool double_scan;          // the legacy cursor's lines count twice
};

vazodu_device* display_device()
{
    if (!host_display_record || !host_display_record->drm_device)
        return nullptr;
    return vazodu_get_device(static_cast<drm_device*>(host_display_record->drm_device));
}

std::optional<cursor_target> target_of(drm_crtc* crtc)
{
    vazodu_device* rdev = display_device();
    if (!rdev || !crtc)
        return std::nullopt;
    const vazodu_crtc* rc = to_vazodu_crtc(crtc);
    return cursor_target{rdev, rc->crtc_offset, rc->crtc_id, (crtc->mode.flags & DRM_MODE_FLAG_DBLSCAN) != 0};
}

std::optional<cursor_target> target_crtc0()
{
    vazodu_device* rdev = display_device();
    if (!rdev)
        return std::nullopt;
    return cursor_target{rdev, 0, 0, false};
}

std::optional<cursor_target> record_target()
{
    return host_display_record ? target_of(static_cast<drm_crtc*>(host_display_record->crtc)) : std::nullopt;
}

vazodu_bo* image_of(const host_cursor* cursor)
{
    return cursor ? static_cast<vazodu_bo*>(cursor->driver_bo) : nullptr;
}

reg32 legacy_control(const cursor_target& t)
{
    return t.crtc_id == 1 ? legacy_cursor::CRTC2_GEN_CNTL : legacy_cursor::CRTC_GEN_CNTL;
}

// Register writes of the hooks: at the CRTC's block, straight or, beyond
// the mapped registers, through the slow path (wreg chooses).
void write(const cursor_target& t, reg32 r, uint32_t value) { wreg(t.rdev, r.offset + t.offset, value); }
uint32_t read(const cursor_target& t, reg32 r) { return rreg(t.rdev, r.offset + t.offset); }

void set_visible(const cursor_target& t, bool on)
{
    if (const cursor_block* b = cursor_block_of(t.rdev)) {
        write(t, b->control, on ? CURSOR_ON : 0);
        return;
    }
    const reg32 control = legacy_control(t);
    const uint32_t v = rreg(t.rdev, control);
    wreg(t.rdev, control, (v & ~LEGACY_CURSOR_BITS) | (on ? LEGACY_CURSOR_ON : 0));
}

// Shown through the index/data pair, as the host's own cursor code does it.
void show_indexed(const cursor_target& t)
{
    irq_guard irqs;
    if (const cursor_block* b = cursor_block_of(t.rdev)) {
        wreg(t.rdev, vazodu_regs::MM_INDEX, b->control.offset + t.offset);
        wreg(t.rdev, vazodu_regs::MM_DATA, CURSOR_ON);
        return;
    }
    wreg(t.rdev, vazodu_regs::MM_INDEX, legacy_control(t).offset);
    const uint32_t v = rreg(t.rdev, vazodu_regs::MM_DATA);
    wreg(t.rdev, vazodu_regs::MM_DATA, (v & ~LEGACY_CURSOR_BITS) | LEGACY_CURSOR_ON);
}

void lock(const cursor_target& t, bool on)
{
    const cursor_block* b = cursor_block_of(t.rdev);
    const reg32 r = b ? b->update : legacy_cursor::CUR_OFFSET;
    const uint32_t bit = b ? crtc_regs::CUR_UPDATE_LOCK.mask() : legacy_cursor::CUR_LOCK.mask();
    const uint32_t v = read(t, r);
    write(t, r, on ? v | bit : v & ~bit);
}

// The image's offset from the start of VRAM, as the legacy cursor takes it.
uint32_t legacy_image_offset(const cursor_target& t, uint64_t address)
{
    return static_cast<uint32_t>(address - t.rdev->mc.vram_start);
}

// A cursor without a GPU image is never pointed at: the cursor goes dark
// instead of showing whatever memory an address would name.
host_cursor* select(const std::optional<cursor_target>& t, host_cursor* cursor, drm_crtc* crtc)
{
    host_cursor* previous = host_display_record ? host_display_record->current_cursor : nullptr;
    if (host_display_record)
        host_display_record->current_cursor = cursor;
    if (!t)
        return previous;
    vazodu_bo* bo = image_of(cursor);
    if (!bo) {
        set_visible(*t, false);
        return previous;
    }
    const uint64_t address = vazodu_bo_gpu_offset(bo);
    if (crtc)
        to_vazodu_crtc(crtc)->cursor_addr = address;
    if (const cursor_block* b = cursor_block_of(t->rdev)) {
        if (b->shared_address_high)
            wreg(t->rdev, *b->shared_address_high, static_cast<uint32_t>(address >> 32));
        if (b->address_high)
            write(*t, *b->address_high, static_cast<uint32_t>(address >> 32));
        write(*t, b->address, static_cast<uint32_t>(address));
        // The block's size comes up at its reset value (one pixel), and the
        // host moves its cursor only on its next mouse event: a cursor shown
        // before then must already have the image's size.
        write(*t, b->size, CURSOR_32X32);
    } else {
        write(*t, legacy_cursor::CUR_OFFSET, legacy_image_offset(*t, address));
    }
    // A cursor hidden for a missing image comes back with the next good one.
    set_visible(*t, true);
    return previous;
}

// Positions are the host's pointer; a pointer left of or above the screen
// puts the cursor at the edge rather than wrapping into the other field.
uint32_t coordinate(int v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

void move_legacy(const cursor_target& t, const host_cursor* cursor, int x, int y)
{
    using namespace legacy_cursor;
    if (t.double_scan)
        y *= 2;
    const int xp = x - cursor->hot_x;
    const int yp = y - cursor->hot_y;
    // A cursor reaching past the left or top edge starts further into its
    // image instead.
    const uint32_t x_origin = xp < 0 ? static_cast<uint32_t>(1 - xp) : 0;
    const uint32_t y_origin = yp < 0 ? static_cast<uint32_t>(1 - yp) : 0;
    const uint32_t pos_x = xp < 0 ? 0 : static_cast<uint32_t>(xp);
    const uint32_t pos_y = yp < 0 ? 0 : static_cast<uint32_t>(yp);
    write(t, CUR_HORZ_VERT_OFF, CUR_POSN_LOCK.mask() | CUR_HORZ.make(x_origin) | CUR_VERT.make(y_origin));
    write(t, CUR_HORZ_VERT_POSN, CUR_POSN_LOCK.mask() | CUR_HORZ.make(pos_x) | CUR_VERT.make(pos_y));
    if (const vazodu_bo* bo = image_of(cursor))
        write(t, CUR_OFFSET, legacy_image_offset(t, vazodu_bo_gpu_offset(bo)) + y_origin * CURSOR_ROW_BYTES);
}

void move(const std::optional<cursor_target>& t, const host_cursor* cursor, int x, int y)
{
    if (!t || !cursor)
        return;
    lock(*t, true);
    if (const cursor_block* b = cursor_block_of(t->rdev)) {
        write(*t, b->position, crtc_regs::CUR_X.make(coordinate(x)) | crtc_regs::CUR_Y.make(coordinate(y)));
        write(*t, b->hot_spot,
              crtc_regs::CUR_X.make(coordinate(cursor->hot_x)) | crtc_regs::CUR_Y.make(coordinate(cursor->hot_y)));
        write(*t, b->size, CURSOR_32X32);
    } else {
        move_legacy(*t, cursor, x, y);
    }
    lock(*t, false);
}

// The host's 32 x 32 image in the top-left corner of the 64 x 64 one, the
// rest transparent.
void copy_image(uint32_t* dst, const uint32_t* src)
{
    memset(dst, 0, CURSOR_BYTES);
    for (uint32_t row = 0; row < HOST_CURSOR_SIZE; ++row)
        memcpy(dst + row * GPU_CURSOR_SIZE, src + row * HOST_CURSOR_SIZE, HOST_CURSOR_SIZE * 4);
}

void release_image(host_cursor* cursor, bool pinned)
{
    vazodu_bo* bo = image_of(cursor);
    if (!bo)
        return;
    if (pinned) {
        vazodu_bo_reserve(bo);
        vazodu_bo_unpin(bo);
        vazodu_bo_unreserve(bo);
    }
    vazodu_bo_unref(&bo);
    cursor->driver_bo = nullptr;
}

}  // namespace

int upload_cursor_image(host_cursor* cursor)
{
    vazodu_device* rdev = display_device();
    if (!rdev || !cursor)
        return -ENODEV;
    vazodu_bo* bo = nullptr;
    int r = vazodu_bo_create(rdev, CURSOR_BYTES, CURSOR_ALIGN, false, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr, nullptr,
                             &bo);
    if (r)
        return r;
    cursor->driver_bo = bo;

    vazodu_bo_reserve(bo);
    r = vazodu_bo_pin(bo, VAZODU_GEM_DOMAIN_VRAM, nullptr);
    const bool pinned = r == 0;
    if (pinned) {
        void* image = nullptr;
        r = vazodu_bo_kmap(bo, &image);
        if (r) {
            print_log("DRM Error vazodu: failed to map cursor (%d).\n", r);
        } else {
            copy_image(static_cast<uint32_t*>(image), cursor->image);
            vazodu_bo_kunmap(bo);
        }
    }
    vazodu_bo_unreserve(bo);
    // Half an image is no image: only a pinned, filled buffer is ever
    // given to the hardware.
    if (r)
        release_image(cursor, pinned);
    return r;
}

void destroy_cursor(host_cursor* cursor)
{
    if (!cursor)
        return;
    {
        irq_guard irqs;
        list_del_init(&cursor->list);
    }
    release_image(cursor, true);
    KernelFree(cursor->image);
    DestroyObject(cursor);
}

host_cursor* CORE_API select_crtc_cursor(host_cursor* cursor)
{
    drm_crtc* crtc = host_display_record ? static_cast<drm_crtc*>(host_display_record->crtc) : nullptr;
    return select(target_of(crtc), cursor, crtc);
}

void CORE_API move_crtc_cursor(host_cursor* cursor, int x, int y)
{
    move(record_target(), cursor, x, y);
}

void lock_crtc_cursor(drm_crtc* crtc, bool on)
{
    if (const std::optional<cursor_target> t = target_of(crtc))
        lock(*t, on);
}

void show_crtc_cursor(drm_crtc* crtc)
{
    const std::optional<cursor_target> t = target_of(crtc);
    if (!t)
        return;
    // Only a cursor with an image is shown.
    const host_cursor* current = host_display_record ? host_display_record->current_cursor : nullptr;
    if (!image_of(current)) {
        set_visible(*t, false);
        return;
    }
    if (cursor_block_of(t->rdev)) {
        set_visible(*t, true);
        return;
    }
    show_indexed(*t);
}

host_cursor* CORE_API select_cursor_crtc0(host_cursor* cursor)
{
    return select(target_crtc0(), cursor, nullptr);
}

void CORE_API move_cursor_crtc0(host_cursor* cursor, int x, int y)
{
    move(target_crtc0(), cursor, x, y);
}

void lock_cursor_crtc0(bool on)
{
    if (const std::optional<cursor_target> t = target_crtc0())
        lock(*t, on);
}

void show_cursor_crtc0()
{
    if (const std::optional<cursor_target> t = target_crtc0())
        show_indexed(*t);
}

void CORE_API noop_xy_hook(int, int) {}

void noop_hook() {}

void install_cursor_hooks(host_display* display, cursor_select_hook select_hook, cursor_move_hook move_hook)
{
    irq_guard irqs;
    for (host_cursor* c : list_range<host_cursor, &host_cursor::list>(&display->cursors))
        upload_cursor_image(c);
    if (display->hooks.cursor_xy)
        display->hooks.cursor_xy(0, 0);
    display->hooks = {upload_cursor_image, select_hook, nullptr, move_hook, noop_xy_hook, noop_hook};
    select_hook(display->current_cursor);
}
