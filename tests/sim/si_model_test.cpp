// The Southern Islands generation's model on its own (the tahiti and hainan
// boards), driven through its registers and rings as a small driver would,
// and judged by what it did: memory written, registers, interrupt-ring
// entries and the fault record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asic/ni/vm_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/ib.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"
#include "sim/gpu/si/knobs.h"
#include "sim/gpu/thermal.h"
#include "sim/gpu/video.h"
#include "tests/sim/gcn_user_streams.h"
#include "tests/sim/packets_run.h"
#include "tests/sim/ring_model_fixture.h"

namespace {

using sim::gpu::fault_reason;
using sim::gpu::r600_block;

constexpr uint32_t PAGE = 4096;
constexpr uint64_t TARGET = 0x21000;
constexpr uint64_t DIRECTORY = 0x40000;
constexpr uint64_t TABLE = 0x41000;
constexpr uint64_t IB_PAGE = 0x50000;
constexpr uint64_t DATA_A = 0x51000;
constexpr uint64_t DATA_B = 0x52000;
constexpr uint32_t RW = 0x61;      // valid, readable, writeable
constexpr uint64_t VA_IB = 1 * PAGE;
constexpr uint64_t VA_DATA = 2 * PAGE;
constexpr uint64_t VA_UNMAPPED = 7 * PAGE;

constexpr reg32 CP_ME_CNTL{0x86D8};
constexpr uint32_t CP_HALT_ALL = 0x15000000;
constexpr reg32 CE_UCODE_ADDR{0xC168}, CE_UCODE_DATA{0xC16C};
constexpr reg32 CP_INT_CNTL_RING[] = {{0xC1A8}, {0xC1AC}, {0xC1B0}};

constexpr reg32 VM_CONTEXT1_CNTL{0x1414};
constexpr reg32 VM_CONTEXT1_CNTL2{0x1434};
constexpr reg32 VM_INVALIDATE_REQUEST{0x1478};
constexpr reg32 VM_START{0x1560}, VM_END{0x1580};
constexpr reg32 FAULT_ADDR{0x14FC};
constexpr reg32 FAULT_STATUS{0x14DC};

constexpr reg32 GRBM_STATUS{0x8010}, GRBM_STATUS2{0x8008}, SRBM_STATUS{0xE50}, SRBM_STATUS2{0xEC4};
constexpr reg32 VM_L2_STATUS{0x140C};
constexpr reg32 GRBM_SOFT_RESET{0x8020}, SRBM_SOFT_RESET{0xE60};
constexpr reg32 GRBM_GFX_INDEX{0x802C};
constexpr reg32 RLC_CNTL{0xC300}, RLC_UCODE_ADDR{0xC32C}, RLC_UCODE_DATA{0xC330}, RLC_STAT{0xC34C};
constexpr reg32 SERDES_BUSY[] = {{0xC464}, {0xC468}};

uint32_t eop(bool interrupt)
{
    return r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32)
           | r600::EOP_INT_SEL.make(interrupt ? r600::EOP_INT_SEL_AFTER_WRITE : 0);
}

uint32_t select(uint32_t se, uint32_t sh) { return 0x40000000u | se << 16 | sh << 8; }

class SiModel : public test_sim::ring_model_test {
protected:
    void boot(const char* name = "tahiti") { ring_model_test::boot(name); }
    void SetUp() override { boot(); }

    std::vector<uint32_t> image(const std::string& chip, const char* kind)
    {
        return sim::gpu::builtin_image_words("vazodu/" + chip + "_" + kind + ".bin");
    }
    // The microcode images through their ports (CE unless `with_ce` is
    // false), the rings programmed and the micro engines let run.
    void load_cp(const std::string& chip = "TAHITI", bool with_ce = true)
    {
        wr(CP_ME_CNTL, CP_HALT_ALL);
        upload(r600::CP_PFP_UCODE_ADDR, r600::CP_PFP_UCODE_DATA, image(chip, "pfp"));
        upload(r600::CP_ME_RAM_WADDR, r600::CP_ME_RAM_DATA, image(chip, "me"));
        if (with_ce)
            upload(CE_UCODE_ADDR, CE_UCODE_DATA, image(chip, "ce"));
        program_rings();
        wr(CP_ME_CNTL, 0);
    }

    // Every client context over pages 0-511 with one table (block size 9
    // from the control word); VM id `vmid`'s pages 1 and 2 map the IB page
    // and DATA_A.
    void map_context(uint32_t vmid)
    {
        std::memset(gpu->vram() + DIRECTORY, 0, 2 * PAGE);
        put64(DIRECTORY, TABLE | 1);
        put64(TABLE + 8 * (VA_IB / PAGE), IB_PAGE | RW);
        put64(TABLE + 8 * (VA_DATA / PAGE), DATA_A | RW);
        wr(VM_START, 0);
        wr(VM_END, 511);
        wr(si::vm_page_table_base(vmid), lo(DIRECTORY >> 12));
        wr(VM_CONTEXT1_CNTL, si::VM_CONTEXT_ENABLE.mask() | si::VM_CONTEXT_PAGE_TABLE_DEPTH.make(1));
    }
    // An IB at VA_IB under `vmid` (a constant IB with `constant`).
    void run_ib(uint32_t vmid, std::initializer_list<uint32_t> words, bool constant = false)
    {
        std::memcpy(at(IB_PAGE), std::data(words), words.size() * 4);
        cp(0, {r600::packet3(constant ? 0x31 : r600::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB), 0,
               r600::IB_SIZE.make(static_cast<uint32_t>(words.size())) | si::IB_VMID.make(vmid)});
    }
    void ib_write(uint32_t vmid, uint64_t va, uint32_t value)
    {
        run_ib(vmid, {r600::packet3(si::PACKET3_WRITE_DATA, 4),
                      si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY), lo(va), 0, value});
    }
};

// What the reset mask and the memory sizing read at power-on: nothing busy,
// both DMA engines idle, the RLC idle, and each chip's memory interface.
TEST_F(SiModel, ComesUpPostedIdleWithEachChipsMemoryInterface)
{
    struct {
        const char* board;
        uint32_t channels_code, row_code, memory_type;
    } const cases[] = {
        {"tahiti", 7, 1, 5},
        {"hainan", 1, 0, 0xB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        boot(c.board);
        for (reg32 r : {GRBM_STATUS, GRBM_STATUS2, SRBM_STATUS, SRBM_STATUS2, VM_L2_STATUS})
            EXPECT_EQ(rd(r), 0u) << std::hex << r.offset;
        for (uint32_t e = 0; e < 2; ++e)
            EXPECT_EQ(rd(dma(e, si::DMA_STATUS_REG)) & 1, 1u) << e;
        EXPECT_EQ(rd(RLC_STAT) & 0xF, 6u);
        for (reg32 r : SERDES_BUSY)
            EXPECT_EQ(rd(r), 0u);
        EXPECT_EQ(rd(reg32{0x5428}), board.vram_bytes >> 20) << "MiB";
        EXPECT_EQ((rd(reg32{0x2004}) >> 12) & 0xF, c.channels_code);
        const uint32_t ramcfg = rd(reg32{0x2760});
        EXPECT_EQ(ramcfg & 3, 1u) << "8 banks";
        EXPECT_EQ((ramcfg >> 6) & 3, c.row_code);
        EXPECT_EQ(ramcfg & 0x900, 0u) << "32-bit channels";
        EXPECT_EQ(rd(reg32{0x2A00}) >> 28, c.memory_type);
        EXPECT_EQ(rd(CP_ME_CNTL), CP_HALT_ALL);
    }
}

// A harvested array's fuse words carry bit 0 with the disabled units, so a
// reading that honours the upper half only with bit 0 and one that always
// takes it agree; the user words keep one value per array.
TEST_F(SiModel, FusesAnswerUnderTheirEngineAndArraySelect)
{
    sim::gpu::set_si_harvest(*gpu, 1, 0, 0x2, 0x81);
    struct {
        uint32_t index, backends, cus;
    } const cases[] = {
        {select(0, 0), 0, 0},
        {select(0, 1), 0, 0},
        {select(1, 0), 0x20001, 0x810001},
        {select(1, 1), 0, 0},
        {0xE0000000, 0, 0},   // broadcast: engine 0, array 0
    };
    for (const auto& c : cases) {
        wr(GRBM_GFX_INDEX, c.index);
        EXPECT_EQ(rd(reg32{0x98F4}), c.backends) << std::hex << c.index;
        EXPECT_EQ(rd(reg32{0x89BC}), c.cus) << std::hex << c.index;
    }
    wr(GRBM_GFX_INDEX, select(1, 1));
    wr(reg32{0x9B7C}, 0x30000);
    wr(GRBM_GFX_INDEX, 0xE0000000);
    wr(reg32{0x89C0}, 0x10000);
    wr(GRBM_GFX_INDEX, select(1, 1));
    EXPECT_EQ(rd(reg32{0x9B7C}), 0x30000u);
    EXPECT_EQ(rd(reg32{0x89C0}), 0x10000u);
    wr(GRBM_GFX_INDEX, select(0, 1));
    EXPECT_EQ(rd(reg32{0x9B7C}), 0u) << "another array";
    EXPECT_EQ(rd(reg32{0x89C0}), 0x10000u) << "the broadcast reached it";
}

// The sequencer trains only over either of the chip's MC images, started
// with 0x28C8 = 1 after the load; a stop forgets it.
TEST_F(SiModel, McSequencerTrainsOnlyOverTheChipsImages)
{
    constexpr reg32 SUP_CNTL{0x28C8}, SUP_PGM{0x28CC}, TRAIN{0x28E8};
    struct {
        const char* image;
        size_t drop;   // words left out at the end
        bool trains;
    } const cases[] = {
        {"vazodu/TAHITI_mc2.bin", 0, true},
        {"vazodu/TAHITI_mc.bin", 0, true},
        {"vazodu/TAHITI_mc2.bin", 1, false},
        {"vazodu/PITCAIRN_mc2.bin", 0, false},
        {"vazodu/CAYMAN_mc.bin", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        boot();
        std::vector<uint32_t> words = sim::gpu::builtin_image_words(c.image);
        words.resize(words.size() - c.drop);
        wr(SUP_CNTL, 0x8);
        wr(SUP_CNTL, 0x10);
        for (uint32_t i = 0; i < 36; ++i) {
            wr(reg32{0x2A44}, 0x6F + i);
            wr(reg32{0x2A48}, i);
        }
        for (uint32_t w : words)
            wr(SUP_PGM, w);
        wr(SUP_CNTL, 0x8);
        wr(SUP_CNTL, 0x4);
        EXPECT_EQ(rd(TRAIN) & 0xC0000000, 0u) << "not before the start";
        wr(SUP_CNTL, 0x1);
        EXPECT_EQ(rd(SUP_CNTL) & 1, 1u) << "running";
        EXPECT_EQ(rd(TRAIN) & 0xC0000000, c.trains ? 0xC0000000u : 0u);
        wr(SUP_CNTL, 0x8);
        EXPECT_EQ(rd(TRAIN) & 0xC0000000, 0u) << "stopped";
    }
}

// The CP needs all three of the chip's images; 0x86D8 halts and runs all
// three rings; each ring's end-of-pipe interrupt follows bit 26 of its own
// control and carries its index.
TEST_F(SiModel, CpRunsOverPfpMeAndCeAndEachRingRaises181UnderItsOwnControl)
{
    struct {
        const char* chip;
        bool with_ce, runs;
    } const loads[] = {{"HAINAN", true, false}, {"TAHITI", false, false}, {"TAHITI", true, true}};
    for (const auto& l : loads) {
        boot();
        load_cp(l.chip, l.with_ce);
        cp(0, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET), eop(false), 0xC0DE, 0});
        EXPECT_EQ(at(TARGET)[0] == 0xC0DE, l.runs) << l.chip << " " << l.with_ce;
        EXPECT_EQ(gpu->engine("cp2").halted, !l.runs);
    }

    enable_ih();
    wr(CP_INT_CNTL_RING[0], 0x00180000);   // the GUI-idle bits alone
    wr(CP_INT_CNTL_RING[1], r600::CP_INT_TIME_STAMP.mask());
    wr(CP_INT_CNTL_RING[2], 0);
    for (uint32_t ring = 0; ring < 3; ++ring)
        cp(ring, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET + 4 * (ring + 1)), eop(true),
                  0x100 + ring, 0});
    for (uint32_t ring = 0; ring < 3; ++ring)
        EXPECT_EQ(at(TARGET)[ring + 1], 0x100 + ring);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{181, 1}}));

    wr(CP_ME_CNTL, CP_HALT_ALL);
    cp(2, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET), eop(false), 7, 0});
    EXPECT_EQ(gpu->engine("cp2").rptr, 6u) << "halted with the others";
    EXPECT_EQ(gpu->engine("cp2").wptr, 12u);
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// SI's own packets: register writes and copies by dword index, the scratch
// write-back, draws recorded; a register operand one past the register
// space is a recorded fault that writes nothing, never an alias.
TEST_F(SiModel, PacketsWriteRegistersAndMemoryAndNeverAliasARegister)
{
    load_cp();
    constexpr reg32 SCRATCH0{0x8500};
    wr(reg32{0x8544}, lo(TARGET >> 8));
    wr(reg32{0x8540}, 1);
    const uint32_t scratch = SCRATCH0.offset >> 2;
    cp(0, {r600::packet3(si::PACKET3_WRITE_DATA, 4), si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER), scratch,
           0, 0x5C5C,
           // COPY_DATA register to memory, then memory to a context register
           r600::packet3(0x40, 5), 0x100, scratch, 0, lo(TARGET + 0x40), 0,
           r600::packet3(0x40, 5), 0x001, lo(TARGET + 0x40), 0, 0xA010, 0,
           r600::packet3(0x76, 2), 0x10, 0x77,          // SET_SH_REG
           // WRITE_DATA to one address, COPY_DW register to memory, two
           // COND_WRITEs to context registers on that memory: met, not met
           r600::packet3(si::PACKET3_WRITE_DATA, 6), si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY) | 1u << 16,
           lo(TARGET + 0x80), 0, 1, 2, 3,
           r600::packet3(0x3B, 5), 0x2, scratch, 0, lo(TARGET + 0x44), 0,
           r600::packet3(0x45, 8), 0x113, lo(TARGET + 0x44), 0, 0x5C5C, 0xFFFFFFFF, 0xA011, 0, 0xCAFE,
           r600::packet3(0x45, 8), 0x113, lo(TARGET + 0x44), 0, 0x1, 0xFFFFFFFF, 0xA012, 0, 0xCAFE,
           r600::packet3(0x2D, 2), 3, 2,                // DRAW_INDEX_AUTO
           r600::packet3(0x15, 4), 1, 1, 1, 1});        // DISPATCH_DIRECT
    EXPECT_EQ(rd(SCRATCH0), 0x5C5Cu);
    EXPECT_EQ(at(TARGET)[0], 0x5C5Cu) << "scratch written back";
    EXPECT_EQ(at(TARGET)[0x10], 0x5C5Cu);
    EXPECT_EQ(gpu->get(reg32{0x28040}), 0x5C5Cu);
    EXPECT_EQ(gpu->get(reg32{0xB040}), 0x77u);
    EXPECT_EQ(at(TARGET)[0x20], 3u) << "every dword to the one address";
    EXPECT_EQ(at(TARGET)[0x21], 0u);
    EXPECT_EQ(at(TARGET)[0x11], 0x5C5Cu);
    EXPECT_EQ(gpu->get(reg32{0x28044}), 0xCAFEu);
    EXPECT_EQ(gpu->get(reg32{0x28048}), 0u);
    const sim::gpu::si_draw_record record = sim::gpu::si_draws(*gpu, "gfx");
    EXPECT_EQ(record.draws, 1u);
    EXPECT_EQ(record.dispatches, 1u);
    EXPECT_EQ(gpu->fault_count(), 0u);

    // CP DMA through the global data share: the packet's data into it, then
    // from it to memory.
    cp(0, {r600::packet3(0x41, 5), 0xD5D5, 2u << 29 | 1u << 20, 0x100, 0, 8,
           r600::packet3(0x41, 5), 0x100, 1u << 29, lo(TARGET + 0xC0), 0, 8});
    EXPECT_EQ(at(TARGET)[0x30], 0xD5D5u);
    EXPECT_EQ(at(TARGET)[0x31], 0xD5D5u);
    EXPECT_EQ(gpu->model_gap_count(), 0u);

    // Index 0x40002140 * 4 wraps to 0x8500 in 32 bits.
    const uint32_t wrapping = 0x40000000u | scratch;
    cp(0, {r600::packet3(si::PACKET3_WRITE_DATA, 4), 0, wrapping, 0, 0xBAD,
           r600::packet3(0x40, 5), 0x1, lo(TARGET), 0, wrapping, 0,
           r600::packet3(0x3C, 6), 0, wrapping, 0, 0, 0, 0x20,
           r600::packet3(0x3B, 5), 0x1, lo(TARGET), 0, wrapping, 0});
    EXPECT_EQ(rd(SCRATCH0), 0x5C5Cu) << "no alias";
    EXPECT_EQ(gpu->fault_count(), 0u);
    EXPECT_EQ(gpu->model_gap_count(), 4u);
    EXPECT_EQ(gpu->engine("gfx").rptr, wptr[0]) << "the ring went on";
}

// Every type-3 opcode the checker lets through on each kind of IB (the
// graphics ring, a compute ring, a constant IB) is carried by one of these
// streams; each passes the checker for its kind, and the model runs every
// packet of it under a VM id with the effect named.
TEST_F(SiModel, RunsEveryPacketTheCheckerAcceptsOnEachKindOfIb)
{
    using test_sim::ib_kind;
    constexpr uint32_t VMID = 2;
    constexpr uint64_t V = VA_DATA, U = VA_UNMAPPED;
    load_cp();
    map_context(VMID);
    for (const char* engine : {"gfx", "cp1"})
        gpu->guard_ib_registers(engine, true);
    const std::vector<test_sim::user_stream> cases = test_sim::gcn_user_streams(V, U);

    struct ib_run {
        ib_kind k;
        const char* name;
        const char* engine;
        uint32_t ring;
        bool constant;
    } const kinds[] = {
        {ib_kind::gfx, "graphics", "gfx", 0, false},
        {ib_kind::compute, "compute", "cp1", 1, false},
        {ib_kind::constant, "constant", "gfx", 0, true},
    };
    for (const ib_run& k : kinds) {
        SCOPED_TRACE(k.name);
        std::vector<test_sim::pm4_words> streams;
        for (const test_sim::user_stream& c : cases)
            if (runs_on(c, k.k))
                streams.push_back(c.ib);
        EXPECT_EQ(test_sim::accepted_without_stream(
                      [&](uint32_t op) { return si_vm_opcode_allowed(k.constant, k.ring, op); }, streams),
                  "")
            << "opcodes the checker accepts that no stream here runs";

        for (const test_sim::user_stream& c : cases) {
            if (!runs_on(c, k.k))
                continue;
            SCOPED_TRACE(c.name);
            std::vector<uint32_t> words = c.ib;
            vazodu_ib ib{};
            ib.ptr = words.data();
            ib.length_dw = static_cast<uint32_t>(words.size());
            ib.ring = k.ring;
            ib.is_const_ib = k.constant;
            ASSERT_EQ(si_ib_parse(nullptr, &ib), 0) << "the checker accepts the stream";

            test_sim::prepare_data_page(at(DATA_A), PAGE);
            const test_sim::stream_before before = test_sim::before_stream(*gpu, k.engine, c);
            gpu->clear_faults();
            std::memcpy(at(IB_PAGE), words.data(), words.size() * 4);
            cp(k.ring, {r600::packet3(k.constant ? 0x31 : r600::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB), 0,
                        r600::IB_SIZE.make(ib.length_dw) | si::IB_VMID.make(VMID)});
            EXPECT_EQ(gpu->engine(k.engine).rptr, wptr[k.ring]);
            test_sim::expect_stream_ran(*gpu, k.engine, c, before, at(DATA_A), V);
        }
    }
}

// With the guard on, an IB may set only what SI lets user streams set:
// context and shader registers and the listed configuration registers;
// anything else is a recorded fault that moves nothing.
TEST_F(SiModel, GuardedIbSetsOnlyTheRegistersUserStreamsMay)
{
    load_cp();
    map_context(4);
    gpu->guard_ib_registers("gfx", true);
    struct {
        uint32_t reg;
        bool allowed;
    } const cases[] = {{0x28040, true}, {0xB040, true}, {0x8A14, true}, {0x8500, false}, {0x1478, false},
                       {0xC000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg));
        gpu->clear_faults();
        const uint32_t before = gpu->get(reg32{c.reg});
        run_ib(4, {r600::packet3(si::PACKET3_WRITE_DATA, 4), si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER),
                   c.reg >> 2, 0, before ^ 0x5A});
        EXPECT_EQ(gpu->get(reg32{c.reg}), c.allowed ? before ^ 0x5A : before);
        EXPECT_EQ(gpu->fault_count(), c.allowed ? 0u : 1u);
    }
}

// Sixteen contexts: ids 8-15 take their directory from the second bank at
// 0x1438, the block size from 0x1414; entries stay cached until 0x1478
// names the context, which reads back clear at once.
TEST_F(SiModel, VmIdsUseBothBanksAndCachedEntriesUntilInvalidated)
{
    load_cp();
    for (uint32_t vmid : {7u, 9u, 15u}) {
        SCOPED_TRACE(vmid);
        map_context(vmid);
        ib_write(vmid, VA_DATA + 4 * vmid, 0x1000 + vmid);
        EXPECT_EQ(at(DATA_A)[vmid], 0x1000 + vmid);
    }
    EXPECT_EQ(si::vm_page_table_base(9).offset, 0x143Cu);

    put64(TABLE + 8 * (VA_DATA / PAGE), DATA_B | RW);
    ib_write(9, VA_DATA, 0x22);
    EXPECT_EQ(at(DATA_A)[0], 0x22u) << "stale entry without a flush";
    wr(VM_INVALIDATE_REQUEST, 1u << 9);
    EXPECT_EQ(rd(VM_INVALIDATE_REQUEST), 0u) << "done at once";
    ib_write(9, VA_DATA, 0x33);
    EXPECT_EQ(at(DATA_B)[0], 0x33u);

    // Block size 10: one table of 1024 entries, so page 512 is the first
    // directory entry's too.
    put64(TABLE + 8 * 512, DATA_B | RW);
    wr(VM_END, 1023);
    wr(VM_CONTEXT1_CNTL, si::VM_CONTEXT_ENABLE.mask() | si::VM_CONTEXT_PAGE_TABLE_DEPTH.make(1)
                             | si::VM_CONTEXT_BLOCK_SIZE.make(1));
    wr(VM_INVALIDATE_REQUEST, 1u << 9);
    ib_write(9, 512 * PAGE + 8, 0x44);
    EXPECT_EQ(at(DATA_B)[2], 0x44u);
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// The first fault latches page, cause, client, direction and VM id and
// raises 146; one while it is latched raises 147 and leaves the latch;
// bit 0 of 0x1434 clears it.
TEST_F(SiModel, FaultsLatchTheFirstAndRaise146Then147)
{
    enable_ih();
    load_cp();
    start_dma(0);
    map_context(3);
    wr(si::vm_page_table_base(11), lo(DIRECTORY >> 12));

    ib_write(3, VA_UNMAPPED + 4, 0x99);
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(rd(FAULT_ADDR), VA_UNMAPPED / PAGE);
    const uint32_t status = rd(FAULT_STATUS);
    EXPECT_EQ((status >> 12) & 0xFF, 112u) << "CP";
    EXPECT_EQ((status >> 24) & 1, 1u) << "write";
    EXPECT_EQ((status >> 25) & 0xF, 3u) << "VM id";
    EXPECT_NE(status & 0xF, 0u) << "a cause";
    EXPECT_EQ(at(DATA_A)[1], 0u);

    // The DMA engine reads under VM id 11 where nothing is mapped.
    const uint32_t ib[] = {si::dma_packet(si::DMA_PACKET_COPY, si::DMA_COPY_LINEAR_BYTES, 4), lo(TARGET),
                           lo(VA_UNMAPPED), 0, 0, si::dma_packet(si::DMA_PACKET_NOP, 0, 0),
                           si::dma_packet(si::DMA_PACKET_NOP, 0, 0), si::dma_packet(si::DMA_PACKET_NOP, 0, 0)};
    std::memcpy(at(IB_PAGE), ib, sizeof ib);
    auto dma_ib = [&] {
        dma_ring(0, {si::dma_packet(si::DMA_PACKET_INDIRECT_BUFFER, 0, 0) | si::DMA_IB_VMID.make(11), lo(VA_IB),
                     si::DMA_IB_LENGTH.make(8)});
    };
    dma_ib();
    EXPECT_EQ(rd(FAULT_STATUS), status) << "the first stays latched";
    wr(VM_CONTEXT1_CNTL2, si::VM_CONTEXT1_CNTL2_VALUE | si::VM_CLEAR_PROTECTION_FAULT.mask());
    EXPECT_EQ(rd(FAULT_STATUS), 0u);
    dma_ib();
    const uint32_t dma_status = rd(FAULT_STATUS);
    EXPECT_EQ((dma_status >> 12) & 0xFF, 119u) << "DMA0";
    EXPECT_EQ((dma_status >> 24) & 1, 0u) << "read";
    EXPECT_EQ((dma_status >> 25) & 0xF, 11u);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{146, 0}, {147, 0}, {146, 0}}));
}

// The RLC runs only over its chip's image; started over another it hangs
// busy where the reset mask and the serdes wait look, until a soft reset
// of the RLC stops it.
TEST_F(SiModel, RlcRunsOnlyOverItsImageElseHangsBusyUntilReset)
{
    for (const char* chip : {"PITCAIRN", "TAHITI"}) {
        SCOPED_TRACE(chip);
        boot();
        const std::vector<uint32_t> words = image(chip, "rlc");
        for (uint32_t i = 0; i < words.size(); ++i) {
            wr(RLC_UCODE_ADDR, i);
            wr(RLC_UCODE_DATA, words[i]);
        }
        wr(RLC_UCODE_ADDR, 0);
        wr(RLC_CNTL, 1);
        const bool right = std::string(chip) == "TAHITI";
        EXPECT_EQ(sim::gpu::si_rlc_running(*gpu), right);
        EXPECT_EQ(rd(RLC_STAT) & 0xF, right ? 6u : 7u);
        EXPECT_EQ(rd(GRBM_STATUS2) & 0x100, right ? 0u : 0x100u);
        EXPECT_EQ(rd(SERDES_BUSY[0]), right ? 0u : 0xFFFFFFFFu);
    }
    wr(GRBM_SOFT_RESET, 0x4);
    wr(GRBM_SOFT_RESET, 0);
    EXPECT_EQ(rd(RLC_CNTL), 0u);
    EXPECT_EQ(rd(GRBM_STATUS2) & 0x100, 0u);
    EXPECT_EQ(rd(RLC_STAT) & 0xF, 6u);
}

// Each hung block shows where the reset mask reads it and clears only with
// all of its soft-reset bits; the memory controller has none.
TEST_F(SiModel, HungBlocksShowInTheirStatusBitsAndClearWithTheirSoftResets)
{
    struct {
        r600_block block;
        reg32 status;
        uint32_t busy, busy_value;
        reg32 reset;
        uint32_t bits;
    } const cases[] = {
        {r600_block::gfx, GRBM_STATUS, 0x40020000, 0x40020000, GRBM_SOFT_RESET, 0xDDFA},
        {r600_block::cp, GRBM_STATUS, 0x20000080, 0x20000080, GRBM_SOFT_RESET, 0x1},
        {r600_block::rlc, GRBM_STATUS2, 0x100, 0x100, GRBM_SOFT_RESET, 0x4},
        {r600_block::dma, reg32{0xD034}, 1, 0, SRBM_SOFT_RESET, 0x100000},
        {r600_block::dma1, reg32{0xD834}, 1, 0, SRBM_SOFT_RESET, 0x40},
        {r600_block::dma1, SRBM_STATUS2, 0x40, 0x40, SRBM_SOFT_RESET, 0x40},
        {r600_block::grbm, SRBM_STATUS, 0x20, 0x20, SRBM_SOFT_RESET, 0x100},
        {r600_block::ih, SRBM_STATUS, 1u << 17, 1u << 17, SRBM_SOFT_RESET, 0x400},
        {r600_block::sem, SRBM_STATUS, 1u << 14, 1u << 14, SRBM_SOFT_RESET, 0x8000},
        {r600_block::vmc, SRBM_STATUS, 1u << 8, 1u << 8, SRBM_SOFT_RESET, 0x20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.block)) + " " + std::to_string(c.status.offset));
        boot();
        sim::gpu::hang_block(*gpu, c.block);
        EXPECT_EQ(rd(c.status) & c.busy, c.busy_value);
        if (c.bits != 1) {
            wr(c.reset, c.bits & (c.bits - 1));   // one bit short
            wr(c.reset, 0);
            EXPECT_EQ(rd(c.status) & c.busy, c.busy_value);
        }
        wr(c.reset, c.bits);
        wr(c.reset, 0);
        EXPECT_EQ(rd(c.status) & c.busy, c.busy_value ? 0u : c.busy);
    }
    boot();
    sim::gpu::hang_block(*gpu, r600_block::mc);
    EXPECT_NE(rd(SRBM_STATUS) & 0x1E00, 0u);
    wr(SRBM_SOFT_RESET, 0xFFFFFFFF);
    wr(SRBM_SOFT_RESET, 0);
    EXPECT_NE(rd(SRBM_STATUS) & 0x1E00, 0u) << "no reset clears it";
}

// The reset through configuration space brings every block back (the
// memory sequencer stopped) with the memory size reading all ones a while; the engine clock's bypass request
// answers in 0x614.
TEST_F(SiModel, ConfigResetAndTheEngineClocksBypassAnswer)
{
    wr(reg32{0x604}, 1u << 23);
    EXPECT_EQ(rd(reg32{0x614}) & 2, 2u);
    wr(reg32{0x604}, 0);
    EXPECT_EQ(rd(reg32{0x614}) & 2, 0u);

    sim::gpu::hang_block(*gpu, r600_block::gfx);
    sim::gpu::set_mc_sequencer_running(*gpu, true);
    EXPECT_EQ(rd(reg32{0x28C8}) & 1, 1u);
    sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
    fn->config_write(0x7C, 0x39D5E86B, 4);
    EXPECT_EQ(rd(reg32{0x5428}), 0xFFFFFFFFu);
    EXPECT_EQ(rd(GRBM_STATUS), 0u);
    EXPECT_EQ(rd(reg32{0x28C8}) & 1, 0u) << "the sequencer stopped, to be loaded again";
    m->advance(sim::gpu::PCI_CONFIG_RESET_NS);
    EXPECT_EQ(rd(reg32{0x5428}), board.vram_bytes >> 20);
}

// The GPU clock counter latched by 0xC340 follows the virtual clock; the
// sensor (0x714) follows the temperature knob and a rise past the high
// threshold raises 230 unless its mask bit is set.
TEST_F(SiModel, ClockCounterAndTemperature)
{
    auto counter = [&] {
        wr(reg32{0xC340}, 1);
        return uint64_t(rd(reg32{0xC33C})) << 32 | rd(reg32{0xC338});
    };
    const uint64_t before = counter();
    m->advance(1'000'000);
    const uint64_t after = counter();
    EXPECT_GE(after - before, 100'000u) << "1 ms at 100 MHz";
    EXPECT_LT(after - before, 200'000u);

    // An end of pipe of the clock writes the counter the RLC captures at
    // that moment, not the packet's data.
    load_cp();
    m->advance(1'000'000);
    cp(0, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET),
           r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_GPU_CLOCK), 0xDEAD, 0xBEEF});
    const uint64_t written = uint64_t(at(TARGET)[1]) << 32 | at(TARGET)[0];
    EXPECT_EQ(written, counter());
    EXPECT_GE(written, after + 100'000u);
    EXPECT_EQ(gpu->model_gap_count(), 0u);

    enable_ih();
    wr(reg32{0x708}, r600::DIG_THERM_INTH.make(90) | r600::DIG_THERM_INTL.make(10) | r600::THERM_INT_MASK_LOW.mask());
    sim::gpu::set_temperature(*gpu, 95);
    EXPECT_EQ((rd(reg32{0x714}) >> 9) & 0x1FF, 95u);
    sim::gpu::set_temperature(*gpu, 5);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{230, 0}})) << "the fall is masked";
}

// The link trains at gen1; a speed change the driver starts completes at
// once at the slot's rate; the link reports x16 and the slot can gate its
// reference clock.
TEST_F(SiModel, PcieSpeedChangeCompletesAtTheSlotsRate)
{
    auto port = [&](uint32_t reg) {
        wr(reg32{0x38}, reg);
        return rd(reg32{0x3C});
    };
    auto port_write = [&](uint32_t reg, uint32_t v) {
        wr(reg32{0x38}, reg);
        wr(reg32{0x3C}, v);
    };
    wr(reg32{0x30}, 0x28);
    EXPECT_EQ(rd(reg32{0x34}) & 0xFC, (6u << 5) | (6u << 2)) << "x16 detected and in use";
    for (uint32_t gen : {2u, 3u}) {
        SCOPED_TRACE(gen);
        boot();
        sim::gpu::set_si_slot_speed(*gpu, gen);
        EXPECT_EQ((port(0xA4) >> 13) & 3, 0u) << "gen1 at power-on";
        port_write(0xA4, port(0xA4) | 0x120);
        EXPECT_EQ((port(0xA4) >> 13) & 3, 0u) << "not without the start";
        port_write(0xA4, port(0xA4) | 0x200);
        EXPECT_EQ(port(0xA4) & 0x200, 0u) << "done";
        EXPECT_EQ((port(0xA4) >> 13) & 3, gen - 1);
        EXPECT_EQ(port(0xA4) & 0x120, 0x120u) << "the rest kept";
    }
    const sim::pci_function* root = m->find_pci(0, sim::boards::ROOT_PORT_DEVFN);
    const uint8_t cap = root->capability(PCI_CAP_ID_EXP);
    EXPECT_EQ(root->get(PCI_EXP_LNKCAP.at(cap)) & (1u << 18), 1u << 18);
}

// Both video PLLs answer a control request with both acknowledges, unless
// the knob withholds them: the UPLL at 0x634, the VCE PLL behind the SMC
// pair (HAINAN, without VCE, has none).
TEST_F(SiModel, VideoPllsAcknowledgeTheirControlRequests)
{
    auto smc = [&](uint32_t reg, const uint32_t* write) {
        wr(reg32{0x200}, reg);
        if (write)
            wr(reg32{0x204}, *write);
        return rd(reg32{0x204});
    };
    const uint32_t request = 1u << 3;
    for (bool withheld : {false, true}) {
        SCOPED_TRACE(withheld);
        boot();
        sim::gpu::video_of(*gpu).set_upll_ack_withheld(withheld);
        wr(reg32{0x634}, request);
        EXPECT_EQ(rd(reg32{0x634}) >> 30, withheld ? 0u : 3u);
        EXPECT_EQ(smc(0xC0030600, &request) >> 30, withheld ? 0u : 3u);
        const uint32_t none = 0;
        EXPECT_EQ(smc(0xC0030600, &none) >> 30, 0u) << "no request, no answer";
    }
    boot("hainan");
    EXPECT_EQ(smc(0xC0030600, &request) >> 30, 0u);
}

// HAINAN has no display engine: its display registers keep what is
// written and nothing scans out.
TEST_F(SiModel, HainanHasNoDisplayEngine)
{
    boot("hainan");
    EXPECT_TRUE(board.outputs.empty());
    wr(reg32{0x6E70}, 1);   // CRTC 0's control
    EXPECT_FALSE(gpu->capture().has_value());
    load_cp("HAINAN");
    cp(0, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET), eop(false), 0xAB, 0});
    EXPECT_EQ(at(TARGET)[0], 0xABu) << "the CP runs over HAINAN's images";
}

}  // namespace
