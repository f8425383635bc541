// A buffer mapped into a client's VM (request 107) is reached through its own
// GPU pages only, on a family of each VM generation. An offset inside a page
// would have its mapping run into the page after the buffer, where another
// object lies: it is refused with nothing mapped. Then neither a stream that
// writes where that mapping would have led nor one that writes just past the
// buffer's page-aligned mapping changes the object beside it, as the model's
// VRAM shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/device/user_fixture.h"
#include "tests/device/vm_client.h"
#include "tools/runner/session.h"

namespace va_alignment_test {

using vm_submit_test::cat;
using vm_submit_test::eop_write;

constexpr uint32_t PAGE = 4096;
constexpr uint64_t VA = 0x1400000;
constexpr uint32_t AT = 0x10;
constexpr uint32_t VALUE = 0x5A5A0001;
constexpr uint32_t PAST = 0x5A5A0002;
constexpr uint8_t MINE = 0xEE, NEIGHBOUR = 0xB0;

class VaAlignment : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board(GetParam()));
        session->load(nullptr);
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev && rdev->accel_working && rdev->vm_manager.enabled) << log();
        client = std::make_unique<user_test::display_client>(session->m());
        // Both made before anything is mapped, so that no page table comes
        // between them.
        mine = client->create(PAGE, VAZODU_GEM_DOMAIN_VRAM);
        neighbour = client->create(PAGE, VAZODU_GEM_DOMAIN_VRAM);
        uint8_t* maps[] = {client->map(mine), client->map(neighbour)};
        ASSERT_TRUE(maps[0] && maps[1]);
        std::memset(maps[0], MINE, PAGE);
        std::memset(maps[1], NEIGHBOUR, PAGE);
        const uint64_t at = user_test::gpu_address(mine);
        ASSERT_EQ(user_test::gpu_address(neighbour), at + PAGE) << "the other object lies right after the buffer";
        ASSERT_GE(at, rdev->mc.vram_start);
        in_vram = session->gpu().vram() + (at - rdev->mc.vram_start);
        session->gpu().clear_faults();
    }
    void TearDown() override
    {
        client.reset();
        session.reset();
    }
    std::string log() const { return session->board_text() + session->log_text(); }

    int map_at(uint64_t offset, uint32_t* operation) { return client->va(mine, VAZODU_VA_MAP, offset, operation); }
    // A VM IB on the graphics ring writing VALUE at `base` + AT and PAST one
    // page further on, where the buffer ends.
    int write_through(uint64_t base)
    {
        user_test::submission s{cat(eop_write(base + AT, VALUE), eop_write(base + PAGE + AT, PAST)), {}};
        s.flags = {VAZODU_CS_USE_VM, VAZODU_CS_RING_GFX};
        const int r = client->submit(s);
        vazodu_gem_wait_idle w{mine};
        client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
        return r;
    }
    uint32_t word(uint32_t offset) const
    {
        uint32_t w;
        std::memcpy(&w, in_vram + offset, sizeof w);
        return w;
    }
    // Every byte of the buffer (but the dword at `written`, when given)
    // and of the object after it as it was filled, in the model's VRAM.
    void expect_untouched(int64_t written) const
    {
        const char* names[] = {"the buffer", "the other object"};
        const uint8_t fills[] = {MINE, NEIGHBOUR};
        for (uint32_t object = 0; object < 2; ++object) {
            for (uint32_t i = 0; i < PAGE; ++i) {
                const int64_t at = int64_t(object) * PAGE + i;
                if (written >= 0 && at >= written && at < written + 4)
                    continue;
                if (in_vram[at] != fills[object]) {
                    ADD_FAILURE() << names[object] << " changed at byte " << i;
                    break;
                }
            }
        }
    }
    // The faults the model recorded lie at the addresses the stream wrote.
    void expect_faults_at(const std::vector<uint64_t>& addresses) const
    {
        const std::vector<sim::gpu::fault> faults = session->gpu().faults();
        EXPECT_FALSE(faults.empty());
        for (const sim::gpu::fault& f : faults) {
            bool listed = false;
            for (uint64_t a : addresses)
                listed |= f.address == a;
            EXPECT_TRUE(listed) << f.engine << " faulted at 0x" << std::hex << f.address;
        }
    }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<user_test::display_client> client;
    uint32_t mine = 0, neighbour = 0;
    const uint8_t* in_vram = nullptr;   // the buffer, then the other object
};

TEST_P(VaAlignment, OnlyWholePagesOfTheBufferAreEverMapped)
{
    const uint64_t unaligned[] = {VA + AT, VA + PAGE - 4, VA + 1};
    for (uint64_t offset : unaligned) {
        uint32_t operation = 0;
        EXPECT_EQ(map_at(offset, &operation), -EINVAL) << std::hex << offset;
        EXPECT_EQ(operation, uint32_t(VAZODU_VA_RESULT_ERROR)) << std::hex << offset;
    }
    EXPECT_NE(log().find("is not a multiple of the GPU page"), std::string::npos) << log();

    // Nothing was mapped: the writes fault and land nowhere.
    ASSERT_EQ(write_through(VA + AT), 0) << log();
    expect_untouched(-1);
    expect_faults_at({VA + 2 * AT, VA + PAGE + 2 * AT});

    // The same buffer at a page: the write inside it lands, the one past its
    // end faults without reaching the other object.
    session->gpu().clear_faults();
    uint32_t operation = 0;
    ASSERT_EQ(map_at(VA, &operation), 0) << log();
    ASSERT_EQ(operation, uint32_t(VAZODU_VA_RESULT_OK));
    ASSERT_EQ(write_through(VA), 0) << log();
    EXPECT_EQ(word(AT), VALUE) << "the write inside the buffer went through its mapping";
    expect_untouched(AT);
    expect_faults_at({VA + PAGE + AT});
}

INSTANTIATE_TEST_SUITE_P(Boards, VaAlignment, ::testing::Values("cayman", "tahiti", "bonaire"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace va_alignment_test
