// Reads a whole file for a velmor-sim tool; a directory, a device that fails
// or a file that vanishes is an error to report, never an exception.
#pragma once

#include <cstdint>
#include <vector>

// False (with "velmor-sim: TOOL: cannot read PATH: reason" on stderr) when the file
// cannot be read.
bool read_whole_file(const char* tool, const char* path, std::vector<uint8_t>* out);
