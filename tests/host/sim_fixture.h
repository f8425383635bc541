// A fresh simulated machine per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

// A device model whose functions, BARs and ROM the test declares; tests
// derive from it for the accesses they serve.
class declared_device : public sim::device_model {
public:
    using layout_fn = std::function<void(sim::model_layout&)>;
    explicit declared_device(layout_fn layout) : layout_(std::move(layout)) {}
    void declare(sim::model_layout& l) override { layout_(l); }
    // A plain memory BAR of function 0 as the device sees it.
    std::span<uint8_t> memory(int bar) { return host().memory(0, bar); }

private:
    layout_fn layout_;
};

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
