// The colour-format table of the R600 group and later: block size and
// dimensions per format code, whether colour buffers may use it and the
// first family whose textures may. Inline, since every texture and target
// check of every draw asks it several times.
#pragma once

#include <array>
#include <cstdint>

#include "device/vazodu.h"

namespace r600_formats {

struct format_row {
    uint8_t blockwidth;
    uint8_t blockheight;
    uint8_t blocksize;
    uint8_t valid_color;
    uint8_t min_family;
};

// Runs of format codes that share a row; codes in no run are invalid.
struct format_run {
    uint8_t first, last;
    format_row row;
};
constexpr format_run format_runs[] = {
    {1, 3, {1, 1, 1, 1, CHIP_R600}},     {5, 12, {1, 1, 2, 1, CHIP_R600}},   {13, 27, {1, 1, 4, 1, CHIP_R600}},
    {28, 32, {1, 1, 8, 1, CHIP_R600}},   {34, 35, {1, 1, 16, 1, CHIP_R600}}, {37, 37, {1, 1, 1, 0, CHIP_R600}},
    {39, 40, {2, 1, 4, 0, 0}},           {41, 44, {1, 1, 4, 0, CHIP_R600}},  {45, 46, {1, 1, 8, 0, CHIP_R600}},
    {47, 48, {1, 1, 12, 0, CHIP_R600}},  {49, 49, {4, 4, 8, 0, 0}},          {50, 51, {4, 4, 16, 0, 0}},
    {52, 52, {4, 4, 8, 0, 0}},           {53, 53, {4, 4, 16, 0, 0}},         {54, 55, {4, 4, 16, 0, CHIP_CEDAR}},
    {56, 56, {1, 1, 4, 0, CHIP_CEDAR}},
};
constexpr uint32_t FORMAT_COUNT = 57;

constexpr std::array<format_row, FORMAT_COUNT> make_formats()
{
    std::array<format_row, FORMAT_COUNT> rows{};
    for (const format_run& run : format_runs)
        for (uint32_t f = run.first; f <= run.last; ++f)
            rows[f] = run.row;
    return rows;
}
inline constexpr std::array<format_row, FORMAT_COUNT> formats = make_formats();
static_assert(CHIP_R600 == 27 && CHIP_CEDAR == 39);

inline const format_row* row(uint32_t format)
{
    return format < FORMAT_COUNT ? &formats[format] : nullptr;
}

}  // namespace r600_formats

inline bool r600_fmt_is_valid_color(uint32_t format)
{
    const r600_formats::format_row* f = r600_formats::row(format);
    return f && f->valid_color;
}

inline bool r600_fmt_is_valid_texture(uint32_t format, uint32_t family)
{
    const r600_formats::format_row* f = r600_formats::row(format);
    return f && family >= f->min_family && f->blockwidth;
}

inline uint32_t r600_fmt_get_blocksize(uint32_t format)
{
    const r600_formats::format_row* f = r600_formats::row(format);
    return f ? f->blocksize : 0;
}

inline uint32_t r600_fmt_get_nblocksx(uint32_t format, uint32_t w)
{
    const r600_formats::format_row* f = r600_formats::row(format);
    if (!f || !f->blockwidth)
        return 0;
    return w / f->blockwidth + (w % f->blockwidth != 0);
}

inline uint32_t r600_fmt_get_nblocksy(uint32_t format, uint32_t h)
{
    const r600_formats::format_row* f = r600_formats::row(format);
    if (!f || !f->blockheight)
        return 0;
    return h / f->blockheight + (h % f->blockheight != 0);
}
