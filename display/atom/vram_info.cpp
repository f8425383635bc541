/*
 * Reads the video memory modules described in the BIOS: vendor and type, the memory clock bounds
 * of their timings, and the memory controller register values for each clock range. The three
 * entry points clear their output, fetch the same table and accept only the revisions whose layout
 * they know. The first two then use find_module to get a view of one module, while the register
 * table is reached through the patch block's own offset and picks out its module by a number in
 * each data block.
 */
#include "display/atom/vram_info.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

constexpr reg8 V1_MODULE_COUNT{19};
constexpr reg8 V2_MODULE_COUNT{16};
constexpr reg16 V2_MC_PATCH_BLOCK{6};
constexpr uint32_t MODULES_START = 20;
constexpr reg16 MODULE_SIZE{4};
// Module fields by layout.
constexpr reg8 V13_VENDOR{25};
constexpr reg8 V13_TYPE{24};
constexpr reg8 V14_VENDOR{28};
constexpr reg8 V14_TYPE{11};
constexpr uint8_t VENDOR_MASK = 0x0F;
constexpr uint8_t TYPE_MASK = 0xF0;
constexpr uint32_t TIMINGS_START = 32;
constexpr uint32_t TIMING_SIZE = 24;
constexpr uint32_t TIMING_SIZE_GDDR5 = 36;
// The memory-clock patch block.
constexpr reg16 PATCH_LIST_SIZE{0};
constexpr reg16 PATCH_BLOCK_SIZE{2};
constexpr uint32_t PATCH_LIST = 4;
constexpr uint32_t REG_ENTRY_SIZE = 3;
constexpr uint8_t REG_PLACEHOLDER = 0x80;
constexpr uint8_t REG_DATA_MASK = 0x0F;
// The low four bits of a register's flag byte say where its value comes from: 4 takes the next u32
// of the data block, 0 repeats the previous register's value.
constexpr uint8_t REG_DATA_FROM_BLOCK = 4;
constexpr uint8_t REG_DATA_SAME_AS_PREVIOUS = 0;
constexpr uint32_t BLOCK_HEADER = 4;

// Module `index` as a view bounded by its size. Every module before it must
// have a size (0 means the module is absent), and so must this one.
bool find_module(const atom_data_view& v, uint8_t index, byte_reader* out)
{
    const byte_reader& t = v.table;
    const uint8_t count = v.frev == 2 ? t.le(V2_MODULE_COUNT) : t.le(V1_MODULE_COUNT);
    if (!t.ok() || index >= count)
        return false;
    uint64_t at = MODULES_START;
    for (uint32_t i = 0;; ++i) {
        // Modules lie back to back, so each size leads to the next: after sizes 100 and 80, module
        // 2 starts at 20 + 100 + 80 = 200. The loop needs no bound of its own, as `index` is below
        // the count and a size of 0 ends it.
        const uint16_t size = t.le(MODULE_SIZE, at);
        if (!t.ok() || size == 0 || !t.has(at, size))
            return false;
        if (i == index) {
            *out = t.sub(at, size);
            return true;
        }
        at += size;
    }
}

bool vram_table(vazodu_device* rdev, atom_data_view* v)
{
    return atom_data_table(atom_context_of(rdev), atom::DATA_VRAM_INFO, v);
}

}  // namespace

int vazodu_atom_get_memory_info(vazodu_device* rdev, uint8_t module_index, atom_memory_info* mem_info)
{
    *mem_info = {};
    atom_data_view v;
    if (!vram_table(rdev, &v))
        return -EINVAL;
    const bool v13 = v.frev == 1 && v.crev == 3;
    if (!v13 && !(v.frev == 1 && v.crev == 4) && !(v.frev == 2 && v.crev == 1))
        return atom_unknown_revision(v.frev, v.crev);
    byte_reader m;
    if (!find_module(v, module_index, &m))
        return -EINVAL;
    // Revision 2.1 keeps these two bytes at the same offsets as 1.4, so only 1.3 needs its own.
    const uint8_t vendor = v13 ? m.le(V13_VENDOR) : m.le(V14_VENDOR);
    const uint8_t type = v13 ? m.le(V13_TYPE) : m.le(V14_TYPE);
    if (!m.ok())
        return -EINVAL;
    // The type is masked but not shifted: a type byte of 0x53 is reported as 0x50.
    mem_info->mem_vendor = vendor & VENDOR_MASK;
    mem_info->mem_type = type & TYPE_MASK;
    return 0;
}

int vazodu_atom_get_mclk_range_table(vazodu_device* rdev, bool gddr5, uint8_t module_index,
                                     atom_memory_clock_range_table* mclk_range_table)
{
    *mclk_range_table = {};
    atom_data_view v;
    if (!vram_table(rdev, &v))
        return -EINVAL;
    if (v.frev == 2) {
        print_log("DRM Error new table version %d, %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    if (v.frev != 1 || (v.crev != 3 && v.crev != 4))
        return atom_unknown_revision(v.frev, v.crev);
    if (v.crev == 3) {
        print_log("DRM Error old table version %d, %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    byte_reader m;
    // Without the size test, the subtraction below could go under zero for a short module.
    if (!find_module(v, module_index, &m) || m.size() < TIMINGS_START)
        return -EINVAL;
    const uint32_t entry = gddr5 ? TIMING_SIZE_GDDR5 : TIMING_SIZE;
    // Only whole records count. A module of 104 bytes has 72 for timings: three records of 24, or
    // two of 36 for GDDR5.
    uint32_t entries = static_cast<uint8_t>((m.size() - TIMINGS_START) / entry);
    // The record holds 16 bounds; a module with more timings gives its first 16.
    if (entries > MAX_AC_TIMING_ENTRIES)
        entries = MAX_AC_TIMING_ENTRIES;
    for (uint32_t i = 0; i < entries; ++i)
        mclk_range_table->mclk[i] = m.le32(TIMINGS_START + uint64_t(entry) * i);
    mclk_range_table->num_entries = static_cast<uint8_t>(entries);
    return 0;
}

int vazodu_atom_init_mc_reg_table(vazodu_device* rdev, uint8_t module_index, atom_mc_reg_table* reg_table)
{
    *reg_table = {};
    atom_data_view v;
    if (!vram_table(rdev, &v))
        return -EINVAL;
    if (v.frev == 1) {
        print_log("DRM Error old table version %d, %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    if (v.frev != 2 || v.crev != 1)
        return atom_unknown_revision(v.frev, v.crev);
    const byte_reader& t = v.table;
    if (module_index >= t.le(V2_MODULE_COUNT))
        return -EINVAL;
    const uint64_t patch = t.le(V2_MC_PATCH_BLOCK);
    const uint32_t list_size = t.le(PATCH_LIST_SIZE, patch);
    const uint32_t block_size = t.le(PATCH_BLOCK_SIZE, patch);
    // A list shorter than one entry would make the subtraction wrap. The upper limit keeps the
    // loop below inside mc_reg_address.
    if (!t.ok() || list_size < REG_ENTRY_SIZE || list_size / REG_ENTRY_SIZE - 1 > VBIOS_MC_REGISTER_ARRAY_SIZE)
        return -EINVAL;
    // The list's last slot is not counted as a register: 30 bytes hold 10 slots and give at most
    // 9.
    const uint32_t n = list_size / REG_ENTRY_SIZE - 1;

    uint32_t regs = 0;
    for (; regs < n; ++regs) {
        const uint64_t at = patch + PATCH_LIST + uint64_t(REG_ENTRY_SIZE) * regs;
        const uint8_t flags = t.u8(at + 2);
        if (flags & REG_PLACEHOLDER)
            break;
        reg_table->mc_reg_address[regs] = {t.le16(at), flags};
    }
    if (!t.ok())
        return -EINVAL;
    reg_table->last = static_cast<uint8_t>(regs);

    uint32_t k = 0;
    // The data starts after the full list, even when a placeholder ended the register loop early.
    uint64_t at = patch + PATCH_LIST + list_size;
    // A block too small for its own header would never move the walk on.
    while (block_size >= BLOCK_HEADER) {
        const uint32_t header = t.le32(at);
        if (!t.ok())
            return -EINVAL;
        // Tested before the room check, so a table that is exactly full still succeeds if its end
        // follows.
        if (header == 0)
            break;
        // Once every entry is filled, no further block fits, whatever its module.
        if (k >= VBIOS_MAX_AC_TIMING_ENTRIES)
            return -EINVAL;
        // The header packs the module number above a 24-bit clock: 0x02030D40 is module 2 with
        // mclk_max 0x030D40 = 200000.
        if ((header >> 24) == module_index) {
            const byte_reader block = t.sub(at, block_size);
            atom_mc_reg_entry& e = reg_table->mc_reg_table_entry[k];
            e.mclk_max = header & 0xFFFFFF;
            uint64_t value = BLOCK_HEADER;
            for (uint32_t i = 0; i < regs; ++i) {
                const uint8_t how = reg_table->mc_reg_address[i].pre_reg_data & REG_DATA_MASK;
                if (how == REG_DATA_FROM_BLOCK) {
                    // `value` moves only when a u32 is consumed, so registers that repeat take no
                    // space in the block. A register with another code, or a repeat in first
                    // place, keeps the zero from the reset above.
                    e.mc_data[i] = block.le32(value);
                    value += 4;
                } else if (how == REG_DATA_SAME_AS_PREVIOUS && i > 0) {
                    e.mc_data[i] = e.mc_data[i - 1];
                }
            }
            if (!block.ok() || !t.ok())
                return -EINVAL;
            ++k;
        }
        // Blocks of other modules are stepped over too, as all have the same size.
        at += block_size;
    }
    reg_table->num_entries = static_cast<uint8_t>(k);
    return 0;
}
