// The cursor hooks of each display generation, judged by the register writes
// they make on a plain register file: selecting an image, moving it (locked
// around the move) and showing it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/bo.h"
#include "display/vazodu_mode.h"
#include "driver/cursor.h"
#include "tests/device/register_file_fixture.h"

namespace {

using regfile_test::reg_access;
using regfile_test::wr;

constexpr uint64_t VRAM_START = 0xE0000000;
constexpr uint64_t IMAGE = VRAM_START + 0x4000;   // the cursor image's GPU address

struct cursor_case {
    const char* name;
    uint32_t family;
    int crtc_id;
    uint32_t crtc_offset;
    bool double_scan;
    int x, y;
    std::vector<reg_access> select;   // writes of select_crtc_cursor
    std::vector<reg_access> move;     // writes of move_crtc_cursor
};

constexpr uint32_t ON = 0x201;
constexpr uint32_t SIZE_32 = 0x1F001F;
constexpr uint32_t LOCKED = 1u << 16;

const cursor_case cases[] = {
    {"dce4", CHIP_CYPRESS, 1, 0xC00, false, 100, 50,
     {wr(0x69A4 + 0xC00, 0), wr(0x699C + 0xC00, uint32_t(IMAGE)), wr(0x69A0 + 0xC00, SIZE_32),
      wr(0x6998 + 0xC00, ON)},
     {wr(0x69B8 + 0xC00, LOCKED), wr(0x69A8 + 0xC00, 100 << 16 | 50), wr(0x69AC + 0xC00, 5 << 16 | 1),
      wr(0x69A0 + 0xC00, SIZE_32), wr(0x69B8 + 0xC00, 0)}},
    // Left of the screen the position stops at the edge instead of running
    // into the other coordinate's bits.
    {"dce4 off the left", CHIP_TAHITI, 0, 0, false, -3, 7,
     {wr(0x69A4, 0), wr(0x699C, uint32_t(IMAGE)), wr(0x69A0, SIZE_32), wr(0x6998, ON)},
     {wr(0x69B8, LOCKED), wr(0x69A8, 0 << 16 | 7), wr(0x69AC, 5 << 16 | 1), wr(0x69A0, SIZE_32), wr(0x69B8, 0)}},
    {"rv770", CHIP_RV770, 1, 0x800, false, 10, 20,
     {wr(0x6C0C, 0), wr(0x6408 + 0x800, uint32_t(IMAGE)), wr(0x6410 + 0x800, SIZE_32), wr(0x6400 + 0x800, ON)},
     {wr(0x6424 + 0x800, LOCKED), wr(0x6414 + 0x800, 10 << 16 | 20), wr(0x6418 + 0x800, 5 << 16 | 1),
      wr(0x6410 + 0x800, SIZE_32), wr(0x6424 + 0x800, 0)}},
    {"avivo", CHIP_RV515, 0, 0, false, 10, 20,
     {wr(0x6408, uint32_t(IMAGE)), wr(0x6410, SIZE_32), wr(0x6400, ON)},
     {wr(0x6424, LOCKED), wr(0x6414, 10 << 16 | 20), wr(0x6418, 5 << 16 | 1), wr(0x6410, SIZE_32), wr(0x6424, 0)}},
    // Hot spot (5, 1) at x 3: the cursor starts 3 pixels into its image at
    // the left edge.
    {"legacy crtc 1", CHIP_RV350, 1, 0x100, false, 3, 10,
     {wr(0x360, 0x4000), wr(0x3F8, 0x210000)},
     {wr(0x360, 0x80004000), wr(0x368, 0x80000000 | 3 << 16 | 0), wr(0x364, 0x80000000 | 0 << 16 | 9),
      wr(0x360, 0x4000), wr(0x360, 0x4000)}},
    // Double scan counts lines twice; above the top the image starts lower,
    // and so does its address.
    {"legacy double scan", CHIP_R100, 0, 0, true, 20, 0,
     {wr(0x260, 0x4000), wr(0x050, 0x210000)},
     {wr(0x260, 0x80004000), wr(0x268, 0x80000000 | 0 << 16 | 2), wr(0x264, 0x80000000 | 15 << 16 | 0),
      wr(0x260, 0x4000 + 2 * 256), wr(0x260, 0x4000 + 2 * 256)}},
};

void PrintTo(const cursor_case& c, std::ostream* os) { *os << c.name; }

class CursorRegisters : public regfile_test::device_fixture, public testing::WithParamInterface<cursor_case> {
protected:
    void SetUp() override
    {
        const cursor_case& c = GetParam();
        make_device(c.family);
        rdev->mc.vram_start = VRAM_START;
        crtc = std::make_unique<vazodu_crtc>();
        crtc->crtc_id = c.crtc_id;
        crtc->crtc_offset = c.crtc_offset;
        crtc->base.mode.flags = c.double_scan ? DRM_MODE_FLAG_DBLSCAN : 0;
        bo = std::make_unique<vazodu_bo>();
        bo->tbo.offset = IMAGE;
        cursor.driver_bo = bo.get();
        cursor.hot_x = 5;
        cursor.hot_y = 1;
        display.drm_device = &ddev;
        display.crtc = &crtc->base;
        host_display_record = &display;
    }
    void TearDown() override
    {
        host_display_record = nullptr;
        device_fixture::TearDown();
    }

    std::vector<reg_access> writes()
    {
        std::vector<reg_access> out;
        for (const reg_access& a : regs.log())
            if (a.write)
                out.push_back(a);
        regs.clear_log();
        return out;
    }

    std::unique_ptr<vazodu_crtc> crtc;
    std::unique_ptr<vazodu_bo> bo;
    host_cursor cursor{};
    host_display display{};
};

TEST_P(CursorRegisters, SelectAndMove)
{
    const cursor_case& c = GetParam();
    EXPECT_EQ(select_crtc_cursor(&cursor), nullptr);
    EXPECT_EQ(display.current_cursor, &cursor);
    EXPECT_EQ(writes(), c.select);
    move_crtc_cursor(&cursor, c.x, c.y);
    EXPECT_EQ(writes(), c.move);

    // Showing enables what selecting enabled; the legacy control goes
    // through the index/data pair.
    const reg_access enable = c.select.back();
    show_crtc_cursor(&crtc->base);
    if (c.family < CHIP_RS600)
        EXPECT_EQ(writes(), (std::vector<reg_access>{wr(0, enable.offset), wr(4, enable.value)}));
    else
        EXPECT_EQ(writes(), std::vector<reg_access>{enable});
}

// A cursor whose image could not be made is never given as an address: it
// hides the cursor, and the next cursor with an image shows it again.
TEST_P(CursorRegisters, CursorWithoutImageHides)
{
    const cursor_case& c = GetParam();
    host_cursor bare{};
    select_crtc_cursor(&cursor);
    regs.clear_log();
    EXPECT_EQ(select_crtc_cursor(&bare), &cursor);
    const std::vector<reg_access> hide = writes();
    ASSERT_EQ(hide.size(), 1u);
    const bool legacy = c.family < CHIP_RS600;
    EXPECT_EQ(hide[0].value & (legacy ? 0x10000u : 1u), 0u) << "cursor still enabled";
    show_crtc_cursor(&crtc->base);
    for (const reg_access& a : writes())
        EXPECT_EQ(a.value & (legacy ? 0x10000u : 1u), 0u) << "shown without an image";
    EXPECT_EQ(select_crtc_cursor(&cursor), &bare);
    EXPECT_EQ(writes(), c.select);
}

INSTANTIATE_TEST_SUITE_P(Generations, CursorRegisters, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<cursor_case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

}  // namespace
