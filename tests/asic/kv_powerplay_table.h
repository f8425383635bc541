// The KV chips' BIOS power tables laid out by the test, so that each field,
// count and offset can be spoiled on its own: the integrated system
// information at content revision 8 and the power table (counted arrays,
// the engine-clock dependency table, and the extended header's VCE, UVD,
// SAMU and ACP tables).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"
#include "tests/asic/si_powerplay_table.h"

namespace kv_powerplay {

// ---- the integrated system information, revision 8 ----

struct sclk_entry {
    uint32_t sclk = 0;
    uint16_t voltage_index = 0, vid = 0;
};

struct igp_info {
    uint8_t crev = 8;
    uint32_t boot_sclk = 0, boot_uma_clock = 0;
    uint16_t boot_nb_voltage_index = 0;
    uint8_t htc_limit = 0, htc_hysteresis = 0;
    uint8_t system_config = 0;     // byte 56: bit 4 DFS bypass
    uint8_t nb_dpm_config = 0;     // byte 72: bit 3 north-bridge DPM allowed
    std::array<sclk_entry, 5> sclks{};
    std::array<uint32_t, 4> nbp_memory_clocks{}, nbp_n_clocks{};
    uint32_t size = 372;           // a shorter table is cut there

    sim::bios::table_bytes atom_table() const
    {
        sim::bios::table_bytes t(1, crev, size);
        auto fits = [&](uint32_t at, uint32_t n) { return at + n <= size; };
        auto u8 = [&](uint32_t at, uint8_t v) {
            if (fits(at, 1))
                t.u8(at, v);
        };
        auto u16 = [&](uint32_t at, uint16_t v) {
            if (fits(at, 2))
                t.u16(at, v);
        };
        auto u32 = [&](uint32_t at, uint32_t v) {
            if (fits(at, 4))
                t.u32(at, v);
        };
        u32(4, boot_sclk);
        u32(12, boot_uma_clock);
        u8(56, system_config);
        u8(66, htc_limit);
        u8(67, htc_hysteresis);
        u8(72, nb_dpm_config);
        for (uint32_t i = 0; i < sclks.size(); ++i) {
            u32(212 + 8 * i, sclks[i].sclk);
            u16(216 + 8 * i, sclks[i].voltage_index);
            u16(218 + 8 * i, sclks[i].vid);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            u32(324 + 4 * i, nbp_memory_clocks[i]);
            u32(344 + 4 * i, nbp_n_clocks[i]);
        }
        u16(368, boot_nb_voltage_index);
        return t;
    }
};

// ---- the power table ----

// A level's clock-info entry: the engine clock and its 8-bit voltage index.
struct level {
    uint32_t sclk = 0;
    uint8_t voltage_index = 0;
};
using si_powerplay::dependency;
using si_powerplay::state;
// UVD and VCE: the clock records (vclk and dclk, or evclk and ecclk), the
// limits that name a voltage index and the record they run, and VCE's
// states (a clock record and the state's clock-info entry).
struct video_clocks {
    uint32_t a, b;
};
struct video_limit {
    uint16_t v;
    uint8_t clock_index;
};
struct vce_state {
    uint8_t clock_index;
    uint8_t sclk_index;
};

constexpr uint32_t HEADER_BYTES = 66;   // with the dependency tables' offsets
constexpr uint32_t CLOCK_BYTES = 12;
constexpr uint32_t EXTENDED_HEADER_BYTES = 20;   // up to the ACP table's offset
constexpr uint32_t VDDC_ON_SCLK_AT = 54, EXTENDED_HEADER_AT = 44;
constexpr uint32_t EXT_VCE_AT = 10, EXT_UVD_AT = 12, EXT_SAMU_AT = 14, EXT_ACP_AT = 18;

struct table {
    std::vector<state> states;
    std::vector<level> clocks;
    uint8_t clock_size = CLOCK_BYTES;
    std::vector<dependency> vddc_on_sclk;
    std::vector<video_clocks> uvd_clocks, vce_clocks;
    std::vector<video_limit> uvd_limits, vce_limits;
    std::vector<vce_state> vce_states;
    std::vector<dependency> samu, acp;   // voltage index per clock

    // Where the SAMU table landed, after bytes().
    mutable uint32_t samu_at = 0;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(HEADER_BYTES, 0);
        si_powerplay::writer w{b};
        w.le(19, HEADER_BYTES, 2);
        const uint32_t states_at = uint32_t(b.size());
        const size_t at = w.states(states_at, states);
        const uint32_t clocks_at = uint32_t(at);
        const uint32_t non_clocks_at =
            uint32_t(w.array(at, clocks, clock_size, CLOCK_BYTES, [&](size_t e, const level& l) {
                w.le(e, l.sclk, 3);
                w.u8(e + 3, l.voltage_index);
                w.u8(e + CLOCK_BYTES - 1, 0);
            }));
        w.non_clocks(non_clocks_at, si_powerplay::NON_CLOCK_STRIDE, states);
        w.dependency_table(VDDC_ON_SCLK_AT, vddc_on_sclk);
        w.array_offsets(states_at, clocks_at, non_clocks_at);

        const uint32_t ext = uint32_t(b.size());
        w.le(EXTENDED_HEADER_AT, ext, 2);
        w.le(ext, EXTENDED_HEADER_BYTES, 2);
        b.resize(ext + EXTENDED_HEADER_BYTES, 0);
        // A sub-table appended, its offset in the extended header, its
        // revision byte written.
        auto sub_table = [&](uint32_t offset_at) {
            w.le(ext + offset_at, uint32_t(b.size()), 2);
            w.u8(b.size(), 0);
        };
        if (!vce_limits.empty()) {
            sub_table(EXT_VCE_AT);
            video(w, vce_clocks, vce_limits);
            w.u8(b.size(), uint8_t(vce_states.size()));
            for (const vce_state& s : vce_states) {
                w.u8(b.size(), s.clock_index);
                w.u8(b.size(), s.sclk_index & 0x3F);
            }
        }
        if (!uvd_limits.empty()) {
            sub_table(EXT_UVD_AT);
            video(w, uvd_clocks, uvd_limits);
        }
        if (!samu.empty()) {
            samu_at = uint32_t(b.size());
            sub_table(EXT_SAMU_AT);
            voltage_first(w, samu);
        }
        if (!acp.empty()) {
            sub_table(EXT_ACP_AT);
            voltage_first(w, acp);
        }
        return b;
    }

    sim::bios::table_bytes atom_table() const { return si_powerplay::as_table(bytes()); }

private:
    // SAMU and ACP: a count, then voltage index and clock.
    static void voltage_first(si_powerplay::writer& w, const std::vector<dependency>& d)
    {
        w.u8(w.b.size(), uint8_t(d.size()));
        for (const dependency& e : d) {
            const size_t at = w.b.size();
            w.le(at, e.v, 2);
            w.le(at + 2, e.clk, 3);
        }
    }
    // UVD and VCE: the clock records, then the limits.
    static void video(si_powerplay::writer& w, const std::vector<video_clocks>& clocks,
                      const std::vector<video_limit>& limits)
    {
        w.u8(w.b.size(), uint8_t(clocks.size()));
        for (const video_clocks& c : clocks) {
            const size_t at = w.b.size();
            w.le(at, c.a, 3);
            w.le(at + 3, c.b, 3);
        }
        w.u8(w.b.size(), uint8_t(limits.size()));
        for (const video_limit& l : limits) {
            const size_t at = w.b.size();
            w.le(at, l.v, 2);
            w.u8(at + 2, l.clock_index);
        }
    }
};

}  // namespace kv_powerplay
