// A power table (data table 15, counted arrays) in the layout of BONAIRE
// and HAWAII, laid out by the test so that each field, count, size and
// offset can be spoiled on its own: the states with their 9-byte clock
// entries, the platform capabilities, the clock-voltage dependency tables,
// the DC limits, the CAC leakage table and a SAMU table behind the extended
// header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bios/atom_builder.h"
#include "tests/asic/si_powerplay_table.h"

namespace ci_powerplay {

struct level {
    uint32_t sclk = 0, mclk = 0;
    uint8_t pcie_gen = 0;
    uint16_t pcie_lanes = 0;
};
using si_powerplay::dependency;
using si_powerplay::state;

struct limits {
    uint32_t sclk, mclk;
    uint16_t vddc, vddci;
};
struct cac_leakage {
    uint16_t vddc;
    uint32_t leakage;
};

constexpr uint16_t HEADER_WITH_TDP = 88;
constexpr uint32_t PLATFORM_CAPS_AT = 21;
constexpr uint32_t EXTENDED_HEADER_AT = 44;
constexpr uint32_t VDDC_ON_SCLK_AT = 54, VDDCI_ON_MCLK_AT = 56, VDDC_ON_MCLK_AT = 58, DC_LIMITS_AT = 60;
constexpr uint32_t MVDD_ON_MCLK_AT = 64, CAC_LEAKAGE_TABLE_AT = 78;
constexpr uint32_t EXT_SAMU_AT = 14;
constexpr uint16_t EXT_SIZE_SAMU = 16;
constexpr uint32_t CLOCK_BYTES = 9;

struct table {
    std::vector<state> states;
    std::vector<level> clocks;
    uint8_t clock_size = CLOCK_BYTES;
    uint8_t non_clock_size = si_powerplay::NON_CLOCK_STRIDE;
    uint32_t platform_caps = 0;
    std::vector<dependency> vddc_on_sclk, vddci_on_mclk, vddc_on_mclk, mvdd_on_mclk;
    std::optional<limits> dc_limits;
    std::vector<cac_leakage> leakage;
    std::vector<dependency> samu;   // voltage-first records behind the extended header

    // Where the arrays landed, after bytes().
    mutable uint32_t states_at = 0, clocks_at = 0, non_clocks_at = 0;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(HEADER_WITH_TDP, 0);
        si_powerplay::writer w{b};
        w.le(19, HEADER_WITH_TDP, 2);
        w.le(PLATFORM_CAPS_AT, platform_caps, 4);
        states_at = uint32_t(b.size());
        const size_t at = w.states(states_at, states);
        clocks_at = uint32_t(at);
        non_clocks_at = uint32_t(w.array(at, clocks, clock_size, CLOCK_BYTES, [&](size_t e, const level& l) {
            w.le(e, l.sclk, 3);
            w.le(e + 3, l.mclk, 3);
            w.u8(e + 6, l.pcie_gen);
            w.le(e + 7, l.pcie_lanes, 2);
        }));
        w.non_clocks(non_clocks_at, non_clock_size, states);
        w.dependency_table(VDDC_ON_SCLK_AT, vddc_on_sclk);
        w.dependency_table(VDDCI_ON_MCLK_AT, vddci_on_mclk);
        w.dependency_table(VDDC_ON_MCLK_AT, vddc_on_mclk);
        w.dependency_table(MVDD_ON_MCLK_AT, mvdd_on_mclk);
        if (dc_limits) {
            const size_t e = b.size();
            w.le(DC_LIMITS_AT, uint32_t(e), 2);
            w.u8(e, 1);
            w.le(e + 1, dc_limits->sclk, 3);
            w.le(e + 4, dc_limits->mclk, 3);
            w.le(e + 7, dc_limits->vddc, 2);
            w.le(e + 9, dc_limits->vddci, 2);
        }
        if (!leakage.empty()) {
            size_t e = b.size();
            w.le(CAC_LEAKAGE_TABLE_AT, uint32_t(e), 2);
            w.u8(e++, uint8_t(leakage.size()));
            for (const cac_leakage& l : leakage) {
                w.le(e, l.vddc, 2);
                w.le(e + 2, l.leakage, 4);
                e += 6;
            }
        }
        if (!samu.empty()) {
            const size_t ext = b.size();
            w.le(EXTENDED_HEADER_AT, uint32_t(ext), 2);
            w.le(ext, EXT_SIZE_SAMU, 2);
            b.resize(ext + EXT_SIZE_SAMU);
            size_t e = b.size();
            w.le(ext + EXT_SAMU_AT, uint32_t(e), 2);
            w.u8(e++, 0);
            w.u8(e++, uint8_t(samu.size()));
            for (const dependency& d : samu) {
                w.le(e, d.v, 2);
                w.le(e + 2, d.clk, 3);
                e += 5;
            }
        }
        w.array_offsets(states_at, clocks_at, non_clocks_at);
        return b;
    }
};

using si_powerplay::as_table;

}  // namespace ci_powerplay
