// Display modes: rates, crtc timings, equality, sorting, validation, merging of
// probed modes and the 68-byte external form.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"
#include "host/lib/list.h"

namespace modeset_test {
namespace {

class Modes : public fixture {
protected:
    // These tests work on modes alone and need the device but no crtcs, encoders or connectors.
    bool with_objects() override { return false; }

    // The mode is passed by value, so the caller's copy stays untouched. The list receives a
    // duplicate made by drm_mode_duplicate, which the test has to unlink and destroy unless the
    // code under test does so.
    drm_display_mode* add(list_links* list, drm_display_mode m)
    {
        drm_display_mode* mode = drm_mode_duplicate(dev, &m);
        list_add_tail(&mode->head, list);
        return mode;
    }

    // Takes a snapshot of the list as a vector. That allows the order to be compared in one step
    // and lets the clean-up loops unlink modes without disturbing their own iteration.
    std::vector<drm_display_mode*> entries(list_links* list)
    {
        std::vector<drm_display_mode*> v;
        for (drm_display_mode* m : list_range<drm_display_mode, &drm_display_mode::head>(list))
            v.push_back(m);
        return v;
    }
};

TEST_F(Modes, RefreshAndLineRate)
{
    drm_display_mode m = make_mode();
    // 148500 kHz over 2200 * 1125 pixels per frame gives 60 Hz.
    EXPECT_EQ(drm_mode_vrefresh(&m), 60);
    EXPECT_EQ(drm_mode_hsync(&m), 68);   // 67500 Hz rounded
    m.flags = DRM_MODE_FLAG_INTERLACE;
    // Each interlaced frame counts as two fields, which doubles the 60.
    EXPECT_EQ(drm_mode_vrefresh(&m), 120);
    m.vrefresh = 75;
    // A stored rate wins over the computed one and is returned as it is, even with the interlace
    // flag still set.
    EXPECT_EQ(drm_mode_vrefresh(&m), 75);
    m.htotal = 0;
    // A zero total gives 0 and no division by zero.
    EXPECT_EQ(drm_mode_hsync(&m), 0);
}

TEST_F(Modes, CrtcTimings)
{
    drm_display_mode m = make_mode();
    m.flags = DRM_MODE_FLAG_INTERLACE;
    drm_mode_set_crtcinfo(&m, CRTC_INTERLACE_HALVE_V);
    // Halving rounds down: 1125 / 2 = 562.
    EXPECT_EQ(m.crtc_vtotal, 562);
    EXPECT_EQ(m.crtc_htotal, 2200);
    // Blanking is expected to start where the display ends and to end at the total.
    EXPECT_EQ(m.crtc_hblank_start, 1920);
    EXPECT_EQ(m.crtc_vblank_end, 562);

    drm_display_mode fp = make_mode();
    fp.flags = DRM_MODE_FLAG_3D_FRAME_PACKING;
    drm_mode_set_crtcinfo(&fp, CRTC_STEREO_DOUBLE);
    // Frame packing puts the second eye's picture one full vertical total below the first, so the
    // active height is 1080 + 1125 = 2205 lines. The total and the clock double.
    EXPECT_EQ(fp.crtc_vdisplay, 1080 + 1125);
    EXPECT_EQ(fp.crtc_vtotal, 2250);
    EXPECT_EQ(fp.crtc_clock, 297000);
}

TEST_F(Modes, EqualityComparesPicosecondsPerPixel)
{
    drm_display_mode a = make_mode(1920, 148500), b = make_mode(1920, 148499);
    EXPECT_TRUE(drm_mode_equal(&a, &b));   // 6734 ps both
    // At 140000 kHz a pixel takes about 7143 ps, which differs clearly from 6734.
    b.clock = 140000;
    EXPECT_FALSE(drm_mode_equal(&a, &b));
    // Restores the clock, so that the stereo flag is the only difference left.
    b = a;
    b.flags = DRM_MODE_FLAG_3D_TOP_AND_BOTTOM;
    EXPECT_FALSE(drm_mode_equal(&a, &b));
    EXPECT_TRUE(drm_mode_equal_no_clocks_no_stereo(&a, &b));
    // Two null modes count as equal, but a null and a real mode do not.
    EXPECT_TRUE(drm_mode_equal(nullptr, nullptr));
    EXPECT_FALSE(drm_mode_equal(&a, nullptr));
}

TEST_F(Modes, ValidationStatuses)
{
    struct validation_case {
        const char* what;
        // Each change spoils one field of an otherwise valid mode, so the status can only come
        // from that field. An hsync_start of 1900, for example, falls inside the 1920 active
        // columns.
        void (*change)(drm_display_mode*);
        drm_mode_status basic;
    };
    const validation_case cases[] = {
        {"good", [](drm_display_mode*) {}, MODE_OK},
        {"zero clock", [](drm_display_mode* m) { m->clock = 0; }, MODE_CLOCK_LOW},
        {"hsync before active", [](drm_display_mode* m) { m->hsync_start = 1900; }, MODE_H_ILLEGAL},
        {"htotal short", [](drm_display_mode* m) { m->htotal = 2000; }, MODE_H_ILLEGAL},
        {"no lines", [](drm_display_mode* m) { m->vdisplay = 0; }, MODE_V_ILLEGAL},
        {"vsync end first", [](drm_display_mode* m) { m->vsync_end = 1083; }, MODE_V_ILLEGAL},
    };
    for (const validation_case& c : cases) {
        drm_display_mode m = make_mode();
        c.change(&m);
        EXPECT_EQ(drm_mode_validate_basic(&m), c.basic) << c.what;
    }
    drm_display_mode m = make_mode();
    // A limit of zero or less means no limit in that direction, so only the width is checked here,
    // only the height next, and neither in the last call.
    EXPECT_EQ(drm_mode_validate_size(&m, 1280, 0), MODE_VIRTUAL_X);
    EXPECT_EQ(drm_mode_validate_size(&m, 0, 720), MODE_VIRTUAL_Y);
    EXPECT_EQ(drm_mode_validate_size(&m, -1, 0), MODE_OK);
}

TEST_F(Modes, SortPutsPreferredThenLargerThenFaster)
{
    list_links list;
    list_init(&list);
    auto with = [](int h, int v, int refresh, int clock, uint32_t type) {
        drm_display_mode m = make_mode(h, clock);
        m.vdisplay = v;
        // The rate is stored by hand because the height changes without the other vertical
        // timings, and a stored rate takes precedence over a computed one.
        m.vrefresh = refresh;
        m.type = type;
        return m;
    };
    drm_display_mode* small = add(&list, with(1024, 768, 60, 65000, 0));
    drm_display_mode* preferred = add(&list, with(1920, 1080, 60, 148500, DRM_MODE_TYPE_PREFERRED));
    drm_display_mode* at50 = add(&list, with(1920, 1080, 50, 148500, 0));
    drm_display_mode* fast = add(&list, with(1920, 1080, 60, 148500, 0));
    drm_display_mode* slow = add(&list, with(1920, 1080, 60, 138500, 0));
    drm_mode_sort(&list);
    // The preferred mode leads although fast has the same size, rate and clock. Rate counts before
    // clock, so slow (60 Hz, 138500) precedes at50 (50 Hz, 148500); clock only settles the order
    // of fast and slow.
    EXPECT_EQ(entries(&list), (std::vector<drm_display_mode*>{preferred, fast, slow, at50, small}));
    drm_mode_prune_invalid(dev, &list);   // all valid: nothing goes
    EXPECT_EQ(entries(&list).size(), 5u);
    small->status = MODE_H_ILLEGAL;
    // Pruning takes out modes whose status is not MODE_OK. The pointer small is not used after
    // this.
    drm_mode_prune_invalid(dev, &list);
    EXPECT_EQ(entries(&list), (std::vector<drm_display_mode*>{preferred, fast, slow, at50}));
    drm_mode_prune_invalid(dev, &list);
    for (drm_display_mode* m : entries(&list)) {
        // A mode is unlinked before it is destroyed, so the list never refers to freed memory.
        list_del_init(&m->head);
        drm_mode_destroy(dev, m);
    }
}

TEST_F(Modes, MergingProbedModes)
{
    drm_connector connector = {};
    connector.dev = dev;
    // This connector is built by hand and not by drm_connector_init, so its list heads must be set
    // up before anything is added.
    list_init(&connector.modes);
    list_init(&connector.probed_modes);

    drm_display_mode base = make_mode();
    // It has the same timings as the first probed mode, so that probe should revive it instead of
    // adding a second entry.
    drm_display_mode* stale = add(&connector.modes, base);
    stale->status = MODE_STALE;
    uint32_t stale_id = stale->base.id;
    drm_display_mode kept_mode = make_mode(1280, 74250);
    kept_mode.type = DRM_MODE_TYPE_DRIVER;
    drm_display_mode* kept = add(&connector.modes, kept_mode);

    drm_display_mode probed = base;
    probed.status = MODE_OK;
    probed.width_mm = 531;
    add(&connector.probed_modes, probed);
    drm_display_mode preferred = kept_mode;
    preferred.type = DRM_MODE_TYPE_PREFERRED;
    preferred.width_mm = 99;
    add(&connector.probed_modes, preferred);
    // Nothing in the mode list matches this one, so it must end up there as a new entry.
    drm_display_mode* fresh = add(&connector.probed_modes, make_mode(800, 40000));

    drm_mode_connector_list_update(&connector);

    EXPECT_TRUE(list_empty(&connector.probed_modes));
    std::vector<drm_display_mode*> modes = entries(&connector.modes);
    ASSERT_EQ(modes.size(), 3u);
    // The stale mode took the probed one's timings, keeping its id and place.
    EXPECT_EQ(modes[0], stale);
    EXPECT_EQ(stale->base.id, stale_id);
    EXPECT_EQ(stale->status, MODE_OK);
    EXPECT_EQ(stale->width_mm, 531);
    // The preferred probe wins over a non-preferred listed mode; types merge.
    EXPECT_EQ(modes[1], kept);
    EXPECT_EQ(kept->width_mm, 99);
    EXPECT_EQ(kept->type, DRM_MODE_TYPE_PREFERRED | DRM_MODE_TYPE_DRIVER);
    // An unmatched probe is moved and not copied: the entry in the mode list is the very object
    // added to the probed list.
    EXPECT_EQ(modes[2], fresh);
    for (drm_display_mode* m : modes) {
        list_del_init(&m->head);
        drm_mode_destroy(dev, m);
    }
}

TEST_F(Modes, ExternalFormRoundTrip)
{
    drm_display_mode m = make_mode();
    m.vrefresh = 60;
    m.flags = DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_PVSYNC;
    m.type = DRM_MODE_TYPE_DRIVER;
    drm_mode_modeinfo umode;
    // The fill pattern makes a field or terminator that the conversion fails to write show up in
    // the checks below.
    std::memset(&umode, 0xaa, sizeof(umode));
    drm_mode_convert_to_umode(&umode, &m);
    EXPECT_EQ(umode.name[31], '\0');
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&umode);
    // Reading single bytes checks the layout itself, independent of the struct's member names.
    // 148500 is 0x24414 and fits in the three bytes read.
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16, 148500);   // clock, little-endian at 0
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 1920);                      // hdisplay at 4
    EXPECT_EQ(bytes[14] | bytes[15] << 8, 1080);                    // vdisplay at 14
    // The name takes the last 32 bytes, from offset 36 to the end at 68.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 36), "1920x1080");

    drm_display_mode back = {};
    ASSERT_EQ(drm_mode_convert_umode(&back, &umode), 0);
    EXPECT_TRUE(drm_mode_equal(&m, &back));
    EXPECT_EQ(back.vrefresh, 60);
    EXPECT_EQ(back.type, m.type);
    EXPECT_STREQ(back.name, "1920x1080");
    // The external form carries no crtc_ timings, so the conversion has to derive them again.
    EXPECT_EQ(back.crtc_vtotal, 1125);
}

TEST_F(Modes, ExternalFormRefusals)
{
    drm_display_mode m = make_mode();
    drm_mode_modeinfo good;
    drm_mode_convert_to_umode(&good, &m);
    drm_display_mode out = {};

    drm_mode_modeinfo u = good;
    // Each refusal starts from a fresh copy of the good form with one field changed. The layout
    // number sits from bit 14 upwards: 0x24000 >> 14 = 9, while the last known layout is 8.
    u.flags = 0x24000;   // stereo layout past the largest known
    EXPECT_EQ(drm_mode_convert_umode(&out, &u), -EINVAL);
    u = good;
    // This is one more than the largest 32-bit signed int, and the internal clock is signed.
    u.clock = 0x80000000u;
    EXPECT_EQ(drm_mode_convert_umode(&out, &u), -ERANGE);
    u = good;
    u.hsync_start = 1000;
    EXPECT_EQ(drm_mode_convert_umode(&out, &u), -EINVAL);
    // For bad timings the output mode also records which check failed, in addition to the error
    // code.
    EXPECT_EQ(out.status, MODE_H_ILLEGAL);
    // A name without its terminator is cut to 31 characters.
    u = good;
    // All 32 bytes are overwritten, including the place of the terminator.
    std::memset(u.name, 'x', sizeof(u.name));
    ASSERT_EQ(drm_mode_convert_umode(&out, &u), 0);
    EXPECT_EQ(std::strlen(out.name), 31u);
}

}  // namespace
}  // namespace modeset_test
