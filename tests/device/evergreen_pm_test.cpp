// Power management on the Evergreen group's boards, booted with the family's
// own code: the profile method starts at the clocks the board's tables
// posted, the DCE4 watermarks of the lit display are worked out from them,
// and a switch to a lower state reprograms the model's clocks and the
// watermarks with them. These boards run DPM by default: the option set to 0
// keeps them on the profile method.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "asic/evergreen/display_regs.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tools/runner/session.h"

namespace {

using namespace dce4_disp;

uint32_t posted(const sim::boards::board &b, reg32 reg) {
  for (const auto &[offset, value] : sim::bios::posted_registers(b))
    if (offset == reg.offset)
      return value;
  return 0;
}

class EvergreenPm : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    s = std::make_unique<runner::session>(*sim::boards::find_board(GetParam()));
    // These boards run DPM by default; the profile method is the option's, and
    // the machine puts the option words back to their built-in values.
    vazodu_dpm = 0;
    ASSERT_NE(s->load("-l /boot.log -m 1024x768"), 0u) << s->log_text();
    rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++)
      if (rdev->mode_info.crtcs[i] && rdev->mode_info.crtcs[i]->base.enabled)
        lit = i;
    ASSERT_NE(lit, NONE) << "the console lit a display";
  }

  // The latency control of one watermark set of the lit CRTC, as the
  // model's arbiter holds it.
  uint32_t watermark(uint32_t set) {
    s->gpu().set(arbitration_control(lit), LATENCY_WATERMARK_MASK.make(set));
    return LATENCY_LOW_WATERMARK.get(s->gpu().read(latency_control(lit)));
  }
  uint32_t priority_a() {
    return s->gpu().get(
        PRIORITY_A_CNT.at(rdev->mode_info.crtcs[lit]->crtc_offset));
  }

  void TearDown() override {
    s.reset();
    vazodu_dpm = saved_option;
  }

  static constexpr uint32_t NONE = ~0u;
  const int saved_option = vazodu_dpm;
  static constexpr uint32_t MAX_WATERMARK = 0xFFFF;
  std::unique_ptr<runner::session> s;
  vazodu_device *rdev = nullptr;
  uint32_t lit = NONE;
};

TEST_P(EvergreenPm, BootsAtTheBoardsClocksWithWatermarksFromThem) {
  const vazodu_pm &pm = rdev->pm;
  const sim::boards::board &b = s->installed();
  EXPECT_EQ(pm.pm_method, VAZODU_PM_METHOD_PROFILE);
  EXPECT_GT(pm.num_power_states, 1) << "the board's power table was read";
  const uint32_t sclk = posted(b, sim::bios::ENGINE_CLOCK_STATE);
  ASSERT_NE(sclk, 0u);
  EXPECT_EQ(pm.current_sclk, sclk);
  EXPECT_EQ(pm.default_sclk, sclk);
  EXPECT_EQ(pm.current_mclk, rdev->clock.default_mclk);
  EXPECT_NE(pm.current_mclk, 0u);

  // Clocks that feed the memory path give a watermark the blank can hide:
  // no always-on priority. Without them every set is the largest one.
  const uint32_t wm_a = watermark(WATERMARK_SET_A);
  EXPECT_GT(wm_a, 0u);
  EXPECT_LT(wm_a, MAX_WATERMARK);
  EXPECT_EQ(watermark(WATERMARK_SET_B), wm_a) << "one clock set without DPM";
  EXPECT_FALSE(PRIORITY_ALWAYS_ON.get(priority_a()));
}

TEST_P(EvergreenPm, AProfileSwitchSetsTheStatesClocksAndItsWatermarks) {
  vazodu_pm &pm = rdev->pm;
  const uint32_t before = watermark(WATERMARK_SET_A);
  // The lowest state the table lists below the default one.
  int low = -1;
  for (int i = 0; i < pm.num_power_states; i++)
    if (pm.power_state[i].num_clock_modes &&
        pm.power_state[i].clock_info[0].sclk < pm.current_sclk &&
        (low < 0 || pm.power_state[i].clock_info[0].sclk <
                        pm.power_state[low].clock_info[0].sclk))
      low = i;
  ASSERT_GE(low, 0) << "the board lists a state below its boot clocks";
  const vazodu_pm_clock_info &want = pm.power_state[low].clock_info[0];

  pm.profiles[PM_PROFILE_DEFAULT_IDX] = {low, low, 0, 0};
  vazodu_pm_compute_clocks(rdev);
  EXPECT_EQ(pm.current_power_state_index, low);
  EXPECT_EQ(s->gpu().get(sim::bios::ENGINE_CLOCK_STATE), want.sclk);
  EXPECT_EQ(pm.current_sclk, want.sclk);
  if (rdev->asic->pm.set_memory_clock)
    EXPECT_EQ(s->gpu().get(sim::bios::MEMORY_CLOCK_STATE), want.mclk);
  // The watermarks were worked out again from the new clocks, which still
  // feed the display.
  const uint32_t after = watermark(WATERMARK_SET_A);
  EXPECT_GE(after, before) << "less bandwidth hides no more latency";
  EXPECT_LT(after, MAX_WATERMARK);
  EXPECT_FALSE(PRIORITY_ALWAYS_ON.get(priority_a()));
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenPm,
                         ::testing::Values("cypress", "sumo"));

} // namespace
