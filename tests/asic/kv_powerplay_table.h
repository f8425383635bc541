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

struct level {
    uint32_t sclk = 0;
    uint8_t voltage_index = 0;
};
struct state {
    uint16_t class_ = 0, class2 = 0;
    uint32_t caps = 0;
    uint32_t vclk = 0, dclk = 0;
    std::vector<uint8_t> clock_indices;
    int non_clock_index = -1;   // -1: the state's own entry
};
struct dependency {
    uint32_t clk;
    uint16_t v;
};
// UVD and VCE limits: a voltage index and the clock record it runs.
struct video_clocks {
    uint32_t a, b;   // vclk and dclk, or evclk and ecclk
};
struct video_limit {
    uint16_t v;
    uint8_t clock_index;
};
struct vce_state {
    uint8_t clock_index;
    uint8_t sclk_index;   // the state's clock-info entry
};

constexpr uint32_t HEADER_BYTES = 66;   // with the dependency tables' offsets
constexpr uint32_t CLOCK_BYTES = 12;
constexpr uint32_t NON_CLOCK_STRIDE = 24;
constexpr uint32_t EXTENDED_HEADER_BYTES = 20;   // up to the ACP table's offset

struct table {
    std::vector<state> states;
    std::vector<level> clocks;
    uint8_t clock_size = CLOCK_BYTES;
    uint8_t non_clock_size = NON_CLOCK_STRIDE;
    std::vector<dependency> vddc_on_sclk;
    std::vector<video_clocks> uvd_clocks, vce_clocks;
    std::vector<video_limit> uvd_limits, vce_limits;
    std::vector<vce_state> vce_states;
    std::vector<dependency> samu, acp;   // voltage index per clock

    // Where the parts landed, after bytes().
    mutable uint32_t states_at = 0, clocks_at = 0, non_clocks_at = 0, extended_at = 0, samu_at = 0;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(HEADER_BYTES, 0);
        auto u8 = [&](size_t at, uint32_t v) {
            if (b.size() <= at)
                b.resize(at + 1);
            b[at] = uint8_t(v);
        };
        auto le = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                u8(at + i, v >> 8 * i);
        };
        states_at = uint32_t(b.size());
        size_t at = states_at;
        u8(at++, uint8_t(states.size()));
        for (size_t i = 0; i < states.size(); ++i) {
            const state& s = states[i];
            u8(at++, uint8_t(s.clock_indices.size()));
            u8(at++, uint8_t(s.non_clock_index < 0 ? i : s.non_clock_index));
            for (uint8_t c : s.clock_indices)
                u8(at++, c);
        }
        clocks_at = uint32_t(at);
        u8(at, uint8_t(clocks.size()));
        u8(at + 1, clock_size);
        for (size_t i = 0; i < clocks.size(); ++i) {
            const size_t e = at + 2 + i * CLOCK_BYTES;
            le(e, clocks[i].sclk, 3);
            u8(e + 3, clocks[i].voltage_index);
            u8(e + CLOCK_BYTES - 1, 0);
        }
        at += 2 + clocks.size() * CLOCK_BYTES;
        non_clocks_at = uint32_t(at);
        u8(at, uint8_t(states.size()));
        u8(at + 1, non_clock_size);
        for (size_t i = 0; i < states.size(); ++i) {
            const size_t e = at + 2 + i * NON_CLOCK_STRIDE;
            const state& s = states[i];
            le(e, s.class_, 2);
            le(e + 4, s.caps, 4);
            le(e + 9, s.class2, 2);
            le(e + 11, s.vclk, 4);
            le(e + 15, s.dclk, 4);
            u8(e + NON_CLOCK_STRIDE - 1, 0);
        }
        le(19, HEADER_BYTES, 2);
        if (!vddc_on_sclk.empty()) {
            le(54, uint32_t(b.size()), 2);
            counted(b, vddc_on_sclk, false);
        }
        extended_at = uint32_t(b.size());
        le(44, extended_at, 2);
        b.resize(extended_at + EXTENDED_HEADER_BYTES, 0);
        le(extended_at, EXTENDED_HEADER_BYTES, 2);
        if (!vce_limits.empty()) {
            le(extended_at + 10, uint32_t(b.size()), 2);
            video(b, vce_clocks, vce_limits);
            b.push_back(uint8_t(vce_states.size()));
            for (const vce_state& s : vce_states) {
                b.push_back(s.clock_index);
                b.push_back(s.sclk_index & 0x3F);
            }
        }
        if (!uvd_limits.empty()) {
            le(extended_at + 12, uint32_t(b.size()), 2);
            video(b, uvd_clocks, uvd_limits);
        }
        if (!samu.empty()) {
            samu_at = uint32_t(b.size());
            le(extended_at + 14, samu_at, 2);
            b.push_back(0);   // revision
            counted(b, samu, true);
        }
        if (!acp.empty()) {
            le(extended_at + 18, uint32_t(b.size()), 2);
            b.push_back(0);
            counted(b, acp, true);
        }
        le(9, states_at, 2);
        le(11, clocks_at, 2);
        le(13, non_clocks_at, 2);
        return b;
    }

    sim::bios::table_bytes atom_table() const
    {
        const std::vector<uint8_t> b = bytes();
        sim::bios::table_bytes t(6, 1, b.size());
        t.bytes(0, b);
        return t;
    }

private:
    static void put24(std::vector<uint8_t>& b, uint32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v >> 16));
    }
    static void put16(std::vector<uint8_t>& b, uint16_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    // A count, then records: clock then voltage, or voltage first (SAMU, ACP).
    static void counted(std::vector<uint8_t>& b, const std::vector<dependency>& d, bool voltage_first)
    {
        b.push_back(uint8_t(d.size()));
        for (const dependency& e : d) {
            if (voltage_first) {
                put16(b, e.v);
                put24(b, e.clk);
            } else {
                put24(b, e.clk);
                put16(b, e.v);
            }
        }
    }
    static void video(std::vector<uint8_t>& b, const std::vector<video_clocks>& clocks,
                      const std::vector<video_limit>& limits)
    {
        b.push_back(0);   // revision
        b.push_back(uint8_t(clocks.size()));
        for (const video_clocks& c : clocks) {
            put24(b, c.a);
            put24(b, c.b);
        }
        b.push_back(uint8_t(limits.size()));
        for (const video_limit& l : limits) {
            put16(b, l.v);
            b.push_back(l.clock_index);
        }
    }
};

}  // namespace kv_powerplay
