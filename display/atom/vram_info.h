// The VRAM info table: each memory configuration's module (vendor and type),
// the memory-clock ranges the BIOS has timings for, and the memory
// controller's register values per memory-clock range. The module index is
// the caller's (read from the hardware).
#pragma once

#include <cstdint>

struct vazodu_device;

struct atom_memory_info {
    uint8_t mem_vendor;
    uint8_t mem_type;   // high nibble, not shifted
};

inline constexpr uint32_t MAX_AC_TIMING_ENTRIES = 16;
struct atom_memory_clock_range_table {
    uint8_t num_entries;
    uint32_t mclk[MAX_AC_TIMING_ENTRIES];
};

inline constexpr uint32_t VBIOS_MC_REGISTER_ARRAY_SIZE = 32;
inline constexpr uint32_t VBIOS_MAX_AC_TIMING_ENTRIES = 20;
struct atom_mc_reg_entry {
    uint32_t mclk_max;
    uint32_t mc_data[VBIOS_MC_REGISTER_ARRAY_SIZE];
};
struct atom_mc_register_address {
    uint16_t s1;        // register index
    uint8_t pre_reg_data;   // flags
};
struct atom_mc_reg_table {
    uint8_t last;           // registers in use
    uint8_t num_entries;
    atom_mc_reg_entry mc_reg_table_entry[VBIOS_MAX_AC_TIMING_ENTRIES];
    atom_mc_register_address mc_reg_address[VBIOS_MC_REGISTER_ARRAY_SIZE];
};

int vazodu_atom_get_memory_info(vazodu_device* rdev, uint8_t module_index, atom_memory_info* mem_info);
int vazodu_atom_get_mclk_range_table(vazodu_device* rdev, bool gddr5, uint8_t module_index,
                                     atom_memory_clock_range_table* mclk_range_table);
int vazodu_atom_init_mc_reg_table(vazodu_device* rdev, uint8_t module_index, atom_mc_reg_table* reg_table);
