// The table of what each register a user IB may write does on families 0
// to 26, held against the safe-register bitmaps and the checkers' kind
// tables: every register a stream can write (its safe bit clear, or set with
// a check) has an entry, and every entry that makes the chip read, write or
// start something is never open to a stream unchecked, is checked on some
// family of its group, and is run by the model.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "asic/r100/cs.h"
#include "asic/r100/cs_common.h"
#include "asic/r100/cs_reg_effects.h"
#include "asic/r100/r100.h"
#include "device/vazodu.h"

namespace {

using namespace r100cs;

struct bitmap_case {
    const char* name;
    uint32_t family;   // one the bitmap serves: the group's kind and effect tables
    std::span<const uint32_t> bitmap;
};

const bitmap_case BITMAPS[] = {
    {"r100", CHIP_R100, r100_reg_safe_bm},       {"r100 quirk", CHIP_RV100, r100_quirk_reg_safe_bm},
    {"r200", CHIP_R200, r200_reg_safe_bm},       {"r300", CHIP_R300, r300_reg_safe_bm},
    {"r420", CHIP_R420, r420_reg_safe_bm},       {"rs400", CHIP_RS400, r300_reg_safe_bm},
    {"rs600", CHIP_RS690, rs600_reg_safe_bm},    {"rv515", CHIP_RV515, rv515_reg_safe_bm},
};

bool safe_bit(std::span<const uint32_t> bm, uint32_t reg)
{
    return bm[reg >> 7] >> ((reg >> 2) & 31) & 1;
}

TEST(R100RegisterEffects, EveryWritableRegisterHasAnEntry)
{
    for (const bitmap_case& c : BITMAPS) {
        const std::span<const uint16_t> kinds = r100_cs_kinds(c.family);
        const std::span<const reg_effect_entry> table = reg_effects(c.family);
        uint32_t open = 0, checked = 0;
        for (uint32_t reg = 0; reg < c.bitmap.size() * 128; reg += 4) {
            const bool is_open = !safe_bit(c.bitmap, reg);
            const bool is_checked = !is_open && reg >> 2 < kinds.size() &&
                                    (kinds[reg >> 2] & ((1u << R100_CS_KIND_BITS) - 1)) != 0;
            open += is_open;
            checked += is_checked;
            if (is_open || is_checked)
                EXPECT_NE(reg_effect_of(table, reg), nullptr)
                    << c.name << ": register 0x" << std::hex << reg << (is_open ? " (open)" : " (checked)");
        }
        EXPECT_GT(open, 10u) << c.name;
        EXPECT_GT(checked, 5u) << c.name;
    }
}

TEST(R100RegisterEffects, MemoryEffectsAreCheckedAndRun)
{
    for (const bitmap_case& c : BITMAPS) {
        const std::span<const uint16_t> kinds = r100_cs_kinds(c.family);
        for (const reg_effect_entry& e : reg_effects(c.family)) {
            ASSERT_NE(e.what, nullptr) << c.name;
            ASSERT_LE(e.first, e.last) << c.name << ": " << e.what;
            if (!reaches_memory(e.effect))
                continue;
            EXPECT_TRUE(e.run) << c.name << ": " << e.what;
            for (uint32_t reg = e.first; reg <= e.last; reg += 4) {
                // Past the bitmap a stream cannot name the register at all.
                if (reg >= c.bitmap.size() * 128)
                    continue;
                EXPECT_TRUE(safe_bit(c.bitmap, reg))
                    << c.name << ": 0x" << std::hex << reg << " (" << e.what << ") open to a stream unchecked";
            }
        }
    }
    // Each memory effect of a group's table is checked (not forbidden) on a
    // family of the group.
    const uint32_t groups[] = {CHIP_R100, CHIP_R200, CHIP_R300, CHIP_RS690, CHIP_RV515};
    for (const uint32_t family : {CHIP_R100, CHIP_R300, CHIP_RS690, CHIP_RV515}) {
        for (const reg_effect_entry& e : reg_effects(family)) {
            if (!reaches_memory(e.effect))
                continue;
            for (uint32_t reg = e.first; reg <= e.last; reg += 4) {
                bool checked = false;
                for (const uint32_t g : groups) {
                    if (reg_effects(g).data() != reg_effects(family).data())
                        continue;
                    const std::span<const uint16_t> kinds = r100_cs_kinds(g);
                    checked |= reg >> 2 < kinds.size() && (kinds[reg >> 2] & ((1u << R100_CS_KIND_BITS) - 1)) != 0;
                }
                EXPECT_TRUE(checked) << "family " << family << ": 0x" << std::hex << reg << " (" << e.what
                                     << ") has no check";
            }
        }
    }
}

}  // namespace
