// The information request from a user process: the answers of the test
// family's board, the ids a family group does not have, and answers that
// only ever go where the caller's range allows.
#include <cstring>

#include "device/kms.h"
#include "host/lib/errno.h"
#include "tests/device/user_fixture.h"

namespace {

class Info : public user_test::user_fixture {
protected:
    // The answer of `id` (with `in` placed first where the id reads one).
    int ask(uint32_t id, uint64_t* answer, uint32_t in = 0)
    {
        uint8_t* value = client->user_block(128);
        std::memcpy(value, &in, sizeof in);
        vazodu_info req{id, 0, user_test::display_client::address(value)};
        const int r = client->request(VAZODU_REQ_INFO, req);
        std::memcpy(answer, value, sizeof *answer);
        return r;
    }
};

TEST_F(Info, AnswersOfAnR600Board)
{
    rdev->config.tile_config = 0x1234;
    rdev->config.max_backends = 4;
    rdev->num_gb_pipes = 2;
    rdev->gpu_reset_counter = 3;
    struct info_case {
        uint32_t id, in;
        int result;
        uint64_t answer;   // the low 32 bits unless the id answers 8 bytes
        bool wide;
    };
    const info_case cases[] = {
        {0, 0, 0, 0x9400, false},       // the PCI device id
        {1, 0, 0, 2, false},
        {3, 0, 0, 1, false},            // acceleration works
        {4, 7, -EINVAL, 0, false},      // no CRTC has that id
        {6, 0, 0, 0x1234, false},
        {7, 2, -EINVAL, 0, false},
        {10, 0, 0, 4, false},
        {12, 0, 0, 1, false},
        {14, 0, -EINVAL, 0, false},     // no VM below family 50
        {15, 0, -EINVAL, 0, false},
        {18, 0, 0, 1, false},
        {19, 0, -EINVAL, 0, false},
        {21, 0, 0, 1, false},           // ring 0 is ready
        {21, 2, 0, 0, false},           // no DMA ring
        {21, 5, -EINVAL, 0, false},
        {22, 0, -EINVAL, 0, false},
        {30, 0, 0, rdev->mman.vram_usage, true},
        {31, 0, 0, rdev->mman.gtt_usage, true},
        {38, 0, 0, 3, false},
        {39, 0, -EINVAL, 0, false},
    };
    for (const info_case& c : cases) {
        uint64_t answer = 0;
        EXPECT_EQ(ask(c.id, &answer, c.in), c.result) << "id " << c.id << " in " << c.in;
        if (c.result == 0)
            EXPECT_EQ(c.wide ? answer : answer & 0xFFFFFFFF, c.answer) << "id " << c.id << " in " << c.in;
    }
}

TEST_F(Info, HyperZOwnershipIsPerClient)
{
    uint64_t answer = 0;
    EXPECT_EQ(ask(7, &answer, 1), 0);
    EXPECT_EQ(answer & 0xFFFFFFFF, 1u);
    EXPECT_EQ(ask(7, &answer, 1), 0) << "a second claim of the owner";
    EXPECT_EQ(answer & 0xFFFFFFFF, 1u);
    EXPECT_EQ(ask(7, &answer, 0), 0);
    EXPECT_EQ(answer & 0xFFFFFFFF, 0u);
    EXPECT_EQ(rdev->hyperz_filp, nullptr);
}

TEST_F(Info, TheAnswerPointerIsAUserPointer)
{
    // Kernel memory and NULL, an 8-byte answer that would run past the user
    // range, and a user block's address with a bit set above it (wider than
    // a 32-bit pointer, outside every user range at 64 bits): refused,
    // nothing written.
    uint8_t* kernel = board->m().ram() + 0x200000;
    std::memset(kernel, 0xA5, 16);
    uint8_t* user = client->user_block(16);
    struct target_case {
        uint64_t address;
        uint32_t id;
    };
    const uint64_t k = user_test::display_client::address(kernel);
    const uint64_t high = user_test::display_client::address(user) | 1ull << 63;
    const target_case cases[] = {
        {k, 0}, {k, 7}, {k, 30}, {0, 0}, {0, 7}, {board->m().user_limit() - 4, 30}, {high, 0}, {high, 30},
    };
    for (const target_case& c : cases) {
        vazodu_info req{c.id, 0, c.address};
        EXPECT_EQ(client->request(VAZODU_REQ_INFO, req), -EFAULT) << "id " << c.id << " at " << c.address;
    }
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(kernel[i], 0xA5);
        EXPECT_EQ(user[i], 0);
    }
    EXPECT_EQ(rdev->hyperz_filp, nullptr);
}

}  // namespace

namespace {

TEST_F(Info, VblankHooksRefuseCrtcsTheDeviceHasNot)
{
    rdev->num_crtc = 2;
    drm_device* ddev = rdev->ddev;
    EXPECT_EQ(vazodu_get_vblank_counter(ddev, 2), static_cast<uint32_t>(-EINVAL));
    EXPECT_NE(board->log().find("DRM Error Invalid crtc 2\n"), std::string::npos);
    EXPECT_EQ(vazodu_enable_vblank(ddev, -1), -EINVAL);
    EXPECT_EQ(vazodu_enable_vblank(ddev, 2), -EINVAL);
    EXPECT_FALSE(rdev->irq.crtc_vblank_int[0]);
    EXPECT_EQ(vazodu_enable_vblank(ddev, 1), 0);
    EXPECT_TRUE(rdev->irq.crtc_vblank_int[1]);
    vazodu_disable_vblank(ddev, 1);
    EXPECT_FALSE(rdev->irq.crtc_vblank_int[1]);
}

}  // namespace
