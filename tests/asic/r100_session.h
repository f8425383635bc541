// A board of the R100, R200 or R300 group booted through its family's own
// dispatch table, for the tests of the group's routines on the live device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tools/runner/session.h"

namespace r100_test {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class booted_legacy {
protected:
    // Before the boot: what the model should do from power-on.
    virtual void before_load(sim::gpu::device&) {}
    void boot(const char* board)
    {
        s.reset();
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        before_load(s->gpu());
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

// One test per board (a process boots one board).
class booted_board : public booted_legacy, public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { boot(GetParam()); }
    void TearDown() override { s.reset(); }
};

}  // namespace r100_test
