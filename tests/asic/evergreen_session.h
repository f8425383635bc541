// A board of the Evergreen group booted through the group's own dispatch
// table, for the tests of its routines on the live device. `knobs` runs on
// the fresh machine before the load.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tools/runner/session.h"

namespace evergreen_test {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

inline size_t count_of(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

class booted_evergreen : public ::testing::Test {
protected:
    void TearDown() override { s.reset(); }
    void boot(const sim::boards::board& b, const std::function<void(sim::gpu::device&)>& knobs = {})
    {
        s.reset();
        s = std::make_unique<runner::session>(b);
        if (knobs)
            knobs(s->gpu());
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    void boot(const char* name, const std::function<void(sim::gpu::device&)>& knobs = {})
    {
        boot(*sim::boards::find_board(name), knobs);
    }
    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

}  // namespace evergreen_test
