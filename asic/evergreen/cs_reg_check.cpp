// Register writes of Evergreen and Northern Islands command streams: the two
// safe-register bitmaps, built at compile time from the ranges user streams
// may write unchecked, and the check of every other register a
// SET_CONFIG_REG or SET_CONTEXT_REG names (relocate it, record it for the
// draw-time track check, or forbid it).
#include <array>
#include <cstddef>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_packets.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace eg_cs;

using reg_range = r600_cs_reg_range;

// Registers a stream may write as it likes on families 39 to 49. The
// memory-export size (0x9014) is not among them: it bounds what the export
// base reaches, so the checker tracks it like the shader rings' sizes.
constexpr reg_range evergreen_safe[] = {
    {0x802C, 0x802C},   {0x8040, 0x804C},   {0x84FC, 0x84FC},   {0x85F0, 0x85F4},   {0x88B0, 0x88B0},
    {0x88C4, 0x88C4},   {0x88D4, 0x88D4},   {0x8958, 0x895C},   {0x8970, 0x8974},   {0x8990, 0x89A4},
    {0x89AC, 0x89AC},   {0x8A14, 0x8A14},   {0x8A60, 0x8A60},   {0x8B10, 0x8B10},   {0x8BF0, 0x8BF0},
    {0x8C00, 0x8C28},   {0x8D8C, 0x8D9C},   {0x8DF8, 0x8DF8},   {0x8E20, 0x8E2C},   {0x8E48, 0x8E48},
    {0x9100, 0x9100},   {0x913C, 0x913C},   {0x9508, 0x9508},   {0x9700, 0x9700},
    {0x9714, 0x9714},   {0x9830, 0x983C},   {0x9854, 0x9854},   {0xA400, 0xA474},   {0x28000, 0x28004},
    {0x2800C, 0x28010}, {0x28028, 0x28034}, {0x28140, 0x28234}, {0x28240, 0x28244}, {0x28250, 0x2834C},
    {0x28354, 0x28354}, {0x28380, 0x28420}, {0x28430, 0x286F4}, {0x28720, 0x28728}, {0x28780, 0x2879C},
    {0x287CC, 0x287E0}, {0x28808, 0x2882C}, {0x28838, 0x28838}, {0x28844, 0x2884C}, {0x28860, 0x28864},
    {0x28878, 0x2887C}, {0x28890, 0x28894}, {0x288A8, 0x288A8}, {0x288BC, 0x288C0}, {0x288D4, 0x288D8},
    {0x288E8, 0x288F0}, {0x28A00, 0x28A40}, {0x28A48, 0x28A5C}, {0x28A6C, 0x28A6C}, {0x28A84, 0x28A84},
    {0x28A94, 0x28A94}, {0x28AA0, 0x28AA4}, {0x28AB4, 0x28AB8}, {0x28AC0, 0x28AC8}, {0x28AD4, 0x28AD4},
    {0x28AE4, 0x28AE4}, {0x28AF4, 0x28AF4}, {0x28B04, 0x28B04}, {0x28B28, 0x28B30}, {0x28B38, 0x28B38},
    {0x28B54, 0x28B90}, {0x28C00, 0x28C00}, {0x28C08, 0x28C3C}, {0x28C78, 0x28C78}, {0x28C8C, 0x28C98},
    {0x28CB4, 0x28CB4}, {0x28CC8, 0x28CD4}, {0x28CF0, 0x28CF0}, {0x28D04, 0x28D10}, {0x28D2C, 0x28D2C},
    {0x28D40, 0x28D4C}, {0x28D68, 0x28D68}, {0x28D7C, 0x28D88}, {0x28DA4, 0x28DA4}, {0x28DB8, 0x28DC4},
    {0x28DE0, 0x28DE0}, {0x28DF4, 0x28E00}, {0x28E1C, 0x28E1C}, {0x28E30, 0x28E3C}, {0x28E58, 0x28E58},
    {0x28E74, 0x28E74}, {0x28E90, 0x28E90}, {0x28EAC, 0x28EAC}, {0x28F80, 0x28FFC}, {0x3CFF0, 0x3CFF4},
    {0x3FF00, 0x3FF08},
};

// The same for families 50 and 51.
constexpr reg_range cayman_safe[] = {
    {0x802C, 0x802C},   {0x8040, 0x8040},   {0x84FC, 0x84FC},   {0x85F0, 0x85F4},   {0x88B0, 0x88B0},
    {0x88C4, 0x88C4},   {0x88D4, 0x88D4},   {0x8958, 0x895C},   {0x8970, 0x8974},   {0x8990, 0x89B0},
    {0x8A14, 0x8A14},   {0x8A60, 0x8A60},   {0x8B10, 0x8B10},   {0x8BF0, 0x8BF0},   {0x8C00, 0x8C04},
    {0x8C10, 0x8C14},   {0x8D8C, 0x8D8C},   {0x8D94, 0x8D94},   {0x8DF8, 0x8DF8},   {0x8E20, 0x8E28},
    {0x8E48, 0x8E48},   {0x9100, 0x9100},   {0x913C, 0x913C},   {0x9508, 0x9508},   {0x9830, 0x983C},
    {0x9854, 0x9854},   {0xA400, 0xA474},   {0x28000, 0x28004}, {0x2800C, 0x28010}, {0x28028, 0x28034},
    {0x28140, 0x28234}, {0x28240, 0x28244}, {0x28250, 0x2834C}, {0x28354, 0x28354}, {0x2835C, 0x2835C},
    {0x28380, 0x28420}, {0x28430, 0x28708}, {0x28720, 0x28724}, {0x28780, 0x2879C}, {0x287CC, 0x287E0},
    {0x28808, 0x2882C}, {0x28844, 0x2884C}, {0x28860, 0x28864}, {0x28878, 0x2887C}, {0x28890, 0x28894},
    {0x288A8, 0x288A8}, {0x288BC, 0x288C0}, {0x288D4, 0x288D8}, {0x288E8, 0x288F0}, {0x28A00, 0x28A40},
    {0x28A48, 0x28A5C}, {0x28A6C, 0x28A70}, {0x28A84, 0x28A84}, {0x28A94, 0x28A94}, {0x28AA0, 0x28AA8},
    {0x28AB4, 0x28AB8}, {0x28AC0, 0x28AC8}, {0x28AD4, 0x28AD4}, {0x28AE4, 0x28AE4}, {0x28AF4, 0x28AF4},
    {0x28B04, 0x28B04}, {0x28B28, 0x28B30}, {0x28B38, 0x28B38}, {0x28B54, 0x28B58}, {0x28B6C, 0x28B90},
    {0x28BD4, 0x28BDC}, {0x28BE4, 0x28C3C}, {0x28C78, 0x28C78}, {0x28C8C, 0x28C98}, {0x28CB4, 0x28CB4},
    {0x28CC8, 0x28CD4}, {0x28CF0, 0x28CF0}, {0x28D04, 0x28D10}, {0x28D2C, 0x28D2C}, {0x28D40, 0x28D4C},
    {0x28D68, 0x28D68}, {0x28D7C, 0x28D88}, {0x28DA4, 0x28DA4}, {0x28DB8, 0x28DC4}, {0x28DE0, 0x28DE0},
    {0x28DF4, 0x28E00}, {0x28E1C, 0x28E1C}, {0x28E30, 0x28E3C}, {0x28E58, 0x28E58}, {0x28E74, 0x28E74},
    {0x28E90, 0x28E90}, {0x28EAC, 0x28EAC}, {0x28F80, 0x28FFC}, {0x3CFF0, 0x3CFF4}, {0x3FF00, 0x3FF08},
};

using safe_bitmap = std::array<uint32_t, SAFE_BM_WORDS>;

// What a register with a set bit does, and which target (colour buffer,
// streamout buffer, ring) it belongs to.
enum reg_kind : uint8_t {
    // Stays first: as enumerator 0 it is what a zero-initialised table entry reads as. No row of
    // the rules names it, so a register without a row is refused instead of slipping through.
    FORBIDDEN,
    // The safe bit of such a register is set, so its write does come to the check, which then lets
    // it pass with no relocation and no record.
    ACCEPTED,
    COHER_BASE,
    EXPORT_BASE,
    // Recorded exactly like RING_SIZE once the family test has passed; it is a kind of its own
    // because the register is refused on Cayman.
    EXPORT_SIZE,
    RING_BASE,
    RING_SIZE,
    // Relocated but not recorded in the tracker. This is also the one kind that
    // make_read_base_bitmap collects.
    READ_BASE,
    CAYMAN_ACCEPTED,
    CAYMAN_READ_BASE,
    CAYMAN_AA_CONFIG,
    EVERGREEN_AA_CONFIG,
    // From here to HTILE_SURFACE the kinds share one exit in check_named_reg: they break out of
    // the switch so that db_dirty is set behind it. A new depth kind has to do the same.
    DEPTH_VIEW,
    HTILE_BASE,
    Z_INFO,
    S_INFO,
    Z_READ_BASE,
    S_READ_BASE,
    Z_WRITE_BASE,
    S_WRITE_BASE,
    DEPTH_SIZE,
    DEPTH_SLICE,
    DEPTH_CONTROL,
    HTILE_SURFACE,
    TARGET_MASK,
    SHADER_MASK,
    EXPORTS_MISC,
    STREAMOUT_SIZE,
    STREAMOUT_BASE,
    STREAMOUT_CONFIG,
    STREAMOUT_BUFFER_CONFIG,
    // The entry's index is the colour target: 0 to 7 for the CB0 rows, 8 to 11 for the CB8 rows.
    COLOUR_BASE,
    COLOUR_PITCH,
    COLOUR_SLICE,
    COLOUR_VIEW,
    COLOUR_INFO,
    COLOUR_ATTRIB,
    CMASK_BASE,
    CMASK_SLICE,
    FMASK_BASE,
    FMASK_SLICE,
};

using reg_rule = r600_cs_reg_rule<reg_kind>;

// The colour targets come in two groups with different strides, so each field needs one row per
// group. The field offsets such as CB_PITCH are the same in both.
constexpr uint32_t CB0 = CB_COLOR0_BASE.offset, CB8 = CB_COLOR8_BASE.offset;
constexpr uint32_t CB0_STRIDE = CB_COLOR0_BASE.stride, CB8_STRIDE = CB_COLOR8_BASE.stride;

// Columns: byte offset of the first register, number of registers, byte stride between them, kind,
// and the index the row starts at. The row at 0x28940 with 48 registers of stride 4 thus ends at
// 0x289FC. The start index keeps split groups apart in the tracker's arrays: the temporary rings
// go on from 6, the second colour group from 8. That second group has no CMASK or FMASK rows.
constexpr reg_rule reg_rules[] = {
    {CP_COHER_BASE.offset, 1, 4, COHER_BASE, 0},
    {SX_MEMORY_EXPORT_BASE.offset, 1, 4, EXPORT_BASE, EXPORT_RING},
    {SX_MEMORY_EXPORT_SIZE.offset, 1, 4, EXPORT_SIZE, EXPORT_RING},
    {SQ_RING_BASE.offset, SQ_RING_BASE.count, SQ_RING_BASE.stride, RING_BASE, 0},
    {SQ_TMP_RING_BASE.offset, SQ_TMP_RING_BASE.count, SQ_TMP_RING_BASE.stride, RING_BASE, 6},
    {SQ_RING_SIZE.offset, SQ_RING_SIZE.count, SQ_RING_SIZE.stride, RING_SIZE, 0},
    {SQ_TMP_RING_SIZE.offset, SQ_TMP_RING_SIZE.count, SQ_TMP_RING_SIZE.stride, RING_SIZE, 6},
    {SQ_VTX_SEMANTIC_CLEAR.offset, 1, 4, ACCEPTED, 0},
    {0x28830, 2, 4, ACCEPTED, 0},
    {0x28900, 6, 4, ACCEPTED, 0},
    {0x2891C, 7, 4, ACCEPTED, 0},
    // Shader program starts and constant-buffer bases.
    {0x28840, 1, 4, READ_BASE, 0},
    {0x2885C, 1, 4, READ_BASE, 0},
    {0x28874, 1, 4, READ_BASE, 0},
    {0x2888C, 1, 4, READ_BASE, 0},
    {0x288A4, 1, 4, READ_BASE, 0},
    {0x288B8, 1, 4, READ_BASE, 0},
    {0x288D0, 1, 4, READ_BASE, 0},
    {0x28940, 48, 4, READ_BASE, 0},
    {0x28B9C, 12, 4, READ_BASE, 0},
    {0x28F00, 32, 4, READ_BASE, 0},
    {CM_DB_RESERVED_A.offset, 1, 4, CAYMAN_ACCEPTED, 0},
    {CM_DB_RESERVED_B.offset, 1, 4, CAYMAN_ACCEPTED, 0},
    {CM_DB_BASE_EXTRA.offset, 1, 4, CAYMAN_READ_BASE, 0},
    {CM_PA_SC_AA_CONFIG.offset, 1, 4, CAYMAN_AA_CONFIG, 0},
    {PA_SC_AA_CONFIG.offset, 1, 4, EVERGREEN_AA_CONFIG, 0},
    {DB_DEPTH_VIEW.offset, 1, 4, DEPTH_VIEW, 0},
    {DB_HTILE_DATA_BASE.offset, 1, 4, HTILE_BASE, 0},
    {DB_Z_INFO.offset, 1, 4, Z_INFO, 0},
    {DB_STENCIL_INFO.offset, 1, 4, S_INFO, 0},
    {DB_Z_READ_BASE.offset, 1, 4, Z_READ_BASE, 0},
    {DB_STENCIL_READ_BASE.offset, 1, 4, S_READ_BASE, 0},
    {DB_Z_WRITE_BASE.offset, 1, 4, Z_WRITE_BASE, 0},
    {DB_STENCIL_WRITE_BASE.offset, 1, 4, S_WRITE_BASE, 0},
    {DB_DEPTH_SIZE.offset, 1, 4, DEPTH_SIZE, 0},
    {DB_DEPTH_SLICE.offset, 1, 4, DEPTH_SLICE, 0},
    {DB_DEPTH_CONTROL.offset, 1, 4, DEPTH_CONTROL, 0},
    {DB_HTILE_SURFACE.offset, 1, 4, HTILE_SURFACE, 0},
    {CB_TARGET_MASK.offset, 1, 4, TARGET_MASK, 0},
    {CB_SHADER_MASK.offset, 1, 4, SHADER_MASK, 0},
    {SQ_PGM_EXPORTS_MISC.offset, 1, 4, EXPORTS_MISC, 0},
    {VGT_STRMOUT_BUFFER_SIZE.offset, 4, VGT_STRMOUT_BUFFER_SIZE.stride, STREAMOUT_SIZE, 0},
    {VGT_STRMOUT_BUFFER_BASE.offset, 4, VGT_STRMOUT_BUFFER_BASE.stride, STREAMOUT_BASE, 0},
    {VGT_STRMOUT_CONFIG.offset, 1, 4, STREAMOUT_CONFIG, 0},
    {VGT_STRMOUT_BUFFER_CONFIG.offset, 1, 4, STREAMOUT_BUFFER_CONFIG, 0},
    {CB0, 8, CB0_STRIDE, COLOUR_BASE, 0},
    {CB0 + CB_PITCH, 8, CB0_STRIDE, COLOUR_PITCH, 0},
    {CB0 + CB_SLICE, 8, CB0_STRIDE, COLOUR_SLICE, 0},
    {CB0 + CB_VIEW, 8, CB0_STRIDE, COLOUR_VIEW, 0},
    {CB0 + CB_INFO, 8, CB0_STRIDE, COLOUR_INFO, 0},
    {CB0 + CB_ATTRIB, 8, CB0_STRIDE, COLOUR_ATTRIB, 0},
    {CB0 + CB_CMASK, 8, CB0_STRIDE, CMASK_BASE, 0},
    {CB0 + CB_CMASK_SLICE, 8, CB0_STRIDE, CMASK_SLICE, 0},
    {CB0 + CB_FMASK, 8, CB0_STRIDE, FMASK_BASE, 0},
    {CB0 + CB_FMASK_SLICE, 8, CB0_STRIDE, FMASK_SLICE, 0},
    {CB8, 4, CB8_STRIDE, COLOUR_BASE, 8},
    {CB8 + CB_PITCH, 4, CB8_STRIDE, COLOUR_PITCH, 8},
    {CB8 + CB_SLICE, 4, CB8_STRIDE, COLOUR_SLICE, 8},
    {CB8 + CB_VIEW, 4, CB8_STRIDE, COLOUR_VIEW, 8},
    {CB8 + CB_INFO, 4, CB8_STRIDE, COLOUR_INFO, 8},
    {CB8 + CB_ATTRIB, 4, CB8_STRIDE, COLOUR_ATTRIB, 8},
};

using read_base_bitmap = std::array<uint32_t, READ_BASE_BM_WORDS>;
// Builds one bit per dword register of the context window, set where the rules say READ_BASE.
// CAYMAN_READ_BASE is left out, as those writes still need the family test in check_named_reg.
constexpr read_base_bitmap make_read_base_bitmap()
{
    // Starts with all bits clear; the loops only ever set some.
    read_base_bitmap bm{};
    for (const reg_rule& r : reg_rules) {
        // The kind test sits in the loop condition, so rows of another kind run zero times.
        for (uint32_t i = 0; r.kind == READ_BASE && i < r.count; ++i) {
            // Bit number counted from the start of the window: a register 0x94 bytes above it has
            // n = 37, which is word 1, bit 5. A READ_BASE row outside the window would give an
            // index past the array, and since this is evaluated at compile time, that stops the
            // build.
            const uint32_t n = (r.first + i * r.stride - CONTEXT_WINDOW.first) >> 2;
            bm[n >> 5] |= 1u << (n & 31);
        }
    }
    // The result is published as evergreen_read_base_bm at the end of the file.
    return bm;
}

// The sense of the bits is the reverse of what the name suggests: clear for a register in the safe
// ranges, set for one that must be checked. Both ends of a range are included, so {0x802C, 0x802C}
// is a single register.
constexpr safe_bitmap evergreen_bm = r600_cs_make_safe_bitmap<SAFE_BM_WORDS>(evergreen_safe);
constexpr safe_bitmap cayman_bm = r600_cs_make_safe_bitmap<SAFE_BM_WORDS>(cayman_safe);

// The two windows SET_CONFIG_REG and SET_CONTEXT_REG write, one entry per
// dword register: the same windows as the R600 group's.
static_assert(CONFIG_WINDOW.first == r600::CONFIG_REG_FIRST && CONFIG_WINDOW.last == r600::CONFIG_REG_LAST);
// These must hold because the table builder used below is the R600 group's and is handed the rules
// alone, with no window of this group.
static_assert(CONTEXT_WINDOW.first == r600::CONTEXT_REG_FIRST && CONTEXT_WINDOW.last == r600::CONTEXT_REG_LAST);
using reg_entry = r600_cs_reg_entry<reg_kind>;
// Built at compile time and looked up by byte offset through of(), which gives the kind and the
// target index in one step instead of a search through the rules.
constexpr auto reg_kinds = r600_cs_make_reg_table(reg_rules);

// A register the rules act on must reach them on the families it matters
// to: a clear safe bit would let it through unchecked.
constexpr bool rules_reach_their_registers()
{
    for (const reg_rule& r : reg_rules) {
        for (uint32_t i = 0; i < r.count; ++i) {
            // The bitmaps cover registers from offset 0, 32 to a word. For 0x28840 the word is
            // 0x28840 >> 7 = 0x510 and the bit is (0x28840 >> 2) & 31 = 16.
            const uint32_t reg = r.first + i * r.stride;
            const bool eg_set = evergreen_bm[reg >> 7] >> ((reg >> 2) & 31) & 1;
            const bool cm_set = cayman_bm[reg >> 7] >> ((reg >> 2) & 31) & 1;
            // The Cayman-only kinds must be set in both bitmaps: an Evergreen stream that writes
            // one has to reach the check to be refused. EVERGREEN_AA_CONFIG is the exception and
            // may be clear in the Cayman bitmap.
            if (r.kind == EVERGREEN_AA_CONFIG ? !eg_set : !(eg_set && cm_set))
                return false;
        }
    }
    return true;
}
// Adding a rule for a register that a safe range still covers fails here, at build time; the range
// has to be split around it.
static_assert(rules_reach_their_registers());


// Fills the %s of the messages below, so they name the entry point and not the helper that printed
// them.
constexpr const char* HANDLE_REG = "evergreen_cs_handle_reg";
// Any message given to refuse must take a string and then a register number, in this order, as
// refuse passes just these two.
constexpr const char* BAD_CONTEXT_REG = "Warning %s bad SET_CONTEXT_REG 0x%04X\n";
constexpr const char* BAD_CONFIG_REG = "Warning %s bad SET_CONFIG_REG 0x%04X\n";

evergreen_cs_track* track_of(vazodu_cs_parser* p)
{
    // The cast is unchecked: the parser must already carry an evergreen_cs_track when any function
    // here is called.
    return static_cast<evergreen_cs_track*>(p->track);
}

void patch(vazodu_cs_parser* p, uint32_t idx, uint32_t value)
{
    // idx counts dwords of the IB, not bytes. The tracker holds its own copy of a value, so
    // patching the IB does not change what was recorded.
    p->ib.ptr[idx] = value;
}

bool keep_tiling(const vazodu_cs_parser* p)
{
    // With this flag the stream's own tiling bits stand, and Z_INFO and COLOUR_INFO then take no
    // relocation. COLOUR_ATTRIB takes one either way.
    return p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS;
}

bool cayman(const vazodu_cs_parser* p)
{
    // An ordered comparison, so it relies on the family numbers rising: 50 and 51 count as Cayman
    // here, 39 to 49 do not.
    return p->family >= CHIP_CAYMAN;
}

int refuse(const char* message, uint32_t reg)
{
    print_log(message, HANDLE_REG, reg);
    // Always negative, which lets callers return the result directly and keeps it apart from the 1
    // that stands for a forbidden register.
    return -EINVAL;
}

// Takes the relocation that must follow; its message names the register.
int take_reloc(vazodu_cs_parser* p, const char* message, uint32_t reg, vazodu_bo_list_entry** reloc)
{
    // Whatever error comes back is turned into one message and -EINVAL. The caller may use *reloc
    // only after a return of 0.
    if (r600_cs_reloc(p, reloc))
        return refuse(message, reg);
    return 0;
}

// The register's value becomes its buffer's GPU address >> 8 added to it.
int relocate(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value, const char* message,
             vazodu_bo_list_entry** reloc)
{
    if (take_reloc(p, message, reg, reloc))
        return -EINVAL;
    // Both parts count 256-byte units: a buffer at 0x12345600 and a value of 0x10 give 0x123456 +
    // 0x10 = 0x123466. The caller's value is untouched, so what it records afterwards is the
    // offset inside the buffer, not the GPU address.
    patch(p, idx, value + static_cast<uint32_t>((*reloc)->gpu_offset >> 8));
    return 0;
}

int relocate_base(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value, const char* message,
                  vazodu_bo** bo = nullptr)
{
    // Adds no check of its own, only the default for bo. Callers that track the buffer pass the
    // place to store it, such as a slot of the tracker's CMASK array.
    return evergreen_cs_relocate_base(p, reg, idx, value, message, bo);
}

uint32_t z_info_tiling(const evergreen_cs_track* track, uint32_t value, const vazodu_bo_list_entry* reloc)
{
    // The array mode is cleared first, so it comes from the buffer's flags and not from the
    // stream. A buffer with neither flag leaves the field at zero.
    value &= ~DB_ARRAY_MODE.mask();
    if (reloc->tiling_flags & VAZODU_TILING_MACRO) {
        // Filled in by evergreen_tiling_fields from the buffer's flags. The masks below cut each
        // one to its field's width, so a large value cannot spill into the neighbouring bits.
        uint32_t bankw, bankh, mtaspect, tile_split;
        evergreen_tiling_fields(reloc->tiling_flags, &bankw, &bankh, &mtaspect, &tile_split);
        return value | DB_Z_2D_TILED | DB_NUM_BANKS.make(evergreen_cs_banks_code(track)) | DB_TILE_SPLIT.make(tile_split & 7) |
               DB_BANK_WIDTH.make(bankw & 3) | DB_BANK_HEIGHT.make(bankh & 3) | DB_MACRO_ASPECT.make(mtaspect & 3);
    }
    // Reached only without the macro flag: a buffer that carries both flags is treated as 2D
    // tiled.
    if (reloc->tiling_flags & VAZODU_TILING_MICRO)
        return value | DB_Z_1D_TILED;
    return value;
}

uint32_t colour_attrib_tiling(const evergreen_cs_track* track, uint32_t value, const vazodu_bo_list_entry* reloc)
{
    uint32_t bankw, bankh, mtaspect, tile_split;
    // The caller has already tested for macro tiling; this function does not look at that flag
    // itself.
    evergreen_tiling_fields(reloc->tiling_flags, &bankw, &bankh, &mtaspect, &tile_split);
    // The tile split goes to bits 5 to 7: a code of 4 becomes 0x80, and the 0xFF mask drops
    // anything above three bits.
    return value | CB_NUM_BANKS.make(evergreen_cs_banks_code(track)) | ((tile_split << 5) & 0xFF) | CB_BANK_WIDTH.make(bankw & 3) |
           CB_BANK_HEIGHT.make(bankh & 3) | CB_MACRO_ASPECT.make(mtaspect & 3);
}

// The tracked offset and buffer of a depth or stencil read or write base.
struct depth_base {
    // References into the tracker, not copies: assigning to them changes the tracked state, even
    // through a const depth_base, and they are valid only as long as the tracker is.
    uint32_t& offset;
    vazodu_bo*& bo;
};
depth_base depth_base_of(evergreen_cs_track* track, reg_kind kind)
{
    // Two yes-or-no answers select one of four pairs. Any kind other than the four bases would end
    // up at the stencil write pair, so callers must pass only those.
    const bool z = kind == Z_READ_BASE || kind == Z_WRITE_BASE;
    const bool read = kind == Z_READ_BASE || kind == S_READ_BASE;
    if (z)
        return read ? depth_base{track->db_z_read_offset, track->db_z_read_bo}
                    : depth_base{track->db_z_write_offset, track->db_z_write_bo};
    return read ? depth_base{track->db_s_read_offset, track->db_s_read_bo}
                : depth_base{track->db_s_write_offset, track->db_s_write_bo};
}

// A register write the table names; FORBIDDEN comes back as 1.
int check_named_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, reg_entry e)
{
    evergreen_cs_track* track = track_of(p);
    // Read before anything is patched, so this is the stream's own value.
    const uint32_t value = r600_cs_word(p, idx);
    const uint32_t i = e.index;
    // Unset until take_reloc or relocate has succeeded; each case returns on failure before it
    // reads it.
    vazodu_bo_list_entry* reloc;
    // Shader and constant-buffer bases are the relocated registers a stream
    // writes most: tested before the jump through the table of kinds.
    if (e.kind == READ_BASE) [[likely]]
        return relocate_base(p, reg, idx, value, BAD_CONTEXT_REG);
    // The switch has a case for each kind and no default, so a compiler that checks enum switches
    // can point out a new kind without one.
    switch (e.kind) {
    case FORBIDDEN:
        return 1;
    case ACCEPTED:
        return 0;
    case COHER_BASE:
        return relocate_base(p, reg, idx, value, "Warning %s missing reloc for CP_COHER_BASE 0x%04X\n");
    case EXPORT_BASE: {
        // The family is tested before the relocation is taken, so a refused write changes neither
        // the IB nor the tracker.
        if (cayman(p))
            return refuse(BAD_CONFIG_REG, reg);
        vazodu_bo* bo = nullptr;
        if (relocate_base(p, reg, idx, value, BAD_CONFIG_REG, &bo))
            return -EINVAL;
        // The ring keeps the buffer and the unrelocated value, so that its base and the size
        // recorded by EXPORT_SIZE or RING_SIZE can be held against the buffer. The export ring
        // shares this record with the shader rings under the index EXPORT_RING.
        track->rings.relocate(i, bo, value);
        return 0;
    }
    case RING_BASE:
        if (relocate(p, reg, idx, value, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        track->rings.relocate(i, reloc->robj, value);
        return 0;
    case EXPORT_SIZE:
        if (cayman(p))
            return refuse(BAD_CONFIG_REG, reg);
        // Past the family test, the export size is just another ring size, with EXPORT_RING as its
        // index.
        [[fallthrough]];
    case RING_SIZE:
        track->rings.size(i, value);
        return 0;
    case READ_BASE:   // taken above
        return relocate_base(p, reg, idx, value, BAD_CONTEXT_REG);
    case CAYMAN_ACCEPTED:
        return cayman(p) ? 0 : refuse(BAD_CONTEXT_REG, reg);
    case CAYMAN_READ_BASE:
        return cayman(p) ? relocate_base(p, reg, idx, value, BAD_CONTEXT_REG) : refuse(BAD_CONTEXT_REG, reg);
    case CAYMAN_AA_CONFIG:
        if (!cayman(p))
            return refuse(BAD_CONTEXT_REG, reg);
        // The field holds the logarithm of the sample count: 0 gives 1 sample, 3 gives 8.
        track->nsamples = 1u << CM_AA_SAMPLES_LOG2.get(value);
        track->cb_dirty = true;   // the targets hold every sample
        return 0;
    case EVERGREEN_AA_CONFIG:
        if (cayman(p))
            return refuse(BAD_CONTEXT_REG, reg);
        track->nsamples = 1u << AA_SAMPLES_LOG2.get(value);
        track->cb_dirty = true;
        return 0;
    case DEPTH_VIEW:
        track->db_depth_view = value;
        break;
    case HTILE_BASE:
        if (relocate(p, reg, idx, value, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        // Kept in the register's 256-byte units, unlike the streamout, CMASK and FMASK offsets,
        // which are widened to bytes. The depth and colour bases are kept like this one.
        track->htile_offset = value;
        track->htile_bo = reloc->robj;
        break;
    case Z_INFO:
        // Recorded before the flag is tested, because with the stream's own tiling kept this is
        // the final value.
        track->db_z_info = value;
        if (!keep_tiling(p)) {
            if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
                return -EINVAL;
            // The draw-time check sees the value the hardware will be given,
            // kernel tiling fields included.
            track->db_z_info = z_info_tiling(track, value, reloc);
            patch(p, idx, track->db_z_info);
        }
        break;
    case S_INFO:
        track->db_s_info = value;
        break;
    case Z_READ_BASE:
    case S_READ_BASE:
    case Z_WRITE_BASE:
    case S_WRITE_BASE: {
        if (relocate(p, reg, idx, value, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        // One body serves all four bases; the kind picks the pair of fields to fill. It runs after
        // the relocation has succeeded, so offset and buffer change together.
        const depth_base base = depth_base_of(track, e.kind);
        base.offset = value;
        base.bo = reloc->robj;
        break;
    }
    case DEPTH_SIZE:
        track->db_depth_size = value;
        break;
    case DEPTH_SLICE:
        track->db_depth_slice = value;
        break;
    case DEPTH_CONTROL:
        track->db_depth_control = value;
        break;
    case HTILE_SURFACE:
        // The tracker gets the stream's value while the IB gets it with the forced bits added; the
        // two differ on purpose.
        track->htile_surface = value;
        patch(p, idx, value | HTILE_SURFACE_FORCED);
        break;
    case TARGET_MASK:
        track->cb_target_mask = value;
        // The masks decide which colour targets matter, so the colour state is marked for
        // checking, not the depth state, and the case returns instead of breaking.
        track->cb_dirty = true;
        return 0;
    case SHADER_MASK:
        track->cb_shader_mask = value;
        track->cb_dirty = true;
        return 0;
    case EXPORTS_MISC:
        // Sets no dirty flag: no colour, depth or streamout state changes with it.
        track->sx_misc_kill_all_prims = KILL_ALL_PRIMS.get(value);
        return 0;
    case STREAMOUT_SIZE:
        // The register counts dwords, the tracker bytes: 0x100 becomes 0x400. Widening before the
        // shift matters, since 0x40000000 dwords are 0x100000000 bytes and would become 0 in 32
        // bits.
        track->vgt_strmout_size[i] = uint64_t(value) << 2;
        track->streamout_dirty = true;
        return 0;
    case STREAMOUT_BASE:
        if (relocate(p, reg, idx, value, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        // From 256-byte units to bytes, again widened first: 0x10 becomes 0x1000.
        track->vgt_strmout_bo_offset[i] = uint64_t(value) << 8;
        track->vgt_strmout_bo[i] = reloc->robj;
        track->streamout_dirty = true;
        return 0;
    case STREAMOUT_CONFIG:
        track->vgt_strmout_config = value;
        track->streamout_dirty = true;
        return 0;
    case STREAMOUT_BUFFER_CONFIG:
        track->vgt_strmout_buffer_config = value;
        track->streamout_dirty = true;
        return 0;
    case COLOUR_BASE:
        if (relocate(p, reg, idx, value, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        track->cb_color_bo_offset[i] = value;
        track->cb_color_bo[i] = reloc->robj;
        track->cb_dirty = true;
        return 0;
    case COLOUR_PITCH:
        track->cb_color_pitch[i] = value;
        track->cb_dirty = true;
        return 0;
    case COLOUR_SLICE:
        track->cb_color_slice[i] = value;
        // Remembers where in the IB the slice value stands, so that it can still be rewritten
        // after this write has been passed.
        track->cb_color_slice_idx[i] = idx;
        track->cb_dirty = true;
        return 0;
    case COLOUR_VIEW:
        track->cb_color_view[i] = value;
        track->cb_dirty = true;
        return 0;
    case COLOUR_INFO:
        track->cb_color_info[i] = value;
        if (!keep_tiling(p)) {
            if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
                return -EINVAL;
            // Macro is tested first and wins if both flags are set. The mode is added to the
            // stream's bits, and the IB and the tracker end up with the same value.
            if (reloc->tiling_flags & VAZODU_TILING_MACRO)
                track->cb_color_info[i] |= CB_INFO_2D_TILED;
            else if (reloc->tiling_flags & VAZODU_TILING_MICRO)
                track->cb_color_info[i] |= CB_INFO_1D_TILED;
            patch(p, idx, track->cb_color_info[i]);
        }
        track->cb_dirty = true;
        return 0;
    case COLOUR_ATTRIB: {
        // Taken before the tiling flag is looked at: this register needs its relocation even when
        // the stream keeps its own tiling.
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        uint32_t v = value;
        if (!keep_tiling(p) && (reloc->tiling_flags & VAZODU_TILING_MACRO)) {
            v = colour_attrib_tiling(track, value, reloc);
            patch(p, idx, v);
        }
        // Records the value the IB now holds, whether or not the tiling fields were added.
        track->cb_color_attrib[i] = v;
        track->cb_dirty = true;
        return 0;
    }
    case CMASK_BASE:
        track->cb_color_cmask_offset[i] = uint64_t(value) << 8;
        track->cb_dirty = true;
        // The relocation stores the buffer straight into the tracker's slot for this target, and
        // its result is the result of the whole check.
        return relocate_base(p, reg, idx, value, "Error %s bad SET_CONTEXT_REG 0x%04X\n", &track->cb_color_cmask_bo[i]);
    case CMASK_SLICE:
        track->cb_color_cmask_slice[i] = value;
        track->cb_dirty = true;
        return 0;
    case FMASK_BASE:
        track->cb_color_fmask_offset[i] = uint64_t(value) << 8;
        track->cb_dirty = true;
        return relocate_base(p, reg, idx, value, "Error %s bad SET_CONTEXT_REG 0x%04X\n", &track->cb_color_fmask_bo[i]);
    case FMASK_SLICE:
        track->cb_color_fmask_slice[i] = value;
        track->cb_dirty = true;
        return 0;
    }
    // The depth, stencil and HTILE registers.
    track->db_dirty = true;
    return 0;
}

// What the clear state leaves in a register the track follows: the value,
// taken as the engine holds it; a base with no buffer behind it, which a
// draw must relocate again before it reaches the target.
void take_cleared(evergreen_cs_track* track, bool cm, reg_entry e, uint32_t value)
{
    // Sets no dirty flags; evergreen_cs_track_clear_state sets all three once it is done. Nothing
    // is patched either, as these values do not come from the stream.
    const uint32_t i = e.index;
    switch (e.kind) {
    case CAYMAN_AA_CONFIG:
        // Both sample-count registers are visited whatever the family, so the one that does not
        // belong to it must not overwrite nsamples. A reset value of 0 gives 1 sample.
        if (cm)
            track->nsamples = 1u << CM_AA_SAMPLES_LOG2.get(value);
        return;
    case EVERGREEN_AA_CONFIG:
        if (!cm)
            track->nsamples = 1u << AA_SAMPLES_LOG2.get(value);
        return;
    case DEPTH_VIEW: track->db_depth_view = value; return;
    case HTILE_BASE:
        track->htile_offset = value;
        track->htile_bo = nullptr;
        return;
    case Z_INFO: track->db_z_info = value; return;
    case S_INFO: track->db_s_info = value; return;
    case Z_READ_BASE:
    case S_READ_BASE:
    case Z_WRITE_BASE:
    case S_WRITE_BASE: {
        const depth_base base = depth_base_of(track, e.kind);
        base.offset = value;
        base.bo = nullptr;
        return;
    }
    case DEPTH_SIZE: track->db_depth_size = value; return;
    case DEPTH_SLICE: track->db_depth_slice = value; return;
    case DEPTH_CONTROL: track->db_depth_control = value; return;
    case HTILE_SURFACE: track->htile_surface = value; return;
    case TARGET_MASK: track->cb_target_mask = value; return;
    case SHADER_MASK: track->cb_shader_mask = value; return;
    case EXPORTS_MISC: track->sx_misc_kill_all_prims = KILL_ALL_PRIMS.get(value); return;
    // Same scaling as in check_named_reg, dwords to bytes; the two functions must agree on the
    // units of every field they share.
    case STREAMOUT_SIZE: track->vgt_strmout_size[i] = uint64_t(value) << 2; return;
    case STREAMOUT_BASE:
        track->vgt_strmout_bo_offset[i] = uint64_t(value) << 8;
        track->vgt_strmout_bo[i] = nullptr;
        return;
    case STREAMOUT_CONFIG: track->vgt_strmout_config = value; return;
    case STREAMOUT_BUFFER_CONFIG: track->vgt_strmout_buffer_config = value; return;
    case COLOUR_BASE:
        track->cb_color_bo_offset[i] = value;
        track->cb_color_bo[i] = nullptr;
        return;
    case COLOUR_PITCH: track->cb_color_pitch[i] = value; return;
    case COLOUR_SLICE:
        track->cb_color_slice[i] = value;
        track->cb_color_slice_idx[i] = 0;   // no dword of this IB to rewrite
        return;
    case COLOUR_VIEW: track->cb_color_view[i] = value; return;
    case COLOUR_INFO: track->cb_color_info[i] = value; return;
    case COLOUR_ATTRIB: track->cb_color_attrib[i] = value; return;
    case CMASK_BASE: track->cb_color_cmask_bo[i] = nullptr; return;
    case CMASK_SLICE: track->cb_color_cmask_slice[i] = value; return;
    case FMASK_BASE: track->cb_color_fmask_bo[i] = nullptr; return;
    case FMASK_SLICE: track->cb_color_fmask_slice[i] = value; return;
    default:
        // Shader and constant-buffer bases: nothing of them is tracked (the
        // draw proves nothing about them); the rest is no context register
        // or no state.
        return;
    }
}

bool in_context_window(uint64_t reg)
{
    // Takes 64 bits so that a large dword index cannot wrap into the window: 0x4000A000 * 4 is
    // 0x100028000, which cut to 32 bits would pass for 0x28000. The last register is included.
    return reg >= CONTEXT_WINDOW.first && reg <= CONTEXT_WINDOW.last;
}

// Each context register the clear state holds, with its value: the RLC's
// clear-state sections where the RLC gives the CP its clear state, else the
// SET_CONTEXT_REG packets of the CP start's preamble.
template <typename Fn>
void for_each_clear_state_value(const vazodu_rlc& rlc, Fn&& fn)
{
    if (rlc.cs_data) {
        // Both lists end with an entry whose pointer is null. reg_index counts dwords, so index
        // 0xA000 with k = 2 is register 0x28008.
        for (const cs_section_def* s = rlc.cs_data; s->section; ++s)
            for (const cs_extent_def* e = s->section; e->extent; ++e)
                for (uint32_t k = 0; k < e->reg_count; ++k)
                    fn((uint64_t(e->reg_index) + k) * 4, e->extent[k]);
        return;
    }
    const uint32_t* w = rlc.cp_clear_state;
    // A null preamble ends the loop at once. The other test makes sure that the header and the
    // dword after it are both inside the buffer.
    for (uint32_t at = 0; w && at + 1 < rlc.cp_clear_state_dwords;) {
        // The count is also the number of register values. With a count of 3 the packet is a
        // header, an offset and 3 values, 5 dwords in all, hence the step of values + 2 below.
        const uint32_t values = r600::PACKET_COUNT.get(w[at]);   // payload dwords - 1: the offset first
        if (r600::PACKET3_OPCODE.get(w[at]) == r600::PACKET3_SET_CONTEXT_REG)
            for (uint32_t k = 0; k < values && at + 2 + k < rlc.cp_clear_state_dwords; ++k)
                fn(CONTEXT_WINDOW.first + (uint64_t(w[at + 1]) + k) * 4, w[at + 2 + k]);
        // Packets of other opcodes are stepped over by the same count. The step is at least 2, so
        // the loop ends.
        at += values + 2;
    }
}

}  // namespace

// Puts the tracker in the state a clear-state load leaves behind. Only context registers are
// touched, and take_cleared has no case for rings, so the ring bases and sizes recorded so far
// stay as they are.
void evergreen_cs_track_clear_state(vazodu_cs_parser* p)
{
    evergreen_cs_track* track = track_of(p);
    const bool cm = cayman(p);
    // Every context register the track follows back to its reset value,
    // then the clear state over it.
    for (const reg_rule& r : reg_rules)
        for (uint32_t k = 0; k < r.count; ++k)
            if (const uint32_t reg = r.first + k * r.stride; in_context_window(reg))
                take_cleared(track, cm, reg_kinds.of(reg), 0);
    // Runs second so that its values replace the zeros. The cast loses nothing, as the window test
    // comes before it. Registers without a rule come back as FORBIDDEN and fall into the default
    // of take_cleared.
    for_each_clear_state_value(p->rdev->rlc, [&](uint64_t reg, uint32_t value) {
        if (in_context_window(reg))
            take_cleared(track, cm, reg_kinds.of(static_cast<uint32_t>(reg)), value);
    });
    // Set unconditionally, even if the values did not change, so that nothing concluded from the
    // earlier state is carried over to the next draw.
    track->cb_dirty = true;
    track->db_dirty = true;
    track->streamout_dirty = true;
}

// Fixed at build time, so there is no start-up order to mind. A const at namespace scope is
// private to its file unless an extern declaration comes before it, so the header's declarations
// must stay.
constinit const read_base_bitmap evergreen_read_base_bm = make_read_base_bitmap();
constinit const safe_bitmap evergreen_reg_safe_bm = evergreen_bm;
constinit const safe_bitmap cayman_reg_safe_bm = cayman_bm;

// Flattened: the register checks run on every relocated register write, and
// calls are what they would cost most.
[[gnu::flatten]] int evergreen_cs_handle_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx)
{
    // 0 means accepted and a negative value means a message has already been printed. Only the 1
    // for a forbidden register goes on to the message below, so each refusal is logged once.
    const int r = check_named_reg(p, reg, idx, reg_kinds.of(reg));
    if (r <= 0)
        return r;
    print_log("Warning %s forbidden register 0x%08x at %d\n", HANDLE_REG, reg, static_cast<int>(idx));
    return -EINVAL;
}
