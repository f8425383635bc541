// The ATOM BIOS interpreter context: one per device, made from the fetched
// image by atom_parse. It keeps offsets into the image (never a copy), the
// index of the image's indirect I/O programs, the interpreter's registers
// that persist between runs and the firmware scratch buffer.
//
// Everything read from the image is untrusted: the context knows the image's
// length, and every table look-up, bytecode fetch and operand read is bounded
// by it. Table readers take `atom_image(ctx)` and read through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/atom_card.h"
#include "host/lib/byte_reader.h"
#include "platform/core.h"

// How deep CALL_TABLE may nest; a deeper call fails the calling table.
inline constexpr uint32_t ATOM_MAX_CALL_DEPTH = 16;
// A command table's index is a byte in CALL_TABLE.
inline constexpr int ATOM_COMMAND_TABLE_SLOTS = 256;
// The parameter space a run sees: a table addresses 256 words past its base,
// and each nested call moves the base on by at most 31 words.
inline constexpr uint32_t ATOM_PARAM_SPACE_WORDS = 256 + ATOM_MAX_CALL_DEPTH * 32;

struct atom_interp_context {
    atom_card_callbacks* card;       // not owned
    host_mutex mutex;                // held while a command table runs
    host_mutex scratch_mutex;        // taken first; also by callers sharing the scratch buffer with a table
    const uint8_t* bios;             // not owned; outlives the context
    uint32_t bios_size;
    uint32_t cmd_table;              // offset of the master command table
    uint32_t data_table;             // offset of the master data table
    uint16_t* iio;                   // 256 program offsets, 0 when none; owned

    // The interpreter's registers.
    uint16_t data_block;
    uint32_t fb_base;
    uint32_t divmul[2];              // quotient (and product), remainder
    uint16_t io_attr;
    uint16_t reg_block;
    uint8_t shift;
    int cs_equal;
    int cs_above;
    int io_mode;

    uint32_t* scratch;               // firmware scratch buffer; owned by the device's set-up
    int scratch_size_bytes;

    uint32_t family;                 // the device's chip family (a quirk of indirect writes, posting)
    // The parameter words of a run: the caller's block is copied in and out,
    // so no table reaches past it.
    uint32_t params[ATOM_PARAM_SPACE_WORDS];
    // The loop detector's record of a run: how far each command table got
    // (0 before it ran) and when some table last got further.
    uint32_t loop_reached[ATOM_COMMAND_TABLE_SLOTS];
    uint32_t loop_progress_tick;
};

// Checks the image of `size` bytes, indexes its indirect I/O programs and
// prints its banner. The mutexes are left for the caller to initialise.
atom_interp_context* atom_parse(atom_card_callbacks* card, const uint8_t* bios, uint32_t size);
void atom_destroy(atom_interp_context* ctx);
// Allocates the firmware scratch buffer at the size the image asks for; 0,
// or -ENOMEM.
int atom_allocate_fb_scratch(atom_interp_context* ctx);

// The image, bounded by its length.
inline byte_reader atom_image(const atom_interp_context* ctx) { return byte_reader(ctx->bios, ctx->bios_size); }

// Look-ups of table `index` of the master data or command table. False when
// absent (or its header lies outside the image); the out-pointers but
// `data_start` may be NULL, and nothing is written on false.
bool atom_parse_data_header(atom_interp_context* ctx, int index, uint16_t* size, uint8_t* frev, uint8_t* crev,
                            uint16_t* data_start);
bool atom_parse_cmd_header(atom_interp_context* ctx, int index, uint8_t* frev, uint8_t* crev);

// Runs command table `index` on the parameter block `params` of `size`
// bytes (read and written back in place): 0, or -EINVAL when the table is
// absent or failed. Takes the scratch mutex, then the context mutex.
int atom_execute_table(atom_interp_context* ctx, int index, void* params, size_t size);
// The same for a caller that already holds the scratch mutex.
int atom_execute_table_scratch_held(atom_interp_context* ctx, int index, void* params, size_t size);
template <typename T>
int atom_execute_table(atom_interp_context* ctx, int index, T* block)
{
    return atom_execute_table(ctx, index, block, sizeof(*block));
}

// Posts the card through the image's ASIC_Init: 0 posted, 1 when the image
// gives no default clocks or has no ASIC_Init, else the run's error.
int atom_asic_init(atom_interp_context* ctx);

// Runs the indirect I/O program at image offset `offset` for register
// `index` (data is the value of a write, 0 for a read) and returns its result.
uint32_t atom_iio_execute(atom_interp_context* ctx, uint32_t offset, uint32_t index, uint32_t data);
