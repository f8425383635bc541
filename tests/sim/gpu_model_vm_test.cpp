// The Southern Islands model on its own, driven through its registers with
// rings and tables in VRAM: a DMA engine held by a semaphore until the CP
// signals it, and VM client contexts that translate through a directory and
// page tables read from memory, recording every miss at the address used.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/host/machine.h"

namespace {

using sim::gpu::access;
using sim::gpu::fault_reason;

constexpr uint32_t PAGE = 4096;
// VRAM sits at GPU address 0: every address below is a VRAM offset too.
constexpr uint64_t CP_RING = 0x10000;
constexpr uint64_t DMA_RING = 0x20000;
constexpr uint32_t RING_BYTES = PAGE;
constexpr uint64_t SEMAPHORE = 0x30000;
constexpr uint64_t TARGET = 0x31000;
constexpr uint64_t DIRECTORY = 0x40000;
constexpr uint64_t TABLE = 0x41000;
constexpr uint64_t IB_PAGE = 0x50000;
constexpr uint64_t DATA_PAGE = 0x51000;
constexpr uint32_t RW = 0x61;     // valid, readable, writeable
constexpr uint32_t RO = 0x21;     // valid, readable

reg32 dma(reg32 r)
{
    return r.at(si::DMA0_REGISTER_OFFSET);
}

class SouthernIslandsModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        const sim::boards::board& b = *sim::boards::find_board("tahiti");
        gpu = &sim::boards::install(*m, b);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, b.register_bytes, 0));
        ASSERT_NE(regs, nullptr);

        // The CP runs only over the chip's PFP, ME and CE images.
        struct port {
            const char* image;
            reg32 address, data;
        } const ports[] = {{"vazodu/TAHITI_pfp.bin", r600::CP_PFP_UCODE_ADDR, r600::CP_PFP_UCODE_DATA},
                           {"vazodu/TAHITI_me.bin", r600::CP_ME_RAM_WADDR, r600::CP_ME_RAM_DATA},
                           {"vazodu/TAHITI_ce.bin", reg32{0xC168}, reg32{0xC16C}}};
        for (const port& p : ports) {
            wr(p.address, 0);
            for (uint32_t w : sim::gpu::builtin_image_words(p.image))
                wr(p.data, w);
        }
        wr(r600::CP_RB_CNTL, r600::RB_BUFSZ.make(9) | r600::RB_NO_UPDATE.mask());
        wr(r600::CP_RB_BASE, static_cast<uint32_t>(CP_RING >> 8));
        wr(r600::CP_ME_CNTL, 0);
        wr(dma(si::DMA_RB_CNTL), si::DMA_RB_SIZE.make(10));   // 1024 dwords
        wr(dma(si::DMA_RB_BASE), static_cast<uint32_t>(DMA_RING >> 8));
        wr(dma(si::DMA_RB_CNTL), si::DMA_RB_SIZE.make(10) | si::DMA_RB_ENABLE.mask());
    }
    void TearDown() override { m.reset(); }

    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    uint32_t vram32(uint64_t at) const
    {
        uint32_t v;
        std::memcpy(&v, gpu->vram() + at, 4);
        return v;
    }
    void put64(uint64_t at, uint64_t v) { std::memcpy(gpu->vram() + at, &v, 8); }
    // Packets at the engine's write pointer, then the kick.
    void emit(uint64_t ring, uint32_t& wptr, reg32 wptr_reg, uint32_t shift, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            std::memcpy(gpu->vram() + ring + 4 * wptr, &w, 4);
            wptr = (wptr + 1) % (RING_BYTES / 4);
        }
        wr(wptr_reg, wptr << shift);
    }
    void cp(std::initializer_list<uint32_t> words) { emit(CP_RING, cp_wptr, r600::CP_RB_WPTR, 0, words); }
    void dma_ring(std::initializer_list<uint32_t> words) { emit(DMA_RING, dma_wptr, dma(si::DMA_RB_WPTR), 2, words); }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    uint32_t cp_wptr = 0, dma_wptr = 0;
};

TEST_F(SouthernIslandsModel, DmaEngineWaitsForTheSemaphoreTheCpSignals)
{
    const uint32_t hi = 0;
    dma_ring({si::dma_packet(si::DMA_PACKET_SEMAPHORE, 0, 0), static_cast<uint32_t>(SEMAPHORE), hi,
              si::dma_packet(si::DMA_PACKET_WRITE, 0, 1), static_cast<uint32_t>(TARGET), hi, 0x5EEDu});
    EXPECT_TRUE(gpu->engine("dma0").waiting);
    EXPECT_EQ(gpu->engine("dma0").rptr, 0u) << "held at the wait itself";
    EXPECT_EQ(vram32(TARGET), 0u) << "nothing behind the wait ran";

    const uint32_t signal = si::SEMAPHORE_SELECT.make(si::SEMAPHORE_SIGNAL);
    cp({r600::packet3(si::PACKET3_MEM_SEMAPHORE, 2), static_cast<uint32_t>(SEMAPHORE), signal});
    EXPECT_FALSE(gpu->engine("dma0").waiting);
    EXPECT_EQ(gpu->engine("dma0").rptr, dma_wptr);
    EXPECT_EQ(vram32(TARGET), 0x5EEDu);
    EXPECT_EQ(vram32(SEMAPHORE), 0u) << "the wait took the signal";

    // A signal ahead of its wait is kept: the next wait passes at once.
    cp({r600::packet3(si::PACKET3_MEM_SEMAPHORE, 2), static_cast<uint32_t>(SEMAPHORE), signal});
    dma_ring({si::dma_packet(si::DMA_PACKET_SEMAPHORE, 0, 0), static_cast<uint32_t>(SEMAPHORE), hi});
    EXPECT_FALSE(gpu->engine("dma0").waiting);
    EXPECT_EQ(gpu->fault_count(), 0u);
}

// VM id 3 maps page 1 to the IB, page 2 read-write and page 3 read-only;
// page 4 has an invalid entry, and the second directory slot none at all.
TEST_F(SouthernIslandsModel, ClientContextsTranslateThroughDirectoryAndTables)
{
    constexpr uint32_t VMID = 3;
    wr(si::VM_CONTEXT1_PAGE_TABLE_START_ADDR, 0);
    wr(si::VM_CONTEXT1_PAGE_TABLE_END_ADDR, (1u << 18) - 1);
    wr(si::vm_page_table_base(VMID), static_cast<uint32_t>(DIRECTORY >> 12));
    wr(si::VM_CONTEXT1_CNTL, si::VM_CONTEXT_BLOCK_SIZE.make(0) | si::VM_CONTEXT1_FAULT_BITS);   // 512 entries
    put64(DIRECTORY, TABLE | 1);
    put64(TABLE + 8 * 1, IB_PAGE | RW);
    put64(TABLE + 8 * 2, DATA_PAGE | RW);
    put64(TABLE + 8 * 3, (DATA_PAGE + PAGE) | RO);
    put64(TABLE + 8 * 4, (DATA_PAGE + 2 * PAGE) | (RW & ~1u));   // all but valid

    struct write_case {
        uint64_t va;
        bool lands;
        fault_reason reason;
    };
    const write_case cases[] = {
        {2 * PAGE + 8, true, {}},
        {3 * PAGE, false, fault_reason::not_writeable},
        {4 * PAGE, false, fault_reason::invalid_entry},
        {512 * PAGE, false, fault_reason::invalid_entry},        // no table for the second block
        {uint64_t(1) << 30, false, fault_reason::unmapped},       // beyond the context's range
    };
    uint32_t ib[64];
    uint32_t n = 0;
    for (const write_case& c : cases) {
        ib[n++] = si::dma_packet(si::DMA_PACKET_WRITE, 0, 1);
        ib[n++] = static_cast<uint32_t>(c.va);
        ib[n++] = static_cast<uint32_t>(c.va >> 32);
        ib[n++] = 0xAB0000ABu;
    }
    std::memcpy(gpu->vram() + IB_PAGE, ib, 4 * n);
    dma_ring({si::dma_packet(si::DMA_PACKET_INDIRECT_BUFFER, 0, 0) | si::DMA_IB_VMID.make(VMID), PAGE,
              si::DMA_IB_LENGTH.make(n)});

    EXPECT_EQ(vram32(DATA_PAGE + 8), 0xAB0000ABu) << "through the directory and the table";
    EXPECT_EQ(vram32(DATA_PAGE + PAGE), 0u);
    const std::vector<sim::gpu::fault> faults = gpu->faults();
    ASSERT_EQ(faults.size(), 4u);
    size_t f = 0;
    for (const write_case& c : cases) {
        if (c.lands)
            continue;
        EXPECT_EQ(faults[f].address, c.va) << std::hex << c.va;
        EXPECT_EQ(faults[f].kind, access::write) << std::hex << c.va;
        EXPECT_EQ(faults[f].reason, c.reason) << std::hex << c.va;
        EXPECT_STREQ(faults[f].engine, "dma0");
        ++f;
    }
    // The first fault is latched for the driver, with its VM id.
    EXPECT_EQ(gpu->get(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR), 3u);
    const uint32_t status = gpu->get(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS);
    EXPECT_EQ(si::VM_FAULT_VMID.get(status), VMID);
    EXPECT_TRUE(si::VM_FAULT_WRITE.get(status));
    wr(si::VM_CONTEXT1_CNTL2, si::VM_CLEAR_PROTECTION_FAULT.mask());
    EXPECT_EQ(gpu->get(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS), 0u);
}

}  // namespace
