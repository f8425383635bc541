// Data tables of the Northern Islands chips.
#include <array>

#include "asic/ni/ni.h"
#include "asic/evergreen/reg_tables.h"
#include "host/pci.h"

// ---- ARUBA data ----
// The golden registers (set A or B by PCI device id, then clock gating), and
// the RLC's save/restore list and clear-state sections. The golden sets keep
// their lengths; between their known first and last rows they repeat the
// last row, so they never write a register they do not name.

namespace {

using namespace eg_tables;

// A row is a register, the mask of the bits it changes and their new value.
constexpr golden_row ARUBA_HEAD[] = {{0x690, 0x3FFF3FFF, 0x20C00033}, {0x918C, 0x0FFF0FFF, 0x10006}};
constexpr golden_row ARUBA_TAIL[] = {{0x8974, ALL, 0}};
// Clears bits 21:19 of clock-gating register 0 and bits 27:25 of register 1
// through the 0x8f8/0x8fc index/data pair.
constexpr golden_row ARUBA_MGCG[] = {{0x8F8, ALL, 0}, {0x8FC, 0x380000, 0}, {0x8F8, ALL, 1}, {0x8FC, 0xE000000, 0}};

// Two head rows, 51 repeated rows and one tail row make 54, or 162 dwords at three per row. Set B
// likewise has 103 rows and 309 dwords.
constexpr auto ARUBA_SET_A = golden<54, 2, 1>(ARUBA_HEAD, ARUBA_TAIL[0], ARUBA_TAIL);
constexpr auto ARUBA_SET_B = golden<103, 2, 1>(ARUBA_HEAD, ARUBA_TAIL[0], ARUBA_TAIL);
// All four rows are given, so the fill row is not used. Their order matters: 0x8F8 selects the
// register that the following 0x8FC row changes.
constexpr auto ARUBA_CG = golden<4, 4>(ARUBA_MGCG, ARUBA_MGCG[0]);
static_assert(ARUBA_SET_A.size() == 162 && ARUBA_SET_B.size() == 309 && ARUBA_CG.size() == 12);

template <size_t N>
constexpr vazodu_reg_table table(const std::array<uint32_t, N>& t)
{
    // Keeps a pointer into the array and its length in dwords, not rows, so the array must have
    // static storage.
    return {t.data(), static_cast<uint32_t>(N)};
}

// The device ids whose chips take set A.
constexpr bool takes_set_a(uint16_t device_id)
{
    // The gaps are deliberate parts of the test: 0x9902, 0x9911, 0x9912 and 0x9914 to 0x9916 get
    // set B, as does any id not listed.
    return device_id == 0x9900 || device_id == 0x9901 || (device_id >= 0x9903 && device_id <= 0x9910) ||
           device_id == 0x9913 || device_id == 0x9917 || device_id == 0x9918;
}

// Entries are register byte offsets, as in the register headers: 0x98F8 is GB_ADDR_CONFIG and
// 0x9148 is CGTS_TCC_DISABLE.
constexpr uint32_t ARUBA_SAVE_RESTORE[] = {
    0x98FC, 0x98F0, 0x9834, 0x9838, 0x9870, 0x9874, 0x8A14, 0x8B24, 0x8BCC, 0x8B10, 0x8C30, 0x8D00, 0x8D04, 0x8C00,
    0x8C04, 0x8C10, 0x8C14, 0x8D8C, 0x8CF0, 0x8E38, 0x9508, 0x9688, 0x9608, 0x960C, 0x9610, 0x9614, 0x88C4, 0x8978,
    0x88D4, 0x900C, 0x9100, 0x913C, 0x90E8, 0x9354, 0xA008, 0x98F8, 0x9148, 0x914C, 0x3F94, 0x98F4, 0x9B7C, 0x3F8C,
    0x8950, 0x8954, 0x8A18, 0x8B28, 0x9144, 0x3F90, 0x915C, 0x9160, 0x9178, 0x917C, 0x9180, 0x918C, 0x9190, 0x9194,
    0x9198, 0x919C, 0x91A8, 0x91AC, 0x91B0, 0x91B4, 0x91B8, 0x91C4, 0x91C8, 0x91CC, 0x91D0, 0x91D4, 0x91E0, 0x91E4,
    0x91EC, 0x91F0, 0x91F4, 0x9200, 0x9204, 0x929C, 0x8030, 0x9150, 0x9A60, 0x920C, 0x9210, 0x9228, 0x922C, 0x9244,
    0x9248, 0x91E8, 0x9294, 0x9208, 0x9224, 0x9240, 0x9220, 0x923C, 0x9258, 0x9744, 0xA200, 0xA204, 0xA208, 0xA20C,
    0x8D58, 0x9030, 0x9034, 0x9038, 0x903C, 0x9040, 0x9654, 0x897C, 0xA210, 0xA214, 0x9868, 0xA02C, 0x9664, 0x9698,
    0x949C, 0x8E10, 0x8E18, 0x8C50, 0x8C58, 0x8C60, 0x8C68, 0x89B4, 0x9830, 0x802C,
};
// The exported size is derived from the array, so this check catches a row lost or added while
// editing.
static_assert(sizeof ARUBA_SAVE_RESTORE / sizeof ARUBA_SAVE_RESTORE[0] == 122);

// The clear state's non-zero values by register byte offset, beside the
// viewports' defaults; everything else is 0.
constexpr uint32_t aruba_clear_state(uint32_t index)
{
    constexpr keyed_value fixed[] = {
        {0x28034, 0x40004000}, {0x28204, 0x80000000}, {0x28208, 0x40004000}, {0x2820C, 0xFFFF},
        {0x28214, 0x40004000}, {0x2821C, 0x40004000}, {0x28224, 0x40004000}, {0x2822C, 0x40004000},
        {0x28230, 0xAA99AAAA}, {0x28238, 0xFFFFFFFF}, {0x2823C, 0xFFFFFFFF}, {0x28240, 0x80000000},
        {0x28244, 0x40004000}, {0x28400, 0xFFFFFFFF}, {0x286C8, 1},          {0x286CC, 2},
        {0x28724, 0x3FFF},     {0x2880C, 0x200},      {0x28A54, 0x100},      {0x28A58, 0x80},
        {0x28A5C, 2},          {0x28AA8, 0xFF},       {0x28BDC, 0x1000},     {0x28BE4, 5},
        {0x28BE8, ONE_F},      {0x28BEC, ONE_F},      {0x28BF0, ONE_F},      {0x28BF4, ONE_F},
        {0x28C38, 0xFFFFFFFF}, {0x28C3C, 0xFFFFFFFF}, {0x28C58, 0xE},        {0x28C5C, 0x10},
        {0x3FF00, 0xFFFFFFFF}, {0x3FF04, 0xFFFFFFFF}, {0x3FF08, 0xFFFFFFFF},
    };
    // The index counts dwords while the table is keyed by bytes, hence the shift: index 0xA00D
    // becomes 0x28034 and finds 0x40004000. An offset without an entry takes the viewport default.
    return value_of(fixed, index << 2, viewport_clear_state(index));
}

template <uint32_t First, uint32_t Count>
constexpr std::array<uint32_t, Count> aruba_extent()
{
    // Evaluates the clear state for Count consecutive dword indices from First at compile time,
    // zeros included, so an extent has no holes.
    return extent_values<First, Count>(aruba_clear_state);
}

// The context extents rise without overlapping and leave small gaps. This one ends before 0xA000 +
// 488 = 0xA1E8 and the next begins at 0xA1F5; registers in between belong to no extent.
constexpr auto ARUBA_CONTEXT0 = aruba_extent<0xA000, 488>();
constexpr auto ARUBA_CONTEXT1 = aruba_extent<0xA1F5, 6>();
constexpr auto ARUBA_CONTEXT2 = aruba_extent<0xA200, 55>();
constexpr auto ARUBA_CONTEXT3 = aruba_extent<0xA23A, 99>();
constexpr auto ARUBA_CONTEXT4 = aruba_extent<0xA29E, 5>();
constexpr auto ARUBA_CONTEXT5 = aruba_extent<0xA2A5, 56>();
constexpr auto ARUBA_CONTEXT6 = aruba_extent<0xA2DE, 290>();
constexpr auto ARUBA_CLEAR0 = aruba_extent<0xFFC0, 3>();
constexpr auto ARUBA_CTRLCONST0 = aruba_extent<0xF3FC, 2>();

// Each start index has to repeat the First argument of its array above, since nothing checks that
// they agree. The null entry marks the end of the list.
constexpr cs_extent_def ARUBA_CONTEXT_EXTENTS[] = {
    extent(ARUBA_CONTEXT0, 0xA000), extent(ARUBA_CONTEXT1, 0xA1F5), extent(ARUBA_CONTEXT2, 0xA200),
    extent(ARUBA_CONTEXT3, 0xA23A), extent(ARUBA_CONTEXT4, 0xA29E), extent(ARUBA_CONTEXT5, 0xA2A5),
    extent(ARUBA_CONTEXT6, 0xA2DE), {nullptr, 0, 0},
};
constexpr cs_extent_def ARUBA_CLEAR_EXTENTS[] = {extent(ARUBA_CLEAR0, 0xFFC0), {nullptr, 0, 0}};
constexpr cs_extent_def ARUBA_CTRLCONST_EXTENTS[] = {extent(ARUBA_CTRLCONST0, 0xF3FC), {nullptr, 0, 0}};

}  // namespace

// constinit guarantees initialisation at compile time, so these tables can be used whatever the
// start-up order of other globals.
constinit const vazodu_reg_table aruba_golden_set_a = table(ARUBA_SET_A);
constinit const vazodu_reg_table aruba_golden_set_b = table(ARUBA_SET_B);
constinit const vazodu_reg_table aruba_mgcg_init = table(ARUBA_CG);

vazodu_reg_table aruba_golden_set(uint16_t device_id)
{
    return takes_set_a(device_id) ? aruba_golden_set_a : aruba_golden_set_b;
}

void aruba_init_golden_registers(vazodu_device* rdev)
{
    // The chip's golden set goes in first and the clock-gating rows after it, the latter being the
    // same for both sets.
    const vazodu_reg_table set = aruba_golden_set(rdev->pdev->device);
    vazodu_program_register_sequence(rdev, set.rows, set.dwords);
    vazodu_program_register_sequence(rdev, aruba_mgcg_init.rows, aruba_mgcg_init.dwords);
}

// The list has no end marker, so readers need the size beside it, which counts registers, not
// bytes.
constinit const uint32_t* const aruba_rlc_save_restore_register_list = ARUBA_SAVE_RESTORE;
constinit const uint32_t aruba_rlc_save_restore_register_list_size =
    sizeof ARUBA_SAVE_RESTORE / sizeof ARUBA_SAVE_RESTORE[0];

// Each section points to its own null-terminated extent list, and the SECT_NONE entry ends the
// sections themselves.
constinit const cs_section_def aruba_cs_data[] = {
    {ARUBA_CONTEXT_EXTENTS, SECT_CONTEXT},
    {ARUBA_CLEAR_EXTENTS, SECT_CLEAR},
    {ARUBA_CTRLCONST_EXTENTS, SECT_CTRLCONST},
    {nullptr, SECT_NONE},
};
