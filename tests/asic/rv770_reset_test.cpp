// The configuration-space reset of the RV7xx boards: the engine and memory
// clocks are on their bypass when the model sees the reset written, each
// chip's memory-clock select bit cleared, the other bits kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "asic/rv770/regs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tools/runner/session.h"

namespace {

constexpr uint32_t PCI_CONFIG_RESET_REG = 0x7C;
constexpr uint32_t PCI_CONFIG_RESET_VALUE = 0x39D5E86B;

struct bypass_case {
  const char *board;
  field mclk_select;
};

class Rv770ConfigReset : public ::testing::TestWithParam<bypass_case> {};

TEST_P(Rv770ConfigReset, ClocksAreOnTheBypassBeforeTheReset) {
  const bypass_case &c = GetParam();
  runner::session s(*sim::boards::find_board(c.board));
  ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
  vazodu_device *rdev = vazodu_get_device(display_drm_device);
  ASSERT_NE(rdev, nullptr);
  sim::gpu::device &gpu = s.gpu();

  constexpr uint32_t MUX = 0x1A4; // an engine clock on its PLL
  constexpr uint32_t OTHER_MPLL_BITS =
      0x00F00F0; // what the bypass leaves alone
  gpu.set(rv770::CG_SPLL_FUNC_CNTL_2, MUX);
  gpu.set(rv770::MPLL_CNTL_MODE, OTHER_MPLL_BITS | c.mclk_select.mask());

  bool reset_seen = false;
  uint32_t spll = 0, mpll = 0;
  gpu.on_config_write([&](uint32_t reg, uint32_t value) {
    if (reg != PCI_CONFIG_RESET_REG || value != PCI_CONFIG_RESET_VALUE)
      return;
    reset_seen = true;
    spll = gpu.get(rv770::CG_SPLL_FUNC_CNTL_2);
    mpll = gpu.get(rv770::MPLL_CNTL_MODE);
  });
  // A block no soft reset clears sends the reset on to the configuration space.
  gpu.stick(r600::GRBM_STATUS, 1u << 16, 1u << 16);
  vazodu_hard_reset = 1;
  EXPECT_EQ(r600_asic_reset(rdev), -5);
  vazodu_hard_reset = 0;
  gpu.on_config_write(nullptr);

  ASSERT_TRUE(reset_seen) << s.log_text();
  EXPECT_EQ(spll, MUX | 1)
      << "engine clock on the bypass, the update request dropped";
  EXPECT_EQ(mpll, OTHER_MPLL_BITS) << "memory clock off its PLL";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Rv770ConfigReset,
    ::testing::Values(bypass_case{"rv770", rv770::MPLL_MCLK_SEL},
                      bypass_case{"rv730", rv770::RV730_MPLL_MCLK_SEL}),
    [](const auto &info) { return std::string(info.param.board); });

} // namespace
