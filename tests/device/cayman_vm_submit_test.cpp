// A client on cayman and aruba that maps a VRAM and a GTT buffer into its
// VM (request 107) and submits with the VM flag (request 102): the graphics
// CP and both DMA engines write and copy through the mappings, the page
// tables the driver writes with the first DMA engine are the ones the model
// walks, and a write where nothing is mapped is a fault the model records and
// the driver decodes, with nothing landing in any buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/device/vm_client.h"
#include "tools/runner/session.h"

namespace {

using namespace vm_submit_test;

class CaymanVmSubmit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board(GetParam()));
        // No log file: the interrupt handler's lines (the fault report) go
        // to the debug board, where a log file would lose them.
        session->load(nullptr);
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev) << session->board_text();
        ASSERT_TRUE(rdev->accel_working) << session->board_text();
        ASSERT_TRUE(rdev->vm_manager.enabled) << session->board_text();
        user = std::make_unique<vm_client>(session->m());
        ASSERT_TRUE(user->ready());
        session->gpu().clear_faults();
    }
    void TearDown() override
    {
        user.reset();
        session.reset();
    }
    int submit(uint32_t type, uint32_t priority, const words& ib) { return user->submit(type, priority, ib); }
    void expect_only(int b, const std::vector<std::pair<uint32_t, uint32_t>>& written, const char* what)
    {
        user->expect_only(b, written, what);
    }
    void expect_signalled(int ring) { vm_submit_test::expect_signalled(rdev, ring); }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<vm_client> user;
};

// Each engine reaches both buffers through the client's mappings, and only
// the dwords it was told to write; the page tables went out through the
// first DMA engine, whose fences signalled with the others.
TEST_P(CaymanVmSubmit, EachEngineWritesAndCopiesThroughTheMappings)
{
    struct engine_case {
        const char* name;
        uint32_t type, priority;
        int ring;
        uint32_t four[4];
    };
    const engine_case cases[] = {
        {"gfx", VAZODU_CS_RING_GFX, 0, VAZODU_RING_GFX, {0x11111111, 0x22222222, 0, 0}},
        {"dma ring 3", VAZODU_CS_RING_DMA, 1, VAZODU_RING_DMA, {0x31313131, 0x32323232, 0x33333333, 0x34343434}},
        {"dma ring 4", VAZODU_CS_RING_DMA, 0, VAZODU_RING_DMA1, {0x41414141, 0x42424242, 0x43434343, 0x44444444}},
    };
    uint32_t at = 0x40;
    std::vector<std::pair<uint32_t, uint32_t>> vram, gtt;
    for (const engine_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool gfx = c.type == VAZODU_CS_RING_GFX;
        const words ib = gfx ? cat(eop_write(VA[VRAM] + at, c.four[0]), eop_write(VA[GTT] + at, c.four[1]))
                             : dma_write_and_copy(at, c.four);
        ASSERT_EQ(submit(c.type, c.priority, ib), 0) << session->board_text();
        for (uint32_t i = 0; i < (gfx ? 1u : 4u); ++i) {
            vram.push_back({at + 4 * i, c.four[i]});
            gtt.push_back({at + 4 * i, c.four[gfx ? 1 : i]});
        }
        expect_only(VRAM, vram, "VRAM");
        expect_only(GTT, gtt, "GTT");
        EXPECT_EQ(session->gpu().fault_count(), 0u);
        expect_signalled(c.ring);
        at += 0x100;
    }
    expect_signalled(VAZODU_RING_DMA);   // the page tables
}

// A write where nothing is mapped is the model's fault (the client's VM id,
// the page, the CP as client), its interrupt decoded by the driver; nothing
// lands in either buffer and the next submission runs.
TEST_P(CaymanVmSubmit, UnmappedWriteFaultsAndTheNextSubmissionRuns)
{
    ASSERT_EQ(submit(VAZODU_CS_RING_GFX, 0, eop_write(VA_UNMAPPED + 8, 0x5a5a5a5a)), 0) << session->board_text();
    const std::vector<sim::gpu::fault> faults = session->gpu().faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].vmid, 0u);
    EXPECT_EQ(faults[0].kind, sim::gpu::access::write);
    EXPECT_EQ(faults[0].address / PAGE, VA_UNMAPPED / PAGE);
    expect_only(VRAM, {}, "VRAM");
    expect_only(GTT, {}, "GTT");

    // The fault's interrupt is taken and decoded by the driver.
    const auto log_text = [&] { return session->board_text() + session->log_text(); };
    session->m().wait_for([&] { return log_text().find("VM fault (0x") != std::string::npos; }, 100'000'000);
    const std::string log = log_text();
    const std::string decoded = "vmid " + std::to_string(faults[0].vmid) + ") at page " +
                                std::to_string(VA_UNMAPPED / PAGE) + ", write from CP (112)";
    EXPECT_NE(log.find("GPU fault detected: 146 "), std::string::npos) << log;
    EXPECT_NE(log.find("VM fault (0x"), std::string::npos) << log;
    EXPECT_NE(log.find(decoded), std::string::npos) << log;

    session->gpu().clear_faults();
    ASSERT_EQ(submit(VAZODU_CS_RING_GFX, 0, eop_write(VA[GTT] + 8, 0x77777777)), 0) << session->board_text();
    expect_only(GTT, {{8, 0x77777777}}, "GTT");
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// A VM IB that writes a register outside what a stream may set is refused
// before the ring: the register keeps its value and no fence is emitted.
TEST_P(CaymanVmSubmit, ForbiddenRegisterIsRefused)
{
    const uint64_t fences = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
    const uint32_t before = session->gpu().get(r600::GRBM_SOFT_RESET);
    const words ib = {r600::packet3(r600::PACKET3_SET_CONFIG_REG, 2),
                      (r600::GRBM_SOFT_RESET.offset - r600::SET_CONFIG_REG_BASE) / 4, 0xffffffff};
    EXPECT_EQ(submit(VAZODU_CS_RING_GFX, 0, ib), -EINVAL);
    EXPECT_EQ(session->gpu().get(r600::GRBM_SOFT_RESET), before);
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX], fences);
    const std::string log = session->board_text() + session->log_text();
    EXPECT_NE(log.find("Invalid register 0x8020"), std::string::npos) << log;
}

// Streams that reach past what a VM IB may set, each after a write into the
// VRAM buffer: refused whole, no ring written, no fence, nothing written.
TEST_P(CaymanVmSubmit, RefusedStreamsRunNothing)
{
    using r600::packet3;
    constexpr uint32_t FORBIDDEN = 0x9010;
    struct refusal {
        const char* name;
        words bad;
        const char* message;
    };
    const refusal cases[] = {
        {"SET_CONTEXT_REG past its window", {packet3(r600::PACKET3_SET_CONTEXT_REG, 3), 0x3ff, 1, 2},
         "DRM Error bad PACKET3_SET_CONTEXT_REG"},
        {"SET_CONTEXT_REG offset wrapping in 32 bits", {packet3(r600::PACKET3_SET_CONTEXT_REG, 2), 0x40000000, 1},
         "DRM Error bad PACKET3_SET_CONTEXT_REG"},
        {"CP DMA from a forbidden register, its source selected",
         {packet3(r600::PACKET3_CP_DMA, 5), FORBIDDEN / 4, evergreen_vm::CP_DMA_SRC_SELECT.make(2), uint32_t(VA[GTT]), 0,
          r600::CP_DMA_SRC_SPACE.mask() | r600::CP_DMA_SRC_NO_INCREMENT.mask() | 4},
         "DRM Error CP DMA Bad SRC register"},
        {"CP DMA to a forbidden register, its destination selected",
         {packet3(r600::PACKET3_CP_DMA, 5), uint32_t(VA[VRAM]), evergreen_vm::CP_DMA_DST_SELECT.make(1), FORBIDDEN, 0,
          r600::CP_DMA_DST_SPACE.mask() | r600::CP_DMA_DST_NO_INCREMENT.mask() | 4},
         "DRM Error CP DMA Bad DST register"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t wptr = session->gpu().engine("gfx").wptr;
        const uint64_t fences = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
        const size_t before = (session->board_text() + session->log_text()).size();
        EXPECT_EQ(submit(VAZODU_CS_RING_GFX, 0, cat(eop_write(VA[VRAM] + 0x20, 0x99999999), c.bad)), -EINVAL);
        EXPECT_EQ(session->gpu().engine("gfx").wptr, wptr) << "the ring was written";
        EXPECT_EQ(rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX], fences) << "a fence was emitted";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
        expect_only(VRAM, {}, "VRAM");
        expect_only(GTT, {}, "GTT");
        const std::string log = session->board_text() + session->log_text();
        EXPECT_NE(log.find(c.message, before), std::string::npos) << log.substr(before);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, CaymanVmSubmit, ::testing::Values("cayman", "aruba"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
