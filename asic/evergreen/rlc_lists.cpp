// What the RLC of the integrated Evergreen chips saves and restores around
// power gating (a list of register byte offsets), and the clear state it
// replays (the context, clear and control-constant sections).
#include <array>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/reg_tables.h"

namespace {

// Holds, as compile-time constants, the register list and the clear state that the RLC buffer
// setup takes for the integrated Evergreen chips. The list is flat and comes with a separate size.
// The clear state is nested: sections point to extents, and extents point to arrays whose values
// are computed from the register index. Sections and extents each end in a null entry, which is
// how a reader finds the end.
constexpr uint32_t SAVE_RESTORE[] = {
    0x98FC, 0x9830, 0x9834, 0x9838, 0x9870, 0x9874, 0x8A14, 0x8B24, 0x8BCC, 0x8B10, 0x8D00, 0x8D04, 0x8C00, 0x8C04,
    0x8C08, 0x8C0C, 0x8D8C, 0x8C20, 0x8C24, 0x8C28, 0x8C18, 0x8C1C, 0x8CF0, 0x8E2C, 0x8E38, 0x8C30, 0x9508, 0x9688,
    0x9608, 0x960C, 0x9610, 0x9614, 0x88C4, 0x88D4, 0xA008, 0x900C, 0x9100, 0x913C, 0x98F8, 0x98F4, 0x9B7C, 0x3F8C,
    0x8950, 0x8954, 0x8A18, 0x8B28, 0x9144, 0x9148, 0x914C, 0x3F90, 0x3F94, 0x915C, 0x9160, 0x9178, 0x917C, 0x9180,
    0x918C, 0x9190, 0x9194, 0x9198, 0x919C, 0x91A8, 0x91AC, 0x91B0, 0x91B4, 0x91B8, 0x91C4, 0x91C8, 0x91CC, 0x91D0,
    0x91D4, 0x91E0, 0x91E4, 0x91EC, 0x91F0, 0x91F4, 0x9200, 0x9204, 0x929C, 0x9150, 0x802C,
};
// Catches an entry added or dropped by accident. As 81 is odd, the last offset, 0x802C, has no
// partner when the list is packed in pairs.
static_assert(sizeof SAVE_RESTORE / sizeof SAVE_RESTORE[0] == 81);

// The clear state's non-zero values by register dword index.
constexpr uint32_t clear_state_value(uint32_t index)
{
    using eg_tables::ONE_F;
    // Keys are dword indices, not the byte offsets of the list above: 0xA00D stands for byte
    // offset 0x28034.
    constexpr eg_tables::keyed_value fixed[] = {
        {0xA00D, 0x40004000}, {0xA081, 0x80000000}, {0xA082, 0x40004000}, {0xA083, 0xFFFF},
        {0xA085, 0x40004000}, {0xA087, 0x40004000}, {0xA089, 0x40004000}, {0xA08B, 0x40004000},
        {0xA08C, 0xAA99AAAA}, {0xA08E, 0xFFFFFFFF}, {0xA08F, 0xFFFFFFFF}, {0xA090, 0x80000000},
        {0xA091, 0x40004000}, {0xA100, 0xFFFFFFFF}, {0xA1B2, 1},          {0xA1C9, 0x3FFF},
        {0xA1CA, 1},          {0xA203, 0x200},      {0xA300, 0x1000},     {0xA302, 5},
        {0xA303, ONE_F},      {0xA304, ONE_F},      {0xA305, ONE_F},      {0xA306, ONE_F},
        {0xA30F, 0xFFFFFFFF}, {0xA316, 14},         {0xA317, 16},         {0xFFC0, 0xFFFFFFFF},
        {0xFFC1, 0xFFFFFFFF}, {0xFFC2, 0xFFFFFFFF},
    };
    return eg_tables::value_of(fixed, index, eg_tables::viewport_clear_state(index));
}

// Covers First to First + Count - 1, so 0xF3FC with a count of 2 gives the values of 0xF3FC and
// 0xF3FD.
template <uint32_t First, uint32_t Count>
constexpr std::array<uint32_t, Count> extent_values()
{
    return eg_tables::extent_values<First, Count>(clear_state_value);
}

// The extents leave gaps. This one ends at 0xA1E7 and the next starts at 0xA1F5, so the registers
// between them are not part of the clear state.
constexpr auto CONTEXT0 = extent_values<0xA000, 488>();
constexpr auto CONTEXT1 = extent_values<0xA1F5, 6>();
constexpr auto CONTEXT2 = extent_values<0xA200, 55>();
constexpr auto CONTEXT3 = extent_values<0xA23A, 98>();
constexpr auto CONTEXT4 = extent_values<0xA29E, 5>();
constexpr auto CONTEXT5 = extent_values<0xA2A5, 56>();
constexpr auto CONTEXT6 = extent_values<0xA2DE, 290>();
constexpr auto CLEAR0 = extent_values<0xFFC0, 3>();
constexpr auto CTRLCONST0 = extent_values<0xF3FC, 2>();

using eg_tables::extent;
// The start index is repeated here and must equal the one its array was built with, or the values
// would go to other registers.
constexpr cs_extent_def CONTEXT_EXTENTS[] = {
    extent(CONTEXT0, 0xA000), extent(CONTEXT1, 0xA1F5), extent(CONTEXT2, 0xA200), extent(CONTEXT3, 0xA23A),
    extent(CONTEXT4, 0xA29E), extent(CONTEXT5, 0xA2A5), extent(CONTEXT6, 0xA2DE), {nullptr, 0, 0},
};
constexpr cs_extent_def CLEAR_EXTENTS[] = {extent(CLEAR0, 0xFFC0), {nullptr, 0, 0}};
constexpr cs_extent_def CTRLCONST_EXTENTS[] = {extent(CTRLCONST0, 0xF3FC), {nullptr, 0, 0}};

}  // namespace

constinit const uint32_t* const sumo_rlc_save_restore_register_list = SAVE_RESTORE;
// Counts entries, not bytes.
constinit const uint32_t sumo_rlc_save_restore_register_list_size = sizeof SAVE_RESTORE / sizeof SAVE_RESTORE[0];

// Nine extents with 998 + 3 + 2 = 1003 values in all, which with a 29-dword header makes a buffer
// of 1032 dwords.
constinit const cs_section_def evergreen_cs_data[] = {
    {CONTEXT_EXTENTS, SECT_CONTEXT},
    {CLEAR_EXTENTS, SECT_CLEAR},
    {CTRLCONST_EXTENTS, SECT_CTRLCONST},
    {nullptr, SECT_NONE},
};
