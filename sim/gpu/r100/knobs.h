// Fault knobs of the families 0 to 17 model. Each holds until it is lifted
// (or, where said, until a power-on).
#pragma once

namespace sim::gpu {

class device;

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
