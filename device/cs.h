// Command submission: the chunks a user hands over (the IB, the relocations
// naming the buffers it uses, the flags that pick the ring), the parser that
// carries them through validation, the ring's checker, sync, scheduling and
// fencing, and the PM4 decoding and relocation lookup every checker uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/bo.h"
#include "device/ib.h"
#include "device/vazodu_ioctl.h"
#include "host/ww_lock.h"
#include "platform/core.h"

struct drm_device;
struct drm_file;
struct vazodu_device;

enum : uint32_t {
    VAZODU_CHUNK_ID_RELOCS = 1,
    VAZODU_CHUNK_ID_IB = 2,
    VAZODU_CHUNK_ID_FLAGS = 3,
    VAZODU_CHUNK_ID_CONST_IB = 4,
};

enum : uint32_t {
    VAZODU_CS_KEEP_TILING_FLAGS = 0x1,
    VAZODU_CS_USE_VM = 0x2,
};

enum : uint32_t {
    VAZODU_CS_RING_GFX = 0,
    VAZODU_CS_RING_COMPUTE = 1,
    VAZODU_CS_RING_DMA = 2,
    VAZODU_CS_RING_UVD = 3,
    VAZODU_CS_RING_VCE = 4,
};

inline constexpr uint32_t VAZODU_CS_NUM_BUCKETS = 33;
inline constexpr uint32_t VAZODU_CS_RELOC_DW = 4;
// More chunks than a submission has kinds of chunk, with room to spare: the
// count only sizes the arrays copied in.
inline constexpr uint32_t VAZODU_CS_MAX_CHUNKS = 64;
// Chunk records a parser holds within itself; a submission with more
// allocates them.
inline constexpr uint32_t VAZODU_CS_INLINE_CHUNKS = 4;

// Chunk headers and relocations lie in user memory with the request's
// packing (vazodu_ioctl.h).
#pragma pack(push, 4)
struct vazodu_cs_chunk_header {
    uint32_t chunk_id;
    uint32_t length_dw;
    uint64_t chunk_data;                   // user address of the words
};
static_assert(sizeof(vazodu_cs_chunk_header) == 16);

struct vazodu_cs_reloc {
    uint32_t handle;
    uint32_t read_domains;
    uint32_t write_domain;
    uint32_t flags;                        // bits 0-3: priority
};
static_assert(sizeof(vazodu_cs_reloc) == VAZODU_CS_RELOC_DW * 4);
#pragma pack(pop)

// The kernel side of one chunk.
struct vazodu_cs_chunk {
    uint32_t length_dw;
    uint32_t* kdata;                       // kernel copy, NULL when not copied
    uint64_t user_ptr;                     // user address of the words
};

struct vazodu_cs_packet {
    uint32_t idx;                          // of the header in the IB
    uint32_t type;
    uint32_t reg;                          // type 0: byte offset
    uint32_t opcode;                       // type 3
    int32_t count;                         // payload words - 1; -1 for a filler word
    uint32_t one_reg_wr;                   // type 0 before R600
};

struct vazodu_cs_parser {
    void* dev;
    vazodu_device* rdev;
    drm_file* filp;
    uint32_t nchunks;
    vazodu_cs_chunk* chunks;
    uint64_t* chunks_array;
    uint32_t idx;
    uint32_t nrelocs;
    vazodu_bo_list_entry* relocs;          // in `scratch` when that is set
    vazodu_bo_list_entry* vm_bos;
    list_links validated;
    uint32_t dma_reloc_idx;
    vazodu_cs_chunk* chunk_ib;
    vazodu_cs_chunk* chunk_relocs;
    vazodu_cs_chunk* chunk_flags;
    vazodu_cs_chunk* chunk_const_ib;
    vazodu_ib ib;
    vazodu_ib const_ib;
    void* track;
    // The IB words a checker reads as it walks the IB (the chunk's kernel
    // copy where one was made, else the IB): the walk sets it once, so a read
    // is one load.
    const uint32_t* walk_words;
    uint32_t family;
    uint32_t parser_error;
    uint32_t cs_flags;
    uint32_t ring;
    int32_t priority;
    ww_acquire_context ticket;
    void* scratch;                         // holds relocs and the relocation chunk's copy
    uint64_t inline_chunks_array[VAZODU_CS_INLINE_CHUNKS];
    vazodu_cs_chunk inline_chunks[VAZODU_CS_INLINE_CHUNKS];
};

// The ring a submission of `ring_type` runs on, -22 for none (a DMA type
// before RV770, an unknown type).
int vazodu_cs_ring_of(uint32_t family, uint32_t ring_type, int32_t priority);
int vazodu_cs_parser_init(vazodu_cs_parser* p, const vazodu_cs_request* cs);
void vazodu_cs_parser_fini(vazodu_cs_parser* p, int error, bool backoff);
// Frees the storage a device keeps for the next submission.
void vazodu_cs_scratch_fini(vazodu_device* rdev);
int vazodu_cs_sync_rings(vazodu_cs_parser* p);

// ---- for the checkers ----
// The IB word at idx; the caller has checked idx against the IB's length.
uint32_t vazodu_get_ib_value(const vazodu_cs_parser* p, uint32_t idx);
int vazodu_cs_packet_parse(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx);
bool vazodu_cs_next_is_nop_packet(vazodu_cs_parser* p);
// The relocation named by the NOP at the parser's idx, which it passes.
int vazodu_cs_packet_next_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** reloc, bool nomm);
// The relocation entry that word `index` of the relocation chunk falls in,
// when the whole entry lies in the chunk; NULL (with the message) otherwise.
vazodu_bo_list_entry* vazodu_cs_reloc_at(vazodu_cs_parser* p, uint32_t index);
void vazodu_cs_dump_packet(vazodu_cs_parser* p, vazodu_cs_packet* pkt);
