// Waiting for something the simulated machine makes true: a wait on its
// virtual clock, so the bound costs no real time when all is well and no load
// on the host can make it too short.
#pragma once

#include <chrono>

#include "sim/host/machine.h"

template <typename Pred>
bool eventually(Pred pred, std::chrono::nanoseconds virtual_time = std::chrono::seconds(10))
{
    return sim::machine::current()->wait_for(pred, static_cast<uint64_t>(virtual_time.count()));
}
