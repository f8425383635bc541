// The Cayman generation's model on its own (the cayman and aruba boards),
// driven through its registers and rings as a small driver would, and judged
// by what it did: memory written, registers, interrupt-ring entries and the
// fault record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "asic/ni/vm_ib.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/ib.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/cayman/knobs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"
#include "sim/gpu/thermal.h"
#include "sim/host/machine.h"
#include "tests/sim/packets_run.h"
#include "tests/sim/r600_rlc.h"
#include "tests/sim/ring_model_fixture.h"

namespace {

using sim::gpu::access;
using sim::gpu::fault_reason;
using sim::gpu::r600_block;

constexpr uint32_t PAGE = 4096;
// GPU addresses in cayman's VRAM, which the posted chip maps at 0.
constexpr uint64_t TARGET = 0x21000;
constexpr uint64_t DIRECTORY = 0x40000;
constexpr uint64_t TABLE = 0x41000;
constexpr uint64_t IB_PAGE = 0x50000;
constexpr uint64_t DATA_A = 0x51000;
constexpr uint64_t DATA_B = 0x52000;
constexpr uint64_t PTES = 0x60000;
constexpr uint32_t RW = 0x61;      // valid, readable, writeable
constexpr uint64_t DEFAULT_PAGE = 0x300000;   // a page of system RAM by its bus address
// Client VA pages of VM id 3 (and 2): page 1 the IB, page 2 the data.
constexpr uint64_t VA_IB = 1 * PAGE;
constexpr uint64_t VA_DATA = 2 * PAGE;
constexpr uint64_t VA_UNMAPPED = 7 * PAGE;

constexpr reg32 SRBM_GFX_CNTL{0xE44};
constexpr reg32 CP_ME_CNTL{0x86D8};
constexpr uint32_t CP_HALT = 0x14000000;
constexpr const char* CP_ENGINES[] = {"gfx", "cp1", "cp2"};
constexpr const char* DMA_ENGINES[] = {"dma0", "dma1"};

constexpr reg32 VM_CONTEXT1_CNTL{0x1414};
constexpr reg32 VM_CONTEXT1_CNTL2{0x1434};
constexpr reg32 VM_INVALIDATE_REQUEST{0x1478};
constexpr reg32 HDP_FLUSH{0x5480};
constexpr reg32 FAULT_ADDR{0x14FC};
constexpr reg32 FAULT_STATUS{0x14DC};
constexpr uint32_t IH_SRC_VM_FAULT = 146;

reg32 vm_base(uint32_t id) { return reg32{0x153C + 4 * id}; }
reg32 vm_start(uint32_t id) { return reg32{0x155C + 4 * id}; }
reg32 vm_end(uint32_t id) { return reg32{0x157C + 4 * id}; }

// EVENT_WRITE_EOP's third payload dword: the data written, the interrupt
// raised after it or not (the address is below 4 GiB).
uint32_t eop(bool interrupt)
{
    return r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32)
           | r600::EOP_INT_SEL.make(interrupt ? r600::EOP_INT_SEL_AFTER_WRITE : 0);
}

class CaymanModel : public test_sim::ring_model_test {
protected:
    void boot(const char* name = "cayman") { ring_model_test::boot(name); }
    void SetUp() override { boot(); }

    // The PFP and ME images through their ports and the rings programmed;
    // the micro engines stay halted.
    void load_cp(const std::string& chip)
    {
        wr(CP_ME_CNTL, CP_HALT);
        upload(r600::CP_PFP_UCODE_ADDR, r600::CP_PFP_UCODE_DATA,
               sim::gpu::builtin_image_words("vazodu/" + chip + "_pfp.bin"));
        upload(r600::CP_ME_RAM_WADDR, r600::CP_ME_RAM_DATA, sim::gpu::builtin_image_words("vazodu/" + chip + "_me.bin"));
        program_rings();
    }
    void run_cp() { wr(CP_ME_CNTL, 0); }
    void eop_packet(uint32_t ring, uint64_t address, uint32_t value, bool interrupt)
    {
        cp(ring, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(address), eop(interrupt),
                  value, 0});
    }
    void start_ih(const char* rlc = "vazodu/CAYMAN_rlc.bin")
    {
        test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); }, rlc);
        enable_ih();
    }
    void dma_pad(uint32_t engine, uint32_t dword_in_eight)
    {
        while (dma_wptr[engine] % 8 != dword_in_eight)
            dma_ring(engine, {si::dma_packet(si::DMA_PACKET_NOP, 0, 0)});
    }

    // VM ids 1-7 over pages 0-511 with one table (block size 9): pages 1
    // and 2 of `vmid` map the IB page and DATA_A.
    void map_contexts(uint32_t vmid)
    {
        std::memset(gpu->vram() + DIRECTORY, 0, 2 * PAGE);
        put64(DIRECTORY, TABLE | 1);
        put64(TABLE + 8 * (VA_IB / PAGE), IB_PAGE | RW);
        put64(TABLE + 8 * (VA_DATA / PAGE), DATA_A | RW);
        for (uint32_t id = 1; id < 8; ++id) {
            wr(vm_start(id), 0);
            wr(vm_end(id), 511);
        }
        wr(vm_base(vmid), lo(DIRECTORY >> 12));
        wr(VM_CONTEXT1_CNTL, si::VM_CONTEXT_ENABLE.mask() | si::VM_CONTEXT_PAGE_TABLE_DEPTH.make(1));
    }
    // An IB at VA_IB under `vmid` that writes `value` at `va`.
    void ib_write(uint32_t vmid, uint64_t va, uint32_t value)
    {
        const uint32_t ib[] = {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(va), eop(false),
                               value, 0};
        std::memcpy(at(IB_PAGE), ib, sizeof ib);
        cp(0, {r600::packet3(r600::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB), 0,
               r600::IB_SIZE.make(std::size(ib)) | si::IB_VMID.make(vmid)});
    }
};

TEST_F(CaymanModel, CpRunsOnlyOverTheFamilysImagesAndWhile86d8LetsIt)
{
    struct {
        const char* board;
        const char* images;
        bool runs;
    } const cases[] = {
        {"cayman", "CAYMAN", true},
        {"cayman", "ARUBA", false},
        {"cayman", "BARTS", false},
        {"aruba", "ARUBA", true},
        {"aruba", "CAYMAN", false},
    };
    for (const auto& c : cases) {
        boot(c.board);
        load_cp(c.images);
        // Halted, the ring's packets wait; letting the engines run takes them.
        eop_packet(0, TARGET, 0xC0DE, false);
        EXPECT_EQ(gpu->engine("gfx").rptr, 0u) << c.board << " " << c.images;
        run_cp();
        cp(0, {}, true);
        const bool ran = gpu->engine("gfx").rptr == wptr[0];
        EXPECT_EQ(ran, c.runs) << c.board << " " << c.images;
        EXPECT_EQ(gpu->engine("cp1").halted, !c.runs) << c.board << " " << c.images;
        if (c.runs) {
            wr(CP_ME_CNTL, CP_HALT);
            EXPECT_TRUE(gpu->engine("gfx").halted);
            EXPECT_TRUE(gpu->engine("cp2").halted);
        }
    }
}

TEST_F(CaymanModel, EachRingRunsOnItsWritePointerAndItsOwnEndOfPipeControl)
{
    start_ih();
    load_cp("CAYMAN");
    run_cp();
    // Only ring 1's bank of the interrupt control enables end-of-pipe
    // interrupts; ring 0's has everything else.
    for (uint32_t ring = 0; ring < 3; ++ring) {
        wr(SRBM_GFX_CNTL, ring);
        wr(r600::CP_INT_CNTL, ring == 1 ? r600::CP_INT_TIME_STAMP.mask() : 0x00180000);
    }
    for (uint32_t ring = 0; ring < 3; ++ring) {
        wr(SRBM_GFX_CNTL, ring);
        EXPECT_EQ(rd(r600::CP_INT_CNTL), ring == 1 ? r600::CP_INT_TIME_STAMP.mask() : 0x00180000) << ring;
    }

    // Words on every ring, only ring 2's kicked: the others wait.
    for (uint32_t ring = 0; ring < 3; ++ring) {
        cp(ring, {r600::packet3(r600::PACKET3_SET_CONTEXT_REG, 2), 0x10 + ring, 0xA0 + ring}, false);
        cp(ring, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET + 4 * ring),
                  eop(true), 0x100 + ring, 0},
           ring == 2);
    }
    EXPECT_EQ(at(TARGET)[2], 0x102u);
    EXPECT_EQ(at(TARGET)[0], 0u) << "ring 0 not kicked";
    EXPECT_EQ(at(TARGET)[1], 0u) << "ring 1 not kicked";
    EXPECT_EQ(gpu->engine("cp2").rptr, wptr[2]);
    EXPECT_EQ(rd(CP_RINGS[2].rptr), wptr[2]);
    EXPECT_EQ(gpu->engine("gfx").rptr, 0u);

    for (uint32_t ring : {0u, 1u})
        wr(CP_RINGS[ring].wptr, wptr[ring]);
    for (uint32_t ring = 0; ring < 3; ++ring) {
        EXPECT_EQ(at(TARGET)[ring], 0x100 + ring) << ring;
        EXPECT_EQ(gpu->get(reg32{0x28000 + 4 * (0x10 + ring)}), 0xA0 + ring) << "into the register file";
    }
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{r600::IH_SRC_CP_EOP, 1}})) << "ring 1 alone, its index as data";

    wr(SRBM_GFX_CNTL, 2);
    wr(r600::CP_INT_CNTL, r600::CP_INT_TIME_STAMP.mask());
    cp(2, {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, lo(TARGET), eop(true), 7, 0});
    EXPECT_EQ(ih_entries().back(), (ih_entry{r600::IH_SRC_CP_EOP, 2}));
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// The chip keeps each context's entries until the driver invalidates that
// context: a driver that rewrites an entry and forgets the flush still
// writes through the old one.
TEST_F(CaymanModel, VmIbWritesThroughCachedEntriesUntilItsContextIsInvalidated)
{
    constexpr uint32_t VMID = 3;
    load_cp("CAYMAN");
    run_cp();
    map_contexts(VMID);
    ib_write(VMID, VA_DATA + 8, 0x11);
    EXPECT_EQ(at(DATA_A)[2], 0x11u) << "through the directory and the table";

    put64(TABLE + 8 * (VA_DATA / PAGE), DATA_B | RW);
    ib_write(VMID, VA_DATA + 8, 0x22);
    EXPECT_EQ(at(DATA_A)[2], 0x22u) << "stale entry without a flush";
    EXPECT_EQ(at(DATA_B)[2], 0u);

    wr(VM_INVALIDATE_REQUEST, 1u << 2);   // another context
    ib_write(VMID, VA_DATA + 8, 0x33);
    EXPECT_EQ(at(DATA_A)[2], 0x33u);

    // The flush as the ring carries it: the directory by a type-0 write, the
    // HDP flush, the invalidation and the wait for it.
    cp(0, {r600::packet0(vm_base(VMID), 1), lo(DIRECTORY >> 12), r600::packet0(HDP_FLUSH, 1), 1,
           r600::packet0(VM_INVALIDATE_REQUEST, 1), 1u << VMID,
           r600::packet3(r600::PACKET3_WAIT_REG_MEM, 6), 0, VM_INVALIDATE_REQUEST.offset >> 2, 0, 0, 0, 0x20,
           r600::packet3(r600::PACKET3_PFP_SYNC_ME, 1), 0});
    EXPECT_EQ(rd(VM_INVALIDATE_REQUEST), 0u) << "done";
    EXPECT_EQ(gpu->engine("gfx").rptr, wptr[0]) << "the wait passed";
    ib_write(VMID, VA_DATA + 8, 0x44);
    EXPECT_EQ(at(DATA_B)[2], 0x44u);
    EXPECT_EQ(at(DATA_A)[2], 0x33u);

    // A soft reset of the VM controller drops the cached entries too.
    put64(TABLE + 8 * (VA_DATA / PAGE), DATA_A | RW);
    wr(evergreen::SRBM_SOFT_RESET, 0x20000);
    wr(evergreen::SRBM_SOFT_RESET, 0);
    ib_write(VMID, VA_DATA + 8, 0x55);
    EXPECT_EQ(at(DATA_A)[2], 0x55u);
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// What a stream's packets did, as the model shows it: a read of a client
// address (met as a fault: nothing is mapped there), a dword in the data
// page, a register.
struct packet_effect {
    enum { none, reads, writes, sets } kind = none;
    uint64_t at = 0;
    uint32_t value = 0;
};

// Every type-3 opcode the VM-mode graphics checker lets through is carried
// by one of these streams; each stream passes the checker, and the model
// runs every packet of it under a VM id with the effect named.
TEST_F(CaymanModel, RunsEveryPacketTheVmCheckerAccepts)
{
    using test_sim::cat;
    using test_sim::pm4;
    constexpr uint32_t VMID = 1;
    constexpr uint64_t V = VA_DATA, U = VA_UNMAPPED;
    constexpr uint32_t FILL = 0xEEEEEEEE;
    constexpr uint32_t TRUE_AT = 0x80;   // the data page's word there holds 1, its first word 0
    load_cp("CAYMAN");
    run_cp();
    map_contexts(VMID);
    gpu->guard_ib_registers("gfx", true);
    auto eop_write = [](uint64_t va, uint32_t value) {
        return pm4(r600::PACKET3_EVENT_WRITE_EOP, {0x514, lo(va), eop(false), value, 0});
    };
    auto ctx = [](uint32_t reg) { return (reg - 0x28000) / 4; };
    // A vertex buffer at U in resource slot 0: every draw and dispatch reads it.
    const test_sim::pm4_words vertex = pm4(r600::PACKET3_SET_RESOURCE, {0, lo(U), 16, 0, 0, 0, 0, 0, 0xC0000000});
    const auto index16 = pm4(r600::PACKET3_INDEX_TYPE, {0});
    using E = packet_effect;
    struct stream_case {
        const char* name;
        test_sim::pm4_words ib;
        packet_effect effect;
    } const cases[] = {
        {"NOP", pm4(r600::PACKET3_NOP, {0}), {}},
        {"state the model keeps none of",
         cat({pm4(0x12, {0}), pm4(0x14, {0}), pm4(0x18, {0}), pm4(r600::PACKET3_CONTEXT_CONTROL, {1u << 31, 1u << 31}),
              pm4(r600::PACKET3_NUM_INSTANCES, {2}), pm4(r600::PACKET3_SURFACE_SYNC, {0, ~0u, 0, 10})}),
         {}},
        {"SET_BASE, DRAW_INDIRECT", cat({pm4(0x11, {1, lo(U + 0x100), 0}), pm4(0x24, {0x40, 0})}), {E::reads, U + 0x140}},
        {"DRAW_INDEX_INDIRECT", cat({pm4(0x11, {1, lo(U + 0x100), 0}), pm4(0x25, {0x60, 0})}), {E::reads, U + 0x160}},
        {"INDEX_BUFFER_SIZE, DRAW_INDEX_OFFSET",
         cat({index16, pm4(0x26, {lo(U + 0x200), 0}), pm4(0x13, {4}), pm4(0x29, {1, 2, 0})}), {E::reads, U + 0x202}},
        {"DRAW_INDEX_OFFSET_2", cat({index16, pm4(0x26, {lo(U + 0x500), 0}), pm4(0x35, {4, 1, 2, 0})}),
         {E::reads, U + 0x502}},
        {"32-bit INDEX_TYPE",
         cat({pm4(r600::PACKET3_INDEX_TYPE, {1}), pm4(0x26, {lo(U + 0x700), 0}), pm4(0x13, {8}), pm4(0x29, {1, 1, 0})}),
         {E::reads, U + 0x704}},
        {"DRAW_INDEX_2", pm4(0x27, {4, lo(U + 0x600), 0, 2, 0}), {E::reads, U + 0x600}},
        {"DRAW_INDEX", pm4(r600::PACKET3_DRAW_INDEX, {lo(U + 0x800), 0, 2, 0}), {E::reads, U + 0x800}},
        {"DISPATCH_INDIRECT", pm4(0x16, {lo(U + 0x300), 0}), {E::reads, U + 0x300}},
        {"SET_PREDICATION", pm4(r600::PACKET3_SET_PREDICATION, {lo(U + 0x400), r600::PREDICATION_OP.make(1)}),
         {E::reads, U + 0x400}},
        {"DISPATCH_DIRECT", cat({vertex, pm4(0x15, {1, 1, 1, 0})}), {E::reads, U}},
        {"DRAW_INDEX_AUTO", cat({vertex, pm4(r600::PACKET3_DRAW_INDEX_AUTO, {3, 0})}), {E::reads, U}},
        {"DRAW_INDEX_IMMD", cat({vertex, pm4(r600::PACKET3_DRAW_INDEX_IMMD, {3, 0, 0})}), {E::reads, U}},
        {"DRAW_INDEX_MULTI_AUTO", cat({vertex, pm4(0x30, {1, 3, 0})}), {E::reads, U}},
        {"DRAW_INDEX_MULTI_ELEMENT", cat({vertex, pm4(0x36, {3, 0})}), {E::reads, U}},
        {"MPEG_INDEX", cat({vertex, pm4(0x3A, {3, 0})}), {E::reads, U}},
        {"COND_EXEC, false", cat({pm4(0x22, {lo(V), 0, 6}), eop_write(V + 0x10, 0x22)}), {E::writes, V + 0x10, FILL}},
        {"COND_EXEC, true", cat({pm4(0x22, {lo(V + TRUE_AT), 0, 6}), eop_write(V + 0x14, 0x22)}),
         {E::writes, V + 0x14, 0x22}},
        {"PRED_EXEC, this device", cat({pm4(0x23, {1u << 24 | 6}), eop_write(V + 0x18, 0x23)}),
         {E::writes, V + 0x18, 0x23}},
        {"PRED_EXEC, another device", cat({pm4(0x23, {2u << 24 | 6}), eop_write(V + 0x1C, 0x23)}),
         {E::writes, V + 0x1C, FILL}},
        {"STRMOUT_BUFFER_UPDATE", pm4(r600::PACKET3_STRMOUT_BUFFER_UPDATE, {1, lo(V + 0x24), 0, 0, 0}),
         {E::writes, V + 0x24, 0}},
        {"COPY_DW to a context register",
         pm4(r600::PACKET3_COPY_DW, {r600::COPY_DW_SRC_MEMORY.mask(), lo(V + TRUE_AT), 0, 0x2891C / 4, 0}),
         {E::sets, 0x2891C, 1}},
        {"COPY_DW from a context register",
         cat({pm4(r600::PACKET3_SET_CONTEXT_REG, {ctx(0x28918), 0x3B}),
              pm4(r600::PACKET3_COPY_DW, {r600::COPY_DW_DST_MEMORY.mask(), 0x28918 / 4, 0, lo(V + 0x28), 0})}),
         {E::writes, V + 0x28, 0x3B}},
        {"WAIT_REG_MEM met", cat({pm4(r600::PACKET3_WAIT_REG_MEM, {0x13, lo(V + TRUE_AT), 0, 1, ~0u, 10}),
                                  eop_write(V + 0x2C, 0x3C)}),
         {E::writes, V + 0x2C, 0x3C}},
        {"WAIT_REG_MEM on a context register met",
         cat({pm4(r600::PACKET3_SET_CONTEXT_REG, {ctx(0x2890C), 1}),
              pm4(r600::PACKET3_WAIT_REG_MEM, {3, 0x2890C / 4, 0, 1, ~0u, 10}), eop_write(V + 0x48, 0x3C)}),
         {E::writes, V + 0x48, 0x3C}},
        {"CP DMA from context registers",
         cat({pm4(r600::PACKET3_SET_CONTEXT_REG, {ctx(0x2890C), 0x41}),
              pm4(r600::PACKET3_CP_DMA, {0x2890C / 4, 0, lo(V + 0x4C), 0, r600::CP_DMA_SRC_SPACE.mask() | 4})}),
         {E::writes, V + 0x4C, 0x41}},
        {"MEM_WRITE", pm4(r600::PACKET3_MEM_WRITE, {lo(V + 0x30), r600::MEM_WRITE_32_BITS.mask(), 0x3D, 0}),
         {E::writes, V + 0x30, 0x3D}},
        {"CP DMA into context registers",
         pm4(r600::PACKET3_CP_DMA, {lo(V + TRUE_AT), 0, 0x28900, 0, r600::CP_DMA_DST_SPACE.mask() | 8}),
         {E::sets, 0x28900, 1}},
        {"COND_WRITE to memory", pm4(0x45, {0x13, lo(V + TRUE_AT), 0, 1, ~0u, lo(V + 0x34), 0, 0x45}),
         {E::writes, V + 0x34, 0x45}},
        {"COND_WRITE to a context register", pm4(0x45, {0x113, lo(V + TRUE_AT), 0, 1, ~0u, 0x28908 / 4, 0, 0x451}),
         {E::sets, 0x28908, 0x451}},
        {"EVENT_WRITE", pm4(r600::PACKET3_EVENT_WRITE, {0x16, lo(V + 0x38), 0}), {E::writes, V + 0x3C, 0x80000000}},
        {"EVENT_WRITE_EOP", eop_write(V + 0x40, 0x47), {E::writes, V + 0x40, 0x47}},
        {"EVENT_WRITE_EOS", pm4(0x48, {0x16, lo(V + 0x44), 0, 0x48}), {E::writes, V + 0x44, 0x48}},
        {"SET_CONFIG_REG", pm4(r600::PACKET3_SET_CONFIG_REG, {(0x8C40 - 0x8000) / 4, 0x68}), {E::sets, 0x8C40, 0x68}},
        {"SET_CONFIG_REG of no register", pm4(r600::PACKET3_SET_CONFIG_REG, {(0x8C44 - 0x8000) / 4}), {}},
        {"SET_CONTEXT_REG", pm4(r600::PACKET3_SET_CONTEXT_REG, {ctx(0x28910), 0x69}), {E::sets, 0x28910, 0x69}},
        {"SET_BOOL_CONST", pm4(r600::PACKET3_SET_BOOL_CONST, {0, 0x6B}), {E::sets, 0x3A500, 0x6B}},
        {"SET_LOOP_CONST", pm4(r600::PACKET3_SET_LOOP_CONST, {1, 0x6C}), {E::sets, 0x3A204, 0x6C}},
        {"SET_RESOURCE", vertex, {E::sets, 0x3001C, 0xC0000000}},
        {"SET_SAMPLER", pm4(r600::PACKET3_SET_SAMPLER, {0, 1, 2, 0x6E}), {E::sets, 0x3C008, 0x6E}},
        {"SET_CTL_CONST", pm4(r600::PACKET3_SET_CTL_CONST, {0, 0x6F}), {E::sets, 0x3CFF0, 0x6F}},
        {"SET_RESOURCE_OFFSET", pm4(0x70, {8, 1, 2, 3, 4, 5, 6, 7, 0x70}), {E::sets, 0x3003C, 0x70}},
        {"SET_CONTEXT_REG_INDIRECT", pm4(0x73, {ctx(0x28914), lo(V + TRUE_AT), 0, 1}), {E::sets, 0x28914, 1}},
        {"SET_RESOURCE_INDIRECT", pm4(0x74, {0x10, lo(V + TRUE_AT), 0, 2}), {E::sets, 0x30040, 1}},
    };

    std::vector<test_sim::pm4_words> streams;
    for (const stream_case& c : cases)
        streams.push_back(c.ib);
    EXPECT_EQ(test_sim::accepted_without_stream(evergreen_vm_opcode_allowed, streams), "")
        << "opcodes the checker accepts that no stream here runs";

    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = c.ib;
        vazodu_ib ib{};
        ib.ptr = words.data();
        ib.length_dw = static_cast<uint32_t>(words.size());
        ASSERT_EQ(evergreen_ib_parse(nullptr, &ib), 0) << "the checker accepts the stream";

        std::fill_n(at(DATA_A), PAGE / 4, FILL);
        at(DATA_A)[0] = 0;
        at(DATA_A)[TRUE_AT / 4] = 1;
        gpu->clear_faults();
        std::memcpy(at(IB_PAGE), words.data(), words.size() * 4);
        cp(0, {r600::packet3(r600::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB), 0,
               r600::IB_SIZE.make(ib.length_dw) | si::IB_VMID.make(VMID)});
        EXPECT_EQ(gpu->engine("gfx").rptr, wptr[0]);
        EXPECT_EQ(test_sim::packets_not_run(*gpu), "");
        const std::vector<sim::gpu::fault> faults = gpu->faults();
        switch (c.effect.kind) {
        case packet_effect::none:
            break;
        case packet_effect::reads:
            EXPECT_TRUE(std::any_of(faults.begin(), faults.end(),
                                    [&](const sim::gpu::fault& f) {
                                        return f.kind == access::read && f.address == c.effect.at && f.vmid == VMID;
                                    }))
                << "a read at 0x" << std::hex << c.effect.at;
            break;
        case packet_effect::writes:
            EXPECT_EQ(at(DATA_A)[(c.effect.at - V) / 4], c.effect.value);
            break;
        case packet_effect::sets:
            EXPECT_EQ(gpu->get(reg32{static_cast<uint32_t>(c.effect.at)}), c.effect.value);
            break;
        }
        if (c.effect.kind != packet_effect::reads)
            EXPECT_TRUE(faults.empty()) << faults.size() << " faults";
    }
}

TEST_F(CaymanModel, FirstFaultLatchesCauseClientAndVmidRaises146UntilCleared)
{
    start_ih();
    load_cp("CAYMAN");
    run_cp();
    start_dma(1);
    map_contexts(2);
    wr(vm_base(5), lo(DIRECTORY >> 12));

    // Faulting accesses go to the default page, a system page.
    std::vector<uint8_t> pattern(PAGE);
    for (uint32_t i = 0; i < PAGE; ++i)
        pattern[i] = static_cast<uint8_t>(i * 5 + 1);
    ASSERT_TRUE(m->write_phys(DEFAULT_PAGE, pattern.data(), PAGE));
    wr(reg32{0x151C}, lo(DEFAULT_PAGE >> 12));

    // The CP writes under VM id 2 where nothing is mapped.
    ib_write(2, VA_UNMAPPED + 4, 0x99);
    uint32_t landed = 0;
    ASSERT_TRUE(m->read_phys(DEFAULT_PAGE + 4, &landed, 4));
    EXPECT_EQ(landed, 0x99u) << "into the default page";
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(gpu->faults()[0].vmid, 2u);
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::invalid_entry);
    EXPECT_EQ(rd(FAULT_ADDR), VA_UNMAPPED / PAGE);
    const uint32_t cp_status = rd(FAULT_STATUS);
    EXPECT_EQ((cp_status >> 12) & 0xFF, 112u) << "CP";
    EXPECT_EQ((cp_status >> 24) & 1, 1u) << "write";
    EXPECT_EQ((cp_status >> 25) & 7, 2u) << "VM id";
    EXPECT_NE(cp_status & 0xF, 0u) << "a cause";
    EXPECT_EQ(std::memcmp(gpu->vram() + DATA_A, std::vector<uint8_t>(PAGE).data(), PAGE), 0) << "nothing landed";

    // A second fault (the DMA engine reading under VM id 5) leaves the latch
    // as it was; once cleared, the next one latches with its own client.
    const uint32_t ib[] = {si::dma_packet(si::DMA_PACKET_COPY, 0, 1), lo(TARGET), lo(VA_UNMAPPED), 0, 0,
                           si::dma_packet(si::DMA_PACKET_NOP, 0, 0), si::dma_packet(si::DMA_PACKET_NOP, 0, 0),
                           si::dma_packet(si::DMA_PACKET_NOP, 0, 0)};
    std::memcpy(at(IB_PAGE), ib, sizeof ib);
    auto dma_ib = [&] {
        dma_pad(1, 5);
        dma_ring(1, {si::dma_packet(si::DMA_PACKET_INDIRECT_BUFFER, 0, 0) | si::DMA_IB_VMID.make(5), lo(VA_IB),
                     si::DMA_IB_LENGTH.make(8)});
    };
    dma_ib();
    EXPECT_EQ(rd(FAULT_STATUS), cp_status);
    wr(VM_CONTEXT1_CNTL2, si::VM_CONTEXT1_CNTL2_VALUE | si::VM_CLEAR_PROTECTION_FAULT.mask());
    EXPECT_EQ(rd(FAULT_STATUS), 0u);
    EXPECT_EQ(rd(FAULT_ADDR), 0u);
    dma_ib();
    const uint32_t dma_status = rd(FAULT_STATUS);
    EXPECT_EQ((dma_status >> 12) & 0xFF, 55u) << "DMA";
    EXPECT_EQ((dma_status >> 24) & 1, 0u) << "read";
    EXPECT_EQ((dma_status >> 25) & 7, 5u);
    EXPECT_EQ(rd(FAULT_ADDR), VA_UNMAPPED / PAGE);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{IH_SRC_VM_FAULT, 0}, {IH_SRC_VM_FAULT, 0}}))
        << "one entry per latched fault";
}

TEST_F(CaymanModel, DmaEnginesGeneratePageTableEntriesAndTrapOnTheirOwnSources)
{
    start_ih();
    struct {
        uint32_t engine;
        uint32_t flags;
        uint64_t first;
        uint32_t increment;
        uint32_t trap;
    } const cases[] = {
        {0, RW, 0x123456000ull, PAGE, si::IH_SRC_DMA0_TRAP},
        {1, 0x63, 0x80000000ull, 2 * PAGE, si::IH_SRC_DMA1_TRAP},   // system, snooped
        {0, 0, 0x7000, PAGE, si::IH_SRC_DMA0_TRAP},                   // flags 0: empty entries
    };
    constexpr uint32_t ENTRIES = 5;
    for (const auto& c : cases) {
        start_dma(c.engine);
        wr(dma(c.engine, si::DMA_CNTL), si::DMA_TRAP_ENABLE.mask());
        std::memset(gpu->vram() + PTES, 0xEE, 8 * (ENTRIES + 1));
        dma_ring(c.engine, {si::dma_packet(si::DMA_PACKET_WRITE, si::DMA_WRITE_PTE_PDE, 2 * ENTRIES), lo(PTES), 0,
                            c.flags, 0, lo(c.first), static_cast<uint32_t>(c.first >> 32), c.increment, 0,
                            si::dma_packet(si::DMA_PACKET_TRAP, 0, 0)});
        for (uint32_t i = 0; i < ENTRIES; ++i) {
            const uint64_t want = (c.flags & 1 ? c.first + uint64_t(i) * c.increment : 0) | c.flags;
            EXPECT_EQ(get64(PTES + 8 * i), want) << c.engine << " entry " << i;
        }
        EXPECT_EQ(get64(PTES + 8 * ENTRIES), 0xEEEEEEEEEEEEEEEEull) << "no entry past the count";
        EXPECT_EQ(ih_entries().back(), (ih_entry{c.trap, 0}));
    }
    EXPECT_EQ(gpu->fault_count(), 0u);
}

TEST_F(CaymanModel, DmaIndirectBufferRunsOnlyEndingOnEightDwordsInItsVmContext)
{
    map_contexts(4);
    start_dma(0);
    const uint32_t ib[] = {si::dma_packet(si::DMA_PACKET_WRITE, 0, 1), lo(VA_DATA + 16), 0, 0x5A};
    std::memcpy(at(IB_PAGE), ib, sizeof ib);
    struct {
        const char* name;
        uint32_t start;   // the packet's first dword modulo 8
        bool runs;
    } const cases[] = {
        {"ends on eight", 5, true},
        {"ends one short", 4, false},
        {"ends one past", 6, false},
    };
    for (const auto& c : cases) {
        at(DATA_A)[4] = 0;
        gpu->clear_faults();
        dma_pad(0, c.start);
        dma_ring(0, {si::dma_packet(si::DMA_PACKET_INDIRECT_BUFFER, 0, 0) | si::DMA_IB_VMID.make(4), lo(VA_IB),
                     si::DMA_IB_LENGTH.make(4)});
        EXPECT_EQ(at(DATA_A)[4], c.runs ? 0x5Au : 0u) << c.name;
        EXPECT_EQ(gpu->fault_count(), 0u) << c.name;
        EXPECT_EQ(gpu->model_gap_count(), c.runs ? 0u : 1u) << c.name;
        EXPECT_EQ(gpu->engine("dma0").rptr, dma_wptr[0]) << c.name << ": the engine goes on";
    }
}

TEST_F(CaymanModel, DmaRegisterWritesActAndAPollNeverMetHoldsTheEngineBusy)
{
    load_cp("CAYMAN");
    run_cp();
    map_contexts(6);
    for (uint32_t e = 0; e < 2; ++e)
        start_dma(e);
    // Page 2 cached as DATA_B, then moved back to DATA_A; the VM flush as a
    // DMA ring carries it (register writes and the poll of the
    // invalidation, met at once) makes the move seen.
    put64(TABLE + 8 * (VA_DATA / PAGE), DATA_B | RW);
    ib_write(6, VA_DATA, 1);
    EXPECT_EQ(*at(DATA_B), 1u);
    put64(TABLE + 8 * (VA_DATA / PAGE), DATA_A | RW);
    dma_ring(0, {0x90000000, (vm_base(6).offset >> 2) | 0xF0000, lo(DIRECTORY >> 12), 0x90000000, 0xF1520, 1,
                 0x90000000, 0xF051E, 1u << 6, 0x98000000, 0x0FF0051E, 0, 0});
    EXPECT_EQ(gpu->engine("dma0").rptr, dma_wptr[0]);
    EXPECT_FALSE(gpu->engine("dma0").waiting);
    ib_write(6, VA_DATA, 2);
    EXPECT_EQ(*at(DATA_A), 2u) << "the invalidation from the DMA ring took";

    // A poll of a register that never reads as asked: the engine stays at
    // it, reports busy, and runs nothing behind it.
    const reg32 polled = r600::SCRATCH_REG[3];
    wr(polled, 5);
    dma_ring(1, {0x98000000, 0x0FF00000 | (polled.offset >> 2), 0xFF, 6, si::dma_packet(si::DMA_PACKET_WRITE, 0, 1),
                 lo(TARGET), 0, 0xBAD});
    const sim::gpu::engine_status s = gpu->engine("dma1");
    EXPECT_TRUE(s.waiting);
    EXPECT_EQ(s.rptr, dma_wptr[1] - 8);
    EXPECT_EQ(si::DMA_IDLE.get(rd(dma(1, si::DMA_STATUS_REG))), 0u);
    EXPECT_EQ(*at(TARGET), 0u);
    // Engine 1's soft reset stops it with empty pointers; engine 0 goes on.
    wr(evergreen::SRBM_SOFT_RESET, 0x40);
    wr(evergreen::SRBM_SOFT_RESET, 0);
    EXPECT_TRUE(gpu->engine("dma1").halted);
    EXPECT_EQ(gpu->engine("dma1").rptr, 0u);
    EXPECT_FALSE(gpu->engine("dma0").halted);
    EXPECT_EQ(*at(TARGET), 0u);
}

// Each hung block shows in the registers the driver's reset mask reads and
// clears with exactly the soft-reset bits the driver writes for it.
TEST_F(CaymanModel, HungBlocksShowInTheirStatusBitsAndClearWithTheirSoftResets)
{
    struct {
        const char* name;
        r600_block block;
        reg32 status;
        uint32_t bits;
        bool set_when_hung;   // the DMA engines' idle bits read clear instead
        reg32 reset;
        uint32_t reset_bits;
    } const cases[] = {
        {"gfx", r600_block::gfx, evergreen::GRBM_STATUS, 0x40020000, true, evergreen::GRBM_SOFT_RESET, 0xDF7A},
        {"cp", r600_block::cp, evergreen::GRBM_STATUS, 0x20000080, true, evergreen::GRBM_SOFT_RESET, 0x4001},
        {"grbm", r600_block::grbm, evergreen::GRBM_STATUS, 0x400, true, evergreen::SRBM_SOFT_RESET, 0x100},
        {"dma0", r600_block::dma, reg32{0xD034}, 1, false, evergreen::SRBM_SOFT_RESET, 0x100000},
        {"dma0 in SRBM_STATUS2", r600_block::dma, evergreen::SRBM_STATUS2, 0x20, true, evergreen::SRBM_SOFT_RESET, 0x100000},
        {"dma1", r600_block::dma1, reg32{0xD834}, 1, false, evergreen::SRBM_SOFT_RESET, 0x40},
        {"dma1 in SRBM_STATUS2", r600_block::dma1, evergreen::SRBM_STATUS2, 0x40, true, evergreen::SRBM_SOFT_RESET, 0x40},
        {"rlc", r600_block::rlc, evergreen::SRBM_STATUS, 0x8000, true, evergreen::SRBM_SOFT_RESET, 0x2000},
        {"ih", r600_block::ih, evergreen::SRBM_STATUS, 1u << 17, true, evergreen::SRBM_SOFT_RESET, 0x400},
        {"sem", r600_block::sem, evergreen::SRBM_STATUS, 1u << 14, true, evergreen::SRBM_SOFT_RESET, 0x8000},
        {"vmc", r600_block::vmc, evergreen::SRBM_STATUS, 1u << 8, true, evergreen::SRBM_SOFT_RESET, 0x20000},
    };
    for (uint32_t e = 0; e < 2; ++e)
        start_dma(e);
    for (const auto& c : cases) {
        const auto shows = [&] { return (rd(c.status) & c.bits) == (c.set_when_hung ? c.bits : 0); };
        EXPECT_FALSE(shows()) << c.name << " before";
        sim::gpu::hang_block(*gpu, c.block);
        EXPECT_TRUE(shows()) << c.name << " hung";
        // Another block's reset bits leave it hung.
        wr(c.reset, c.reset_bits == 0x40 ? 0x100000 : 0x40);
        wr(c.reset, 0);
        EXPECT_TRUE(shows()) << c.name << " after a reset of another block";
        wr(c.reset, c.reset_bits);
        wr(c.reset, 0);
        EXPECT_FALSE(shows()) << c.name << " after its reset";
        for (uint32_t e = 0; e < 2; ++e)
            start_dma(e);
    }

    // A busy memory controller has no soft reset; the reset through the
    // configuration space brings every block back and halts the engines.
    sim::gpu::hang_block(*gpu, r600_block::mc);
    sim::gpu::hang_block(*gpu, r600_block::dma1);
    sim::gpu::hang_block(*gpu, r600_block::cp);
    EXPECT_NE(rd(evergreen::SRBM_STATUS) & 0x1E00, 0u);
    sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
    fn->config_write(0x7C, 0x39D5E86B, 4);
    EXPECT_EQ(rd(evergreen::SRBM_STATUS) & 0x1E00, 0u);
    EXPECT_EQ(rd(evergreen::GRBM_STATUS) & 0x20000080, 0u);
    EXPECT_EQ(rd(reg32{0xD834}) & 1, 1u);
    EXPECT_TRUE(gpu->engine("dma1").halted);
    EXPECT_TRUE(gpu->engine("gfx").halted);
}

// Power-on: every status bit the driver's reset mask reads says idle.
TEST_F(CaymanModel, ComesUpIdleAsTheResetMaskReadsIt)
{
    for (const char* name : {"cayman", "aruba"}) {
        boot(name);
        EXPECT_EQ(rd(evergreen::GRBM_STATUS) & (0x477EC000 | 0x30000180 | 0x400), 0u) << name;
        EXPECT_EQ(rd(reg32{0xD034}) & 1, 1u) << name;
        EXPECT_EQ(rd(reg32{0xD834}) & 1, 1u) << name;
        EXPECT_EQ(rd(evergreen::SRBM_STATUS2) & 0x60, 0u) << name;
        EXPECT_EQ(rd(evergreen::SRBM_STATUS) & (0x8008 | 0x20000 | 0x4000 | 0x20 | 0x100 | 0x1E00), 0u) << name;
        EXPECT_EQ(rd(reg32{0x140C}) & 1, 0u) << name;
        EXPECT_NE(rd(evergreen::CONFIG_MEMSIZE), 0u) << name << ": posted";
    }
}

// What each shader engine reports fused off while selected through 0x802c,
// and the banks 0x2760 reports.
TEST_F(CaymanModel, ShaderEngineFusesAnswerUnderTheirSelectAndBanksFollowTheKnob)
{
    sim::gpu::set_shader_engine_fuses(*gpu, 1, 0x3, 0x30);
    for (uint32_t se = 0; se < 2; ++se) {
        wr(evergreen::GRBM_GFX_INDEX, se << 16 | 0x40000000);
        EXPECT_EQ((rd(evergreen::CC_RB_BACKEND_DISABLE) >> 16) & 0xFF, se == 1 ? 0x3u : 0u) << se;
        EXPECT_EQ(rd(evergreen::CC_GC_SHADER_PIPE_CONFIG) >> 16, se == 1 ? 0x30u : 0u) << se;
    }
    wr(evergreen::GRBM_GFX_INDEX, 0xC0000000);
    for (const auto& [banks, code] : {std::pair{16u, 2u}, std::pair{8u, 1u}, std::pair{4u, 0u}}) {
        sim::gpu::set_memory_banks(*gpu, banks);
        EXPECT_EQ(rd(evergreen::MC_ARB_RAMCFG) & 3, code) << banks;
    }
}

// ARUBA's CP takes CLEAR_STATE from the RLC's clear-state buffer while the
// RLC runs its save/restore and clear-state machines (0x181); CAYMAN's RLC,
// started as its driver starts it (1), gives it nothing.
TEST_F(CaymanModel, ClearStateSetsTheRlcBuffersRegistersOnAruba)
{
    constexpr uint64_t BUFFER = 0x30000, VALUES = 0x30100;
    for (const auto& [name, takes] : {std::pair{"aruba", true}, std::pair{"cayman", false}}) {
        const uint32_t rlc_cntl = takes ? 0x181 : 1;
        boot(name);
        const uint32_t header[] = {static_cast<uint32_t>((vram_base + VALUES) >> 32), lo(vram_base + VALUES),
                                   0x28A00, 0x08000000 | 8, 1};
        std::memcpy(at(BUFFER), header, sizeof header);
        at(VALUES)[0] = 0x1234;
        at(VALUES)[1] = 0x5678;
        wr(reg32{0x3F20}, lo((vram_base + BUFFER) >> 8));
        wr(r600::RLC_CNTL, rlc_cntl);
        load_cp(name == std::string("aruba") ? "ARUBA" : "CAYMAN");
        run_cp();
        cp(0, {r600::packet3(0x12, 1), 0});
        EXPECT_EQ(gpu->get(reg32{0x28A00}), takes ? 0x1234u : 0u) << name;
        EXPECT_EQ(gpu->get(reg32{0x28A04}), takes ? 0x5678u : 0u) << name;
        EXPECT_EQ(gpu->engine("gfx").rptr, wptr[0]) << name;
        EXPECT_EQ(gpu->fault_count(), 0u) << name;
    }
}

TEST_F(CaymanModel, ArubaPostsMiBAndTheCarveOutsVmBase)
{
    boot("aruba");
    EXPECT_EQ(rd(evergreen::CONFIG_MEMSIZE), board.vram_bytes >> 20);
    const uint32_t fb_start = rd(evergreen::MC_VM_FB_LOCATION) & 0xFFFF;
    EXPECT_EQ(fb_start, 0x38u);
    EXPECT_EQ(uint64_t(rd(reg32{0x2068})) << 22, uint64_t(fb_start) << 24);
    boot("cayman");
    EXPECT_EQ(rd(evergreen::CONFIG_MEMSIZE), board.vram_bytes >> 20);
}

// ARUBA's 0x200/0x204 reach the SMC: the sensor at 0x1f390 holds
// (degrees + 49) in bits 10:3.
TEST_F(CaymanModel, ArubaSmcWindowReadsTheSensorAndVceClockReportsStable)
{
    boot("aruba");
    struct {
        int celsius;
        uint32_t field;
    } const cases[] = {{60, 109}, {0, 49}, {-49, 0}, {95, 144}};
    for (const auto& c : cases) {
        sim::gpu::set_temperature(*gpu, c.celsius);
        wr(reg32{0x200}, 0x1F390);
        EXPECT_EQ((rd(reg32{0x204}) >> 3) & 0xFF, c.field) << c.celsius;
        // The Evergreen generation's knob, with its thresholds, reaches the
        // same sensor.
        sim::gpu::set_evergreen_temperature(*gpu, c.celsius + 1);
        wr(reg32{0x200}, 0x1F390);
        EXPECT_EQ((rd(reg32{0x204}) >> 3) & 0xFF, c.field + 1) << c.celsius + 1;
    }
    // The SMC register keeps what is written through the window.
    wr(reg32{0x200}, 0x1F400);
    wr(reg32{0x204}, 0xCAFE);
    wr(reg32{0x200}, 0x1F390);
    wr(reg32{0x200}, 0x1F400);
    EXPECT_EQ(rd(reg32{0x204}), 0xCAFEu);

    wr(reg32{0x620}, 0xABCD0042);
    EXPECT_EQ(rd(reg32{0x620}), 0xABCD0042u);
    EXPECT_EQ(rd(reg32{0x624}) & 1, 1u);
    sim::gpu::set_vce_clock_never_stable(*gpu, true);
    wr(reg32{0x620}, 0xABCD0043);
    EXPECT_EQ(rd(reg32{0x624}) & 1, 0u);
    sim::gpu::set_vce_clock_never_stable(*gpu, false);
    EXPECT_EQ(rd(reg32{0x624}) & 1, 1u);
}

}  // namespace
