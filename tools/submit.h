// One command submission as a user program makes it: buffers created,
// mapped and filled from a user process (and given virtual addresses for a
// VM submission), the IB and its relocations handed to request 102, a wait
// for every buffer, and what the buffers then hold, what the GPU model
// recorded as faults, the packets it did not run, and what the driver
// printed meanwhile.
// velmor-sim --submit reads the job from a JSON file; tests build it in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/runner/session.h"

namespace submit {

struct buffer_desc {
    uint64_t size = 4096;                // handed to the create request as it is, 0 included
    uint32_t domain = 2;                 // VAZODU_GEM_DOMAIN_*
    std::vector<uint8_t> bytes;          // from offset 0
    std::optional<uint8_t> fill;         // every byte before `bytes`
    std::optional<uint64_t> va;          // mapped there with request 107: a VM submission
    uint64_t alignment = 0;              // bytes, handed to the create request as it is
};

struct reloc_desc {
    uint32_t buffer = 0;                 // index into the job's buffers
    uint32_t read_domains = 0;
    uint32_t write_domain = 0;
    uint32_t flags = 0;
    std::optional<uint32_t> handle;      // a raw handle in place of the buffer's
};

struct job {
    uint32_t ring = 0;                   // the ring type of the flags chunk
    uint32_t cs_flags = 0;               // VAZODU_CS_USE_VM is added when a buffer has a "va"
    std::vector<buffer_desc> buffers;
    std::vector<uint32_t> ib;
    std::vector<reloc_desc> relocs;
    std::vector<uint32_t> reloc_tail;    // words after the relocation entries, in their chunk
    bool vm() const;
};

// The job of a JSON text; false with a message naming the key when it is
// malformed:
//   {"ring": 0, "flags": 0,
//    "buffers": [{"size": 8192, "domain": "gtt", "alignment": 16384, "fill": 238, "bytes": [1, 2],
//                 "va": 16777216}],
//    "ib": [3221574912, ...],
//    "relocs": [{"buffer": 0, "read": "gtt", "write": 0, "flags": 0}, {"handle": 77}],
//    "reloc_tail": [0, 0]}
// velmor-sim --help tells what each key means to a user.
// Domains are "cpu", "gtt", "vram" or their numbers. Numbers are whole and
// not negative; every key is one of these. A relocation names a buffer by
// its index in "buffers" or carries a raw "handle" that need name nothing.
bool parse(const std::string& text, job* out, std::string* error);

struct buffer_outcome {
    std::string failed_step;             // "create", "map" or "va"; empty when the buffer was there
    int result = 0;                      // of that step
    uint32_t crc32 = 0;                  // of its bytes after the wait
};

struct outcome {
    int result = 0;                      // of request 102; -1 when none was made
    std::string failed_step;             // why no submission was made; empty when it was
    std::vector<std::string> faults;     // GPU accesses the model recorded as faults
    std::vector<std::string> dropped;    // register writes the chip refused to a user IB (CIK guards its own)
    std::vector<std::string> not_run;    // packets the model met and did not run (gaps in the model)
    std::vector<buffer_outcome> buffers; // those made, up to the one whose step failed
    std::string lockup;                  // the ring that did not finish the job; empty when every one did
    std::string failed_request;          // a request after the submission that failed (wait for idle, close)
    std::string messages;                // what the driver printed from the first request to the last
    // Whether accesses inside the GPU's mappings but outside the job's
    // buffers were faults too (off when a relocation may move a buffer or
    // the job runs under a VM: the driver's own copies and page-table writes
    // then reach memory the tool cannot name beforehand).
    bool guarded = false;
    std::string unguarded;               // why not
};

// Runs the job on a loaded session.
outcome run(runner::session& s, const job& j);

// The lines velmor-sim prints for an outcome.
std::string report(const outcome& o);

// Why the job went wrong for its user, in one line; empty when it did not:
// no submission made (a buffer not created, mapped or given its address
// stops the job there), the submission refused, a GPU access recorded as a
// fault, a register write the chip refused, or a packet the model did not
// run (what ran then is not what the stream asked for).
std::string failure(const outcome& o);
// ": " and the driver's first error line among `messages` (its reason);
// NO_REASON when it printed none.
inline constexpr const char* NO_REASON = ": the driver printed no reason";
std::string driver_reason(const std::string& messages);
bool failed(const outcome& o);

uint32_t crc32(const uint8_t* data, size_t n);

}  // namespace submit
