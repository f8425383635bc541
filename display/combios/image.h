// The legacy BIOS image as the readers see it: every read is bounded by the
// image, and a table offset names a place inside it or nothing.
#pragma once

#include <cstdint>

#include "host/lib/byte_reader.h"

struct vazodu_device;

namespace combios {

// The driver's copy of the image (empty without one).
byte_reader image(const vazodu_device* rdev);
// The table at `offset` to the end of the image; empty (and failed) for an
// absent table.
byte_reader table(const vazodu_device* rdev, uint16_t offset);

}  // namespace combios
