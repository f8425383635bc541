// The driver's writable data, gathered into one section by driver_state.ld.
// A new machine puts it back to the image's load-time contents, as a fresh
// load on the real host would.
#pragma once

namespace sim {
void driver_state_reset();
}
