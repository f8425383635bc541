// A fresh simulated machine per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

class sim_test : public ::testing::Test {
protected:
    void SetUp() override { m = std::make_unique<sim::machine>(config()); }
    void TearDown() override { m.reset(); }
    virtual sim::machine_config config() { return {}; }

    // Waits (on the virtual clock) until pred holds or `ticks` pass.
    template <typename Pred>
    bool wait_for(Pred pred, uint32_t ticks = 1000)
    {
        return m->wait_for(pred, uint64_t(ticks) * 10'000'000);
    }

    std::unique_ptr<sim::machine> m;
};
