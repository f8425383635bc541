// A device core brought up on the simulated host the way a family brings it
// up (buffer layer, GART in a VRAM table, writeback, fences, ring 0), in
// front of a software engine that the test drives: it consumes ring words and
// writes the newest published fence value only when the test lets it. The
// family slots record what the core asked of them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/gem.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "driver/driver_thread.h"
#include "host/cpu_info.h"
#include "host/deferred_free.h"
#include "host/eventually.h"
#include "host/page_window.h"
#include "host/lib/heap.h"
#include "host/pci.h"
#include "host/workqueue.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

namespace core_test {

inline constexpr uint64_t VRAM_BYTES = 64ull << 20;
inline constexpr uint64_t VISIBLE_BYTES = 32ull << 20;
inline constexpr uint64_t GTT_START = 0x40000000;
inline constexpr uint64_t GTT_BYTES = 16ull << 20;
inline constexpr uint32_t RING_BYTES = 4096;
inline constexpr uint32_t NOP = 0x80000000;
inline constexpr uint32_t RPTR_WB_OFFSET = 1024;
inline constexpr uint32_t FENCE_WORDS = 6;
// Ticks a test waits at most for the driver thread or the interrupt thread
// to act: long in virtual time, so a starved thread cannot fail a test; a
// passing test never waits it out.
inline constexpr uint32_t LONG_WAIT = 100000;

struct surface_call {
    int reg;
    uint32_t flags, pitch, offset, size;
};

// The engine behind ring 0 and the record of the family slots.
struct soft_engine {
    bool running = true;             // consumes everything at each commit
    bool interrupts = true;          // processes fences when it writes them, as the handler would
    uint32_t rptr = 0;
    uint32_t published_wptr = 0;
    uint64_t last_emitted = 0;       // newest fence in the ring words
    uint64_t published_seq = 0;      // newest fence before the published wptr
    uint32_t irq_sets = 0;
    uint32_t irq_processes = 0;
    uint32_t last_ring_int = 0;      // ring 0's references at the last irq.set
    uint32_t tlb_flushes = 0;
    uint32_t set_pages = 0;
    std::vector<surface_call> surface_sets;
    std::vector<int> surface_clears;
    vazodu_device* rdev = nullptr;

    // Reads everything published and writes the newest fence value.
    void consume()
    {
        rptr = published_wptr;
        if (rdev->wb.wb)
            rdev->wb.wb[RPTR_WB_OFFSET / 4] = rptr;
        if (volatile uint32_t* loc = rdev->fence_drv[VAZODU_RING_GFX].cpu_addr)
            *loc = static_cast<uint32_t>(published_seq);
        if (interrupts)
            vazodu_fence_process(rdev, VAZODU_RING_GFX);
    }
};

inline soft_engine engine;

inline uint32_t get_rptr(vazodu_device*, vazodu_ring*) { return engine.rptr; }
inline uint32_t get_wptr(vazodu_device*, vazodu_ring*) { return engine.published_wptr; }
inline void set_wptr(vazodu_device*, vazodu_ring* ring)
{
    engine.published_wptr = ring->wptr;
    engine.published_seq = engine.last_emitted;
    if (engine.running)
        engine.consume();
}
inline void emit_fence(vazodu_device* rdev, vazodu_fence* f)
{
    vazodu_ring* ring = &rdev->ring[f->ring];
    for (uint32_t i = 0; i < FENCE_WORDS; ++i)
        vazodu_ring_write(ring, i == 4 ? static_cast<uint32_t>(f->seq) : 0xC0000000u | i);
    engine.last_emitted = f->seq;
}
inline bool is_lockup(vazodu_device* rdev, vazodu_ring* ring) { return vazodu_ring_test_lockup(rdev, ring); }

inline constexpr vazodu_ring_ops ring_ops = {
    get_rptr, get_wptr, set_wptr, nullptr, nullptr, nullptr, emit_fence, nullptr,
    nullptr,  nullptr,  nullptr,  nullptr, is_lockup, nullptr, nullptr, nullptr,
};

// Entry encoding of the recording GART: the page address and the flags.
inline uint64_t gart_entry(uint64_t addr, uint32_t flags) { return (addr & ~0xFFFull) | flags; }
inline void gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    ++engine.set_pages;
    static_cast<volatile uint64_t*>(rdev->gart.ptr)[i] = entry;
}
inline void gart_tlb_flush(vazodu_device*) { ++engine.tlb_flushes; }
inline int irq_set(vazodu_device* rdev)
{
    ++engine.irq_sets;
    engine.last_ring_int = rdev->irq.ring_int[VAZODU_RING_GFX];
    return 0;
}
inline int irq_process(vazodu_device*)
{
    ++engine.irq_processes;
    return 0;
}
inline int surface_set(vazodu_device*, int reg, uint32_t flags, uint32_t pitch, uint32_t offset, uint32_t size)
{
    engine.surface_sets.push_back({reg, flags, pitch, offset, size});
    return 0;
}
inline void surface_clear(vazodu_device*, int reg) { engine.surface_clears.push_back(reg); }

inline vazodu_asic_ops make_asic()
{
    vazodu_asic_ops a{};
    a.gart.tlb_flush = gart_tlb_flush;
    a.gart.get_page_entry = gart_entry;
    a.gart.set_page = gart_set_page;
    a.ring[VAZODU_RING_GFX] = &ring_ops;
    a.irq.set = irq_set;
    a.irq.process = irq_process;
    a.surface.set_reg = surface_set;
    a.surface.clear_reg = surface_clear;
    a.copy.copy_ring_index = VAZODU_RING_GFX;
    return a;
}

class device_fixture : public ::testing::Test {
protected:
    // Before SetUp: the family number and whether the driver thread runs
    // (tests that set tick_count64 themselves keep it stopped).
    uint32_t family = CHIP_R600;
    bool driver_thread = true;

    void SetUp() override
    {
        sim::machine_config config;
        config.ram_bytes = 160u << 20;
        m = std::make_unique<sim::machine>(config);
        ASSERT_EQ(init_page_window(), 0);
        detect_cpu();
        drm_global_init();
        engine = {};
        asic = make_asic();
        // A device core without display code: no hooks left by a driver
        // an earlier test loaded in this process.
        vazodu_display = {};
        // A starved interrupt thread lets the virtual clock jump by seconds;
        // only the tests of the stall test want a stalled engine judged.
        vazodu_lockup_timeout = 0;
        driver_workqueue = create_work_queue("vazodu");
        ASSERT_TRUE(driver_workqueue);
        if (driver_thread)
            start_driver_thread();

        rdev = kzalloc_record<vazodu_device>();
        ASSERT_TRUE(rdev);
        engine.rdev = rdev;
        ddev.dev_private = rdev;
        pdev.irq = 11;
        rdev->ddev = &ddev;
        rdev->pdev = &pdev;
        rdev->family = family;
        rdev->flags = family;
        rdev->asic = &asic;
        rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
        for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i)
            rdev->ring[i].idx = i;
        rdev->fence_context = fence_context_alloc(VAZODU_NUM_RINGS);
        MutexInit(&rdev->ring_lock);
        MutexInit(&rdev->gem.mutex);
        vazodu_gem_init(rdev);
        InitRwsem(&rdev->pm.mclk_lock);
        InitRwsem(&rdev->exclusive_lock);
        list_init(&rdev->irq.vblank_queue);
        vazodu_scratch_init(rdev);

        vram = static_cast<uint8_t*>(KernelAlloc(static_cast<uint32_t>(VISIBLE_BYTES)));
        ASSERT_TRUE(vram);
        vazodu_mc& mc = rdev->mc;
        mc.mc_vram_size = mc.real_vram_size = VRAM_BYTES;
        mc.visible_vram_size = VISIBLE_BYTES;
        mc.aper_size = static_cast<uint32_t>(VISIBLE_BYTES);
        mc.aper_base = GetPgAddr(vram);
        mc.vram_start = 0;
        mc.vram_end = VRAM_BYTES - 1;
        mc.gtt_start = GTT_START;
        mc.gtt_size = GTT_BYTES;
        mc.gtt_end = GTT_START + GTT_BYTES - 1;

        ASSERT_EQ(vazodu_fence_driver_init(rdev), 0);
        ASSERT_EQ(vazodu_bo_init(rdev), 0);
        rdev->gart.table_size = static_cast<uint32_t>(GTT_BYTES / 4096 * 8);
        ASSERT_EQ(vazodu_gart_init(rdev), 0);
        ASSERT_EQ(vazodu_gart_table_vram_alloc(rdev), 0);
        ASSERT_EQ(vazodu_gart_table_vram_pin(rdev), 0);
        rdev->gart.ready = true;
        ASSERT_EQ(vazodu_wb_init(rdev), 0);
        ASSERT_EQ(vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX), 0);
        vazodu_ring* ring = gfx();
        ASSERT_EQ(vazodu_ring_init(rdev, ring, RING_BYTES, RPTR_WB_OFFSET, NOP), 0);
        ring->align_mask = 15;
        ring->ready = true;
    }

    void TearDown() override
    {
        {
            irq_guard irqs;   // orders the flag against a running callback
            tearing_down = true;
        }
        if (rdev) {
            for (auto& drv : rdev->fence_drv)
                cancel_delayed_work_item(&drv.lockup_work);
        }
        stop_driver_thread();
        drain_deferred_free();
        m.reset();
    }

    void start_driver_thread()
    {
        driver_state = 1;
        ASSERT_NE(CreateThread(vazodu_driver_thread, 1, 0), 0u);
        thread_running = true;
        // The thread names itself on the board when it gets to run: a test
        // that clears the board must not find that line after it did.
        ASSERT_TRUE(eventually([this] { return m->board().find(THREAD_LINE) != std::string::npos; }));
    }
    static constexpr const char* THREAD_LINE = "vazodu_driver_thread\n";
    void stop_driver_thread()
    {
        if (!thread_running)
            return;
        driver_state = 0;
        EXPECT_TRUE(eventually([] { return thread_exited != 0; }));
        thread_running = false;
    }

    vazodu_ring* gfx() { return &rdev->ring[VAZODU_RING_GFX]; }
    vazodu_fence_driver& gfx_fences() { return rdev->fence_drv[VAZODU_RING_GFX]; }
    uint64_t last_seq() { return __atomic_load_n(&gfx_fences().last_seq, __ATOMIC_ACQUIRE); }

    // Emits one fence on ring 0 and commits it.
    vazodu_fence* emit()
    {
        vazodu_fence* f = nullptr;
        EXPECT_EQ(vazodu_ring_lock(rdev, gfx(), 16), 0);
        EXPECT_EQ(vazodu_fence_emit(rdev, &f, VAZODU_RING_GFX), 0);
        vazodu_ring_unlock_commit(rdev, gfx(), false);
        return f;
    }

    // Lets the engine consume everything `after_ns` of virtual time after a
    // fence waiter has linked itself: a test that waits cannot lose the race
    // to an engine that finished before the wait began.
    void finish_when_waited(uint64_t after_ns)
    {
        m->schedule(1'000'000, [this, after_ns] {
            if (tearing_down)
                return;
            if (list_empty(&rdev->fence_queue)) {
                finish_when_waited(after_ns);
                return;
            }
            m->schedule(after_ns, [] { engine.consume(); });
        });
    }

    // A reserved-and-released buffer of the domain; NULL on failure.
    vazodu_bo* create(uint32_t size, uint32_t domain, uint32_t flags = 0, bool kernel = false)
    {
        vazodu_bo* bo = nullptr;
        EXPECT_EQ(vazodu_bo_create(rdev, size, 0, kernel, domain, flags, nullptr, nullptr, &bo), 0);
        return bo;
    }
    int pin(vazodu_bo* bo, uint32_t domain, uint64_t* addr = nullptr)
    {
        vazodu_bo_reserve(bo);
        int r = vazodu_bo_pin(bo, domain, addr);
        vazodu_bo_unreserve(bo);
        return r;
    }
    int unpin(vazodu_bo* bo)
    {
        vazodu_bo_reserve(bo);
        int r = vazodu_bo_unpin(bo);
        vazodu_bo_unreserve(bo);
        return r;
    }

    std::unique_ptr<sim::machine> m;
    vazodu_asic_ops asic{};
    vazodu_device* rdev = nullptr;
    drm_device ddev{};
    pci_device pdev{};
    uint8_t* vram = nullptr;
    bool thread_running = false;
    bool tearing_down = false;
};

}  // namespace core_test
