// Building pre-R600 command streams in tests, benchmarks and fuzz targets:
// register writes, type-3 packets and the relocation NOPs after them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r100/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"

namespace r100_stream {

using words = std::vector<uint32_t>;
using r600_stream::cat;

// A write of `values` to consecutive registers from `reg`.
inline words regs(uint32_t reg, words values)
{
    words out{r100::packet0(reg32{reg}, static_cast<uint32_t>(values.size()))};
    out.insert(out.end(), values.begin(), values.end());
    return out;
}
// Every value written to the one register `reg`.
inline words one_reg(uint32_t reg, words values)
{
    words out = regs(reg, values);
    out[0] |= r100cs::PACKET0_ONE_REG_WR.mask();
    return out;
}
inline words pkt3(uint32_t opcode, words payload)
{
    words out{r100::packet3(static_cast<uint8_t>(opcode), static_cast<uint32_t>(payload.size()))};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// The NOP naming relocation entry `i`.
inline words reloc(uint32_t i)
{
    return pkt3(r100cs::PACKET3_NOP, {i * VAZODU_CS_RELOC_DW});
}
// A vertex-fetch control word: `walk` over `n` vertices.
inline uint32_t vf(uint32_t walk, uint32_t n)
{
    return r100cs::VF_PRIM_WALK.make(walk) | r100cs::VF_NUM_VERTICES.make(n) | 4;
}
// The descriptor of a pair of vertex arrays whose elements are `stride0` and
// `stride1` dwords apart, each fetched whole over `size0` and `size1` dwords
// (by default the stride).
inline uint32_t vbpntr_pair(uint32_t stride0, uint32_t stride1 = 0, uint32_t size0 = ~0u, uint32_t size1 = ~0u)
{
    using namespace r100cs;
    const auto half = [](uint32_t stride, uint32_t size) {
        return VBPNTR_STRIDE.make(stride) | VBPNTR_SIZE.make(size == ~0u ? stride : size);
    };
    return half(stride0, size0) | half(stride1, size1) << 16;
}
// 3D_LOAD_VBPNTR of one array of `stride` dwords at `offset` of relocation
// `bo`, each element fetched over `size` dwords (by default the stride).
inline words one_array(uint32_t bo, uint32_t stride, uint32_t offset = 0, uint32_t size = ~0u)
{
    return cat({pkt3(r100cs::PACKET3_3D_LOAD_VBPNTR, {1, vbpntr_pair(stride, 0, size), offset}), reloc(bo)});
}

// ---- the 2D engine ----

inline constexpr uint32_t ROP_PATCOPY = 0xF0;     // the brush colour
inline constexpr uint32_t ROP_SRCCOPY = 0xCC;     // the source
inline constexpr uint32_t ROP_PATINVERT = 0x5A;   // the brush XOR the destination
inline constexpr uint32_t ROP_SRCINVERT = 0x66;   // the source XOR the destination

// DP_GUI_MASTER_CNTL of an operation: `rop` on `datatype` pixels, a solid
// brush, a source from memory of `src_type`, both pitch/offset registers
// selected unless `selects` says otherwise, no colour compare, no write mask.
inline uint32_t gmc(uint32_t rop, uint32_t datatype = r100cs::GMC_DST_32BPP,
                    uint32_t selects = r100cs::GMC_SRC_PITCH_OFFSET_CNTL | r100cs::GMC_DST_PITCH_OFFSET_CNTL,
                    uint32_t src_type = r100cs::GMC_SRC_COLOR)
{
    using namespace r100cs;
    return selects | GMC_BRUSH_DATATYPE.make(GMC_BRUSH_SOLID_COLOR) | GMC_DST_DATATYPE.make(datatype) |
           GMC_SRC_DATATYPE.make(src_type) | GMC_ROP3.make(rop) | GMC_DP_SRC_SOURCE.make(GMC_DP_SRC_SOURCE_MEMORY) |
           GMC_CLR_CMP_CNTL_DIS | GMC_WR_MSK_DIS;
}
// A pitch/offset register (SRC_ or DST_PITCH_OFFSET) relocated to entry
// `bo`: rows of `pitch` bytes (a multiple of 64) from `offset` bytes (a
// multiple of 1 KiB) into the buffer.
inline words pitch_offset(uint32_t reg, uint32_t bo, uint32_t pitch, uint32_t offset = 0)
{
    return cat({regs(reg, {r100cs::PITCH_OFFSET_PITCH.make(pitch / 64) | (offset >> 10)}), reloc(bo)});
}
inline uint32_t y_x(uint32_t x, uint32_t y)
{
    return r100cs::COORD_HI.make(y) | r100cs::COORD_LO.make(x);
}
// An operation of w x h pixels from (x, y) of the destination, started by
// DST_HEIGHT_WIDTH.
inline words rect_at(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return regs(r100cs::DST_Y_X.offset, {y_x(x, y), r100cs::COORD_HI.make(h) | r100cs::COORD_LO.make(w)});
}

// The bitmap a family's start-up installs.
inline void install_bitmap(vazodu_device* rdev)
{
    if (rdev->family <= CHIP_RS200) {
        rdev->r100.reg_safe_bm = r100_reg_safe_bm.data();
        rdev->r100.reg_safe_bm_size = R100_REG_SAFE_BM_WORDS;
    } else if (rdev->family <= CHIP_RV280) {
        r200_set_safe_registers(rdev);
    } else if (rdev->family >= CHIP_RV515) {
        rdev->r100.reg_safe_bm = rv515_reg_safe_bm.data();
        rdev->r100.reg_safe_bm_size = RV515_REG_SAFE_BM_WORDS;
    } else {
        const bool r420 = rdev->family >= CHIP_R420 && rdev->family <= CHIP_RV410;
        rdev->r100.reg_safe_bm = r420 ? r420_reg_safe_bm.data() : r300_reg_safe_bm.data();
        rdev->r100.reg_safe_bm_size = R300_REG_SAFE_BM_WORDS;
    }
}

}  // namespace r100_stream
