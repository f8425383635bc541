// What a boot leaves in the GPU model's records: no access outside every
// mapping, and every packet the driver sent run.
#pragma once

#include <gtest/gtest.h>

#include "sim/gpu/device.h"

inline void expect_model_clean(const sim::gpu::device& gpu)
{
    for (const sim::gpu::fault& f : gpu.faults())
        ADD_FAILURE() << "the model recorded a fault of " << f.engine << " at 0x" << std::hex << f.address;
    for (const sim::gpu::model_gap& g : gpu.model_gaps())
        ADD_FAILURE() << "the model did not run " << (g.what ? g.what : "packet") << " 0x" << std::hex << g.opcode
                      << " of " << g.engine << " at 0x" << g.packet;
}
