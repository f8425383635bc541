// The Sea Islands generation's model on its own (the bonaire board), driven
// through its registers, rings, queues and doorbells as a small driver
// would, and judged by what it did: memory written, registers,
// interrupt-ring entries and the fault record.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "firmware/builtin_firmware.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"
#include "sim/gpu/thermal.h"
#include "sim/host/machine.h"
#include "tests/sim/gcn_user_streams.h"
#include "tests/sim/packets_run.h"

namespace {

using sim::gpu::fault_reason;
using sim::gpu::r600_block;

constexpr uint32_t PAGE = 4096;
constexpr uint64_t RING = 0x10000;       // the gfx ring, RING_DWORDS
constexpr uint64_t QUEUE = 0x12000;      // a compute queue, RING_DWORDS
constexpr uint64_t SDMA_RINGS = 0x18000; // one page each
constexpr uint64_t IH = 0x20000;
constexpr uint64_t TARGET = 0x21000;
constexpr uint64_t WB = 0x22000;
constexpr uint64_t DIRECTORY = 0x40000;
constexpr uint64_t TABLE = 0x41000;
constexpr uint64_t IB_PAGE = 0x50000;
constexpr uint64_t DATA_A = 0x51000;
constexpr uint64_t CHAINED_PAGE = 0x53000;
constexpr uint32_t RING_DWORDS = 1024;
constexpr uint32_t RW = 0x61;   // valid, readable, writeable
constexpr uint64_t VA_IB = 1 * PAGE;
constexpr uint64_t VA_DATA = 2 * PAGE;
constexpr uint64_t VA_CHAINED = 3 * PAGE;

constexpr reg32 CP_ME_CNTL{0x86D8};
constexpr uint32_t CP_HALT_ALL = 0x15000000;
constexpr reg32 CE_UCODE_ADDR{0xC168}, CE_UCODE_DATA{0xC16C};
constexpr reg32 CP_RB0_CNTL{0xC104}, CP_RB0_BASE{0xC100}, CP_RB0_WPTR{0xC114};
constexpr reg32 VM_CONTEXT1_CNTL{0x1414};
constexpr reg32 VM_START{0x1560}, VM_END{0x1580};
constexpr reg32 FAULT_ADDR{0x14FC}, FAULT_STATUS{0x14DC}, FAULT_CLIENT{0x14E4};
constexpr reg32 GRBM_STATUS{0x8010}, GRBM_STATUS2{0x8008}, SRBM_STATUS{0xE50}, SRBM_STATUS2{0xE4C};
constexpr reg32 SRBM_SOFT_RESET{0xE60};
constexpr reg32 RLC_CNTL{0xC300}, RLC_UCODE_ADDR{0xC388}, RLC_UCODE_DATA{0xC38C}, RLC_STAT{0xC400};
constexpr reg32 RLC_SAFE_MODE{0xC4E8};
constexpr reg32 SERDES_BUSY[] = {{0xC484}, {0xC488}};
constexpr uint32_t SDMA_BASE[] = {cik::SDMA0_REGISTER_OFFSET, cik::SDMA1_REGISTER_OFFSET};

uint32_t lo(uint64_t a) { return static_cast<uint32_t>(a); }
reg32 sdma(uint32_t engine, reg32 r) { return r.at(SDMA_BASE[engine]); }
uint32_t queue_select(uint32_t me, uint32_t pipe, uint32_t queue, uint32_t vmid = 0)
{
    return cik::SRBM_MEID.make(me) | cik::SRBM_PIPEID.make(pipe) | cik::SRBM_QUEUEID.make(queue) | cik::SRBM_GFX_VMID.make(vmid);
}
constexpr uint32_t EOP_32_INT = 0x22000000;   // 32 bits of data, interrupt after the write
constexpr uint32_t EOP_EVENT = 0x30514;

class CikModel : public ::testing::Test {
protected:
    void boot(const char* name = "bonaire")
    {
        m.reset();
        m = std::make_unique<sim::machine>();
        board = *sim::boards::find_board(name);
        gpu = &sim::boards::install(*m, board);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);   // memory and bus master
        regs = static_cast<volatile uint8_t*>(MapIoMem(fn->get(PCI_BASE_ADDRESS[5].offset, 4) & ~0xFu, board.register_bytes, 0));
        doorbells = static_cast<volatile uint8_t*>(MapIoMem(fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu, PAGE, 0));
        ASSERT_NE(regs, nullptr);
        ASSERT_NE(doorbells, nullptr);
        wptr = qwptr = 0;
        sdma_wptr[0] = sdma_wptr[1] = 0;
    }
    void SetUp() override { boot(); }
    void TearDown() override { m.reset(); }

    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }
    void put64(uint64_t gpu_address, uint64_t v) { std::memcpy(gpu->vram() + gpu_address, &v, 8); }
    // The board's chip's image.
    std::vector<uint32_t> image(const char* kind)
    {
        std::string chip = board.name;
        for (char& c : chip)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return sim::gpu::builtin_image_words("vazodu/" + chip + "_" + kind + ".bin");
    }
    void upload(reg32 address, reg32 data, const std::vector<uint32_t>& words)
    {
        wr(address, 0);
        for (uint32_t w : words)
            wr(data, w);
    }

    void load_cp()
    {
        wr(CP_ME_CNTL, CP_HALT_ALL);
        upload(r600::CP_PFP_UCODE_ADDR, r600::CP_PFP_UCODE_DATA, image("pfp"));
        upload(r600::CP_ME_RAM_WADDR, r600::CP_ME_RAM_DATA, image("me"));
        upload(CE_UCODE_ADDR, CE_UCODE_DATA, image("ce"));
        wr(CP_RB0_CNTL, r600::RB_BUFSZ.make(12) | r600::RB_NO_UPDATE.mask());
        wr(CP_RB0_BASE, lo(RING >> 8));
        wr(cik::CP_RB0_BASE_HI, 0);
        wr(CP_RB0_WPTR, 0);
        wr(CP_ME_CNTL, 0);
    }
    void cp(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            at(RING)[wptr] = w;
            wptr = (wptr + 1) % RING_DWORDS;
        }
        wr(CP_RB0_WPTR, wptr);
    }

    // ME 1, pipe 0, queue 0 on QUEUE, rptr reported to WB, doorbell `index`.
    void start_queue(uint32_t index)
    {
        wr(cik::CP_MEC_CNTL, 0x50000000);
        upload(cik::CP_MEC_ME1_UCODE_ADDR, cik::CP_MEC_ME1_UCODE_DATA, image("mec"));
        wr(cik::CP_MEC_CNTL, 0);
        wr(cik::SRBM_GFX_CNTL, queue_select(1, 0, 0));
        wr(cik::CP_HQD_PQ_BASE, lo(QUEUE >> 8));
        wr(cik::CP_HQD_PQ_BASE_HI, 0);
        wr(cik::CP_HQD_PQ_CONTROL, 0xC0000900 | 9);   // 4 KiB
        wr(cik::CP_HQD_PQ_RPTR_REPORT_ADDR, lo(WB));
        wr(cik::CP_HQD_PQ_RPTR_REPORT_ADDR_HI, 0);
        wr(cik::CP_HQD_PQ_DOORBELL_CONTROL, cik::DOORBELL_EN.mask() | cik::DOORBELL_OFFSET.make(index));
        wr(cik::CP_HQD_PQ_RPTR, 0);
        wr(cik::CP_HQD_PQ_WPTR, 0);
        wr(cik::CP_HQD_ACTIVE, 1);
        wr(cik::SRBM_GFX_CNTL, 0);
    }
    void queue_words(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            at(QUEUE)[qwptr] = w;
            qwptr = (qwptr + 1) % RING_DWORDS;
        }
    }

    void start_sdma(uint32_t engine)
    {
        upload(sdma(engine, cik::SDMA0_UCODE_ADDR), sdma(engine, cik::SDMA0_UCODE_DATA), image("sdma"));
        wr(sdma(engine, cik::SDMA0_UCODE_DATA), cik::SDMA_UCODE_VERSION);
        wr(sdma(engine, cik::SDMA0_ME_CNTL), 0);
        const uint32_t size = cik::SDMA_RB_SIZE.make(10);
        wr(sdma(engine, cik::SDMA0_GFX_RB_CNTL), size);
        wr(sdma(engine, cik::SDMA0_GFX_RB_BASE), lo((SDMA_RINGS + engine * PAGE) >> 8));
        wr(sdma(engine, cik::SDMA0_GFX_IB_CNTL), 1);
        wr(sdma(engine, cik::SDMA0_GFX_RB_CNTL), size | cik::SDMA_RB_ENABLE.mask());
    }
    void sdma_ring(uint32_t engine, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            at(SDMA_RINGS + engine * PAGE)[sdma_wptr[engine]] = w;
            sdma_wptr[engine] = (sdma_wptr[engine] + 1) % RING_DWORDS;
        }
        wr(sdma(engine, cik::SDMA0_GFX_RB_WPTR), sdma_wptr[engine] << 2);
    }

    // `fb`: where the GPU sees VRAM (an integrated chip's carve-out).
    void start_ih(uint64_t fb = 0)
    {
        wr(r600::IH_RB_BASE, lo((fb + IH) >> 8));
        wr(r600::IH_RB_CNTL, r600::IH_IB_SIZE.make(10) | r600::IH_RB_ENABLE.mask());
        wr(r600::IH_CNTL, r600::IH_ENABLE_INTR.mask());
    }
    struct ih_entry {
        uint32_t source, data, ring;
        bool operator==(const ih_entry&) const = default;
    };
    std::vector<ih_entry> ih_entries()
    {
        std::vector<ih_entry> out;
        for (uint64_t i = 0; i < gpu->interrupts_written(); ++i)
            out.push_back({at(IH)[4 * i] & 0xFF, at(IH)[4 * i + 1] & 0xFFFFFFF, at(IH)[4 * i + 2] & 0xFF});
        return out;
    }

    // Every client context over pages 0-511 with one table; pages 1, 2 and 3
    // map the IB page, DATA_A and the chained IB's page.
    void map_context(uint32_t vmid)
    {
        std::memset(gpu->vram() + DIRECTORY, 0, 2 * PAGE);
        put64(DIRECTORY, TABLE | 1);
        put64(TABLE + 8 * (VA_IB / PAGE), IB_PAGE | RW);
        put64(TABLE + 8 * (VA_DATA / PAGE), DATA_A | RW);
        put64(TABLE + 8 * (VA_CHAINED / PAGE), CHAINED_PAGE | RW);
        wr(VM_START, 0);
        wr(VM_END, 511);
        wr(si::vm_page_table_base(vmid), lo(DIRECTORY >> 12));
        wr(VM_CONTEXT1_CNTL, si::VM_CONTEXT_ENABLE.mask() | si::VM_CONTEXT_PAGE_TABLE_DEPTH.make(1));
    }
    void run_ib(uint32_t vmid, std::vector<uint32_t> words)
    {
        std::memcpy(at(IB_PAGE), words.data(), words.size() * 4);
        cp({r600::packet3(cik::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB), 0,
            cik::IB_SIZE.make(static_cast<uint32_t>(words.size())) | cik::IB_VMID.make(vmid)});
    }

    // Registers behind the SMC, PCIe-port and DIDT index/data pairs.
    uint32_t indexed(uint32_t index_reg, uint32_t index)
    {
        wr(reg32{index_reg}, index);
        return rd(reg32{index_reg + 4});
    }
    void indexed(uint32_t index_reg, uint32_t index, uint32_t v)
    {
        wr(reg32{index_reg}, index);
        wr(reg32{index_reg + 4}, v);
    }
    uint32_t smc(uint32_t index) { return indexed(0x200, index); }
    void smc(uint32_t index, uint32_t v) { indexed(0x200, index, v); }
    uint64_t clock_count()
    {
        wr(reg32{0xC398}, 1);
        return uint64_t(rd(reg32{0xC394})) << 32 | rd(reg32{0xC390});
    }

    sim::boards::board board{};
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    volatile uint8_t* doorbells = nullptr;
    uint32_t wptr = 0, qwptr = 0;
    uint32_t sdma_wptr[2] = {};
};

// What the reset mask, the memory sizing and the engines' start read at
// power-on: nothing busy, both SDMA engines idle, the RLC's serdes idle, the
// micro engines and compute engines halted.
TEST_F(CikModel, ComesUpPostedAndIdle)
{
    for (reg32 r : {GRBM_STATUS, GRBM_STATUS2, SRBM_STATUS, SRBM_STATUS2})
        EXPECT_EQ(rd(r), 0u) << std::hex << r.offset;
    for (uint32_t e = 0; e < 2; ++e)
        EXPECT_EQ(rd(sdma(e, cik::SDMA0_STATUS_REG)) & 1, 1u) << e;
    for (reg32 r : SERDES_BUSY)
        EXPECT_EQ(rd(r), 0u);
    EXPECT_EQ(rd(RLC_STAT) & 1, 0u);
    EXPECT_EQ(rd(reg32{0x5428}), board.vram_bytes >> 20) << "MiB";
    EXPECT_EQ((rd(reg32{0x2004}) >> 12) & 0xF, 2u) << "four channels";
    EXPECT_EQ(rd(CP_ME_CNTL), CP_HALT_ALL);
    EXPECT_EQ(rd(cik::CP_MEC_CNTL), 0x50000000u);
}

// Ring 0 runs over the chip's three images: filler NOP words, the scratch
// registers through the user-config packet, and an end of pipe that raises
// 181 from me 0 only with ring 0's control bit 26 and the 0x22000000 select.
TEST_F(CikModel, GfxRingRunsFillerScratchAndEndOfPipe)
{
    start_ih();
    wr(CP_ME_CNTL, 0);
    EXPECT_TRUE(gpu->engine("gfx").halted) << "no microcode, no run";

    load_cp();
    wr(cik::CP_INT_CNTL_RING0, cik::TIME_STAMP_INT_ENABLE.mask());
    cp({cik::CP_NOP_WORD, cik::CP_NOP_WORD, r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), 0x104 / 4, 0x1234});
    EXPECT_EQ(rd(cik::SCRATCH_REG[1]), 0x1234u);
    cp({r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), EOP_EVENT, lo(TARGET), 0x20000000, 6, 0,
        r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), EOP_EVENT, lo(TARGET + 4), EOP_32_INT, 7, 0});
    EXPECT_EQ(at(TARGET)[0], 6u);
    EXPECT_EQ(at(TARGET)[1], 7u);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{181, 0, 0}}));

    wr(cik::CP_INT_CNTL_RING0, 0);
    cp({r600::packet3(cik::PACKET3_RELEASE_MEM, 6), EOP_EVENT, EOP_32_INT, lo(TARGET + 8), 0, 8, 0});
    EXPECT_EQ(at(TARGET)[2], 8u);
    EXPECT_EQ(gpu->interrupts_written(), 1u) << "control bit 26 clear";
    // The HDP flush form: the bit written appears in the done register.
    cp({r600::packet3(si::PACKET3_WAIT_REG_MEM, 6), 0x143, 0x1537, 0x1538, 1, 1, 0x20});
    EXPECT_EQ(rd(cik::GPU_HDP_FLUSH_DONE) & 1, 1u);
    EXPECT_EQ(gpu->engine("gfx").rptr, wptr) << "nothing held";
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// A compute queue is kicked by its doorbell alone (its write-pointer
// register moves nothing), reports its read pointer, fences through
// RELEASE_MEM with 181 naming me 1, and a dequeue takes it off at once.
TEST_F(CikModel, ComputeQueueRunsByItsDoorbellAndDequeues)
{
    start_ih();
    wr(cik::CP_ME_PIPE_INT_CNTL[0], cik::TIME_STAMP_INT_ENABLE.mask());
    start_queue(5);
    queue_words({r600::packet3(cik::PACKET3_RELEASE_MEM, 6), EOP_EVENT, EOP_32_INT, lo(TARGET), 0, 41, 0});
    wr(cik::SRBM_GFX_CNTL, queue_select(1, 0, 0));
    wr(cik::CP_HQD_PQ_WPTR, qwptr);
    wr(cik::SRBM_GFX_CNTL, 0);
    EXPECT_EQ(at(TARGET)[0], 0u) << "the register is no kick";
    writel(qwptr, doorbells + 4 * 4);
    EXPECT_EQ(at(TARGET)[0], 0u) << "another queue's doorbell";
    writel(qwptr, doorbells + 5 * 4);
    EXPECT_EQ(at(TARGET)[0], 41u);
    EXPECT_EQ(at(WB)[0], qwptr) << "read pointer reported";
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{181, 0, 1u << 5}}));
    // The HQD registers answer for the selected queue only.
    wr(cik::SRBM_GFX_CNTL, queue_select(1, 0, 1));
    EXPECT_EQ(rd(cik::CP_HQD_ACTIVE), 0u);
    wr(cik::SRBM_GFX_CNTL, queue_select(1, 0, 0));
    EXPECT_EQ(rd(cik::CP_HQD_ACTIVE), 1u);
    wr(cik::CP_HQD_DEQUEUE_REQUEST, 1);
    EXPECT_EQ(rd(cik::CP_HQD_ACTIVE), 0u) << "at once";
    EXPECT_EQ(rd(cik::CP_HQD_PQ_RPTR), qwptr);
    wr(cik::SRBM_GFX_CNTL, 0);
    queue_words({r600::packet3(cik::PACKET3_RELEASE_MEM, 6), EOP_EVENT, 0x20000000, lo(TARGET), 0, 42, 0});
    writel(qwptr, doorbells + 5 * 4);
    EXPECT_EQ(at(TARGET)[0], 41u) << "a dequeued queue runs nothing";
}

// SH_MEM answers per VMID under the select.
TEST_F(CikModel, ShaderMemoryAperturesAreBankedPerVmid)
{
    for (uint32_t vmid : {0u, 8u}) {
        wr(cik::SRBM_GFX_CNTL, cik::SRBM_GFX_VMID.make(vmid));
        wr(cik::SH_MEM_CONFIG, vmid ? 0x3C : 0);
        wr(cik::SH_MEM_BASES, vmid ? 0x60006000 : 0);
    }
    wr(cik::SRBM_GFX_CNTL, cik::SRBM_GFX_VMID.make(8));
    EXPECT_EQ(rd(cik::SH_MEM_BASES), 0x60006000u);
    wr(cik::SRBM_GFX_CNTL, 0);
    EXPECT_EQ(rd(cik::SH_MEM_BASES), 0u);
    EXPECT_EQ(rd(cik::SH_MEM_CONFIG), 0u);
}

// An SDMA engine runs only over its image and the version word; its
// packets write, copy, generate page-table entries and fence with a trap
// (224, the engine in the ring id); an IB packet that does not end on an
// 8-dword boundary is refused; 0x100040 resets both engines.
TEST_F(CikModel, SdmaEnginesRunTheirPacketsOverTheirImage)
{
    start_ih();
    const uint32_t size = cik::SDMA_RB_SIZE.make(10);
    wr(sdma(0, cik::SDMA0_ME_CNTL), 0);
    wr(sdma(0, cik::SDMA0_GFX_RB_BASE), lo(SDMA_RINGS >> 8));
    wr(sdma(0, cik::SDMA0_GFX_RB_CNTL), size | 1);
    sdma_ring(0, {cik::SDMA_OPCODE_WRITE, lo(TARGET), 0, 1, 5});
    EXPECT_EQ(at(TARGET)[0], 0u) << "no microcode";

    boot();
    start_ih();
    for (uint32_t e = 0; e < 2; ++e) {
        start_sdma(e);
        wr(sdma(e, cik::SDMA0_CNTL), cik::SDMA_TRAP_ENABLE.mask());
    }
    at(DATA_A)[0] = 0xABCD;
    sdma_ring(0, {cik::SDMA_OPCODE_WRITE, lo(TARGET), 0, 2, 5, 6,
                  cik::SDMA_OPCODE_COPY, 4, 0, lo(DATA_A), 0, lo(TARGET + 8), 0,
                  cik::SDMA_OPCODE_GENERATE_PTE_PDE, lo(TARGET + 16), 0, 0x61, 0, 0x100000, 0, 0x1000, 0, 2});
    EXPECT_EQ(at(TARGET)[0], 5u);
    EXPECT_EQ(at(TARGET)[1], 6u);
    EXPECT_EQ(at(TARGET)[2], 0xABCDu);
    uint64_t pte[2];
    std::memcpy(pte, at(TARGET + 16), sizeof pte);
    EXPECT_EQ(pte[0], 0x100061u);
    EXPECT_EQ(pte[1], 0x101061u);
    sdma_ring(1, {cik::SDMA_OPCODE_FENCE, lo(TARGET + 32), 0, 9, cik::SDMA_OPCODE_TRAP});
    EXPECT_EQ(at(TARGET + 32)[0], 9u);
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{224, 0, 1}}));
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_GFX_RB_RPTR)), sdma_wptr[1] << 2) << "bytes";

    // The IB packet must end on an 8-dword boundary: here it ends at dword 4,
    // then at dword 8.
    sdma_wptr[0] = 0;
    wr(sdma(0, cik::SDMA0_GFX_RB_RPTR), 0);
    const uint32_t ib[] = {cik::SDMA_OPCODE_WRITE, lo(TARGET + 40), 0, 1, 77};
    std::memcpy(at(IB_PAGE), ib, sizeof ib);
    sdma_ring(0, {cik::SDMA_OPCODE_INDIRECT_BUFFER, lo(IB_PAGE), 0, 5});
    EXPECT_EQ(at(TARGET + 40)[0], 0u);
    EXPECT_TRUE(gpu->faults().empty());
    ASSERT_EQ(gpu->model_gaps().size(), 1u);
    EXPECT_EQ(gpu->model_gaps()[0].opcode, cik::SDMA_OPCODE_INDIRECT_BUFFER);
    sdma_ring(0, {cik::SDMA_OPCODE_INDIRECT_BUFFER, lo(IB_PAGE), 0, 5});
    EXPECT_EQ(at(TARGET + 40)[0], 77u);

    wr(SRBM_SOFT_RESET, 0x100040);
    wr(SRBM_SOFT_RESET, 0);
    for (uint32_t e = 0; e < 2; ++e) {
        EXPECT_EQ(rd(sdma(e, cik::SDMA0_GFX_RB_CNTL)) & 1, 0u) << e;
        EXPECT_EQ(rd(sdma(e, cik::SDMA0_GFX_RB_RPTR)), 0u) << e;
    }
}

// CIK checks no stream: the chip guards its VM IBs. It runs every packet
// the user streams of its PM4 generation carry (every opcode the SI checker
// lets through on the graphics ring and in constant IBs), and CIK's own:
// the chained IB, RELEASE_MEM, DMA_DATA and the user-config registers. A
// register write outside the user windows is the chip's to drop, not a
// packet it cannot run.
TEST_F(CikModel, GuardedIbsRunEveryPacketUserStreamsCarry)
{
    using test_sim::cat;
    using test_sim::ib_kind;
    using test_sim::pm4;
    using test_sim::stream_effect;
    constexpr uint32_t VMID = 1;
    constexpr uint64_t V = VA_DATA, U = 7 * PAGE;
    start_ih();
    load_cp();
    map_context(VMID);
    std::vector<test_sim::user_stream> cases = test_sim::gcn_user_streams(V, U);
    for (test_sim::user_stream& c : cases)
        if (c.what == stream_effect::sets && !cik::user_register(static_cast<uint32_t>(c.at)))
            c.what = stream_effect::dropped;
    const uint32_t chained[] = {r600::packet3(si::PACKET3_WRITE_DATA, 4), 0x500, lo(V + 0x68), 0, 0x3F};
    std::memcpy(at(CHAINED_PAGE), chained, sizeof chained);
    const std::vector<ib_kind> gfx = {ib_kind::gfx};
    cases.push_back({"chained IB", pm4(cik::PACKET3_INDIRECT_BUFFER, {lo(VA_CHAINED), 0, cik::IB_SIZE.make(5)}),
                     stream_effect::writes, V + 0x68, 0x3F, gfx});
    cases.push_back({"RELEASE_MEM", pm4(cik::PACKET3_RELEASE_MEM, {EOP_EVENT, cik::EOP_DATA_32, lo(V + 0x60), 0, 0x49, 0}),
                     stream_effect::writes, V + 0x60, 0x49, gfx});
    cases.push_back({"DMA_DATA", pm4(cik::PACKET3_DMA_DATA, {0, lo(V + test_sim::TRUE_AT), 0, lo(V + 0x64), 0, 4}),
                     stream_effect::writes, V + 0x64, 1, gfx});
    cases.push_back({"SET_UCONFIG_REG",
                     pm4(cik::PACKET3_SET_UCONFIG_REG, {(cik::SCRATCH_REG[2].offset - cik::UCONFIG_REG_BASE) / 4, 0x79}),
                     stream_effect::sets, cik::SCRATCH_REG[2].offset, 0x79, gfx});
    // DMA_DATA by its selects, and the kernel's registers among the user-config ones.
    const auto dma_data = [](uint32_t src_sel, uint32_t dst_sel, uint32_t src, uint32_t dst, uint32_t command) {
        return pm4(cik::PACKET3_DMA_DATA, {cik::DMA_DATA_SRC_SEL.make(src_sel) | cik::DMA_DATA_DST_SEL.make(dst_sel), src, 0,
                                           dst, 0, command});
    };
    const uint32_t to_register = cik::DMA_DATA_DST_REGISTER.mask(), from_register = cik::DMA_DATA_SRC_REGISTER.mask();
    const uint32_t one_register = to_register | cik::DMA_DATA_DST_NO_INCREMENT.mask();
    const auto uconfig = [](reg32 r, uint32_t v) { return pm4(cik::PACKET3_SET_UCONFIG_REG, {(r.offset - cik::UCONFIG_REG_BASE) / 4, v}); };
    const std::vector<test_sim::user_stream> more = {
        {"DMA_DATA, data to memory", dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_L2, 0xD47A, lo(V + 0x74), 8),
         stream_effect::writes, V + 0x78, 0xD47A, gfx},
        {"DMA_DATA, memory to a context register", dma_data(0, 0, lo(V + test_sim::TRUE_AT), 0x28930, to_register | 4),
         stream_effect::sets, 0x28930, 1, gfx},
        {"DMA_DATA, a context register to memory",
         cat({pm4(0x69, {(0x28934 - 0x28000) / 4, 0x50}), dma_data(0, 0, 0x28934 / 4, lo(V + 0x7C), from_register | 4)}),
         stream_effect::writes, V + 0x7C, 0x50, gfx},
        {"DMA_DATA, data to the kernel's soft reset", dma_data(cik::DMA_DATA_SEL_DATA, 0, 0xDEADBEEF, 0xE60, one_register | 4),
         stream_effect::dropped, 0xE60, 0, gfx},
        {"DMA_DATA, data to the global data share", dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_GDS, 0x6D5, 0x20, 4),
         stream_effect::gds, 8, 0x6D5, gfx},
        {"ACQUIRE_MEM", pm4(cik::PACKET3_ACQUIRE_MEM, {0, 1, 0, lo(V >> 8), 0, 10}), stream_effect::none, 0, 0, gfx},
        {"the scratch write-back mask", uconfig(cik::SCRATCH_UMSK, 0x7F), stream_effect::dropped, cik::SCRATCH_UMSK.offset, 0,
         gfx},
        {"the scratch write-back address", uconfig(cik::SCRATCH_ADDR, 0x1000), stream_effect::dropped,
         cik::SCRATCH_ADDR.offset, 0, gfx},
        {"the engine select", uconfig(cik::GRBM_GFX_INDEX, 0), stream_effect::dropped, cik::GRBM_GFX_INDEX.offset, 0, gfx},
        {"a user-config register of the draw state", uconfig(cik::VGT_NUM_INSTANCES, 3), stream_effect::sets,
         cik::VGT_NUM_INSTANCES.offset, 3, gfx},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    for (const bool constant : {false, true}) {
        SCOPED_TRACE(constant ? "constant IB" : "IB");
        const ib_kind k = constant ? ib_kind::constant : ib_kind::gfx;
        std::vector<test_sim::pm4_words> streams;
        for (const test_sim::user_stream& c : cases)
            if (runs_on(c, k))
                streams.push_back(c.ib);
        EXPECT_EQ(test_sim::accepted_without_stream([&](uint32_t op) { return si_vm_opcode_allowed(constant, 0, op); },
                                                    streams),
                  "");
        for (const test_sim::user_stream& c : cases) {
            if (!runs_on(c, k))
                continue;
            SCOPED_TRACE(c.name);
            test_sim::prepare_data_page(at(DATA_A), PAGE);
            const test_sim::stream_before before = test_sim::before_stream(*gpu, "gfx", c);
            gpu->clear_faults();
            std::memcpy(at(IB_PAGE), c.ib.data(), c.ib.size() * 4);
            cp({r600::packet3(constant ? cik::PACKET3_INDIRECT_BUFFER_CONST : cik::PACKET3_INDIRECT_BUFFER, 3), lo(VA_IB),
                0, cik::IB_SIZE.make(static_cast<uint32_t>(c.ib.size())) | cik::IB_VMID.make(VMID)});
            EXPECT_EQ(gpu->engine("gfx").rptr, wptr);
            test_sim::expect_stream_ran(*gpu, "gfx", c, before, at(DATA_A), V);
        }
    }
    for (const ih_entry& entry : ih_entries())
        EXPECT_NE(entry.source, cik::IH_SRC_PRIV_INSTR) << "a privileged instruction";
}

// What CIK's packets and registers do beyond a value: RELEASE_MEM's clock
// select writes the counter the RLC latches; a scratch register is written
// back where the kernel's mask and address say (a user's IB cannot set
// them); a user-config register the model gives no effect is a model gap;
// an SDMA copy of a form whose layout the model does not know is not run,
// nor is anything after it in its IB.
TEST_F(CikModel, ClockScratchAndFormsTheModelDoesNotKnow)
{
    start_ih();
    load_cp();
    map_context(1);
    const uint64_t before = clock_count();
    gpu->clear_faults();
    cp({r600::packet3(cik::PACKET3_RELEASE_MEM, 6), EOP_EVENT, cik::EOP_DATA_SEL.make(cik::EOP_DATA_SEL_GPU_CLOCK),
        lo(TARGET), 0, 0, 0});
    const uint64_t after = clock_count();
    uint64_t written = 0;
    std::memcpy(&written, at(TARGET), sizeof written);
    EXPECT_TRUE(before <= written && written <= after) << before << " " << written << " " << after;
    EXPECT_EQ(test_sim::packets_not_run(*gpu), "");

    wr(cik::SCRATCH_ADDR, lo(WB >> cik::SCRATCH_ADDR_SHIFT));
    wr(cik::SCRATCH_UMSK, 1u << 3);
    cp({r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 3), (cik::SCRATCH_REG[2].offset - cik::UCONFIG_REG_BASE) / 4, 0x52, 0x53});
    EXPECT_EQ(at(WB)[3], 0x53u) << "scratch 3 written back";
    EXPECT_NE(at(WB)[2], 0x52u) << "scratch 2 is not in the mask";
    run_ib(1, {r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), (cik::SCRATCH_UMSK.offset - cik::UCONFIG_REG_BASE) / 4, 0x7F,
               r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), (cik::SCRATCH_ADDR.offset - cik::UCONFIG_REG_BASE) / 4,
               lo(VA_DATA >> cik::SCRATCH_ADDR_SHIFT)});
    EXPECT_EQ(rd(cik::SCRATCH_UMSK), 1u << 3);
    EXPECT_EQ(rd(cik::SCRATCH_ADDR), lo(WB >> cik::SCRATCH_ADDR_SHIFT));
    EXPECT_EQ(gpu->fault_count(), 2u) << "both writes dropped";

    gpu->clear_faults();
    constexpr reg32 UNNAMED{0x30F00};
    run_ib(1, {r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), (UNNAMED.offset - cik::UCONFIG_REG_BASE) / 4, 0x1F});
    EXPECT_EQ(rd(UNNAMED), 0x1Fu);
    const std::vector<sim::gpu::model_gap> gaps = gpu->model_gaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_STREQ(gaps[0].what, "a user-config register's effect");
    EXPECT_EQ(gaps[0].vmid, 1u);

    start_sdma(0);
    gpu->clear_faults();
    const uint32_t ib[] = {cik::sdma_packet(cik::SDMA_OPCODE_COPY, 1, 0), lo(VA_DATA), 0, 0, 0, lo(VA_DATA + 0x100), 0, 0, 0, 0,
                           0x40, 0, cik::SDMA_OPCODE_WRITE, lo(VA_DATA + 0x200), 0, 1, 0x77, 0, 0, 0, 0, 0, 0, 0};
    at(DATA_A + 0x200)[0] = 0;
    std::memcpy(at(IB_PAGE), ib, sizeof ib);
    sdma_ring(0, {0, 0, 0, 0, cik::SDMA_OPCODE_INDIRECT_BUFFER | cik::SDMA_IB_VMID.make(1), lo(VA_IB), 0,
                  static_cast<uint32_t>(std::size(ib))});
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_GFX_RB_RPTR)), sdma_wptr[0] << 2);
    ASSERT_EQ(gpu->model_gaps().size(), 1u) << test_sim::packets_not_run(*gpu);
    EXPECT_EQ(gpu->model_gaps()[0].opcode, cik::SDMA_OPCODE_COPY);
    EXPECT_EQ(at(DATA_A + 0x200)[0], 0u) << "what follows the copy is not run";
    for (const ih_entry& entry : ih_entries())
        EXPECT_NE(entry.source, cik::IH_SRC_SDMA_ILLEGAL) << "the chip knows the form";
}

// Every packet the SDMA engines take, on both engines: each as the driver
// puts it on the ring, judged by what it left in memory, the registers and
// the interrupt ring; the indirect buffer under a VM id, and the constant
// fill from one too, as a user's stream carries it. No packet goes unrun and
// none is an illegal instruction.
TEST_F(CikModel, SdmaEnginesRunEveryPacketOfTheirFormat)
{
    constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;
    constexpr uint64_t D = DATA_A, SRC = DATA_A + 0x800;
    constexpr uint32_t VMID = 1;
    constexpr uint32_t FILL_DWORD = cik::SDMA_OPCODE_CONSTANT_FILL | cik::SDMA_FILL_SIZE.make(cik::SDMA_FILL_SIZE_DWORD);
    const uint32_t poll_memory_equal = cik::SDMA_OPCODE_POLL_REG_MEM | cik::SDMA_POLL_MEMORY.mask() |
                                       cik::SDMA_POLL_FUNCTION.make(cik::SDMA_POLL_FUNCTION_EQUAL);
    auto word = [this](uint64_t offset) { return at(offset)[0]; };
    using words = std::vector<uint32_t>;
    struct sdma_case {
        const char* name;
        words packets;
        std::function<void()> check;
    };
    start_ih();
    map_context(VMID);
    for (uint32_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        start_sdma(e);
        wr(sdma(e, cik::SDMA0_CNTL), cik::SDMA_TRAP_ENABLE.mask());
        const std::vector<sdma_case> cases = {
            {"NOP", {cik::SDMA_OPCODE_NOP}, [] {}},
            {"linear copy", {cik::SDMA_OPCODE_COPY, 8, 0, lo(SRC), 0, lo(D + 0x10), 0},
             [&] { EXPECT_EQ(word(D + 0x10), 0x5C00u); EXPECT_EQ(word(D + 0x14), 0x5C01u); EXPECT_EQ(word(D + 0x18), UNTOUCHED); }},
            {"linear write", {cik::SDMA_OPCODE_WRITE, lo(D + 0x20), 0, 2, 0xA1, 0xA2},
             [&] { EXPECT_EQ(word(D + 0x20), 0xA1u); EXPECT_EQ(word(D + 0x24), 0xA2u); }},
            {"fence", {cik::SDMA_OPCODE_FENCE, lo(D + 0x40), 0, 0xF5}, [&] { EXPECT_EQ(word(D + 0x40), 0xF5u); }},
            {"trap", {cik::SDMA_OPCODE_TRAP},
             [&] { EXPECT_EQ(ih_entries().back(), (ih_entry{cik::IH_SRC_SDMA_TRAP, 0, e})); }},
            {"semaphore signal then wait",
             {cik::sdma_packet(cik::SDMA_OPCODE_SEMAPHORE, 0, cik::SDMA_SEMAPHORE_EXTRA_SIGNAL), lo(D + 0x48), 0,
              cik::SDMA_OPCODE_SEMAPHORE, lo(D + 0x48), 0, cik::sdma_packet(cik::SDMA_OPCODE_SEMAPHORE, 0,
              cik::SDMA_SEMAPHORE_EXTRA_SIGNAL), lo(D + 0x48), 0},
             [&] { EXPECT_EQ(word(D + 0x48), 1u); }},
            {"memory poll met", {poll_memory_equal, lo(D + 0x50), 0, 1, ~0u, cik::SDMA_POLL_RETRY_INTERVAL,
                                 cik::SDMA_OPCODE_FENCE, lo(D + 0x54), 0, 0x8},
             [&] { EXPECT_EQ(word(D + 0x54), 8u); }},
            {"HDP flush", {cik::sdma_packet(cik::SDMA_OPCODE_POLL_REG_MEM, 0, cik::SDMA_POLL_HDP_EXTRA), 0x54E0, 0x54DC,
                           0x400u << e, 0x400u << e, cik::SDMA_POLL_RETRY_INTERVAL, cik::SDMA_OPCODE_FENCE, lo(D + 0x58), 0, 0x88},
             [&] { EXPECT_EQ(word(D + 0x58), 0x88u); }},
            {"page-table entries", {cik::SDMA_OPCODE_GENERATE_PTE_PDE, lo(D + 0x60), 0, 0x61, 0, 0x100000, 0, 0x1000, 0, 2},
             [&] {
                 uint64_t pte[2];
                 std::memcpy(pte, at(D + 0x60), sizeof pte);
                 EXPECT_EQ(pte[0], 0x100061u);
                 EXPECT_EQ(pte[1], 0x101061u);
             }},
            {"register write", {cik::sdma_packet(cik::SDMA_OPCODE_SRBM_WRITE, 0, cik::SDMA_SRBM_WRITE_EXTRA),
                                cik::SCRATCH_REG[1].offset / 4, 0x5EB + e},
             [&] { EXPECT_EQ(rd(cik::SCRATCH_REG[1]), 0x5EBu + e); }},
            {"dword fill ending inside a dword", {FILL_DWORD, lo(D + 0x70), 0, 0xC0FFEE11, 10},
             [&] {
                 EXPECT_EQ(word(D + 0x70), 0xC0FFEE11u);
                 EXPECT_EQ(word(D + 0x74), 0xC0FFEE11u);
                 EXPECT_EQ(word(D + 0x78), (UNTOUCHED & 0xFFFF0000) | 0xEE11);
                 EXPECT_EQ(word(D + 0x7C), UNTOUCHED);
             }},
            {"byte fill", {cik::SDMA_OPCODE_CONSTANT_FILL, lo(D + 0x80), 0, 0x1234565A, 6},
             [&] {
                 EXPECT_EQ(word(D + 0x80), 0x5A5A5A5Au);
                 EXPECT_EQ(word(D + 0x84), (UNTOUCHED & 0xFFFF0000) | 0x5A5A);
             }},
        };
        for (const sdma_case& c : cases) {
            SCOPED_TRACE(c.name);
            for (uint32_t i = 0; i < 0x400; ++i)
                at(D)[i] = UNTOUCHED;
            for (uint32_t i = 0; i < 0x200; ++i)
                at(SRC)[i] = 0x5C00 + i;
            at(D + 0x48)[0] = 0;
            at(D + 0x50)[0] = 1;
            gpu->clear_faults();
            const words& p = c.packets;
            for (uint32_t w : p)
                sdma_ring(e, {w});
            EXPECT_EQ(rd(sdma(e, cik::SDMA0_GFX_RB_RPTR)), sdma_wptr[e] << 2) << "the engine went through";
            EXPECT_EQ(test_sim::packets_not_run(*gpu), "");
            EXPECT_EQ(gpu->fault_count(), 0u);
            c.check();
        }

        // From an IB under a VM id: a write and a fill, through the VM.
        const uint32_t ib[] = {cik::SDMA_OPCODE_WRITE, lo(VA_DATA + 0x30), 0, 1, 0xB1,
                               FILL_DWORD, lo(VA_DATA + 0x90), 0, 0xF111F111, 8, 0, 0, 0, 0, 0, 0};
        std::memcpy(at(IB_PAGE), ib, sizeof ib);
        gpu->clear_faults();
        while (sdma_wptr[e] % 8 != 4)
            sdma_ring(e, {cik::SDMA_OPCODE_NOP});
        sdma_ring(e, {cik::SDMA_OPCODE_INDIRECT_BUFFER | cik::SDMA_IB_VMID.make(VMID), lo(VA_IB), 0,
                      static_cast<uint32_t>(std::size(ib))});
        EXPECT_EQ(word(D + 0x30), 0xB1u);
        EXPECT_EQ(word(D + 0x90), 0xF111F111u);
        EXPECT_EQ(word(D + 0x94), 0xF111F111u);
        EXPECT_EQ(word(D + 0x98), UNTOUCHED);
        EXPECT_EQ(test_sim::packets_not_run(*gpu), "");
        EXPECT_EQ(gpu->fault_count(), 0u);
    }
    for (const ih_entry& entry : ih_entries())
        EXPECT_NE(entry.source, cik::IH_SRC_SDMA_ILLEGAL) << "an illegal instruction";
}

// CIK checks no stream, so the chip guards a VM IB: its accesses go through
// its VM, a chained IB keeps its parent's VM whatever its own field says,
// register writes outside the user windows are dropped with 184, unknown
// opcodes raise 185, and an SDMA IB's register write is dropped with 241.
TEST_F(CikModel, VmIbsStayInTheirVmAndTheirForbiddenWritesAreDropped)
{
    start_ih();
    load_cp();
    map_context(1);
    const uint32_t vm_table_before = rd(si::vm_page_table_base(2));
    const uint32_t chained[] = {r600::packet3(si::PACKET3_WRITE_DATA, 4), 0x500, lo(VA_DATA), 0, 0x55};
    std::memcpy(at(CHAINED_PAGE), chained, sizeof chained);
    run_ib(1, {r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), 0x100 / 4, 0x77,
               r600::packet3(si::PACKET3_WRITE_DATA, 4), 0, si::vm_page_table_base(2).offset / 4, 0, 0x1234,
               r600::packet3(si::PACKET3_WRITE_DATA, 4), 0, cik::SRBM_GFX_CNTL.offset / 4, 0, 0x10,
               r600::packet3(0x7E, 1), 0,
               r600::packet3(cik::PACKET3_INDIRECT_BUFFER, 3), lo(VA_CHAINED), 0, cik::IB_SIZE.make(5)});
    EXPECT_EQ(rd(cik::SCRATCH_REG[0]), 0x77u) << "user-config registers are the user's";
    EXPECT_EQ(rd(si::vm_page_table_base(2)), vm_table_before);
    EXPECT_EQ(rd(cik::SRBM_GFX_CNTL), 0u);
    EXPECT_EQ(at(DATA_A)[0], 0x55u) << "the chained IB wrote through VM 1";
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{184, 0, 0}, {184, 0, 0}, {185, 0, 0}}));

    start_sdma(0);
    const uint32_t srbm_write[] = {0xF000000E, cik::SDMA0_GFX_RB_CNTL.at(SDMA_BASE[1]).offset / 4, 1};
    std::memcpy(at(IB_PAGE), srbm_write, sizeof srbm_write);
    sdma_ring(0, {0, 0, 0, 0, cik::SDMA_OPCODE_INDIRECT_BUFFER | cik::SDMA_IB_VMID.make(1), lo(VA_IB), 0, 3});
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_GFX_RB_CNTL)), 0u);
    EXPECT_EQ(ih_entries().back(), (ih_entry{241, 0, 0}));
}

// A fault latches with its VM id and names the client in 0x14E4.
TEST_F(CikModel, VmFaultNamesItsClient)
{
    start_ih();
    load_cp();
    map_context(3);
    run_ib(3, {r600::packet3(si::PACKET3_WRITE_DATA, 4), 0x500, lo(7 * PAGE), 0, 1});
    EXPECT_EQ(rd(FAULT_ADDR), 7u);
    EXPECT_EQ(si::VM_FAULT_VMID.get(rd(FAULT_STATUS)), 3u);
    EXPECT_EQ(rd(FAULT_CLIENT), 0x43504720u) << "\"CPG \"";
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{146, 0, 0}}));
}

// The RLC runs over its image only; safe mode is taken by a running RLC,
// which sets 0xC400 bits 1-2 and clears the request, and a halt leaves bit 0
// clear; with the knob it never answers.
TEST_F(CikModel, RlcSafeModeHandshake)
{
    wr(RLC_SAFE_MODE, 3);
    EXPECT_EQ(rd(RLC_STAT) & 6, 0u) << "no RLC running";
    upload(RLC_UCODE_ADDR, RLC_UCODE_DATA, image("rlc"));
    wr(RLC_CNTL, 1);
    EXPECT_TRUE(sim::gpu::cik_rlc_running(*gpu));
    wr(RLC_SAFE_MODE, 3);
    EXPECT_EQ(rd(RLC_STAT) & 6, 6u);
    EXPECT_EQ(rd(RLC_SAFE_MODE) & 1, 0u);
    wr(RLC_SAFE_MODE, 1);
    EXPECT_EQ(rd(RLC_STAT) & 6, 0u);
    sim::gpu::set_cik_safe_mode_never(*gpu, true);
    wr(RLC_SAFE_MODE, 3);
    EXPECT_EQ(rd(RLC_STAT) & 6, 0u);
    EXPECT_EQ(rd(RLC_SAFE_MODE) & 1, 1u);
    wr(RLC_CNTL, 0);
    EXPECT_EQ(rd(RLC_STAT) & 1, 0u);
    for (reg32 r : SERDES_BUSY)
        EXPECT_EQ(rd(r), 0u);
}

// A hung SDMA engine shows in its status and in 0xE4C until its own reset
// bit clears it.
TEST_F(CikModel, HungSdmaShowsUntilItsReset)
{
    sim::gpu::hang_block(*gpu, r600_block::dma1);
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_STATUS_REG)) & 1, 0u);
    EXPECT_EQ(rd(SRBM_STATUS2), 1u << 6);
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 1u);
    wr(SRBM_SOFT_RESET, 0x100000);
    wr(SRBM_SOFT_RESET, 0);
    EXPECT_EQ(rd(SRBM_STATUS2), 1u << 6) << "engine 0's bit";
    wr(SRBM_SOFT_RESET, 0x40);
    wr(SRBM_SOFT_RESET, 0);
    EXPECT_EQ(rd(SRBM_STATUS2), 0u);
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_STATUS_REG)) & 1, 1u);
}

// A stalled engine holds what it was given and reads busy: the gfx ring in
// the CP bits of 0x8010 with its read pointer still, an SDMA engine with its
// idle bit clear, each on its own; released, it runs on. A wedged block
// reads hung whatever reset the driver tries, until the knob lets it go.
TEST_F(CikModel, StalledRingsReadBusyAndWedgedBlocksOutliveResets)
{
    load_cp();
    start_sdma(0);
    start_sdma(1);
    gpu->stall("gfx", true);
    cp({r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2), 0x104 / 4, 0x99});
    EXPECT_NE(rd(GRBM_STATUS) & 0x30000000, 0u);
    EXPECT_EQ(gpu->engine("gfx").rptr, 0u);
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 1u) << "the SDMA engines idle";

    gpu->stall("sdma0", true);
    sdma_ring(0, {cik::SDMA_OPCODE_WRITE, lo(TARGET), 0, 1, 5});
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 0u);
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_STATUS_REG)) & 1, 1u) << "only engine 0";
    EXPECT_EQ(at(TARGET)[0], 0u);
    gpu->stall("gfx", false);
    EXPECT_EQ(rd(GRBM_STATUS) & 0x30000000, 0u);
    EXPECT_EQ(rd(cik::SCRATCH_REG[1]), 0x99u);
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 0u) << "engine 0 still held";
    gpu->stall("sdma0", false);
    EXPECT_EQ(at(TARGET)[0], 5u);
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 1u);

    sim::gpu::set_cik_block_wedged(*gpu, r600_block::cp, true);
    sim::gpu::set_cik_block_wedged(*gpu, r600_block::dma1, true);
    wr(reg32{0x8020}, 0x10001);
    wr(reg32{0x8020}, 0);
    wr(SRBM_SOFT_RESET, 0x100140);
    wr(SRBM_SOFT_RESET, 0);
    // The reset through configuration space.
    m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN)->config_write(0x7C, 0x39D5E86B, 4);
    EXPECT_NE(rd(GRBM_STATUS) & 0x30000000, 0u);
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_STATUS_REG)) & 1, 0u);
    EXPECT_EQ(rd(sdma(0, cik::SDMA0_STATUS_REG)) & 1, 1u);
    sim::gpu::set_cik_block_wedged(*gpu, r600_block::cp, false);
    sim::gpu::set_cik_block_wedged(*gpu, r600_block::dma1, false);
    EXPECT_EQ(rd(GRBM_STATUS) & 0x30000000, 0u);
    EXPECT_EQ(rd(sdma(1, cik::SDMA0_STATUS_REG)) & 1, 1u);
}

// KAVERI: its memory carved out of system memory at 896 MiB, reported in
// 0x2068 for the VM's entries; its second MEC with its own port, whose
// queues run only once that port holds the image; the memory power-gating
// replay recorded write by write.
TEST_F(CikModel, KaveriCarveOutSecondMecAndReplay)
{
    boot("kaveri");
    constexpr uint64_t FB = 0x38000000;   // where the GPU sees the carve-out
    EXPECT_EQ(rd(reg32{0x2068}), FB >> 22);
    EXPECT_EQ(rd(reg32{0x5428}), board.vram_bytes >> 20) << "MiB";
    start_ih(FB);
    wr(cik::CP_ME_PIPE_INT_CNTL[4], cik::TIME_STAMP_INT_ENABLE.mask());   // ME 2, pipe 0
    start_queue(9);   // ME 1's image only
    wr(cik::SRBM_GFX_CNTL, queue_select(2, 0, 0));
    wr(cik::CP_HQD_PQ_BASE, lo((FB + QUEUE) >> 8));
    wr(cik::CP_HQD_PQ_CONTROL, 0xC0000900 | 9);
    wr(cik::CP_HQD_PQ_RPTR_REPORT_ADDR, lo(FB + WB));
    wr(cik::CP_HQD_PQ_DOORBELL_CONTROL, cik::DOORBELL_EN.mask() | cik::DOORBELL_OFFSET.make(12));
    wr(cik::CP_HQD_ACTIVE, 1);
    wr(cik::SRBM_GFX_CNTL, 0);
    queue_words({r600::packet3(cik::PACKET3_RELEASE_MEM, 6), EOP_EVENT, EOP_32_INT, lo(FB + TARGET), 0, 3, 0});
    writel(qwptr, doorbells + 12 * 4);
    EXPECT_EQ(at(TARGET)[0], 0u) << "ME 2 has no image yet";
    upload(cik::CP_MEC_ME2_UCODE_ADDR, cik::CP_MEC_ME2_UCODE_DATA, sim::gpu::builtin_image_words("vazodu/KAVERI_mec.bin"));
    EXPECT_EQ(at(TARGET)[0], 3u) << "the queue ran up to its last doorbell";
    EXPECT_EQ(ih_entries(), (std::vector<ih_entry>{{181, 0, 2u << 5}}));
    for (const sim::gpu::fault& f : gpu->faults())
        EXPECT_STRNE(f.engine, "mec2.0.0") << std::hex << f.address;

    wr(reg32{0x353C}, 0x210000);
    wr(reg32{0x3538}, 0xA00010FF);
    EXPECT_EQ(sim::gpu::cik_memory_power_gating_writes(*gpu),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x353C, 0x210000}, {0x3538, 0xA00010FF}}));
}

// The clock counter counts the 27 MHz crystal, quartered on a discrete chip
// while SMC 0xC05001A0 bit 1 is set and halved on an integrated one while
// SMC 0xC0200000 bit 15 is (as at its power-on), counting on from where it
// was; the UVD and VCE clocks settle after their control's write unless
// they never do; the temperature reads in each sensor's encoding; the PCIe
// port and DIDT pairs reach their own registers.
TEST_F(CikModel, ClocksCounterSensorsAndIndexedPairs)
{
    constexpr uint64_t MS = 1'000'000;
    struct rate {
        uint32_t reg, bit;
        uint64_t per_ms_set, per_ms_clear;
    };
    for (const char* name : {"bonaire", "kaveri"}) {
        boot(name);
        const bool igp = std::string(name) == "kaveri";
        const rate r = igp ? rate{0xC0200000, 1u << 15, 13500, 27000} : rate{0xC05001A0, 1u << 1, 6750, 27000};
        EXPECT_EQ(smc(r.reg) & r.bit, igp ? r.bit : 0u) << name;
        uint64_t before = clock_count();
        m->advance(MS);
        uint64_t after = clock_count();
        EXPECT_EQ(after - before, igp ? r.per_ms_set : r.per_ms_clear) << name;
        smc(r.reg, smc(r.reg) ^ r.bit);
        m->advance(MS);
        before = after;
        after = clock_count();
        EXPECT_EQ(after - before, igp ? r.per_ms_clear : r.per_ms_set) << name << ": counts on at the new rate";
        EXPECT_EQ(rd(reg32{0xC390}), static_cast<uint32_t>(after)) << "held until the next capture";

        sim::gpu::set_temperature(*gpu, 61);
        if (igp)
            EXPECT_EQ(smc(0xC0300E0C), (61u + 49) * 8);
        else
            EXPECT_EQ((smc(0xC0300014) >> 9) & 0x1FF, 61u);
    }

    // VCLK, DCLK and ECLK: control and status.
    const std::pair<uint32_t, uint32_t> clocks[] = {{0xC05000A4, 0xC05000A8}, {0xC050009C, 0xC05000A0},
                                                    {0xC05000AC, 0xC05000B0}};
    for (const auto& [control, status] : clocks) {
        EXPECT_EQ(smc(status) & 1, 1u) << std::hex << status << " stable at power-on";
        smc(control, 0x105);
        EXPECT_EQ(smc(status) & 1, 1u) << std::hex << status;
        EXPECT_EQ(smc(control), 0x105u);
    }
    sim::gpu::set_cik_clocks_never_stable(*gpu, true);
    for (const auto& [control, status] : clocks) {
        smc(control, 0x106);
        EXPECT_EQ(smc(status) & 1, 0u) << std::hex << status << " never settles";
    }

    // Each pair reaches its own space: the same index names two registers.
    indexed(0x38, 0xA0, 0x1234);
    indexed(0xCA00, 0xA0, 0x5678);
    EXPECT_EQ(indexed(0x38, 0xA0), 0x1234u);
    EXPECT_EQ(indexed(0xCA00, 0xA0), 0x5678u);
    EXPECT_EQ(rd(reg32{0x38}), 0xA0u) << "the index reads back";
}

// DCE8 fetch per CRTC: the DMIF buffers report their allocation complete
// (bit 4) once asked for, and the pipe latency control 0x6CCC keeps one word
// per watermark set, the set chosen by bits 9:8 of 0x6CC8 (none: writes go
// nowhere, reads 0); the line buffer and bit-depth controls keep what is
// written.
TEST_F(CikModel, Dce8FetchAndWatermarkSets)
{
    constexpr uint32_t CRTC_OFFSETS[] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};
    for (uint32_t n = 0; n < 6; ++n) {
        const uint32_t o = CRTC_OFFSETS[n];
        const reg32 dmif{0xCA0 + 0x20 * n}, mask{0x6CC8 + o}, latency{0x6CCC + o};
        wr(dmif, 2);
        EXPECT_EQ(rd(dmif), 2u | 1u << 4) << n;
        wr(mask, 1u << 8);
        wr(latency, 0x00400100 + n);
        wr(mask, 2u << 8);
        wr(latency, 0x00400200 + n);
        wr(mask, 0);
        wr(latency, 0xDEAD);
        EXPECT_EQ(rd(latency), 0u) << n;
        wr(mask, 1u << 8);
        EXPECT_EQ(rd(latency), 0x00400100u + n) << n;
        wr(mask, 2u << 8);
        EXPECT_EQ(rd(latency), 0x00400200u + n) << n;
        wr(reg32{0x6B04 + o}, 0x002006B0);
        wr(reg32{0x6FC8 + o}, 0xF100);
        EXPECT_EQ(rd(reg32{0x6B04 + o}), 0x002006B0u);
        EXPECT_EQ(rd(reg32{0x6FC8 + o}), 0xF100u);
    }
}

}  // namespace

namespace {

// ---- the thermal comparator and the fan, in the SMC space ----

class CikPowerModel : public CikModel {
protected:
    uint32_t smc_reg(uint32_t reg)
    {
        wr(SMC_INDEX, reg);
        return rd(SMC_DATA);
    }
    void set_smc_reg(uint32_t reg, uint32_t v)
    {
        wr(SMC_INDEX, reg);
        wr(SMC_DATA, v);
    }
    std::vector<uint32_t> raised()
    {
        std::vector<uint32_t> out;
        for (const ih_entry& e : ih_entries())
            out.push_back(e.source);
        return out;
    }
    uint32_t duty() { return (smc_reg(FAN_STATUS) >> 9) & 0xFF; }
    // The CI SMC started over the board's image, as the driver starts it.
    void start_smc()
    {
        const builtin_firmware_entry* image = nullptr;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            if (std::string(e.name) == "vazodu/BONAIRE_smc.bin")
                image = &e;
        ASSERT_NE(image, nullptr);
        wr(SMC_AUTO_INCREMENT, 1);
        wr(SMC_INDEX, 0x20000);
        for (uint32_t i = 0; i + 4 <= image->size; i += 4)
            wr(SMC_DATA, uint32_t(image->data[i]) << 24 | uint32_t(image->data[i + 1]) << 16 |
                             uint32_t(image->data[i + 2]) << 8 | image->data[i + 3]);
        wr(SMC_AUTO_INCREMENT, 0);
        set_smc_reg(0, 0xE0008040);
        set_smc_reg(0x80000004, 0);
        set_smc_reg(0x80000000, 0);
        ASSERT_GT(smc_reg(0x80000370), 0x200FFu) << "the firmware runs";
    }
    uint32_t send(uint16_t msg)
    {
        wr(SMC_MESSAGE, msg);
        return rd(SMC_RESPONSE);
    }

    static constexpr reg32 SMC_INDEX{0x200}, SMC_DATA{0x204}, SMC_AUTO_INCREMENT{0x240};
    static constexpr reg32 SMC_MESSAGE{0x250}, SMC_RESPONSE{0x254};
    static constexpr uint32_t CI_THERMAL_INT = 0xC030000C, KV_THERMAL_INT = 0xC2100028;
    static constexpr uint32_t FAN_STATUS = 0xC0300008, FAN_STATIC = 0xC0300064, FAN_DUTY100 = 0xC0300068,
                              FAN_CTRL2 = 0xC030006C;
    static constexpr uint32_t STATIC_MODE = 1u << 11;
};

// BONAIRE's comparator takes degrees with bits 24/25 masking the rise and
// the fall, and comes up masked; KAVERI's takes degrees + 49 (high in bits
// 7:0, low in 15:8) with bits 24/25 enabling them, and comes up off. Each
// raises 230 on a rise past the high threshold and 231 on a fall below the
// low one, as the sensor sees the temperature.
TEST_F(CikPowerModel, ThermalThresholdsInTheSmcSpace)
{
    auto ci = [](uint32_t high, uint32_t low, uint32_t masks) { return high << 8 | low << 16 | masks << 24; };
    auto kv = [](uint32_t high, uint32_t low, uint32_t enables) {
        return (high + 49) | (low + 49) << 8 | enables << 24;
    };
    struct thermal_case {
        const char* board;
        const char* what;
        uint32_t control;   // ~0u: as at power-on
        std::vector<int> path;
        std::vector<uint32_t> sources;
    };
    const thermal_case cases[] = {
        {"bonaire", "power-on", ~0u, {95, 300, 20}, {}},
        {"bonaire", "unmasked", ci(90, 60, 0), {95, 100, 55, 95}, {230, 231, 230}},
        {"bonaire", "rise masked", ci(90, 60, 1), {95, 55}, {231}},
        {"bonaire", "fall masked", ci(90, 60, 2), {95, 55}, {230}},
        {"bonaire", "above the sensor's range", ci(255, 60, 0), {600}, {230}},
        {"kaveri", "power-on", ~0u, {130, 20}, {}},
        {"kaveri", "enabled", kv(120, 90, 3), {125, 130, 85, 125}, {230, 231, 230}},
        {"kaveri", "rise only", kv(120, 90, 1), {125, 85}, {230}},
        {"kaveri", "below zero", kv(120, 0, 3), {-10}, {231}},
    };
    for (const thermal_case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + ": " + c.what);
        boot(c.board);
        sim::gpu::set_temperature(*gpu, 50);
        const bool is_kv = std::string(c.board) == "kaveri";
        start_ih(is_kv ? uint64_t(rd(reg32{0x2068})) << 22 : 0);   // the carve-out's GPU address
        if (c.control != ~0u)
            set_smc_reg(is_kv ? KV_THERMAL_INT : CI_THERMAL_INT, c.control);
        else
            EXPECT_EQ(smc_reg(is_kv ? KV_THERMAL_INT : CI_THERMAL_INT), is_kv ? 0u : ci(255, 0, 3));
        for (int t : c.path)
            sim::gpu::set_temperature(*gpu, t);
        EXPECT_EQ(raised(), c.sources);
    }
}

// BONAIRE's fan: the static duty in static mode, full duty otherwise, none
// without a fan; handed to the SMC (91) it follows the fan table the SMC
// holds at its header's address against the temperature, and given back
// (92) the static duty rules again.
TEST_F(CikPowerModel, FanStaticOrFollowingTheSmcTable)
{
    auto* power = gpu->find_part<sim::gpu::cik_power>();
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(smc_reg(FAN_DUTY100) & 0xFF, 255u);
    set_smc_reg(FAN_CTRL2, STATIC_MODE);
    set_smc_reg(FAN_STATIC, 77);
    EXPECT_EQ(duty(), 77u);
    set_smc_reg(FAN_CTRL2, 0);
    EXPECT_EQ(duty(), 255u) << "default mode: full";
    power->set_no_fan(true);
    EXPECT_EQ(duty(), 0u);
    power->set_no_fan(false);

    start_smc();
    // 20 % up to 45 °C, rising by 61/16 a degree, full from 109 °C.
    const uint32_t fan_table = smc_reg(0x20038);
    ASSERT_LT(fan_table + 36, 0x40000u);
    const uint32_t words[9] = {0x0000002D, 0x0041006D, 0x003D003D, 0x00330001, 0x00030001,
                               0x00050000, 0x00000000, 0x0001E848, 0x00FF0700};
    for (uint32_t i = 0; i < 9; ++i)
        set_smc_reg(fan_table + 4 * i, words[i]);
    set_smc_reg(FAN_CTRL2, STATIC_MODE);
    ASSERT_EQ(send(91), 1u);
    EXPECT_TRUE(power->fan_under_smc());
    for (const auto [celsius, expected] : {std::pair{30, 51u}, {55, 89u}, {65, 127u}, {120, 255u}}) {
        sim::gpu::set_temperature(*gpu, celsius);
        EXPECT_EQ(duty(), expected) << celsius << " °C";
    }
    ASSERT_EQ(send(92), 1u);
    EXPECT_FALSE(power->fan_under_smc());
    EXPECT_EQ(duty(), 77u);
}

}  // namespace
