// The 2D engine of families 0 to 26. A register write starts each operation
// (DST_HEIGHT_WIDTH or DST_WIDTH_HEIGHT a rectangle, DST_LINE_END a line)
// from the state the other 2D registers hold, whether the write came through
// the register aperture, from the ring or from an indirect buffer. Every
// byte moves through the CP's view of memory, so a write outside any buffer
// is a recorded fault at the address it reached and lands where the chip
// would put it, and reads are recorded the way the draws' are. What the
// model has no rule for (a datatype, brush, source or colour compare it does
// not know, a micro-tiled surface, a walk below coordinate 0) is recorded as
// an operation not run and moves nothing. A macro-tiled surface is laid out
// as scan-out lays it: tiles of 256 bytes by 8 rows, 2 KiB each, a tile row
// holding 8 rows of the pitch.
//
// A rectangle walks its rows and, inside a row, its pixels in the order
// DP_CNTL gives, each pixel reading its source after the pixels before it
// were written: an overlapping copy gives what that walk gives. Rows that a
// plain fill or copy covers whole (no write mask, no transparency, no walk
// onto its own source) move as one piece, a tiled row in the runs of it
// each tile holds.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r100/r100_model.h"

namespace sim::gpu {

namespace {

using namespace r100cs;

constexpr uint64_t PAGE = 4096;
constexpr uint32_t ROP_SRCCOPY = 0xCC;
constexpr uint32_t ROP_PATCOPY = 0xF0;
constexpr uint64_t TILE_ROW_BYTES = 256;
constexpr uint64_t TILE_ROWS = 8;
constexpr uint64_t TILE_BYTES = TILE_ROW_BYTES * TILE_ROWS;
// The posted chip leaves the default scissor open over the whole coordinate
// range: its bottom-right corner is the last column and row drawn.
constexpr uint32_t OPEN_SCISSOR = COORD_HI.mask() | COORD_LO.mask();
// One past the last coordinate.
constexpr uint32_t COORD_END = COORD_LO.mask() + 1;

// What the model records for an operation it does not run.
constexpr const char* GAP_DST_DATATYPE = "2D operation (destination datatype)";
constexpr const char* GAP_SRC_DATATYPE = "2D operation (source datatype)";
constexpr const char* GAP_SRC_SOURCE = "2D operation (source other than memory)";
constexpr const char* GAP_BRUSH = "2D operation (brush type)";
constexpr const char* GAP_MICRO_TILED = "2D operation (micro-tiled surface)";
constexpr const char* GAP_BELOW_ZERO = "2D operation (walk below coordinate 0)";
constexpr const char* GAP_COLOUR_COMPARE = "2D operation (colour compare)";
constexpr const char* GAP_LINE_SOURCE = "2D line (reads a source)";

// Result bit = ROP bit (P << 2 | S << 1 | D), for every bit of the pixel.
uint32_t rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    for (uint32_t k = 0; k < 8; ++k)
        if (rop >> k & 1)
            r |= (k & 4 ? p : ~p) & (k & 2 ? s : ~s) & (k & 1 ? d : ~d);
    return r;
}

uint32_t load_pixel(const uint8_t* at, uint32_t cpp)
{
    uint32_t v = 0;
    std::memcpy(&v, at, cpp);
    return v;
}

void store_pixel(uint8_t* at, uint32_t v, uint32_t cpp)
{
    std::memcpy(at, &v, cpp);
}

// Moves that may cross into memory no buffer holds go page by page, so the
// bytes before such a page land and the fault names the first address past
// them.
void write_pages(command_processor& cp, uint64_t address, const uint8_t* bytes, uint64_t n)
{
    while (n) {
        const uint64_t piece = std::min(n, PAGE - address % PAGE);
        cp.write(address, bytes, piece);
        address += piece;
        bytes += piece;
        n -= piece;
    }
}

void read_pages(command_processor& cp, uint64_t address, uint8_t* bytes, uint64_t n)
{
    while (n) {
        const uint64_t piece = std::min(n, PAGE - address % PAGE);
        cp.read(address, bytes, piece);
        address += piece;
        bytes += piece;
        n -= piece;
    }
}

struct surface {
    uint64_t base = 0;    // GPU address
    uint64_t pitch = 0;   // bytes a row
    bool macro = false;   // macro-tiled
    // The address of byte `xb` of row `y`; along a row it only grows.
    uint64_t at(uint64_t xb, uint64_t y) const
    {
        if (!macro)
            return base + y * pitch + xb;
        return base + (y / TILE_ROWS * pitch + xb) / TILE_ROW_BYTES * TILE_BYTES + y % TILE_ROWS * TILE_ROW_BYTES +
               xb % TILE_ROW_BYTES;
    }
    // Of `n` bytes of a row from byte `xb`, those at consecutive addresses.
    uint64_t run(uint64_t xb, uint64_t n) const
    {
        return macro ? std::min(n, TILE_ROW_BYTES - xb % TILE_ROW_BYTES) : n;
    }
};

surface surface_of(uint32_t pitch_offset)
{
    return {uint64_t(PITCH_OFFSET_OFFSET.get(pitch_offset)) << 10, uint64_t(PITCH_OFFSET_PITCH.get(pitch_offset)) * 64,
            (pitch_offset & PITCH_OFFSET_MACRO) != 0};
}

// `n` bytes of row `y` from byte `xb`, moved run by run with `move`
// (write_pages or read_pages).
template <typename Bytes>
void move_row(void (*move)(command_processor&, uint64_t, Bytes*, uint64_t), command_processor& cp, const surface& s,
              uint64_t xb, uint64_t y, Bytes* bytes, uint64_t n)
{
    while (n) {
        const uint64_t piece = s.run(xb, n);
        move(cp, s.at(xb, y), bytes, piece);
        xb += piece;
        bytes += piece;
        n -= piece;
    }
}

void write_row(command_processor& cp, const surface& s, uint64_t xb, uint64_t y, const uint8_t* bytes, uint64_t n)
{
    move_row(write_pages, cp, s, xb, y, bytes, n);
}

void read_row(command_processor& cp, const surface& s, uint64_t xb, uint64_t y, uint8_t* bytes, uint64_t n)
{
    move_row(read_pages, cp, s, xb, y, bytes, n);
}

// Columns [left, right) and rows [top, bottom).
struct box {
    uint32_t left, top, right, bottom;
};

// Everything an operation reads from the registers when it starts.
struct operation {
    uint32_t rop = 0;
    uint32_t cpp = 0;
    uint32_t pixel_mask = 0;   // the bits a pixel has
    uint32_t write_mask = 0;   // the bits written (pixel_mask: all)
    surface dst, src;
    box dst_clip{};
    box src_clip{};
    bool reads_src = false, reads_dst = false, reads_pattern = false;
    bool mono_src = false, src_transparent = false;
    bool mono_brush = false, brush_transparent = false;
    uint32_t brush_fg = 0, brush_bg = 0, src_fg = 0, src_bg = 0;
    uint64_t brush_bits = 0;   // 8x8: bit (y * 8 + x)
    uint32_t brush_x = 0, brush_y = 0;   // where the pattern's (0, 0) lies
    bool plain_fill = false, plain_copy = false;
};

class engine_2d {
public:
    engine_2d(register_file& r, command_processor& cp) : r_(r), cp_(cp) {}

    void rectangle(uint32_t w, uint32_t h);
    void line();

private:
    uint32_t get(reg32 reg) const { return r_.get(reg); }
    // Reads the state; the reason when the model does not run it.
    const char* prepare(operation& op, bool line) const;
    void row(const operation& op, uint32_t y, uint32_t sy, uint32_t x0, uint32_t sx0, uint32_t n, bool left_to_right);
    void row_in_place(const operation& op, uint32_t y, uint32_t sy, uint32_t x0, uint32_t sx0, uint32_t n,
                      bool left_to_right);
    uint32_t pattern(const operation& op, uint32_t x, uint32_t y, bool* transparent) const;

    register_file& r_;
    command_processor& cp_;
    // Row buffers, kept between operations; a plain fill's row is made once
    // for all its rows.
    std::vector<uint8_t> src_row_, dst_row_, out_row_, fill_row_;
    std::vector<uint8_t> written_;
};

const char* engine_2d::prepare(operation& op, bool line) const
{
    const uint32_t gmc = get(DP_GUI_MASTER_CNTL);
    op.cpp = gmc_dst_bytes_per_pixel(GMC_DST_DATATYPE.get(gmc));
    if (!op.cpp)
        return GAP_DST_DATATYPE;
    op.pixel_mask = op.cpp == 4 ? ~0u : (1u << (8 * op.cpp)) - 1;
    op.rop = GMC_ROP3.get(gmc);
    op.reads_src = rop3_reads_source(op.rop);
    op.reads_dst = rop3_reads_dest(op.rop);
    op.reads_pattern = rop3_reads_pattern(op.rop);
    op.write_mask = gmc & GMC_WR_MSK_DIS ? op.pixel_mask : get(DP_WRITE_MASK) & op.pixel_mask;
    if (!(gmc & GMC_CLR_CMP_CNTL_DIS) && get(CLR_CMP_CNTL))
        return GAP_COLOUR_COMPARE;

    const uint32_t dst_po = get(gmc & GMC_DST_PITCH_OFFSET_CNTL ? DST_PITCH_OFFSET : DEFAULT_PITCH_OFFSET);
    if (dst_po & PITCH_OFFSET_MICRO)
        return GAP_MICRO_TILED;
    op.dst = surface_of(dst_po);
    if (gmc & GMC_DST_CLIPPING) {
        const uint32_t tl = get(SC_TOP_LEFT), br = get(SC_BOTTOM_RIGHT);
        op.dst_clip = {COORD_LO.get(tl), COORD_HI.get(tl), COORD_LO.get(br), COORD_HI.get(br)};
    } else {
        // The default scissor's corner is inclusive.
        const uint32_t br = get(DEFAULT_SC_BOTTOM_RIGHT);
        op.dst_clip = {0, 0, COORD_LO.get(br) + 1, COORD_HI.get(br) + 1};
    }

    // Lines draw the brush colour; rectangles the brush the control names.
    op.brush_fg = get(DP_BRUSH_FRGD_CLR) & op.pixel_mask;
    if (op.reads_pattern && !line) {
        switch (GMC_BRUSH_DATATYPE.get(gmc)) {
        case GMC_BRUSH_SOLID_COLOR:
            break;
        case GMC_BRUSH_8X8_MONO_FG_BG: case GMC_BRUSH_8X8_MONO_FG_LA:
            op.mono_brush = true;
            op.brush_transparent = GMC_BRUSH_DATATYPE.get(gmc) == GMC_BRUSH_8X8_MONO_FG_LA;
            op.brush_bg = get(DP_BRUSH_BKGD_CLR) & op.pixel_mask;
            op.brush_bits = uint64_t(get(BRUSH_DATA1)) << 32 | get(BRUSH_DATA0);
            op.brush_x = COORD_LO.get(get(BRUSH_Y_X));
            op.brush_y = COORD_HI.get(get(BRUSH_Y_X));
            break;
        default:
            return GAP_BRUSH;
        }
    }

    if (op.reads_src) {
        if (line)
            return GAP_LINE_SOURCE;
        if (GMC_DP_SRC_SOURCE.get(gmc) != GMC_DP_SRC_SOURCE_MEMORY)
            return GAP_SRC_SOURCE;
        switch (GMC_SRC_DATATYPE.get(gmc)) {
        case GMC_SRC_COLOR:
            break;
        case GMC_SRC_MONO_FG_BG: case GMC_SRC_MONO_FG_LA:
            op.mono_src = true;
            op.src_transparent = GMC_SRC_DATATYPE.get(gmc) == GMC_SRC_MONO_FG_LA;
            op.src_fg = get(DP_SRC_FRGD_CLR) & op.pixel_mask;
            op.src_bg = get(DP_SRC_BKGD_CLR) & op.pixel_mask;
            break;
        default:
            return GAP_SRC_DATATYPE;
        }
        const uint32_t src_po = get(gmc & GMC_SRC_PITCH_OFFSET_CNTL ? SRC_PITCH_OFFSET : DEFAULT_PITCH_OFFSET);
        if (src_po & PITCH_OFFSET_MICRO)
            return GAP_MICRO_TILED;
        op.src = surface_of(src_po);
        if (gmc & GMC_SRC_CLIPPING) {
            const uint32_t br = get(SRC_SC_BOTTOM_RIGHT);
            op.src_clip = {0, 0, COORD_LO.get(br), COORD_HI.get(br)};
        } else {
            op.src_clip = {0, 0, COORD_END, COORD_END};
        }
    }

    const bool full_mask = op.write_mask == op.pixel_mask;
    op.plain_fill = full_mask && op.rop == ROP_PATCOPY && !op.mono_brush;
    op.plain_copy = full_mask && op.rop == ROP_SRCCOPY && !op.mono_src;
    return nullptr;
}

uint32_t engine_2d::pattern(const operation& op, uint32_t x, uint32_t y, bool* transparent) const
{
    if (!op.mono_brush)
        return op.brush_fg;
    if (op.brush_bits >> (((y - op.brush_y) & 7) * 8 + ((x - op.brush_x) & 7)) & 1)
        return op.brush_fg;
    *transparent = *transparent || op.brush_transparent;
    return op.brush_bg;
}

// The value an operation leaves in a pixel from its pattern, source and
// destination.
uint32_t result(const operation& op, uint32_t p, uint32_t s, uint32_t d)
{
    return (rop3(op.rop, p, s, d) & op.write_mask) | (d & ~op.write_mask);
}

// One row: n destination pixels from column x0 at row y, their source from
// column sx0 at row sy, walked left to right or right to left.
void engine_2d::row(const operation& op, uint32_t y, uint32_t sy, uint32_t x0, uint32_t sx0, uint32_t n,
                    bool left_to_right)
{
    const uint32_t cpp = op.cpp;
    const uint64_t bytes = uint64_t(n) * cpp;
    const uint64_t dxb = uint64_t(x0) * cpp;
    const uint64_t sxb = op.mono_src ? sx0 / 8 : uint64_t(sx0) * cpp;
    const uint64_t dst = op.dst.at(dxb, y);
    const uint64_t src = op.src.at(sxb, sy);
    const uint64_t src_bytes = op.mono_src ? (sx0 % 8 + uint64_t(n) + 7) / 8 : bytes;
    // A walk that meets source bytes it wrote earlier in the row. In a
    // tiled row a pixel's place is no plain offset from the row's start:
    // any overlap there is walked pixel by pixel in memory.
    bool onto_source = false;
    if (op.reads_src && !op.mono_src) {
        if (op.dst.macro || op.src.macro) {
            if (dst < op.src.at(sxb + bytes - 1, sy) + 1 && src < op.dst.at(dxb + bytes - 1, y) + 1)
                return row_in_place(op, y, sy, x0, sx0, n, left_to_right);
        } else {
            onto_source = left_to_right ? dst > src && dst - src < bytes : src > dst && src - dst < bytes;
        }
    }

    if (op.plain_fill)
        return write_row(cp_, op.dst, dxb, y, fill_row_.data(), bytes);
    if (op.reads_src) {
        src_row_.resize(src_bytes);
        read_row(cp_, op.src, sxb, sy, src_row_.data(), src_bytes);
    }
    if (op.plain_copy && !onto_source) {
        write_row(cp_, op.dst, dxb, y, src_row_.data(), bytes);
        return;
    }

    dst_row_.assign(bytes, 0);
    if (op.reads_dst || op.write_mask != op.pixel_mask)
        read_row(cp_, op.dst, dxb, y, dst_row_.data(), bytes);
    out_row_.resize(bytes);
    written_.assign(n, 0);
    for (uint32_t step = 0; step < n; ++step) {
        const uint32_t i = left_to_right ? step : n - 1 - step;
        bool transparent = false;
        const uint32_t p = op.reads_pattern ? pattern(op, x0 + i, y, &transparent) : 0;
        uint32_t s = 0;
        if (op.mono_src) {
            const uint32_t bit = sx0 % 8 + i;
            if (src_row_[bit / 8] >> (bit % 8) & 1) {
                s = op.src_fg;
            } else {
                s = op.src_bg;
                transparent = transparent || op.src_transparent;
            }
        } else if (op.reads_src) {
            s = load_pixel(&src_row_[uint64_t(i) * cpp], cpp);
        }
        if (transparent)
            continue;
        const uint32_t d = load_pixel(&dst_row_[uint64_t(i) * cpp], cpp);
        const uint32_t v = result(op, p, s, d);
        store_pixel(&out_row_[uint64_t(i) * cpp], v, cpp);
        written_[i] = 1;
        // The pixel lands on source bytes still to be read.
        if (onto_source) {
            const uint64_t at = dst + uint64_t(i) * cpp;
            if (at >= src && at - src + cpp <= bytes)
                store_pixel(&src_row_[at - src], v, cpp);
        }
    }
    // The written pixels, in runs.
    for (uint32_t i = 0; i < n;) {
        if (!written_[i]) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end < n && written_[end])
            ++end;
        write_row(cp_, op.dst, dxb + uint64_t(i) * cpp, y, &out_row_[uint64_t(i) * cpp], uint64_t(end - i) * cpp);
        i = end;
    }
}

// A row whose colour source overlaps it in memory on a tiled surface: each
// pixel read from memory and written back before the next, as the walk
// meets them.
void engine_2d::row_in_place(const operation& op, uint32_t y, uint32_t sy, uint32_t x0, uint32_t sx0, uint32_t n,
                             bool left_to_right)
{
    const uint32_t cpp = op.cpp;
    const bool reads_dst = op.reads_dst || op.write_mask != op.pixel_mask;
    uint8_t pixel[4] = {};
    for (uint32_t step = 0; step < n; ++step) {
        const uint32_t i = left_to_right ? step : n - 1 - step;
        bool transparent = false;
        const uint32_t p = op.reads_pattern ? pattern(op, x0 + i, y, &transparent) : 0;
        if (transparent)
            continue;
        cp_.read(op.src.at(uint64_t(sx0 + i) * cpp, sy), pixel, cpp);
        const uint32_t s = load_pixel(pixel, cpp);
        const uint64_t at = op.dst.at(uint64_t(x0 + i) * cpp, y);
        uint32_t d = 0;
        if (reads_dst) {
            cp_.read(at, pixel, cpp);
            d = load_pixel(pixel, cpp);
        }
        store_pixel(pixel, result(op, p, s, d), cpp);
        cp_.write(at, pixel, cpp);
    }
}

void engine_2d::rectangle(uint32_t w, uint32_t h)
{
    if (!w || !h)
        return;
    operation op;
    if (const char* gap = prepare(op, false))
        return cp_.operation_not_run(gap);
    const uint32_t cntl = get(DP_CNTL);
    const bool left_to_right = cntl & DST_X_LEFT_TO_RIGHT;
    const bool top_to_bottom = cntl & DST_Y_TOP_TO_BOTTOM;
    const uint32_t dst_yx = get(DST_Y_X), src_yx = get(SRC_Y_X);
    // The first column and row of each rectangle (walking right to left or
    // upwards, the start is its last one).
    const uint32_t dx = COORD_LO.get(dst_yx), dy = COORD_HI.get(dst_yx);
    const uint32_t sx = COORD_LO.get(src_yx), sy = COORD_HI.get(src_yx);
    if ((!left_to_right && (dx < w - 1 || (op.reads_src && sx < w - 1)))
        || (!top_to_bottom && (dy < h - 1 || (op.reads_src && sy < h - 1))))
        return cp_.operation_not_run(GAP_BELOW_ZERO);
    const uint32_t x0 = left_to_right ? dx : dx - (w - 1);
    const uint32_t y0 = top_to_bottom ? dy : dy - (h - 1);
    const uint32_t sx0 = op.reads_src ? (left_to_right ? sx : sx - (w - 1)) : 0;
    const uint32_t sy0 = op.reads_src ? (top_to_bottom ? sy : sy - (h - 1)) : 0;

    // The columns both scissors leave; the source's bounds only its own.
    uint64_t left = std::max<uint64_t>(x0, op.dst_clip.left);
    uint64_t right = std::min<uint64_t>(uint64_t(x0) + w, op.dst_clip.right);
    if (op.reads_src)
        right = std::min<uint64_t>(right, uint64_t(x0) + (op.src_clip.right > sx0 ? op.src_clip.right - sx0 : 0));
    if (left >= right)
        return;
    const auto n = uint32_t(right - left);
    if (op.plain_fill) {
        fill_row_.resize(uint64_t(n) * op.cpp);
        for (uint64_t i = 0; i < fill_row_.size(); i += op.cpp)
            store_pixel(&fill_row_[i], op.brush_fg, op.cpp);
    }
    for (uint32_t step = 0; step < h; ++step) {
        const uint32_t i = top_to_bottom ? step : h - 1 - step;
        const uint32_t y = y0 + i;
        if (y < op.dst_clip.top || y >= op.dst_clip.bottom)
            continue;
        if (op.reads_src && sy0 + i >= op.src_clip.bottom)
            continue;
        row(op, y, sy0 + i, uint32_t(left), sx0 + uint32_t(left - x0), n, left_to_right);
    }
}

void engine_2d::line()
{
    operation op;
    if (const char* gap = prepare(op, true))
        return cp_.operation_not_run(gap);
    const uint32_t start = get(DST_LINE_START), end = get(DST_LINE_END);
    int32_t x = int32_t(COORD_LO.get(start)), y = int32_t(COORD_HI.get(start));
    const int32_t x1 = int32_t(COORD_LO.get(end)), y1 = int32_t(COORD_HI.get(end));
    const int32_t dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int32_t step_x = x < x1 ? 1 : -1, step_y = y < y1 ? 1 : -1;
    const uint32_t cpp = op.cpp;
    const bool reads = op.reads_dst || op.write_mask != op.pixel_mask;
    uint8_t pixel[4] = {};
    for (int32_t err = dx + dy;;) {
        const auto ux = uint32_t(x), uy = uint32_t(y);
        if (ux >= op.dst_clip.left && ux < op.dst_clip.right && uy >= op.dst_clip.top && uy < op.dst_clip.bottom) {
            const uint64_t at = op.dst.at(uint64_t(ux) * cpp, uy);
            uint32_t d = 0;
            if (reads) {
                cp_.read(at, pixel, cpp);
                d = load_pixel(pixel, cpp);
            }
            store_pixel(pixel, result(op, op.brush_fg, 0, d), cpp);
            cp_.write(at, pixel, cpp);
        }
        if (x == x1 && y == y1)
            break;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += step_x;
        }
        if (e2 <= dx) {
            err += dx;
            y += step_y;
        }
    }
}

}  // namespace

void install_r100_2d(device& d, command_processor& cp)
{
    register_file& r = d.regs();
    r.set(DEFAULT_SC_BOTTOM_RIGHT, OPEN_SCISSOR);
    auto engine = std::make_shared<engine_2d>(r, cp);
    acting(r, DST_HEIGHT_WIDTH, [engine](uint32_t v) { engine->rectangle(COORD_LO.get(v), COORD_HI.get(v)); });
    acting(r, DST_WIDTH_HEIGHT, [engine](uint32_t v) { engine->rectangle(COORD_HI.get(v), COORD_LO.get(v)); });
    acting(r, DST_LINE_END, [engine](uint32_t) { engine->line(); });
    // The directions' other register writes them into DP_CNTL.
    acting(r, DP_CNTL_XDIR_YDIR_YMAJOR, [&r](uint32_t v) {
        r.set(DP_CNTL, (v & XDIR_YDIR_X_LEFT_TO_RIGHT ? DST_X_LEFT_TO_RIGHT : 0)
                           | (v & XDIR_YDIR_Y_TOP_TO_BOTTOM ? DST_Y_TOP_TO_BOTTOM : 0)
                           | (v & XDIR_YDIR_Y_MAJOR ? DST_Y_MAJOR : 0));
    });
}

}  // namespace sim::gpu
