// The aruba board for TRINITY's SMU and DPM tests: the test family's
// driver loaded over the board's GPU model, with its SMU part at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "sim/gpu/device.h"
#include "sim/gpu/trinity/smu.h"
#include "tests/device/test_family.h"

class trinity_board_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("aruba");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->session().board_text() << b->log();
        smu = b->gpu().find_part<sim::gpu::trinity_smu>();
        ASSERT_NE(smu, nullptr);
    }
    // How many times the driver's log holds the line.
    size_t count(const std::string& line) const
    {
        const std::string log = b->log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    }
    // The test family's table reads no BIOS clocks: give the device the
    // family's reference clock over aruba's 100 MHz crystal.
    void use_family_ref_clock()
    {
        ops = *rdev->asic;
        ops.get_ref_clock = trinity_asic_ops.get_ref_clock;
        rdev->asic = &ops;
        rdev->clock.spll.reference_freq = 10000;
    }

    vazodu_asic_ops ops{};   // outlives the board, which may run it at unload
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    sim::gpu::trinity_smu* smu = nullptr;
};
