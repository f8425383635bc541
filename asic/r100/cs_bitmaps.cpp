// The pre-R600 safe-register bitmaps, built at compile time from the ranges
// of registers a stream may write without a check.
#include "asic/r100/cs.h"
#include "asic/common/cs_walk.h"
#include "device/vazodu.h"

namespace {

using range = r600_cs_reg_range;

// The 2D engine's state that only colours what an operation draws (brush
// colours and pattern, colour compare colours and mask, write mask) and the
// common registers every group lets through. The writes that start an
// operation, the state that places it (DP_GUI_MASTER_CNTL, DP_CNTL and its
// direction form, the coordinates, the line's start), the colour compare's
// control and the coordinate words (brush origin, scissors) are checked:
// R100_CS_2D_REGISTERS.
#define R100CS_COMMON_2D                                                                                      \
    {0x1478, 0x1484}, {0x15C4, 0x15CC}, {0x15D8, 0x15DC}, {0x1608, 0x1608}, {0x16CC, 0x16CC}, {0x1714, 0x1714}, \
        {0x1720, 0x1720}, {0x172C, 0x172C}

constexpr range r100_quirk_safe[] = {R100CS_COMMON_2D};

constexpr range r100_safe[] = {
    R100CS_COMMON_2D,  {0x1810, 0x1814}, {0x1A14, 0x1A18}, {0x1C14, 0x1C20}, {0x1C4C, 0x1C50},
    {0x1C60, 0x1C68},  {0x1C78, 0x1C80}, {0x1C90, 0x1C98}, {0x1CC8, 0x1CD4}, {0x1D40, 0x1D48},
    {0x1D7C, 0x1D84},  {0x1D98, 0x1DB8}, {0x2140, 0x2140}, {0x2200, 0x227C}, {0x2284, 0x2284},
    {0x26C0, 0x26C4},  {0x3290, 0x3290},
};

constexpr range r200_safe[] = {
    R100CS_COMMON_2D,  {0x1C14, 0x1C20}, {0x1C4C, 0x1C50}, {0x1CC8, 0x1CEC}, {0x1D60, 0x1D60},
    {0x1D7C, 0x1D84},  {0x1D98, 0x1DB8}, {0x2080, 0x2080}, {0x2090, 0x2094}, {0x20B0, 0x20B0},
    {0x2140, 0x2140},  {0x2180, 0x2180}, {0x2200, 0x220C}, {0x2230, 0x2240}, {0x2250, 0x2260},
    {0x2268, 0x227C},  {0x2284, 0x2284}, {0x22A8, 0x22B8}, {0x22C0, 0x22C4}, {0x22D0, 0x22D4},
    {0x2648, 0x2648},  {0x26C0, 0x26C4}, {0x26F0, 0x26F0}, {0x2C14, 0x2C14}, {0x2C34, 0x2C34},
    {0x2C54, 0x2C54},  {0x2C74, 0x2C74}, {0x2C94, 0x2C94}, {0x2CB4, 0x2CB4}, {0x2CC4, 0x2CC4},
    {0x2CF8, 0x2CFC},  {0x2D9C, 0x2D9C}, {0x2EE0, 0x2FFC}, {0x3218, 0x3220}, {0x3290, 0x3290},
};

// R300 and R420 differ only in the fragment-program block (0x46B8-0x46BC
// and 0x4AC0-0x4BBC are safe on R420).
#define R300CS_BEFORE_US                                                                                        \
    R100CS_COMMON_2D, {0x1D98, 0x1DAC}, {0x2080, 0x2080}, {0x2090, 0x2094}, {0x20B0, 0x20B0}, {0x2138, 0x2138},   \
        {0x2140, 0x2140}, {0x2150, 0x216C}, {0x2180, 0x21C4}, {0x21DC, 0x2208}, {0x221C, 0x226C},                 \
        {0x2284, 0x2288}, {0x2290, 0x22DC}, {0x342C, 0x342C}, {0x4000, 0x4008}, {0x4010, 0x4014},                 \
        {0x401C, 0x4024}, {0x4100, 0x4100}, {0x4200, 0x420C}, {0x4214, 0x4214}, {0x421C, 0x421C},                 \
        {0x4230, 0x4238}, {0x4260, 0x4268}, {0x4278, 0x4280}, {0x4288, 0x4298}, {0x42A0, 0x42B8},                 \
        {0x42C0, 0x42C8}, {0x4300, 0x4304}, {0x4310, 0x436C}, {0x43A8, 0x43A8}, {0x43B0, 0x43D0},                 \
        {0x43E0, 0x43E0}, {0x43E8, 0x43E8}, {0x4440, 0x447C}, {0x4580, 0x469C}
#define R300CS_AFTER_US                                                                                          \
    {0x4C00, 0x4DFC}, {0x4E08, 0x4E08}, {0x4E10, 0x4E24}, {0x4E48, 0x4E7C}, {0x4EA0, 0x4EA4}, {0x4F04, 0x4F08}, \
        {0x4F14, 0x4F18}, {0x4F28, 0x4F28}, {0x4F58, 0x4F58}

constexpr range r300_safe[] = {
    R300CS_BEFORE_US, {0x46A4, 0x46B4}, {0x46C0, 0x4ABC}, {0x4BC0, 0x4BD8}, R300CS_AFTER_US,
};
constexpr range r420_safe[] = {
    R300CS_BEFORE_US, {0x46A4, 0x4BD8}, R300CS_AFTER_US,
};

constexpr range rv515_safe[] = {
    R100CS_COMMON_2D,  {0x1D98, 0x1DAC}, {0x2080, 0x2080}, {0x208C, 0x2094}, {0x20B0, 0x20B0},
    {0x2138, 0x2138},  {0x2140, 0x2140}, {0x2150, 0x216C}, {0x2180, 0x21C4}, {0x21DC, 0x2208},
    {0x2218, 0x226C},  {0x2284, 0x2288}, {0x2290, 0x22DC}, {0x2500, 0x257C}, {0x342C, 0x342C},
    {0x4000, 0x4008},  {0x4010, 0x4014}, {0x401C, 0x4024}, {0x4074, 0x40B0}, {0x4100, 0x4100},
    {0x4114, 0x4120},  {0x4200, 0x420C}, {0x4214, 0x4214}, {0x421C, 0x421C}, {0x4230, 0x4238},
    {0x4250, 0x4258},  {0x4260, 0x4268}, {0x4278, 0x4280}, {0x4288, 0x4298}, {0x42A0, 0x42B8},
    {0x42C0, 0x42C8},  {0x4300, 0x4304}, {0x4320, 0x435C}, {0x43A8, 0x43A8}, {0x43B0, 0x43D0},
    {0x43E0, 0x43E0},  {0x43E8, 0x43E8}, {0x4440, 0x447C}, {0x4580, 0x4604}, {0x4620, 0x4624},
    {0x4630, 0x4638},  {0x4640, 0x467C}, {0x46A4, 0x46B4}, {0x46C0, 0x46C4}, {0x4BC0, 0x4BD8},
    {0x4BE0, 0x4BE0},  R300CS_AFTER_US,  {0x4EF8, 0x4EFC}, {0x4FD4, 0x4FD4},
};

// Every bitmap sends the 2D engine's checked registers to the checks.
template <size_t Words, size_t N>
constexpr bool checks_2d(const range (&ranges)[N])
{
    const std::array<uint32_t, Words> bm = r600_cs_make_safe_bitmap<Words>(ranges);
    for (const r100_cs_2d_register& r : R100_CS_2D_REGISTERS)
        if (!(bm[r.offset >> 7] >> ((r.offset >> 2) & 31) & 1))
            return false;
    return true;
}
static_assert(checks_2d<R100_REG_SAFE_BM_WORDS>(r100_safe) && checks_2d<R100_REG_SAFE_BM_WORDS>(r100_quirk_safe) &&
              checks_2d<R100_REG_SAFE_BM_WORDS>(r200_safe) && checks_2d<R300_REG_SAFE_BM_WORDS>(r300_safe) &&
              checks_2d<R300_REG_SAFE_BM_WORDS>(r420_safe) && checks_2d<RV515_REG_SAFE_BM_WORDS>(rv515_safe));

#undef R100CS_COMMON_2D
#undef R300CS_BEFORE_US
#undef R300CS_AFTER_US

}  // namespace

constinit const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_reg_safe_bm =
    r600_cs_make_safe_bitmap<R100_REG_SAFE_BM_WORDS>(r100_safe);
constinit const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_quirk_reg_safe_bm =
    r600_cs_make_safe_bitmap<R100_REG_SAFE_BM_WORDS>(r100_quirk_safe);
constinit const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r200_reg_safe_bm =
    r600_cs_make_safe_bitmap<R100_REG_SAFE_BM_WORDS>(r200_safe);
constinit const std::array<uint32_t, R300_REG_SAFE_BM_WORDS> r300_reg_safe_bm =
    r600_cs_make_safe_bitmap<R300_REG_SAFE_BM_WORDS>(r300_safe);
constinit const std::array<uint32_t, R300_REG_SAFE_BM_WORDS> r420_reg_safe_bm =
    r600_cs_make_safe_bitmap<R300_REG_SAFE_BM_WORDS>(r420_safe);
constinit const std::array<uint32_t, RV515_REG_SAFE_BM_WORDS> rs600_reg_safe_bm =
    r600_cs_make_safe_bitmap<RV515_REG_SAFE_BM_WORDS>(r420_safe);
constinit const std::array<uint32_t, RV515_REG_SAFE_BM_WORDS> rv515_reg_safe_bm =
    r600_cs_make_safe_bitmap<RV515_REG_SAFE_BM_WORDS>(rv515_safe);

void r200_set_safe_registers(vazodu_device* rdev)
{
    rdev->r100.reg_safe_bm = r200_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = R100_REG_SAFE_BM_WORDS;
}
