// The bring-up on a board, around a family start-up that does nothing: the
// apertures each generation maps, the clock lines of the start-up, and a
// family whose table is not in the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/pci.h"
#include "tools/runner/session.h"

namespace {

constexpr uint32_t ENGINE_CLOCK = 72500;   // 10 kHz units
constexpr uint32_t MEMORY_CLOCK = 120000;

int init_nothing(vazodu_device*) { return 0; }
uint32_t engine_clock(vazodu_device*) { return ENGINE_CLOCK; }
uint32_t memory_clock(vazodu_device*) { return MEMORY_CLOCK; }

// The driver thread names itself on the board when it first runs, which may
// fall between any two lines of the bring-up: its line is left out before
// looking for a run of lines.
bool contains(std::string s, const std::string& part)
{
    const std::string thread_line = "vazodu_driver_thread\n";
    for (size_t at; (at = s.find(thread_line)) != std::string::npos;)
        s.erase(at, thread_line.size());
    return s.find(part) != std::string::npos;
}

// A board whose family's group gets a table of this test: the start-up slot
// does nothing and the clock slots answer fixed values.
class BringUp : public ::testing::Test {
protected:
    void boot(const sim::boards::board& b)
    {
        table = {};
        table.init = init_nothing;
        table.pm.get_engine_clock = engine_clock;
        table.pm.get_memory_clock = memory_clock;
        s = std::make_unique<runner::session>(b);
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table_for(b.family, VAZODU_IS_PCIE))] = &table;
        s->load("");
        rdev = vazodu_get_device(display_drm_device);
    }
    static const sim::boards::board& named(const char* name) { return *sim::boards::find_board(name); }

    vazodu_asic_ops table{};          // outlives the session that calls it
    sim::boards::board custom{};      // and so does a board made here
    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

TEST_F(BringUp, SeaIslandsMapRegistersFromBar5AndDoorbellsFromBar2)
{
    boot(named("bonaire"));
    ASSERT_NE(rdev, nullptr) << s->board_text();
    const pci_resource& registers = rdev->pdev->resource[5];
    const pci_resource& doorbells = rdev->pdev->resource[2];
    EXPECT_EQ(rdev->rmmio_base, registers.start);
    EXPECT_EQ(rdev->rmmio_size, registers.end - registers.start + 1);
    EXPECT_NE(rdev->rmmio, nullptr);
    EXPECT_EQ(rdev->doorbell.base, doorbells.start);
    const uint32_t size = doorbells.end - doorbells.start + 1;
    EXPECT_EQ(rdev->doorbell.num_doorbells, std::min(size / 4, VAZODU_MAX_DOORBELLS));
    EXPECT_NE(rdev->doorbell.ptr, nullptr);
    EXPECT_EQ(rdev->mc.mc_mask, 0xFFFFFFFFFFull) << "40 address bits";
}

TEST_F(BringUp, EarlierGenerationsMapBar2AndNoDoorbells)
{
    boot(named("tahiti"));
    ASSERT_NE(rdev, nullptr) << s->board_text();
    EXPECT_EQ(rdev->rmmio_base, rdev->pdev->resource[2].start);
    EXPECT_EQ(rdev->doorbell.num_doorbells, 0u);
    EXPECT_NE(rdev->rio_mem, 0u) << "the I/O BAR's port cookie";
    EXPECT_TRUE(rdev->flags & VAZODU_IS_PCIE);
    EXPECT_EQ(rdev->family, uint32_t(CHIP_TAHITI));
    EXPECT_FALSE(contains(s->board_text(), "Unable to find PCI I/O BAR"));
}

TEST_F(BringUp, StartUpReportsTheClocksThroughTheTable)
{
    boot(named("r600"));
    ASSERT_NE(rdev, nullptr) << s->board_text();
    EXPECT_TRUE(contains(s->board_text(), "current engine clock: 725000 kHz\ncurrent memory clock: 1200000 kHz\n"))
        << s->board_text();
    EXPECT_TRUE(s->display_registered());
}

TEST_F(BringUp, IntegratedChipReportsNoMemoryClock)
{
    custom = named("r600");
    custom.name = "rs780";
    custom.device_id = 0x9610;
    custom.family = CHIP_RS780;
    boot(custom);
    ASSERT_NE(rdev, nullptr) << s->board_text();
    EXPECT_TRUE(contains(s->board_text(), "current engine clock: 725000 kHz\n")) << s->board_text();
    EXPECT_FALSE(contains(s->board_text(), "current memory clock")) << s->board_text();
    EXPECT_EQ(rdev->asic->pm.get_memory_clock, nullptr);
    EXPECT_NE(table.pm.get_memory_clock, nullptr) << "the group's table stays whole for the next device";
}

// Every family has a table in this build: bonaire's is taken away for the
// session (a new machine puts it back).
TEST(BringUpWithoutTable, FamilyWithoutTableFailsTheLoadWithItsReason)
{
    runner::session s(*sim::boards::find_board("bonaire"));
    vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table::ci)] = nullptr;
    EXPECT_EQ(s.load(""), 0u);
    const std::string board = s.board_text();
    EXPECT_TRUE(contains(board, "DRM Error vazodu: chip family 57 (ci) has no dispatch table in this build\n"
                                "DRM Error Fatal error while trying to initialize vazodu.\n"))
        << board;
    EXPECT_TRUE(contains(board, "Epic Fail :(\n")) << board;
    EXPECT_FALSE(s.display_registered());
}

}  // namespace
