// The host's boot cursor as the picture shows it right after the take-over,
// before the host's pointer first moves: the same 12x12 white square at the
// top left on every display generation.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/boot/display_board.h"

namespace {

class CursorBoot : public testing::TestWithParam<const char*> {};

TEST_P(CursorBoot, TheWholeCursorShowsBeforeTheFirstMove)
{
    display_board b(GetParam());
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image.has_value()) << "nothing is scanned out";
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool square = x < sim::BOOT_CURSOR_SQUARE && y < sim::BOOT_CURSOR_SQUARE;
            ASSERT_EQ(capture_pixel(*image, x, y), square ? 0xFFFFFFu : rgb888(x, y)) << x << "," << y;
        }
}

// The legacy cursor, and the cursor blocks of families 18-34, of RV7xx and
// of DCE4 on.
INSTANTIATE_TEST_SUITE_P(Boards, CursorBoot, testing::Values("r100", "rv515", "r600", "rv770", "cypress", "tahiti"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
