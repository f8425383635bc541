// The pre-R600 checkers' 2D engine: the state an operation reads, tracked
// per IB, and at each write that starts an operation the proof that every
// byte it writes or reads lies inside the buffer its pitch/offset register
// was relocated to. These families have no GPU VM: without this proof a
// relocated pitch/offset would let a rectangle reach any memory past its
// buffer. Sums are 64-bit; every factor comes from the stream.
#include <algorithm>
#include <array>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r100/ib_start.h"
#include "device/bo.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace r100cs;

namespace {

// The macro-tiled layout: tiles of 256 bytes by 8 rows (2 KiB), a tile row
// holding 8 rows of the pitch. Micro tiling has no layout this driver
// knows: an operation on such a surface is refused.
constexpr uint64_t TILE_ROW_BYTES = 256;
constexpr uint64_t TILE_ROWS = 8;

// The bits of a coordinate or size word: two 14-bit fields.
constexpr uint32_t COORD_BITS = COORD_HI.mask() | COORD_LO.mask();

// Bits a pixel of the destination datatype takes; 0 for one this driver
// knows no pixel size of.
uint32_t dst_pixel_bits(uint32_t gmc)
{
    return 8 * gmc_dst_bytes_per_pixel(GMC_DST_DATATYPE.get(gmc));
}

// Bits a source pixel takes; 0 for a datatype of no known size.
uint32_t src_pixel_bits(uint32_t gmc)
{
    switch (GMC_SRC_DATATYPE.get(gmc)) {
    case GMC_SRC_MONO_FG_BG:
    case GMC_SRC_MONO_FG_LA:
        return 1;
    case GMC_SRC_COLOR:
        return dst_pixel_bits(gmc);
    default:
        return 0;
    }
}

[[gnu::cold]] int refused_default(const char* what)
{
    print_log("DRM Error 2D %s on the default surface\n", what);
    return -EINVAL;
}

[[gnu::cold]] int refused_state(const char* what, uint32_t gmc)
{
    print_log("DRM Error 2D %s with DP_GUI_MASTER_CNTL 0x%08x\n", what, gmc);
    return -EINVAL;
}

[[gnu::cold]] int refused_compare(uint32_t cntl, uint32_t gmc)
{
    print_log("DRM Error 2D colour compare CLR_CMP_CNTL 0x%08x with DP_GUI_MASTER_CNTL 0x%08x\n", cntl, gmc);
    return -EINVAL;
}

// What an operation of a user IB may name in DP_GUI_MASTER_CNTL: pixels of a
// known size (or the reach of a datatype would be a guess), a source from
// memory (host data cannot reach the engine from a user IB: it would wait
// for it forever), and a solid or 8x8 mono brush, whose pattern the IB
// writes (any other brush reads pattern registers an IB cannot write, left
// by whoever wrote them last). Lines have no source. No colour compare:
// which pixels a compare keeps is not known here, so only its default (off)
// is let through.
int check_state(const r100_cs_2d& b, bool line)
{
    const uint32_t gmc = b.gmc;
    const uint32_t rop = GMC_ROP3.get(gmc);
    // The IB-start state names the default surface: that is what it lacks.
    if (!(gmc & GMC_DST_PITCH_OFFSET_CNTL))
        return refused_default(line ? "line" : "destination");
    if (!dst_pixel_bits(gmc))
        return refused_state("destination datatype unknown", gmc);
    if (!(gmc & GMC_CLR_CMP_CNTL_DIS) && b.clr_cmp_cntl)
        return refused_compare(b.clr_cmp_cntl, gmc);
    if (rop3_reads_pattern(rop) && !line) {
        const uint32_t brush = GMC_BRUSH_DATATYPE.get(gmc);
        if (brush != GMC_BRUSH_SOLID_COLOR && brush != GMC_BRUSH_8X8_MONO_FG_BG && brush != GMC_BRUSH_8X8_MONO_FG_LA)
            return refused_state("brush the IB cannot set", gmc);
    }
    if (!rop3_reads_source(rop))
        return 0;
    if (line)
        return refused_state("line reading a source", gmc);
    if (GMC_DP_SRC_SOURCE.get(gmc) != GMC_DP_SRC_SOURCE_MEMORY)
        return refused_state("source other than memory", gmc);
    if (!src_pixel_bits(gmc))
        return refused_state("source datatype unknown", gmc);
    return 0;
}

// Columns x0 .. x0 + w - 1 and rows y0 .. y0 + h - 1 (w, h at least 1).
struct rect {
    int64_t x0;
    int64_t y0;
    uint64_t w;
    uint64_t h;
};

[[gnu::cold]] int refused_unset(const char* what, const char* reg)
{
    print_log("DRM Error 2D %s without %s relocated in this IB\n", what, reg);
    return -EINVAL;
}

[[gnu::cold]] int refused_below_zero(const char* what, int64_t x, int64_t y)
{
    print_log("DRM Error 2D %s walks below 0 (x %lld y %lld)\n", what, static_cast<long long>(x),
              static_cast<long long>(y));
    return -EINVAL;
}

[[gnu::cold]] int refused_past(const char* what, uint64_t need, uint64_t have)
{
    print_log("DRM Error 2D %s past its buffer (need %llu have %llu)\n", what, static_cast<unsigned long long>(need),
              static_cast<unsigned long long>(have));
    return -EINVAL;
}

[[gnu::cold]] int refused_tiling(const char* what, const char* why, const char* reg, uint32_t word)
{
    print_log("DRM Error 2D %s %s (%s 0x%08x)\n", what, why, reg, word);
    return -EINVAL;
}

// The surface `s` (selected by `selected` in DP_GUI_MASTER_CNTL, written as
// `reg`) holds every byte of `r` at `bits` a pixel.
int check_surface(const r100_cs_2d_surface& s, bool selected, const char* what, const char* reg, const rect& r,
                  uint32_t bits)
{
    // The default surface is the kernel's: no client named it.
    if (!selected)
        return refused_default(what);
    if (!s.robj)
        return refused_unset(what, reg);
    if (r.x0 < 0 || r.y0 < 0)
        return refused_below_zero(what, r.x0, r.y0);
    const uint64_t pitch = uint64_t(PITCH_OFFSET_PITCH.get(s.word)) * 64;
    uint64_t last_row = uint64_t(r.y0) + r.h - 1;
    // Bytes of the last row from its start: to the rectangle's right edge.
    uint64_t row_end = ((uint64_t(r.x0) + r.w) * bits + 7) / 8;
    if (s.word & PITCH_OFFSET_MICRO)
        return refused_tiling(what, "on a micro-tiled surface", reg, s.word);
    if (s.word & PITCH_OFFSET_MACRO) {
        // A pixel lands inside its tile row, whose bytes are 8 rows of the
        // pitch, only while its row lies within the pitch and the pitch is
        // whole tiles: the rows rounded out to whole tile rows.
        if (pitch % TILE_ROW_BYTES)
            return refused_tiling(what, "with a macro-tiled pitch of no whole tiles", reg, s.word);
        if (row_end > pitch)
            return refused_tiling(what, "with rows past its macro-tiled pitch", reg, s.word);
        last_row += TILE_ROWS - 1 - last_row % TILE_ROWS;
        row_end = pitch;
    }
    const uint64_t need = uint64_t(s.offset) + last_row * pitch + row_end;
    const uint64_t have = vazodu_bo_size(s.robj);
    if (need > have)
        return refused_past(what, need, have);
    return 0;
}

// A rectangle of w x h from (x, y) walking in the directions of DP_CNTL:
// right to left its columns end at x, bottom to top its rows end at y.
rect walked(uint32_t y_x, uint32_t dp_cntl, uint32_t w, uint32_t h)
{
    const int64_t x = COORD_LO.get(y_x), y = COORD_HI.get(y_x);
    return {dp_cntl & DST_X_LEFT_TO_RIGHT ? x : x - int64_t(w) + 1,
            dp_cntl & DST_Y_TOP_TO_BOTTOM ? y : y - int64_t(h) + 1, w, h};
}

int check_rect(const r100_cs_2d& b, uint32_t w, uint32_t h)
{
    // Nothing is drawn.
    if (!w || !h)
        return 0;
    if (const int r = check_state(b, false))
        return r;
    const uint32_t bits = dst_pixel_bits(b.gmc);
    // A raster operation that reads the destination reads what it writes:
    // the same bytes.
    int r = check_surface(b.dst, b.gmc & GMC_DST_PITCH_OFFSET_CNTL, "destination", "DST_PITCH_OFFSET",
                          walked(b.dst_y_x, b.dp_cntl, w, h), bits);
    if (r || !rop3_reads_source(GMC_ROP3.get(b.gmc)))
        return r;
    return check_surface(b.src, b.gmc & GMC_SRC_PITCH_OFFSET_CNTL, "source", "SRC_PITCH_OFFSET",
                         walked(b.src_y_x, b.dp_cntl, w, h), src_pixel_bits(b.gmc));
}

int check_line(const r100_cs_2d& b, uint32_t end)
{
    if (!b.line_start_set) {
        print_log("DRM Error 2D line without DST_LINE_START written in this IB\n");
        return -EINVAL;
    }
    if (const int r = check_state(b, true))
        return r;
    // Both ends are drawn: the box from one to the other holds the line.
    const uint32_t x0 = COORD_LO.get(b.line_start), x1 = COORD_LO.get(end);
    const uint32_t y0 = COORD_HI.get(b.line_start), y1 = COORD_HI.get(end);
    const rect box{x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, uint64_t(x0 < x1 ? x1 - x0 : x0 - x1) + 1,
                   uint64_t(y0 < y1 ? y1 - y0 : y0 - y1) + 1};
    return check_surface(b.dst, b.gmc & GMC_DST_PITCH_OFFSET_CNTL, "line", "DST_PITCH_OFFSET", box,
                         dst_pixel_bits(b.gmc));
}

// Records `v` as the state `which` names: false for a write that starts an
// operation or a word no operation the checker proves reads.
constexpr bool record(r100_cs_2d& b, r100_cs_2d_reg which, uint32_t v)
{
    switch (which) {
    case r100_cs_2d_reg::gmc:
        b.gmc = v;
        return true;
    case r100_cs_2d_reg::dp_cntl:
        b.dp_cntl = static_cast<uint8_t>(v & (DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM | DST_Y_MAJOR));
        return true;
    case r100_cs_2d_reg::directions:
        b.dp_cntl = static_cast<uint8_t>((v & XDIR_YDIR_X_LEFT_TO_RIGHT ? DST_X_LEFT_TO_RIGHT : 0) |
                                         (v & XDIR_YDIR_Y_TOP_TO_BOTTOM ? DST_Y_TOP_TO_BOTTOM : 0) |
                                         (v & XDIR_YDIR_Y_MAJOR ? DST_Y_MAJOR : 0));
        return true;
    case r100_cs_2d_reg::dst_y_x:
        b.dst_y_x = v;
        return true;
    case r100_cs_2d_reg::src_y_x:
        b.src_y_x = v;
        return true;
    case r100_cs_2d_reg::line_start:
        b.line_start = v;
        b.line_start_set = true;
        return true;
    case r100_cs_2d_reg::clr_cmp_cntl:
        b.clr_cmp_cntl = v;
        return true;
    default:
        return false;
    }
}

// Whether a write of `which` carries a coordinate or size word.
constexpr bool is_coordinate(r100_cs_2d_reg which)
{
    switch (which) {
    case r100_cs_2d_reg::gmc:
    case r100_cs_2d_reg::dp_cntl:
    case r100_cs_2d_reg::directions:
    case r100_cs_2d_reg::clr_cmp_cntl:
        return false;
    default:
        return true;
    }
}

[[gnu::cold]] int refused_coordinate(r100_cs_2d_reg which, uint32_t v)
{
    const char* name = "";
    for (const r100_cs_2d_register& r : R100_CS_2D_REGISTERS)
        if (r.which == which)
            name = r.name;
    print_log("DRM Error 2D %s 0x%08x has bits outside its fields\n", name, v);
    return -EINVAL;
}

// The track's start: the IB-start table's writes as the registers they name.
struct start_write {
    r100_cs_2d_reg which;
    uint32_t value;
};
constexpr auto START = [] {
    std::array<start_write, std::size(r100::IB_START_2D)> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = {r100_cs_2d_reg::line_end, r100::IB_START_2D[i].value};
        for (const r100_cs_2d_register& r : R100_CS_2D_REGISTERS)
            if (r.offset == r100::IB_START_2D[i].reg.offset)
                out[i].which = r.which;
    }
    return out;
}();
// Every start write is state the track keeps: none starts an operation.
static_assert(std::all_of(START.begin(), START.end(), [](const start_write& w) {
    r100_cs_2d b{};
    return record(b, w.which, w.value);
}));

}  // namespace

void r100_cs_2d_clear(r100_cs_2d* blit)
{
    *blit = {};
    for (const start_write& w : START)
        record(*blit, w.which, w.value);
}

int r100_cs_2d_write(r100_cs_track* track, r100_cs_2d_reg which, uint32_t v)
{
    r100_cs_2d& b = track->blit;
    // Whether the chip ignores a coordinate word's other bits (or takes one
    // as a sign) is not known: the operation the checker would prove might
    // not be the one the engine runs.
    if (is_coordinate(which) && (v & ~COORD_BITS)) [[unlikely]]
        return refused_coordinate(which, v);
    if (record(b, which, v))
        return 0;
    switch (which) {
    case r100_cs_2d_reg::height_width:
        return check_rect(b, COORD_LO.get(v), COORD_HI.get(v));
    case r100_cs_2d_reg::width_height:
        return check_rect(b, COORD_HI.get(v), COORD_LO.get(v));
    case r100_cs_2d_reg::line_end:
        return check_line(b, v);
    default:
        return 0;   // a coordinate word the model alone reads (brush origin, scissors)
    }
}
