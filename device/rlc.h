// The RLC's buffers (families 44 on): a save/restore area built from a
// register list, a clear-state buffer built from a family's table of
// register sections and, on CIK, a CP table. The family's bring-up fills in
// the list, the table, the CP-table size and (SI, CIK) its callbacks before
// the buffers are built.
#pragma once

#include <cstdint>

struct vazodu_bo;
struct vazodu_device;

// A run of consecutive registers and their clear-state values; a list ends
// with a NULL `extent`.
struct cs_extent_def {
    const uint32_t* extent;
    uint32_t reg_index;          // dword index of the first register
    uint32_t reg_count;
};

enum cs_section_id : uint32_t { SECT_NONE, SECT_CONTEXT, SECT_CLEAR, SECT_CTRLCONST };

// A family's clear-state table ends with a NULL `section`.
struct cs_section_def {
    const cs_extent_def* section;
    cs_section_id id;
};

struct vazodu_rlc {
    // save/restore
    vazodu_bo* save_restore_obj;
    uint64_t save_restore_gpu_addr;
    volatile uint32_t* sr_ptr;   // while mapped for filling
    const uint32_t* reg_list;    // register byte offsets (SI on: the list as the RLC takes it)
    uint32_t reg_list_size;      // dwords
    // clear state
    vazodu_bo* clear_state_obj;
    uint64_t clear_state_gpu_addr;
    volatile uint32_t* cs_ptr;
    const cs_section_def* cs_data;
    uint32_t clear_state_size;   // dwords
    // CP table (CIK)
    vazodu_bo* cp_table_obj;
    uint64_t cp_table_gpu_addr;
    volatile uint32_t* cp_table_ptr;
    uint32_t cp_table_size;      // bytes, 0: none
    // The SI and CIK forms of the clear-state buffer and the CP table.
    uint32_t (*get_csb_size)(vazodu_device* rdev);
    void (*get_csb_buffer)(vazodu_device* rdev, volatile uint32_t* buffer);
    void (*init_cp_pg_table)(vazodu_device* rdev);
};
