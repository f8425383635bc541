// A board of the Cayman or Southern Islands generation driven through its
// registers and rings as a small driver would: the register window, VRAM
// at the GPU addresses the posted chip maps it, the CP's three rings (1024
// dwords each, 8 KiB apart from RINGS), the two DMA rings (4 KiB apart from
// DMA_RINGS) and the interrupt ring's entries at IH.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace test_sim {

class ring_model_test : public ::testing::Test {
protected:
    static constexpr uint32_t PAGE = 4096;
    static constexpr uint64_t RINGS = 0x10000;
    static constexpr uint32_t RING_DWORDS = 1024;
    static constexpr uint64_t DMA_RINGS = 0x18000;
    static constexpr uint64_t IH = 0x20000;

    struct ring_regs {
        reg32 cntl, base, rptr, wptr;
    };
    static constexpr ring_regs CP_RINGS[] = {
        {{0xC104}, {0xC100}, {0x8700}, {0xC114}},
        {{0xC184}, {0xC180}, {0x86FC}, {0xC190}},
        {{0xC198}, {0xC194}, {0x86F8}, {0xC1A4}},
    };
    static constexpr uint32_t DMA_BASE[2] = {si::DMA0_REGISTER_OFFSET, si::DMA1_REGISTER_OFFSET};
    static constexpr reg32 MC_VM_FB_LOCATION{0x2024};

    static uint32_t lo(uint64_t a) { return static_cast<uint32_t>(a); }
    static reg32 dma(uint32_t engine, reg32 r) { return r.at(DMA_BASE[engine]); }

    void boot(const char* name)
    {
        m.reset();
        m = std::make_unique<sim::machine>();
        board = *sim::boards::find_board(name);
        gpu = &sim::boards::install(*m, board);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);   // memory and bus master
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, board.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
        for (uint32_t& w : wptr)
            w = 0;
        for (uint32_t& w : dma_wptr)
            w = 0;
        // Where VRAM starts in the GPU's address space (ARUBA's carve-out).
        vram_base = uint64_t(rd(MC_VM_FB_LOCATION) & 0xFFFF) << 24;
    }
    void TearDown() override { m.reset(); }

    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }
    void put64(uint64_t gpu_address, uint64_t v) { std::memcpy(gpu->vram() + gpu_address, &v, 8); }
    uint64_t get64(uint64_t gpu_address)
    {
        uint64_t v;
        std::memcpy(&v, gpu->vram() + gpu_address, 8);
        return v;
    }

    // The words of an image through a microcode port.
    void upload(reg32 address, reg32 data, const std::vector<uint32_t>& words)
    {
        wr(address, 0);
        for (uint32_t w : words)
            wr(data, w);
    }
    // The three CP rings programmed empty, without read-pointer write-back.
    void program_rings()
    {
        constexpr uint32_t RB_RPTR_WR_ENA = 1u << 31;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t cntl = r600::RB_BUFSZ.make(12) | r600::RB_NO_UPDATE.mask();   // 1024 dwords
            wr(CP_RINGS[i].cntl, cntl);
            wr(CP_RINGS[i].base, lo((vram_base + RINGS + i * 0x2000) >> 8));
            wr(CP_RINGS[i].cntl, cntl | RB_RPTR_WR_ENA);
            wr(CP_RINGS[i].rptr, 0);
            wr(CP_RINGS[i].wptr, 0);
            wr(CP_RINGS[i].cntl, cntl);
        }
    }
    // Words on CP ring i; `kick` writes its write pointer.
    void cp(uint32_t ring, std::initializer_list<uint32_t> words, bool kick = true)
    {
        for (uint32_t w : words) {
            at(RINGS + ring * 0x2000)[wptr[ring]] = w;
            wptr[ring] = (wptr[ring] + 1) % RING_DWORDS;
        }
        if (kick)
            wr(CP_RINGS[ring].wptr, wptr[ring]);
    }

    // The interrupt ring at IH, enabled (the generation may gate it further).
    void enable_ih()
    {
        wr(r600::IH_RB_BASE, lo(IH >> 8));
        wr(r600::IH_RB_CNTL, r600::IH_IB_SIZE.make(10) | r600::IH_RB_ENABLE.mask());
        wr(r600::IH_CNTL, r600::IH_ENABLE_INTR.mask());
    }
    struct ih_entry {
        uint32_t source, data;
        bool operator==(const ih_entry&) const = default;
    };
    std::vector<ih_entry> ih_entries()
    {
        std::vector<ih_entry> out;
        for (uint64_t i = 0; i < gpu->interrupts_written(); ++i)
            out.push_back({r600::IH_ENTRY_SOURCE_ID.get(at(IH)[4 * i]), r600::IH_ENTRY_SOURCE_DATA.get(at(IH)[4 * i + 1])});
        return out;
    }

    void start_dma(uint32_t engine)
    {
        const uint32_t size = si::DMA_RB_SIZE.make(10);   // 1024 dwords
        wr(dma(engine, si::DMA_RB_CNTL), size);
        wr(dma(engine, si::DMA_RB_BASE), lo((DMA_RINGS + engine * PAGE) >> 8));
        wr(dma(engine, si::DMA_IB_CNTL), si::DMA_IB_ENABLE);
        wr(dma(engine, si::DMA_RB_CNTL), size | si::DMA_RB_ENABLE.mask());
    }
    void dma_ring(uint32_t engine, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            at(DMA_RINGS + engine * PAGE)[dma_wptr[engine]] = w;
            dma_wptr[engine] = (dma_wptr[engine] + 1) % RING_DWORDS;
        }
        wr(dma(engine, si::DMA_RB_WPTR), dma_wptr[engine] << 2);
    }

    sim::boards::board board{};
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    uint32_t wptr[3] = {};
    uint32_t dma_wptr[2] = {};
    uint64_t vram_base = 0;
};

}  // namespace test_sim
