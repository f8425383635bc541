// A user process on a board with a VM manager: a VRAM and a GTT buffer of
// one page, filled with a marker and mapped into the process's VM (request
// 107), and submissions with the VM flag (request 102) that wait until both
// buffers are idle. Shared by the VM submission tests of the families with
// client VMs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/cs.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "sim/gpu/device.h"
#include "tests/device/user_fixture.h"

namespace vm_submit_test {

using words = std::vector<uint32_t>;

constexpr uint32_t BYTES = 4096;
constexpr uint32_t PAGE = 4096;
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;
constexpr uint64_t VA[] = {0x1000000, 0x1100000};   // the VRAM and the GTT buffer
constexpr uint64_t VA_UNMAPPED = 0x1200000;
enum { VRAM, GTT, NUM_BUFFERS };

// The graphics CP writes one dword at `va` once its event passes.
inline words eop_write(uint64_t va, uint32_t value)
{
    return {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, uint32_t(va),
            uint32_t(va >> 32) | r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32), value, 0};
}
inline words cat(words a, const words& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The DMA engine writes four dwords into the VRAM buffer, then copies them
// into the GTT buffer (the buffers mapped `base` bytes past VA).
inline words dma_write_and_copy(uint32_t at, const uint32_t (&four)[4], uint64_t base = 0)
{
    const uint64_t vram = VA[VRAM] + base, gtt = VA[GTT] + base;
    return {si::dma_packet(si::DMA_PACKET_WRITE, 0, 4), uint32_t(vram + at), uint32_t(vram >> 32),
            four[0], four[1], four[2], four[3],
            si::dma_packet(si::DMA_PACKET_COPY, 0, 4), uint32_t(gtt + at), uint32_t(vram + at),
            uint32_t(gtt >> 32), uint32_t(vram >> 32)};
}

class vm_client {
public:
    // The process and its two buffers, mapped `base` bytes past VA (every
    // process reaches the driver through its one client record, so they
    // share one VM); ready() tells whether they were made (the failure is
    // reported).
    explicit vm_client(sim::machine& m, uint64_t base = 0) : client(m), base(base)
    {
        const uint32_t domains[NUM_BUFFERS] = {VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_GTT};
        for (uint32_t i = 0; i < NUM_BUFFERS; ++i) {
            handles[i] = client.create(BYTES, domains[i]);
            maps[i] = client.map(handles[i]);
            if (!maps[i]) {
                ADD_FAILURE() << "buffer " << i << " not made";
                return;
            }
            uint32_t answer = 0;
            if (client.va(handles[i], VAZODU_VA_MAP, va(i), &answer) || answer != VAZODU_VA_RESULT_OK) {
                ADD_FAILURE() << "buffer " << i << " not mapped";
                return;
            }
        }
        refill();
        ready_ = true;
    }
    bool ready() const { return ready_; }
    uint64_t va(uint32_t b) const { return VA[b] + base; }

    void refill()
    {
        for (uint8_t* m : maps)
            std::fill(reinterpret_cast<uint32_t*>(m), reinterpret_cast<uint32_t*>(m + BYTES), UNTOUCHED);
    }

    // The IB with the VM flag on the ring of `type` (a `priority` above 0
    // picks the first DMA engine or compute ring), then, with `wait`, a wait
    // until both buffers are idle.
    int submit(uint32_t type, uint32_t priority, const words& ib, bool wait = true)
    {
        user_test::submission s{ib, {}};
        s.flags = {VAZODU_CS_USE_VM, type, priority};
        const int r = client.submit(s);
        for (uint32_t h : handles) {
            if (!wait)
                break;
            vazodu_gem_wait_idle w{h};
            client.request(VAZODU_REQ_GEM_WAIT_IDLE, w);
        }
        return r;
    }
    uint32_t word(int b, uint32_t at) const
    {
        uint32_t w;
        std::memcpy(&w, maps[b] + at, 4);
        return w;
    }
    // Every dword of the buffer is UNTOUCHED but those listed.
    void expect_only(int b, const std::vector<std::pair<uint32_t, uint32_t>>& written, const char* what) const
    {
        for (uint32_t at = 0; at < BYTES; at += 4) {
            uint32_t want = UNTOUCHED;
            for (const auto& [where, value] : written)
                if (where == at)
                    want = value;
            EXPECT_EQ(word(b, at), want) << what << " at " << at;
        }
    }

    user_test::display_client client;
    const uint64_t base;
    uint32_t handles[NUM_BUFFERS] = {};
    uint8_t* maps[NUM_BUFFERS] = {};

private:
    bool ready_ = false;
};

// Every fence emitted on `ring` has signalled.
inline void expect_signalled(const vazodu_device* rdev, int ring)
{
    const vazodu_fence_driver& f = rdev->fence_drv[ring];
    ASSERT_TRUE(f.cpu_addr);
    EXPECT_EQ(*f.cpu_addr, uint32_t(f.sync_seq[ring])) << "ring " << ring;
    EXPECT_NE(f.sync_seq[ring], 0u) << "ring " << ring;
}

// With a waiter on each of `rings` (its interrupt source enabled), every
// fence `submit_all` emits on them is seen done by the interrupt handler:
// the model writes an entry into the interrupt ring per fence and the
// driver's pass over it, not a wait, moves each ring's last signalled
// number up to its newest.
inline void expect_fences_seen_through_interrupts(sim::machine& m, sim::gpu::device& gpu, vazodu_device* rdev,
                                                  const std::vector<int>& rings,
                                                  const std::function<void()>& submit_all)
{
    for (int ring : rings)
        vazodu_irq_kms_sw_irq_get(rdev, ring);
    const uint64_t interrupts = gpu.interrupts_written();
    submit_all();
    const auto all_seen = [&] {
        for (int ring : rings) {
            const vazodu_fence_driver& f = rdev->fence_drv[ring];
            if (__atomic_load_n(&f.last_seq, __ATOMIC_ACQUIRE) != f.sync_seq[ring])
                return false;
        }
        return true;
    };
    // Well inside the fence driver's own check (half a second).
    EXPECT_TRUE(m.wait_for(all_seen, 1'000'000));
    EXPECT_GE(gpu.interrupts_written() - interrupts, rings.size());
    for (int ring : rings)
        vazodu_irq_kms_sw_irq_put(rdev, ring);
}

}  // namespace vm_submit_test
