// The CIK compute queues on bonaire's model: the MQD each queue's resume
// leaves for the CP beside the HQD registers it programmed under the queue's
// select, and the doorbell that is the queues' only kick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "device/bo.h"
#include "device/ring.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

constexpr uint32_t SRBM_GFX_CNTL = 0xE44, HQD_FIRST = 0xC914, MQD_DWORDS = 151;
constexpr uint32_t RPTR_WB[] = {1280, 1536}, WPTR_WB[] = {3328, 3584};

class CikCompute : public cik_test::bonaire {
protected:
    void SetUp() override
    {
        cik_test::bonaire::SetUp();
        if (!rdev)
            return;
        // The compute rings' slots are CIK's own; the rest stays the test
        // family's.
        ring_ops = *rdev->asic->ring[VAZODU_RING_GFX];
        ring_ops.get_rptr = cik_compute_get_rptr;
        ring_ops.get_wptr = cik_compute_get_wptr;
        ring_ops.set_wptr = cik_compute_set_wptr;
        ring_ops.emit_fence = cik_compute_fence_emit;
        ring_ops.ring_test = cik_ring_test;
        asic = *rdev->asic;
        saved_asic = rdev->asic;
        asic.ring[VAZODU_RING_CP1] = &ring_ops;
        asic.ring[VAZODU_RING_CP2] = &ring_ops;
        rdev->asic = &asic;
        for (uint32_t k = 0; k < 2; k++) {
            vazodu_ring* ring = &rdev->ring[VAZODU_RING_CP1 + k];
            ASSERT_EQ(vazodu_ring_init(rdev, ring, 4096, RPTR_WB[k], 0xFFFF1000), 0);
            ring->me = 1;
            ring->pipe = 0;
            ring->queue = k;
            ring->wptr_offs = WPTR_WB[k];
            ASSERT_EQ(vazodu_doorbell_get(rdev, &ring->doorbell_index), 0) << b.log();
        }
        ASSERT_EQ(cik_mec_init(rdev), 0) << b.log();
    }
    void TearDown() override
    {
        if (rdev) {
            cik_cp_compute_fini(rdev);
            cik_mec_fini(rdev);
            for (uint32_t i : {VAZODU_RING_CP1, VAZODU_RING_CP2}) {
                vazodu_ring_fini(rdev, &rdev->ring[i]);
                vazodu_doorbell_free(rdev, rdev->ring[i].doorbell_index);
            }
            rdev->asic = saved_asic;
        }
        cik_test::bonaire::TearDown();
    }
    // The MQD as the CP reads it, from the GPU's memory.
    std::vector<uint32_t> mqd(const vazodu_ring& ring)
    {
        std::vector<uint32_t> words(MQD_DWORDS);
        void* cpu = nullptr;
        EXPECT_EQ(vazodu_bo_reserve(ring.mqd_obj), 0);
        EXPECT_EQ(vazodu_bo_kmap(ring.mqd_obj, &cpu), 0);
        std::memcpy(words.data(), cpu, MQD_DWORDS * 4);
        vazodu_bo_kunmap(ring.mqd_obj);
        vazodu_bo_unreserve(ring.mqd_obj);
        return words;
    }

    vazodu_ring_ops ring_ops{};
    vazodu_asic_ops asic{};
    vazodu_asic_ops* saved_asic = nullptr;
};

// Each queue's MQD holds what its HQD registers were given while the queue
// was selected: dword 51 + k mirrors 0xC914 + 4k.
TEST_F(CikCompute, MqdMirrorsTheHqdOfEachQueue)
{
    std::vector<cik_test::write> writes;
    {
        write_trace t(b.gpu(), {SRBM_GFX_CNTL, 0xC914, 0xC918, 0xC91C, 0xC920, 0xC934, 0xC938, 0xC93C, 0xC940, 0xC944,
                                0xC948, 0xC94C, 0xC950, 0xC954, 0xC958, 0xC974, 0xC99C});
        ASSERT_EQ(cik_cp_compute_resume(rdev), 0) << b.log();
        writes = t.writes;
    }
    for (uint32_t k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const vazodu_ring& ring = rdev->ring[VAZODU_RING_CP1 + k];
        const uint32_t select = 1u << 2 | k << 8;   // me 1, pipe 0, queue k
        // The last value each register took under this queue's select.
        std::vector<uint32_t> last(MQD_DWORDS, 0xDEADDEAD);
        uint32_t selected = 0;
        for (const cik_test::write& w : writes) {
            if (w.first == SRBM_GFX_CNTL)
                selected = w.second;
            else if (selected == select)
                last[51 + (w.first - HQD_FIRST) / 4] = w.second;
        }
        const std::vector<uint32_t> m = mqd(ring);
        EXPECT_EQ(m[0], 0xC0310800u);
        for (uint32_t d : {23, 24, 26, 27})
            EXPECT_EQ(m[d], 0xFFFFFFFFu) << d;
        // What the queue runs from.
        EXPECT_EQ(m[51], static_cast<uint32_t>(ring.mqd_gpu_addr));
        EXPECT_EQ(m[53], 1u) << "active";
        EXPECT_EQ(m[54], 0u) << "VMID 0";
        EXPECT_EQ(m[59], static_cast<uint32_t>(ring.gpu_addr >> 8));
        EXPECT_EQ(m[62], static_cast<uint32_t>(rdev->wb.gpu_addr + RPTR_WB[k]));
        EXPECT_EQ(m[64], static_cast<uint32_t>(rdev->wb.gpu_addr + WPTR_WB[k]));
        EXPECT_EQ((m[66] >> 2) & 0x1FFFFF, ring.doorbell_index);
        EXPECT_EQ(m[66] & 0x40000000, 0x40000000u) << "doorbell on";
        EXPECT_EQ(m[66] & 0x90000000, 0u);
        EXPECT_EQ(m[68] & 0x3F, 9u) << "log2 of 4096 / 8";
        EXPECT_EQ(m[68] & 0xC0000900, 0xC0000900u);
        EXPECT_EQ(m[68] & (1u << 26 | 1u << 28 | 1u << 29), 0u);
        for (uint32_t d = 51; d <= 85; d++) {
            if (last[d] != 0xDEADDEAD && d != 61)   // the read pointer is read back, not written
                EXPECT_EQ(m[d], last[d]) << "dword " << d;
        }
        for (uint32_t d : {51u, 52u, 53u, 54u, 59u, 60u, 62u, 63u, 64u, 65u, 66u, 67u, 68u, 85u})
            EXPECT_NE(last[d], 0xDEADDEADu) << "dword " << d << " reached its register";
    }
    EXPECT_EQ(b.gpu().get(reg32{SRBM_GFX_CNTL}), 0u) << "select back to the default";
}

// The write pointer reaches the queue only through its doorbell, at
// index x 4 of the doorbell BAR; an index beyond the aperture is refused.
TEST_F(CikCompute, DoorbellIsTheOnlyKick)
{
    std::vector<std::pair<uint32_t, uint32_t>> rings;
    b.gpu().on_doorbell([&](uint32_t offset, uint32_t value) { rings.emplace_back(offset, value); });
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_CP1];
    ring->wptr = 17;
    cik_compute_set_wptr(rdev, ring);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0], std::make_pair(ring->doorbell_index * 4, 17u));
    EXPECT_EQ(rdev->wb.wb[WPTR_WB[0] / 4], 17u) << "the polled copy";

    const uint32_t index = ring->doorbell_index;
    ring->doorbell_index = rdev->doorbell.num_doorbells;
    ring->wptr = 18;
    cik_compute_set_wptr(rdev, ring);
    ring->doorbell_index = index;
    EXPECT_EQ(rings.size(), 1u) << "nothing written beyond the aperture";
    EXPECT_NE(b.log().find("writing beyond doorbell aperture"), std::string::npos);
    b.gpu().on_doorbell(nullptr);
}

// Without writeback the read pointer comes from the queue's own HQD
// register, and the select goes back to the default.
TEST_F(CikCompute, ReadPointerWithoutWritebackFromTheSelectedQueue)
{
    const bool wb = rdev->wb.enabled;
    rdev->wb.enabled = false;
    write_trace t(b.gpu(), {SRBM_GFX_CNTL});
    (void)cik_compute_get_rptr(rdev, &rdev->ring[VAZODU_RING_CP2]);
    rdev->wb.enabled = wb;
    EXPECT_EQ(t.to(SRBM_GFX_CNTL), (std::vector<uint32_t>{1u << 2 | 1u << 8, 0}));
}

}  // namespace
