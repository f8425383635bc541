// The streams a user's VM IB carries on the graphics chips from SI on,
// one or more per type-3 opcode the SI checker lets through on each kind of
// IB, with the effect each has in the GPU model. The SI checker's lists are
// what user streams of this PM4 generation carry, so the CIK model (whose
// chip checks no stream) runs the same streams.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/si/knobs.h"
#include "tests/sim/packets_run.h"

namespace test_sim {

enum class ib_kind { gfx, compute, constant };
enum class stream_effect { none, reads, writes, sets, dropped, draws, dispatches, gds };

// `at`: an address of the VM the stream reads and that is mapped nowhere
// (reads: met as the one fault), a byte in the data page (writes), a
// register (sets, dropped: a write the chip refuses leaves it as it was), a
// dword of the global data share.
struct user_stream {
    const char* name;
    pm4_words ib;
    stream_effect what;
    uint64_t at;
    uint32_t value;
    std::vector<ib_kind> kinds = {ib_kind::gfx, ib_kind::compute};
};

// What the data page holds before each stream: UNTOUCHED, but 0 in its first
// word, 1 at TRUE_AT and a begin and an end sample counter at COUNTERS_AT.
inline constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;
inline constexpr uint32_t TRUE_AT = 0x80;
inline constexpr uint32_t COUNTERS_AT = 0x100;

inline void prepare_data_page(uint32_t* page, uint32_t bytes)
{
    std::fill_n(page, bytes / 4, UNTOUCHED);
    page[0] = 0;
    page[TRUE_AT / 4] = 1;
    page[TRUE_AT / 4 + 1] = 0;
    const uint32_t counters[] = {3, 0x80000000, 10, 0x80000000};
    std::memcpy(page + COUNTERS_AT / 4, counters, sizeof counters);
}

// The streams, with V the data page's address in the VM and U an address
// mapped nowhere.
inline std::vector<user_stream> gcn_user_streams(uint64_t V, uint64_t U)
{
    constexpr uint32_t FILL = UNTOUCHED;
    auto lo = [](uint64_t a) { return static_cast<uint32_t>(a); };
    auto write_data = [lo](uint64_t va, uint32_t value) {
        return pm4(si::PACKET3_WRITE_DATA, {si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY), lo(va), 0, value});
    };
    auto ctx = [](uint32_t reg) { return (reg - 0x28000) / 4; };
    auto dump = [lo](uint32_t ce_offset, uint64_t va) { return pm4(0x83, {ce_offset, 1, lo(va), 0}); };

    std::vector<user_stream> streams = {
        {"NOP and SET_BASE", cat({pm4(0x10, {0}), pm4(0x11, {1, lo(V), 0})}), stream_effect::none, 0, 0,
         {ib_kind::gfx, ib_kind::compute, ib_kind::constant}},
        {"state and synchronisation the model keeps none of",
         cat({pm4(0x12, {0}), pm4(0x28, {1u << 31, 1u << 31}), pm4(0x42, {0}), pm4(0x43, {0, ~0u, 0, 10}),
              pm4(0x85, {0}), pm4(0x86, {0}), pm4(0x8A, {0}), pm4(0x7A, {0, 0}), pm4(0x1B, {0, 0}),
              pm4(0x1D, {0, 0, 0})}),
         stream_effect::none, 0, 0},
        {"index and instance state",
         cat({pm4(0x13, {4}), pm4(0x26, {lo(V), 0}), pm4(0x2A, {0}), pm4(0x2F, {1}), pm4(0x36, {0, 0, 0})}),
         stream_effect::none, 0, 0, {ib_kind::gfx}},
        {"SET_PREDICATION", pm4(0x20, {lo(V + COUNTERS_AT), 1u << 16}), stream_effect::none, 0, 0},
        {"SET_PREDICATION outside the VM", pm4(0x20, {lo(U), 1u << 16}), stream_effect::reads, U, 0},
        {"DISPATCH_DIRECT", pm4(0x15, {1, 1, 1, 0}), stream_effect::dispatches, 0, 1},
        {"DISPATCH_INDIRECT", pm4(0x16, {0, 0}), stream_effect::dispatches, 0, 1},
        {"WRITE_GDS_RAM", pm4(0x1C, {8, 0x1C}), stream_effect::gds, 2, 0x1C},
        {"ATOMIC", pm4(0x1E, {0, lo(V + TRUE_AT), 0, 5, 0, 0, 0, 0}), stream_effect::writes, V + TRUE_AT, 6},
        {"OCCLUSION_QUERY", pm4(0x1F, {lo(V + COUNTERS_AT), 0, lo(V + 0x40), 0}), stream_effect::writes, V + 0x40, 7},
        {"COND_EXEC, false", cat({pm4(0x22, {lo(V), 0, 0, 5}), write_data(V + 0x10, 0x22)}), stream_effect::writes, V + 0x10,
         FILL},
        {"COND_EXEC, true", cat({pm4(0x22, {lo(V + TRUE_AT), 0, 0, 5}), write_data(V + 0x14, 0x22)}), stream_effect::writes,
         V + 0x14, 0x22},
        {"PRED_EXEC", cat({pm4(0x23, {1u << 24 | 5}), write_data(V + 0x18, 0x23)}), stream_effect::writes, V + 0x18, 0x23},
        {"STRMOUT_BUFFER_UPDATE", pm4(0x34, {1, lo(V + 0x24), 0, 0, 0}), stream_effect::writes, V + 0x24, 0},
        {"WRITE_DATA to memory", write_data(V + 0x30, 0x37), stream_effect::writes, V + 0x30, 0x37},
        {"WRITE_DATA to a register", pm4(0x37, {0, 0x28904 / 4, 0, 0x371}), stream_effect::sets, 0x28904, 0x371},
        {"WRITE_DATA to a register, no data", pm4(0x37, {0, 0x28908 / 4}), stream_effect::none, 0, 0},
        {"COPY_DW to a context register", pm4(0x3B, {1, lo(V + TRUE_AT), 0, 0x2891C / 4, 0}), stream_effect::sets, 0x2891C, 1},
        {"WAIT_REG_MEM met", cat({pm4(0x3C, {0x13, lo(V + TRUE_AT), 0, 1, ~0u, 10}), pm4(0x3D, {lo(V + 0x2C), 0, 0x3C, 0})}),
         stream_effect::writes, V + 0x2C, 0x3C},
        {"WAIT_REG_MEM on a context register met",
         cat({pm4(0x69, {ctx(0x2890C), 1}), pm4(0x3C, {3, 0x2890C / 4, 0, 1, ~0u, 10}),
              pm4(0x3D, {lo(V + 0x2C), 0, 0x3C, 0})}),
         stream_effect::writes, V + 0x2C, 0x3C},
        {"CP DMA from a context register",
         cat({pm4(0x69, {ctx(0x2890C), 0x41}), pm4(0x41, {0x2890C / 4, 0, lo(V + 0x4C), 0, 1u << 26 | 4})}),
         stream_effect::writes, V + 0x4C, 0x41},
        {"COPY_DATA memory to a register", pm4(0x40, {1, lo(V + TRUE_AT), 0, 0x28920 / 4, 0}), stream_effect::sets, 0x28920, 1},
        {"CP DMA into a context register", pm4(0x41, {lo(V + TRUE_AT), 0, 0x28924, 0, 1u << 27 | 4}), stream_effect::sets,
         0x28924, 1},
        {"COND_WRITE to a register", pm4(0x45, {0x113, lo(V + TRUE_AT), 0, 1, ~0u, 0x28928 / 4, 0, 0x45}), stream_effect::sets,
         0x28928, 0x45},
        {"EVENT_WRITE", pm4(0x46, {0x16, lo(V + 0x38), 0}), stream_effect::writes, V + 0x3C, 0x80000000},
        {"EVENT_WRITE_EOP", pm4(0x47, {0x514, lo(V + 0x40), r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32), 0x47, 0}), stream_effect::writes, V + 0x40, 0x47},
        {"EVENT_WRITE_EOS", pm4(0x48, {0x16, lo(V + 0x44), 2u << 29, 0x48}), stream_effect::writes, V + 0x44, 0x48},
        {"SET_CONFIG_REG", pm4(0x68, {(0x8C08 - 0x8000) / 4, 0x68}), stream_effect::sets, 0x8C08, 0x68, {ib_kind::gfx}},
        {"SET_CONFIG_REG of no register", pm4(0x68, {(0x8C08 - 0x8000) / 4}), stream_effect::none, 0, 0, {ib_kind::gfx}},
        {"SET_CONTEXT_REG", pm4(0x69, {ctx(0x28910), 0x69}), stream_effect::sets, 0x28910, 0x69},
        {"SET_CONTEXT_REG_INDIRECT", pm4(0x73, {ctx(0x28914), lo(V + TRUE_AT), 0, 1}), stream_effect::sets, 0x28914, 1},
        {"SET_SH_REG", pm4(0x76, {0x10, 0x76}), stream_effect::sets, 0xB040, 0x76},
        {"SET_SH_REG_OFFSET", pm4(0x77, {0x11, 0x77}), stream_effect::sets, 0xB044, 0x77},
        {"WRITE_CONST_RAM, DUMP_CONST_RAM", cat({pm4(0x81, {0x10, 0x81}), dump(0x10, V + 0x48)}), stream_effect::writes,
         V + 0x48, 0x81, {ib_kind::constant}},
        {"WRITE_CONST_RAM_OFFSET", cat({pm4(0x82, {0x14, 0x82}), dump(0x14, V + 0x4C)}), stream_effect::writes, V + 0x4C, 0x82,
         {ib_kind::constant}},
        {"CE_WRITE", cat({pm4(0x7F, {0x18, 0x7F}), dump(0x18, V + 0x50)}), stream_effect::writes, V + 0x50, 0x7F,
         {ib_kind::constant}},
        {"LOAD_CONST_RAM", cat({pm4(0x80, {lo(V + TRUE_AT), 0, 1, 0x1C}), dump(0x1C, V + 0x54)}), stream_effect::writes,
         V + 0x54, 1, {ib_kind::constant}},
        {"constant engine counters", cat({pm4(0x84, {0}), pm4(0x87, {0}), pm4(0x89, {0, 0})}), stream_effect::none, 0, 0,
         {ib_kind::constant}},
    };
    struct draw_op {
        uint8_t opcode;
        uint32_t payload;
    };
    for (const draw_op d : {draw_op{0x24, 4}, {0x25, 4}, {0x27, 5}, {0x2C, 3}, {0x2D, 2}, {0x2E, 2}, {0x30, 3},
                            {0x35, 4}, {0x38, 3}, {0x3A, 2}})
        streams.push_back({"a draw", pm4(d.opcode, pm4_words(d.payload)), stream_effect::draws, 0, 1, {ib_kind::gfx}});
    return streams;
}

inline bool runs_on(const user_stream& s, ib_kind k)
{
    return std::count(s.kinds.begin(), s.kinds.end(), k) > 0;
}

// What the model shows of a stream before it runs, to judge it after.
struct stream_before {
    sim::gpu::si_draw_record draws;
    uint32_t reg;
};

inline stream_before before_stream(sim::gpu::device& gpu, const std::string& engine, const user_stream& s)
{
    const bool on_register = s.what == stream_effect::sets || s.what == stream_effect::dropped;
    return {sim::gpu::si_draws(gpu, engine), on_register ? gpu.get(reg32{static_cast<uint32_t>(s.at)}) : 0};
}

// The stream ran on `engine` every packet it carries, with its effect; the
// data page (at V in the VM) as the CPU sees it. A dropped register write is
// the one fault a stream may leave.
inline void expect_stream_ran(sim::gpu::device& gpu, const std::string& engine, const user_stream& s,
                              const stream_before& before, const uint32_t* page, uint64_t V)
{
    EXPECT_EQ(packets_not_run(gpu), "");
    const sim::gpu::si_draw_record after = sim::gpu::si_draws(gpu, engine);
    switch (s.what) {
    case stream_effect::none:
        break;
    case stream_effect::reads: {
        const std::vector<sim::gpu::fault> faults = gpu.faults();
        EXPECT_TRUE(faults.size() == 1 && faults[0].kind == sim::gpu::access::read && faults[0].address == s.at)
            << "one read at 0x" << std::hex << s.at;
        break;
    }
    case stream_effect::writes:
        EXPECT_EQ(page[(s.at - V) / 4], s.value);
        break;
    case stream_effect::sets:
        EXPECT_EQ(gpu.get(reg32{static_cast<uint32_t>(s.at)}), s.value);
        break;
    case stream_effect::dropped:
        EXPECT_EQ(gpu.get(reg32{static_cast<uint32_t>(s.at)}), before.reg);
        break;
    case stream_effect::draws:
        EXPECT_EQ(after.draws - before.draws.draws, s.value);
        break;
    case stream_effect::dispatches:
        EXPECT_EQ(after.dispatches - before.draws.dispatches, s.value);
        break;
    case stream_effect::gds:
        EXPECT_EQ(sim::gpu::si_gds_word(gpu, engine, static_cast<uint32_t>(s.at)), s.value);
        break;
    }
    const bool one_fault = s.what == stream_effect::dropped || s.what == stream_effect::reads;
    EXPECT_EQ(gpu.fault_count(), one_fault ? 1u : 0u);
}

}  // namespace test_sim
