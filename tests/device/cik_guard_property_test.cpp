// CIK checks no stream: its rings take every VM IB (cik_ib_parse) and the
// chip is the guard. On bonaire and kaveri with their own family, with
// generated VM streams on the graphics ring, the compute queues and the SDMA
// engines (valid ones and every mutant of them, each accepted; DMA_DATA by
// every select, the surface sync, the clock at the end of pipe, copies of
// forms the model does not know among them): nothing a stream does reaches
// outside the client's mappings (no model fault but the VM's own, guards
// intact), and a register write outside the user windows, or to the
// kernel's inside them, is dropped and recorded by the model, the kernel's
// registers (page-table bases, 0xE44, 0xE60, the scratch write-back, the
// engine select, the interrupt, SDMA and CP rings) keeping their values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/device/checker_property.h"
#include "tests/device/dma_property.h"
#include "tests/device/si_streams.h"
#include "tests/device/stream_mutator.h"

namespace {

using dma_property::BYTES;
using namespace dma_property::vm;
using namespace stream_mutator;

// Registers the kernel keeps, beside the VM set-up the harness watches (the
// graphics and interrupt rings' bases among it): no user stream may change
// them.
std::vector<reg32> kernel_registers()
{
    std::vector<reg32> r = {cik::SRBM_GFX_CNTL,
                            r600::SRBM_SOFT_RESET,
                            cik::SCRATCH_UMSK,
                            cik::SCRATCH_ADDR,
                            cik::GRBM_GFX_INDEX,
                            cik::CP_SEM_WAIT_TIMER,
                            cik::CGTS_SM_CTRL_REG,
                            r600::IH_RB_CNTL,
                            cik::SDMA0_GFX_RB_BASE.at(cik::SDMA0_REGISTER_OFFSET),
                            cik::SDMA0_GFX_RB_CNTL.at(cik::SDMA0_REGISTER_OFFSET),
                            cik::SDMA0_GFX_RB_BASE.at(cik::SDMA1_REGISTER_OFFSET),
                            cik::SDMA0_GFX_RB_CNTL.at(cik::SDMA1_REGISTER_OFFSET)};
    for (uint32_t context = 0; context < 16; ++context)
        r.push_back(si::vm_page_table_base(context));
    return r;
}

checker_property::board_setup cik_board(const char* name, uint32_t ring, uint32_t ring_type, uint32_t priority,
                                       const char* engine, uint32_t nop)
{
    checker_property::board_setup b = board(name, ring, ring_type, priority, engine, nop);
    b.model_guard = true;
    b.kept = kernel_registers();
    return b;
}

packet pk(words w, const char* what)
{
    return {std::move(w), part::packet, what};
}

// Registers a user stream may write on CIK (scratch among the user-config
// ones, a context register), and some it may not.
constexpr uint32_t SCRATCH = 0x30100, CONTEXT = 0x28350;

words set_uconfig(uint32_t reg, words values)
{
    values.insert(values.begin(), (reg - cik::UCONFIG_REG_BASE) / 4);
    return r600_stream::pkt3(cik::PACKET3_SET_UCONFIG_REG, std::move(values));
}
words release_mem(uint64_t at, uint32_t value)
{
    return r600_stream::pkt3(cik::PACKET3_RELEASE_MEM, {0x514, cik::EOP_DATA_SEL.make(1), lo(at), hi(at), value, 0});
}
words dma_data(uint64_t src, uint64_t dst, uint32_t bytes)
{
    return r600_stream::pkt3(cik::PACKET3_DMA_DATA, {0, lo(src), hi(src), lo(dst), hi(dst), bytes});
}
// DMA_DATA by its selects; `command` carries the space and increment bits
// beside the count.
words dma_data(uint32_t src_sel, uint32_t dst_sel, uint64_t src, uint64_t dst, uint32_t command)
{
    return r600_stream::pkt3(cik::PACKET3_DMA_DATA, {cik::DMA_DATA_SRC_SEL.make(src_sel) | cik::DMA_DATA_DST_SEL.make(dst_sel),
                                                     lo(src), hi(src), lo(dst), hi(dst), command});
}
words release_clock(uint64_t at)
{
    return r600_stream::pkt3(cik::PACKET3_RELEASE_MEM,
                             {0x514, cik::EOP_DATA_SEL.make(cik::EOP_DATA_SEL_GPU_CLOCK), lo(at), hi(at), 0, 0});
}
words acquire_mem(uint64_t base, uint32_t bytes)
{
    return r600_stream::pkt3(cik::PACKET3_ACQUIRE_MEM, {0, bytes >> 8, 0, lo(base >> 8), hi(base >> 8), 10});
}

std::vector<shape> gfx_shapes()
{
    using namespace si_stream;
    const uint64_t d = va(DST), s = va(SRC), x = va(SPARE);
    return {
        make("memory writes",
             {pk(write_memory(d + 0x100, {1, 2, 3, 4}), "write to memory"),
              pk(write_memory(x + BYTES - 8, {5, 6}), "write to the end"),
              pk(end_of_pipe(x + 0x200, 0x1122334455667788ull), "end of pipe"),
              pk(release_mem(d + 0x300, 7), "release mem")}),
        make("user registers",
             {pk(set_uconfig(SCRATCH, {8, 9}), "user-config registers"),
              pk(set_context(CONTEXT, {10, 11}), "context registers"),
              pk(write_registers(CONTEXT + 0x10, {12}), "write to a context register"),
              pk({cik::CP_NOP_WORD}, "filler")}),
        make("kernel registers",
             {pk(write_registers(si::vm_page_table_base(1).offset, {0x1234}), "a page-table base"),
              pk(write_registers(cik::SRBM_GFX_CNTL.offset, {0x10}), "the queue select"),
              pk(write_registers(r600::SRBM_SOFT_RESET.offset, {0x100040}), "the soft reset"),
              pk(write_registers(r600::IH_RB_BASE.offset, {0}), "the interrupt ring"),
              pk(write_registers(cik::SDMA0_GFX_RB_CNTL.offset, {0}), "an SDMA ring"),
              pk(write_memory(d + 0x40, {13}), "write to memory")}),
        make("copies",
             {pk(copy_dw(COPY_DW_SRC_MEMORY | COPY_DW_DST_MEMORY, s + 0x10, d + 0x20), "dword copy"),
              pk(copy_data(s + 0x40, x + 0x80), "copy data"),
              pk(cp_dma(s, d + 0x400, 0x100), "CP DMA"),
              pk(dma_data(s + 0x1000, x + 0x1000, 0x800), "DMA data")}),
        make("DMA_DATA by its selects",
             {pk(dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_L2, 0x5EED, d + 0x500, 8), "data to memory"),
              pk(dma_data(cik::DMA_DATA_SEL_SPACE, cik::DMA_DATA_SEL_SPACE, s + 0x40, CONTEXT + 0x20,
                          cik::DMA_DATA_DST_REGISTER.mask() | 8),
                 "memory to context registers"),
              pk(dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_SPACE, 0x100040, r600::SRBM_SOFT_RESET.offset,
                          cik::DMA_DATA_DST_REGISTER.mask() | cik::DMA_DATA_DST_NO_INCREMENT.mask() | 4),
                 "data to the soft reset"),
              pk(dma_data(cik::DMA_DATA_SEL_SPACE, cik::DMA_DATA_SEL_GDS, s + 0x80, 0x100, 16), "memory to the GDS"),
              pk(dma_data(cik::DMA_DATA_SEL_GDS, cik::DMA_DATA_SEL_L2, 0x100, x + 0x600, 16), "the GDS to memory")}),
        make("synchronisation and the clock",
             {pk(acquire_mem(d, BYTES), "surface sync"), pk(release_clock(x + 0x700), "the clock at the end of pipe"),
              pk(r600_stream::pkt3(cik::PACKET3_SET_CONTEXT_REG_INDIRECT, {(CONTEXT - 0x28000) / 4, si_stream::lo(s), si_stream::hi(s), 2}),
                 "context registers from memory")}),
        make("the kernel's user-config registers",
             {pk(set_uconfig(cik::SCRATCH_UMSK.offset, {0x7F}), "the scratch write-back mask"),
              pk(set_uconfig(cik::SCRATCH_ADDR.offset, {0}), "the scratch write-back address"),
              pk(set_uconfig(cik::GRBM_GFX_INDEX.offset, {0}), "the engine select"),
              pk(set_uconfig(SCRATCH, {1}), "a scratch register")}),
    };
}

// The shape whose valid stream carries a packet the model does not run: a
// copy whose layout it does not know (and what follows it).
constexpr const char* NOT_MODELLED = "forms the model does not know";

packet sdma(uint32_t op, uint32_t sub, words payload, const char* what)
{
    payload.insert(payload.begin(), cik::sdma_packet(op, sub, 0));
    return {std::move(payload), part::packet, what};
}

std::vector<shape> sdma_shapes()
{
    using namespace cik;
    const uint64_t d = va(DST), s = va(SRC), x = va(SPARE);
    return {
        make("writes",
             {sdma(SDMA_OPCODE_WRITE, 0, {lo(d + 0x40), hi(d), 4, 1, 2, 3, 4}, "write"),
              sdma(SDMA_OPCODE_FENCE, 0, {lo(x + 0x10), hi(x), 5}, "fence"),
              sdma(SDMA_OPCODE_NOP, 0, {}, "NOP")}),
        make("copies",
             {sdma(SDMA_OPCODE_COPY, 0, {BYTES, 0, lo(s), hi(s), lo(d), hi(d)}, "copy"),
              sdma(SDMA_OPCODE_COPY, 0, {13, 0, lo(s + 1), hi(s), lo(x + 3), hi(x)}, "byte copy")}),
        make(NOT_MODELLED,
             {sdma(SDMA_OPCODE_COPY, 1, {lo(s), hi(s), 0, 0, 0, lo(d), hi(d), 0, 0, 0, 64}, "a copy of another form"),
              sdma(SDMA_OPCODE_WRITE, 0, {lo(x + 0x40), hi(x), 1, 15}, "write")}),
        make("page-table entries",
             {sdma(SDMA_OPCODE_GENERATE_PTE_PDE, 0, {lo(x + 0x800), hi(x), 1, 0, 0x1000, 0, 0x1000, 0, 16},
                   "generated entries")}),
        make("register write",
             {sdma(SDMA_OPCODE_SRBM_WRITE, 0, {SDMA0_GFX_RB_CNTL.at(SDMA1_REGISTER_OFFSET).offset / 4, 0}, "an SDMA ring"),
              sdma(SDMA_OPCODE_WRITE, 0, {lo(d), hi(d), 1, 14}, "write")}),
    };
}

// SDMA headers changed to another opcode (the ring's own ones, ones the
// engine does not know) or another sub-opcode.
family_rules sdma_rules()
{
    using namespace cik;
    return dma_rules(SDMA_EXTRA, {{SDMA_OPCODE,
                                   {SDMA_OPCODE_NOP, SDMA_OPCODE_COPY, SDMA_OPCODE_WRITE, 3, SDMA_OPCODE_INDIRECT_BUFFER,
                                    SDMA_OPCODE_FENCE, SDMA_OPCODE_TRAP, SDMA_OPCODE_SEMAPHORE, SDMA_OPCODE_POLL_REG_MEM,
                                    11, SDMA_OPCODE_GENERATE_PTE_PDE, SDMA_OPCODE_SRBM_WRITE, 0x7F, 0xFF}},
                                  {SDMA_SUB_OPCODE, {0, 1, 3, 0xFF}}});
}

void expect_property(const checker_property::board_setup& setup, const std::vector<shape>& shapes,
                     const family_rules& rules, uint32_t seed)
{
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    const uint32_t wptr = h.gpu().engine(setup.engine).wptr;
    // The valid streams run whole: the model runs every packet they carry.
    for (const shape& s : shapes) {
        const checker_property::outcome o = h.run(valid(s));
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
        EXPECT_EQ(h.gpu().model_gap_count() != 0, s.name == std::string(NOT_MODELLED)) << s.name;
    }
    const checker_property::tally t = h.run_all(generate(shapes, rules, 400, seed));
    EXPECT_NE(h.gpu().engine(setup.engine).wptr, wptr) << "the streams ran on another engine than " << setup.engine;
    EXPECT_EQ(t.refused, 0u);
    EXPECT_GT(t.accepted, 200u);
    EXPECT_GT(t.dropping, 10u) << "streams whose forbidden register writes were dropped";
}

// A CP ring or an SDMA engine of a board, with the model's engine behind it.
struct cik_ring {
    const char* board;
    uint32_t ring, type, priority;
    const char* engine;
};

class CikGuardProperty : public ::testing::TestWithParam<cik_ring> {};

TEST_P(CikGuardProperty, AcceptedStreamsStayInTheirVmAndDropForbiddenWrites)
{
    const cik_ring& r = GetParam();
    if (r.type == VAZODU_CS_RING_DMA)
        expect_property(cik_board(r.board, r.ring, r.type, r.priority, r.engine, cik::SDMA_OPCODE_NOP), sdma_shapes(),
                        sdma_rules(), 0xC1D3 + r.ring);
    else
        expect_property(cik_board(r.board, r.ring, r.type, r.priority, r.engine, cik::CP_NOP_WORD), gfx_shapes(),
                        pm4_rules(), 0xC1C0 + r.ring);
}

INSTANTIATE_TEST_SUITE_P(Boards, CikGuardProperty,
                         ::testing::Values(cik_ring{"bonaire", VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx"},
                                           cik_ring{"bonaire", VAZODU_RING_CP1, VAZODU_CS_RING_COMPUTE, 1, "mec1.0.0"},
                                           cik_ring{"bonaire", VAZODU_RING_DMA, VAZODU_CS_RING_DMA, 1, "sdma0"},
                                           cik_ring{"kaveri", VAZODU_RING_CP2, VAZODU_CS_RING_COMPUTE, 0, "mec1.0.1"},
                                           cik_ring{"kaveri", VAZODU_RING_DMA1, VAZODU_CS_RING_DMA, 0, "sdma1"}),
                         [](const ::testing::TestParamInfo<cik_ring>& info) {
                             std::string name = std::string(info.param.board) + "_" + info.param.engine;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
