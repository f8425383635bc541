// User DMA streams on rv770 through request 102 from a user process: the R600
// DMA checker in its RV7xx form (five-dword copy, constant fill), the DMA
// ring and the model's engine. Accepted streams move exactly their bytes; a
// stream reaching one dword past a buffer's end reaches no ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace {

using namespace r600;
using words = std::vector<uint32_t>;

constexpr uint32_t BYTES = 16 * 1024;
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;
enum { SRC, DST, NUM_BUFFERS };

constexpr uint32_t copy(uint32_t dwords) { return dma_packet(DMA_PACKET_COPY, false, false, dwords); }
constexpr uint32_t fill(uint32_t dwords) { return dma_packet(DMA_PACKET_CONSTANT_FILL, false, false, dwords); }
constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, false, false, 0);

class Rv770DmaSubmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board("rv770"));
        session->load("-l /boot.log");
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev) << session->log_text();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA].ready) << session->log_text();
        client = std::make_unique<user_test::display_client>(session->m());
        const uint32_t domains[NUM_BUFFERS] = {VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_GTT};
        for (uint32_t i = 0; i < NUM_BUFFERS; ++i) {
            handles[i] = client->create(BYTES, domains[i]);
            maps[i] = client->map(handles[i]);
            ASSERT_TRUE(maps[i]);
        }
        for (uint32_t i = 0; i < BYTES; ++i)
            maps[SRC][i] = static_cast<uint8_t>(i * 7 + 3);
        std::fill_n(reinterpret_cast<uint32_t*>(maps[DST]), BYTES / 4, UNTOUCHED);
        // From here on the DMA engine may write only the destination and the
        // writeback page (its read pointer and fences).
        session->gpu().clear_faults();
        session->gpu().guard_writes("dma", {{rdev->wb.gpu_addr, 4096}, {gpu_address(handles[DST]), BYTES}});
    }
    void TearDown() override
    {
        session->gpu().guard_writes("", {});
        client.reset();
        session.reset();
    }
    static uint64_t gpu_address(uint32_t handle) { return user_test::gpu_address(handle); }
    // The stream on the DMA ring, its relocations naming the buffers in order.
    int submit(const words& ib, std::initializer_list<int> buffers)
    {
        words relocs;
        for (int b : buffers)
            relocs.insert(relocs.end(), {handles[b], 0, b == DST ? VAZODU_GEM_DOMAIN_GTT : VAZODU_GEM_DOMAIN_VRAM, 0});
        user_test::submission s{ib, relocs};
        s.flags = {0, VAZODU_CS_RING_DMA};
        const int r = client->submit(s);
        if (r)
            return r;
        vazodu_gem_wait_idle w{handles[DST]};
        return client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
    }
    uint32_t dst_word(uint32_t at) const
    {
        uint32_t v;
        std::memcpy(&v, maps[DST] + at, 4);
        return v;
    }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<user_test::display_client> client;
    uint32_t handles[NUM_BUFFERS] = {};
    uint8_t* maps[NUM_BUFFERS] = {};
};

// A copy up to the destination's last dword, then a fill inside it: exactly
// those bytes change.
TEST_F(Rv770DmaSubmit, CopyAndFillMoveExactlyTheirBytes)
{
    ASSERT_EQ(submit({copy(64), BYTES - 256, 0x40, 0, 0}, {SRC, DST}), 0) << session->log_text();
    EXPECT_EQ(std::memcmp(maps[DST] + BYTES - 256, maps[SRC] + 0x40, 256), 0);
    EXPECT_EQ(dst_word(BYTES - 260), UNTOUCHED);

    ASSERT_EQ(submit({fill(5), 0x404, 0xC0FFEE11, 0}, {DST}), 0) << session->log_text();
    EXPECT_EQ(dst_word(0x400), UNTOUCHED);
    for (uint32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(dst_word(0x400 + 4 * i), 0xC0FFEE11u) << i;
    EXPECT_EQ(dst_word(0x418), UNTOUCHED);
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "a stream reached past its buffers";
}

// One dword past a buffer's end, on either side of a copy or in a fill, is
// refused before anything reaches the ring.
TEST_F(Rv770DmaSubmit, OnePastTheEndIsRefused)
{
    struct refused {
        const char* name;
        words ib;
        std::initializer_list<int> relocs;
    };
    const refused cases[] = {
        {"copy past the destination", {copy(2), BYTES - 4, 0, 0, 0}, {SRC, DST}},
        {"copy past the source", {copy(2), 0, BYTES - 4, 0, 0}, {SRC, DST}},
        {"fill past the destination", {fill(2), BYTES - 4, 0, 0}, {DST}},
        {"the copy's four-dword form of older chips", {copy(2), 0, 0, 0}, {SRC, DST}},
    };
    const uint64_t fence = rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA];
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(submit(c.ib, c.relocs), -EINVAL);
    }
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA], fence) << "nothing was scheduled";
    EXPECT_TRUE(std::all_of(reinterpret_cast<const uint32_t*>(maps[DST]),
                            reinterpret_cast<const uint32_t*>(maps[DST] + BYTES),
                            [](uint32_t v) { return v == UNTOUCHED; }));
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// The ring's indirect-buffer packet carries an IB's length in 16 bits: the
// longest stream it can run is 0xFFFF dwords, which runs to its last packet.
// A stream of 0x10000 (the most request 102 takes) would reach the engine as
// an IB of no dwords and be reported done: it is refused.
TEST_F(Rv770DmaSubmit, AStreamLongerThanTheIbPacketCarriesIsRefused)
{
    auto ending_in_a_write = [](uint32_t dwords, uint32_t value) {
        words ib(dwords - 4, NOP);
        ib.insert(ib.end(), {dma_packet(DMA_PACKET_WRITE, false, false, 1), 0x100, 0, value});
        return ib;
    };
    ASSERT_EQ(submit(ending_in_a_write(0xFFFF, 0x600DF00D), {DST}), 0) << session->log_text();
    EXPECT_EQ(dst_word(0x100), 0x600DF00Du) << "the stream ran to its last packet";

    const uint64_t fence = rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA];
    EXPECT_EQ(submit(ending_in_a_write(0x10000, 0xBAD), {DST}), -EINVAL);
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA], fence) << "nothing was scheduled";
    EXPECT_EQ(dst_word(0x100), 0x600DF00Du);
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

}  // namespace
