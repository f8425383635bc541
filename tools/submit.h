// One command submission as a user program makes it: buffers created,
// mapped and filled from a user process, the IB and its relocations handed
// to request 102, a wait for every buffer, and what the buffers then hold.
// velmor-sim --submit reads the job from a JSON file; tests build it in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/runner/session.h"

namespace submit {

struct buffer_desc {
    uint64_t size = 4096;
    uint32_t domain = 2;                 // VAZODU_GEM_DOMAIN_*
    std::vector<uint8_t> bytes;          // from offset 0
    std::optional<uint8_t> fill;         // every byte before `bytes`
};

struct reloc_desc {
    uint32_t buffer = 0;                 // index into the job's buffers
    uint32_t read_domains = 0;
    uint32_t write_domain = 0;
    uint32_t flags = 0;
};

struct job {
    uint32_t ring = 0;                   // the ring type of the flags chunk
    uint32_t cs_flags = 0;
    std::vector<buffer_desc> buffers;
    std::vector<uint32_t> ib;
    std::vector<reloc_desc> relocs;
};

// The job of a JSON text; false with a message when it is malformed:
//   {"ring": 0, "flags": 0,
//    "buffers": [{"size": 8192, "domain": "gtt", "fill": 238, "bytes": [1, 2]}],
//    "ib": [3221574912, ...],
//    "relocs": [{"buffer": 0, "read": "gtt", "write": 0, "flags": 0}]}
// Domains are "cpu", "gtt", "vram" or their numbers.
bool parse(const std::string& text, job* out, std::string* error);

struct outcome {
    int result = 0;                      // of request 102, or of the step that failed before it
    std::string failed_step;             // empty when the submission was made
    std::vector<std::string> faults;     // writes the GPU model recorded as faults
    std::vector<uint32_t> crc32;         // per buffer, of its bytes after the wait
};

// Runs the job on a loaded session.
outcome run(runner::session& s, const job& j);

// The lines velmor-sim prints for an outcome.
std::string report(const outcome& o);

uint32_t crc32(const uint8_t* data, size_t n);

}  // namespace submit
