// Fault knobs of the families 0 to 17 model. Each holds until it is lifted
// (or, where said, until a power-on).
#pragma once

#include <cstdint>
#include <vector>

namespace sim::gpu {

class device;

// The clears of the on-chip Z mask, hierarchical Z and CMASK memories the
// graphics CP ran since power-on (they touch no memory of the GPU's), and
// the payload of the last one.
struct r100_clear_record {
    uint64_t zmask = 0, hiz = 0, cmask = 0;
    std::vector<uint32_t> last;
};
r100_clear_record r100_clears(device& d);

// The 2D/3D engines read busy (RBBM_STATUS: GUI active and the blocks a
// soft reset looks at). `survives_reset`: the soft reset does not clear it.
void r100_hang_gui(device& d, bool hung, bool survives_reset = true);
// The CP's microcode RAM keeps one word wrong, whatever is written: the
// engine never runs.
void r100_corrupt_microcode(device& d, bool corrupt);
// After a link-width change the PCIE link never comes back: the width
// register reads all ones.
void r100_link_never_returns(device& d, bool stuck);

}  // namespace sim::gpu
