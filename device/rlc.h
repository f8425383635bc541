// The RLC's buffers (families 44 and later): the save/restore area built from
// a register list, the clear-state buffer built from a family's register
// sections, and the CP table of the CIK chips.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct vazodu_bo;
struct vazodu_device;

// One run of consecutive registers of a clear-state section; a list of them
// ends with a NULL `extent`.
struct cs_extent_def {
    const uint32_t* extent;   // the values
    uint32_t reg_index;       // dword index of the first register
    uint32_t reg_count;
};

// A clear-state section; a table of them ends with a NULL `section`.
struct cs_section_def {
    const cs_extent_def* section;
    uint32_t id;
};

enum : uint32_t { SECT_NONE, SECT_CONTEXT, SECT_CLEAR, SECT_CTRLCONST };

// A family's clear-state values written sparsely: the registers that do not
// clear to 0, by byte offset.
struct cs_reg_value {
    uint32_t reg;
    uint32_t value;
};

// The values of the extent of `Count` registers from dword index `First`.
template <uint32_t First, uint32_t Count, size_t N>
constexpr std::array<uint32_t, Count> cs_extent_values(const cs_reg_value (&nonzero)[N])
{
    std::array<uint32_t, Count> v{};
    for (const cs_reg_value& rv : nonzero) {
        const uint32_t index = rv.reg / 4;
        if (index >= First && index < First + Count)
            v[index - First] = rv.value;
    }
    return v;
}

// How many non-zero values a list of extents holds: equal to the sparse
// list's length when every listed register landed in an extent.
template <size_t N>
constexpr uint32_t cs_nonzero_in_extents(const cs_extent_def (&extents)[N])
{
    uint32_t n = 0;
    for (const cs_extent_def& e : extents)
        for (uint32_t i = 0; e.extent && i < e.reg_count; ++i)
            n += e.extent[i] != 0;
    return n;
}

struct vazodu_rlc {
    // save/restore area
    vazodu_bo* save_restore_obj;
    uint64_t save_restore_gpu_addr;
    volatile uint32_t* sr_ptr;
    const uint32_t* reg_list;       // set by the family before sumo_rlc_init
    uint32_t reg_list_size;         // dwords
    // clear-state buffer
    vazodu_bo* clear_state_obj;
    uint64_t clear_state_gpu_addr;
    volatile uint32_t* cs_ptr;
    const cs_section_def* cs_data;  // set by the family before sumo_rlc_init
    uint32_t clear_state_size;      // dwords
    // The clear state of a chip whose RLC gives the CP none (the discrete
    // families 39 to 50): the SET_CONTEXT_REG packets the CP start wrote
    // between the clear-state preamble markers, which the CP's CLEAR_STATE
    // restores. NULL until the CP start wrote them.
    const uint32_t* cp_clear_state;
    uint32_t cp_clear_state_dwords;
    // CP table (CIK)
    vazodu_bo* cp_table_obj;
    uint64_t cp_table_gpu_addr;
    volatile uint32_t* cp_table_ptr;
    uint32_t cp_table_size;         // bytes, 0: none
    // The SI and CIK forms of the clear-state buffer and the CP table, set
    // by those families with the rest.
    uint32_t (*get_csb_size)(vazodu_device* rdev);
    void (*get_csb_buffer)(vazodu_device* rdev, volatile uint32_t* buffer);
    void (*init_cp_pg_table)(vazodu_device* rdev);
};
