// 8-bit RGB PNG files of what the display scans out (libpng's simplified
// interface). Without libpng in the build both calls fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::gpu {

struct scanout_image;

// False when the file cannot be written.
bool write_png(const std::string& path, const scanout_image& image);
// The picture of a PNG file as 8-bit RGB; false when it cannot be read.
bool read_png(const std::string& path, scanout_image* image);

}  // namespace sim::gpu
