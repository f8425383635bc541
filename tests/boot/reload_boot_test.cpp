// Every board's family taken down and brought up again on its device, as the
// bring-up does when a start-up must be retried: the second start-up is as
// good as the first (acceleration, the same rings, no error line, nothing the
// model saw as a fault), and the "DISPLAY" service still answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "tests/boot/error_lines.h"
#include "tools/runner/session.h"

namespace {

std::vector<const char*> every_board()
{
    std::vector<const char*> names;
    for (const sim::boards::board& b : sim::boards::catalogue())
        names.push_back(b.name);
    return names;
}

std::vector<bool> ready_rings(const vazodu_device* rdev)
{
    std::vector<bool> ready;
    for (const vazodu_ring& ring : rdev->ring)
        ready.push_back(ring.ready);
    return ready;
}

class Reload : public testing::TestWithParam<const char*> {};

TEST_P(Reload, FamilyComesUpAgainAfterItsTeardown)
{
    const sim::boards::board& board = *sim::boards::find_board(GetParam());
    runner::session s(board);
    // Headless: the teardown is the family's, the display's objects are not.
    ASSERT_NE(s.load("-n -l /boot.log"), 0u) << s.board_text() << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->accel_working) << s.log_text();
    const std::vector<bool> rings = ready_rings(rdev);

    rdev->asic->fini(rdev);
    for (const vazodu_ring& ring : rdev->ring)
        EXPECT_FALSE(ring.ready) << ring.idx;
    const size_t before = s.log_text().size();
    ASSERT_EQ(rdev->asic->init(rdev), 0) << s.log_text().substr(before);
    const std::string again = s.log_text().substr(before);
    EXPECT_TRUE(rdev->accel_working) << again;
    EXPECT_EQ(ready_rings(rdev), rings) << again;
    EXPECT_EQ(error_lines(again), "");
    for (const sim::gpu::fault& f : s.gpu().faults())
        ADD_FAILURE() << "the model recorded a fault of " << f.engine << " at 0x" << std::hex << f.address;

    std::vector<uint8_t> in(sizeof(pci_info_reply)), out;
    ASSERT_EQ(s.request(DISPLAY_REQ_PCI_INFO, in, out), 0);
    pci_info_reply reply;
    std::memcpy(&reply, in.data(), sizeof reply);
    EXPECT_EQ(reply.device, board.device_id);
}

INSTANTIATE_TEST_SUITE_P(Boards, Reload, testing::ValuesIn(every_board()),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
