// The r600 board booted through the R600 group's own dispatch table, for
// the tests of the group's routines on the live device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tools/runner/session.h"

namespace r600_test {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class booted_r600 : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override { s.reset(); }
    void boot()
    {
        s.reset();
        s = std::make_unique<runner::session>(*sim::boards::find_board("r600"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

}  // namespace r600_test
