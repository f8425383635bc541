// Command submission, request 102: copy the chunks in through the user-range
// checks, pick the ring, reserve and place the relocated buffers in priority
// order, let the ring's checker verify and patch the IB, make the ring wait
// for other rings' work on those buffers, schedule the IB with a fence and
// release the buffers with that fence attached.
#include "device/cs.h"

#include <algorithm>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/fence/drm_reservation.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/mutex.h"
#include "host/pci.h"

namespace {

constexpr uint32_t MAX_CHUNK_DW = 0x3fffffff;
// An interrupted wait: returned to the caller without a message.
constexpr int ERESTARTSYS_CODE = 512;
constexpr uint32_t PCI_CAP_ID_AGP = 2;
constexpr uint32_t RELOC_PRIORITY_MASK = 0xf;
constexpr uint32_t UVD_PRIORITY = 32;

int copy_in(void* dst, uint64_t user_src, uint64_t bytes)
{
    const void* src = user_pointer(user_src);
    if (!src || bytes > UINT32_MAX || copy_from_user(dst, src, static_cast<uint32_t>(bytes)))
        return -EFAULT;
    return 0;
}

int copy_chunk(vazodu_cs_chunk* chunk, uint64_t user_data)
{
    if (chunk->length_dw > MAX_CHUNK_DW)
        return -ENOMEM;
    const uint64_t bytes = uint64_t(chunk->length_dw) * 4;
    chunk->kdata = static_cast<uint32_t*>(kmalloc(static_cast<size_t>(bytes ? bytes : 4)));
    if (!chunk->kdata)
        return -ENOMEM;
    return copy_in(chunk->kdata, user_data, bytes);
}

// Slots of the table that finds relocation entries by buffer: a power of
// two, at least twice the entries (see mark_shared_writes).
uint32_t buffer_slots(uint32_t entries)
{
    uint32_t slots = 2;
    while (slots < 2 * uint64_t(entries))
        slots *= 2;
    return slots;
}

// The relocation entries, the table that finds them by buffer (see
// mark_shared_writes) and the copy of the relocation chunk share one block. A stream of submissions
// would allocate and free the same block each time, so the device keeps the
// last one for the next submission; submissions running at once each get
// their own, since the slot is taken by an atomic swap. A block larger than
// SCRATCH_KEEP_BYTES is freed rather than kept.
struct cs_scratch {
    uint32_t bytes;                        // of storage, behind this header
    uint32_t pad;                          // keeps the storage 8-byte aligned
};
constexpr uint32_t SCRATCH_KEEP_BYTES = 64 * 1024;
constexpr uint32_t SCRATCH_MIN_BYTES = 1024;

void give_back_scratch(vazodu_device* rdev, void* block)
{
    if (!block)
        return;
    if (static_cast<cs_scratch*>(block)->bytes > SCRATCH_KEEP_BYTES) {
        kfree(block);
        return;
    }
    // A block another submission gave back meanwhile makes way for this one.
    if (void* other = __atomic_exchange_n(&rdev->cs_scratch, block, __ATOMIC_ACQ_REL))
        kfree(other);
}

void* take_scratch(vazodu_device* rdev, uint64_t bytes)
{
    void* block = __atomic_exchange_n(&rdev->cs_scratch, nullptr, __ATOMIC_ACQ_REL);
    if (block && static_cast<cs_scratch*>(block)->bytes >= bytes)
        return block;
    kfree(block);
    uint64_t size = SCRATCH_MIN_BYTES;
    while (size < bytes)
        size *= 2;
    if (size + sizeof(cs_scratch) > UINT32_MAX)
        return nullptr;
    block = kmalloc(static_cast<size_t>(size + sizeof(cs_scratch)));
    if (block)
        static_cast<cs_scratch*>(block)->bytes = static_cast<uint32_t>(size);
    return block;
}

// The relocation chunk: its words copied in behind room for the entries.
int copy_relocs_chunk(vazodu_cs_parser* p, vazodu_cs_chunk* chunk, uint64_t user_data)
{
    // Only the last relocation chunk of a request is used; an earlier one's
    // storage goes back (its chunk no longer points into it).
    give_back_scratch(p->rdev, p->scratch);
    p->scratch = nullptr;
    p->relocs = nullptr;
    if (chunk->length_dw > MAX_CHUNK_DW)
        return -ENOMEM;
    const uint32_t slots = std::max<uint32_t>(chunk->length_dw / VAZODU_CS_RELOC_DW, 1);
    const uint64_t entry_bytes = uint64_t(slots) * sizeof(vazodu_bo_list_entry);
    const uint64_t table_bytes = uint64_t(buffer_slots(slots)) * sizeof(uint32_t);
    const uint64_t word_bytes = uint64_t(chunk->length_dw) * 4;
    p->scratch = take_scratch(p->rdev, entry_bytes + table_bytes + word_bytes);
    if (!p->scratch)
        return -ENOMEM;
    auto* storage = reinterpret_cast<uint8_t*>(static_cast<cs_scratch*>(p->scratch) + 1);
    p->relocs = reinterpret_cast<vazodu_bo_list_entry*>(storage);
    memset(p->relocs, 0, static_cast<size_t>(entry_bytes));
    chunk->kdata = reinterpret_cast<uint32_t*>(storage + entry_bytes + table_bytes);
    return copy_in(chunk->kdata, user_data, word_bytes);
}

int ring_from_type(vazodu_cs_parser* p, uint32_t ring_type)
{
    const int ring = vazodu_cs_ring_of(p->rdev->family, ring_type, p->priority);
    if (ring < 0) {
        if (ring_type > VAZODU_CS_RING_VCE)
            print_log("DRM Error unknown ring id: %d\n", static_cast<int>(ring_type));
        return -EINVAL;
    }
    p->ring = static_cast<uint32_t>(ring);
    return 0;
}

bool has_agp_capability(vazodu_device* rdev)
{
    uint8_t known = __atomic_load_n(&rdev->agp_capability, __ATOMIC_RELAXED);
    if (!known) {
        known = rdev->pdev && pci_lookup_capability(rdev->pdev, PCI_CAP_ID_AGP) ? 2 : 1;
        __atomic_store_n(&rdev->agp_capability, known, __ATOMIC_RELAXED);
    }
    return known == 2;
}

vazodu_bo_list_entry* entry_of(list_links* l)
{
    return container_of(container_of(l, ttm_validation_entry, head), vazodu_bo_list_entry, tv);
}

// Stable insertion by buffer size, smallest first.
void sort_by_size(list_links* head)
{
    list_links sorted;
    list_init(&sorted);
    while (!list_empty(head)) {
        list_links* l = head->next;
        list_del_init(l);
        const uint32_t pages = entry_of(l)->robj->tbo.num_pages;
        list_links* at = sorted.prev;
        while (at != &sorted && entry_of(at)->robj->tbo.num_pages > pages)
            at = at->prev;
        list_insert_between(l, at, at->next);
    }
    list_splice_tail_init(&sorted, head);
}

// A buffer named twice is reserved once, through whichever entry comes first;
// if any entry writes it, that one must not count as a reader, or the buffer
// would get only a shared fence for work that writes it.
//
// The entries of one buffer are found through an open-addressed table of
// entry numbers (buffer_slots), so the pass costs in proportion to the list,
// however long.
uint32_t buffer_slot(const vazodu_bo* bo, uint32_t mask)
{
    return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bo) >> 4) * 2654435761u >> 7) & mask;
}

// The slot of the buffer's first entry (entry number + 1), or the empty slot
// where it goes.
uint32_t find_buffer(const vazodu_bo_list_entry* relocs, const uint32_t* table, uint32_t mask, const vazodu_bo* bo)
{
    uint32_t h = buffer_slot(bo, mask);
    while (table[h] && relocs[table[h] - 1].robj != bo)
        h = (h + 1) & mask;
    return h;
}

void mark_shared_writes(vazodu_bo_list_entry* relocs, uint32_t n, uint32_t* table)
{
    const uint32_t slots = buffer_slots(n);
    const uint32_t mask = slots - 1;
    memset(table, 0, slots * sizeof(uint32_t));
    bool repeated = false;
    // The first entry of a buffer stands for all of them: it writes when any does.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t h = find_buffer(relocs, table, mask, relocs[i].robj);
        if (!table[h]) {
            table[h] = i + 1;
            continue;
        }
        repeated = true;
        if (!relocs[i].tv.shared)
            relocs[table[h] - 1].tv.shared = false;
    }
    if (!repeated)
        return;
    for (uint32_t i = 0; i < n; ++i)
        if (!relocs[table[find_buffer(relocs, table, mask, relocs[i].robj)] - 1].tv.shared)
            relocs[i].tv.shared = false;
}

vazodu_vm* vm_of(const vazodu_cs_parser* p)
{
    // A client whose family's VM manager is not up has a record but no VM.
    if (!(p->cs_flags & VAZODU_CS_USE_VM))
        return nullptr;
    return vazodu_file_vm(p->filp);
}

// Looks up the buffers the relocations name and files each entry in the
// bucket of its priority.
int lookup_relocs(vazodu_cs_parser* p, list_links* buckets, uint64_t* used)
{
    vazodu_device* rdev = p->rdev;
    const vazodu_cs_chunk* chunk = p->chunk_relocs;
    const bool vram_only_all =
        has_agp_capability(rdev) || rdev->family == CHIP_RS780 || rdev->family == CHIP_RS880;
    // One hold of the client's handle table for all the lookups.
    drm_gem_handle_table_hold handles(p->filp);
    for (uint32_t i = 0; i < p->nrelocs; ++i) {
        const auto* reloc = reinterpret_cast<const vazodu_cs_reloc*>(&chunk->kdata[i * VAZODU_CS_RELOC_DW]);
        drm_gem_object* gobj = handles.lookup(reloc->handle);
        if (!gobj) {
            print_log("DRM Error gem object lookup failed 0x%x\n", reloc->handle);
            return -ENOENT;
        }
        vazodu_bo_list_entry* e = &p->relocs[i];
        e->robj = vazodu_bo_from_gem(gobj);
        uint32_t priority;
        if ((p->ring == VAZODU_RING_UVD && i == 0) || vram_only_all) {
            e->prefered_domains = e->allowed_domains = VAZODU_GEM_DOMAIN_VRAM;
            priority = UVD_PRIORITY;
        } else {
            const uint32_t domain = reloc->write_domain ? reloc->write_domain : reloc->read_domains;
            if (domain & VAZODU_GEM_DOMAIN_CPU) {
                print_log("DRM Error VAZODU_GEM_DOMAIN_CPU is not valid for command submission\n");
                return -EINVAL;
            }
            e->prefered_domains = domain;
            e->allowed_domains = domain == VAZODU_GEM_DOMAIN_VRAM
                                     ? VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT
                                     : domain;
            priority = (reloc->flags & RELOC_PRIORITY_MASK) * 2 + (reloc->write_domain ? 1 : 0);
        }
        e->tv.bo = &e->robj->tbo;
        e->tv.shared = !reloc->write_domain;
        const uint64_t bit = uint64_t(1) << priority;
        if (!(*used & bit)) {
            list_init(&buckets[priority]);
            *used |= bit;
        }
        list_add_tail(&e->tv.head, &buckets[priority]);
    }
    return 0;
}

int parser_relocs(vazodu_cs_parser* p)
{
    if (!p->chunk_relocs)
        return 0;
    vazodu_device* rdev = p->rdev;
    const vazodu_cs_chunk* chunk = p->chunk_relocs;
    p->dma_reloc_idx = 0;
    p->nrelocs = chunk->length_dw / VAZODU_CS_RELOC_DW;
    static_assert(VAZODU_CS_NUM_BUCKETS <= 64, "the used buckets are kept as bits");
    // A bucket is only read once its bit is set; its first entry sets it up.
    list_links buckets[VAZODU_CS_NUM_BUCKETS];
    uint64_t used = 0;
    int r = lookup_relocs(p, buckets, &used);
    if (r) {
        print_log("DRM Error Failed to parse relocation %d!\n", r);
        return r;
    }
    // The table lies behind the entries (copy_relocs_chunk).
    mark_shared_writes(p->relocs, p->nrelocs,
                       reinterpret_cast<uint32_t*>(p->relocs + std::max<uint32_t>(p->nrelocs, 1)));
    // Higher priorities go in front, so the list runs from 32 down to 0.
    // (The bits are walked by halves: a 32-bit machine counts the zeros of
    // one word in an instruction.)
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t bits = static_cast<uint32_t>(used >> (32 * half)); bits; bits &= bits - 1) {
            list_links& b = buckets[32 * half + __builtin_ctz(bits)];
            list_links* first = b.next;
            list_links* last = b.prev;
            first->prev = &p->validated;
            last->next = p->validated.next;
            p->validated.next->prev = last;
            p->validated.next = first;
        }
    }
    if (vazodu_vm* vm = vm_of(p))
        p->vm_bos = vazodu_vm_get_bos(rdev, vm, &p->validated);
    r = vazodu_bo_list_validate(rdev, &p->ticket, &p->validated, p->ring);
    if (r && r != -ERESTARTSYS_CODE)
        print_log("DRM Error Failed to parse relocation %d!\n", r);
    return r;
}

// The words go straight from user memory into the IB (from the kernel copy
// where one was made).
int fill_one(vazodu_cs_parser* p, const vazodu_cs_chunk* chunk, vazodu_ib* ib, bool is_const)
{
    if (chunk->length_dw > VAZODU_IB_MAX_DW) {
        print_log("DRM Error cs IB%s too big: %d\n", is_const ? " CONST" : "", static_cast<int>(chunk->length_dw));
        return -EINVAL;
    }
    const int r = vazodu_ib_get(p->rdev, p->ring, ib, vm_of(p), chunk->length_dw * 4);
    if (r) {
        print_log("DRM Error Failed to get %sib !\n", is_const ? "const " : "");
        return r;
    }
    ib->length_dw = chunk->length_dw;
    if (chunk->kdata) {
        memcpy(ib->ptr, chunk->kdata, chunk->length_dw * 4);
        return 0;
    }
    return copy_in(ib->ptr, chunk->user_ptr, uint64_t(chunk->length_dw) * 4);
}

int fill_ib(vazodu_cs_parser* p)
{
    if (vm_of(p) && p->family >= CHIP_TAHITI && p->chunk_const_ib) {
        const int r = fill_one(p, p->chunk_const_ib, &p->const_ib, true);
        if (r)
            return r;
        p->const_ib.is_const_ib = true;
    }
    return fill_one(p, p->chunk_ib, &p->ib, false);
}

int ib_chunk(vazodu_cs_parser* p)
{
    vazodu_device* rdev = p->rdev;
    int r = rdev->asic->ring[p->ring]->cs_parse(p);
    if (r || p->parser_error) {
        print_log("DRM Error Invalid command stream !\n");
        // A rejected stream is reported as a failure: nothing was scheduled,
        // so no fence may reach the buffers.
        return r ? r : -EINVAL;
    }
    r = vazodu_cs_sync_rings(p);
    if (r) {
        if (r != -ERESTARTSYS_CODE)
            print_log("DRM Error Failed to sync rings: %i\n", r);
        return r;
    }
    if (p->ring == VAZODU_RING_UVD)
        vazodu_uvd_note_usage(rdev);
    else if (p->ring == VAZODU_RING_VCE1 || p->ring == VAZODU_RING_VCE2)
        vazodu_vce_note_usage(rdev);
    r = vazodu_ib_schedule(rdev, &p->ib, nullptr, true);
    if (r)
        print_log("DRM Error Failed to schedule IB !\n");
    return r;
}

int bo_vm_update_pte(vazodu_cs_parser* p, vazodu_vm* vm)
{
    vazodu_device* rdev = p->rdev;
    int r = vazodu_vm_update_page_directory(rdev, vm);
    if (!r)
        r = vazodu_vm_clear_freed(rdev, vm);
    if (r)
        return r;
    if (!vm->ib_bo_va) {
        print_log("DRM Error Tmp BO not in VM!\n");
        return -EINVAL;
    }
    r = vazodu_vm_bo_update(rdev, vm->ib_bo_va, &rdev->ring_tmp_bo.bo->tbo.mem);
    if (r)
        return r;
    for (uint32_t i = 0; i < p->nrelocs; ++i) {
        vazodu_bo* bo = p->relocs[i].robj;
        vazodu_bo_va* bo_va = vazodu_vm_bo_find(vm, bo);
        if (!bo_va) {
            print_log("Error %s bo %p not in vm %p\n", "vazodu_bo_vm_update_pte", static_cast<void*>(bo),
                      static_cast<void*>(vm));
            return -EINVAL;
        }
        r = vazodu_vm_bo_update(rdev, bo_va, &bo->tbo.mem);
        if (r)
            return r;
        vazodu_sync_fence(&p->ib.sync, bo_va->last_pt_update);
    }
    return vazodu_vm_clear_invalids(rdev, vm);
}

int ib_vm_chunk(vazodu_cs_parser* p, vazodu_vm* vm)
{
    vazodu_device* rdev = p->rdev;
    const vazodu_ring_ops* ops = rdev->asic->ring[p->ring];
    int r = 0;
    if (p->const_ib.length_dw)
        r = ops->ib_parse(rdev, &p->const_ib);
    if (!r)
        r = ops->ib_parse(rdev, &p->ib);
    if (r)
        return r;
    if (p->ring == VAZODU_RING_UVD)
        vazodu_uvd_note_usage(rdev);
    mutex_guard lock(vm->mutex);
    r = bo_vm_update_pte(p, vm);
    if (!r) {
        r = vazodu_cs_sync_rings(p);
        if (r && r != -ERESTARTSYS_CODE)
            print_log("DRM Error Failed to sync rings: %i\n", r);
    }
    if (!r) {
        const bool with_const = p->family >= CHIP_TAHITI && p->chunk_const_ib;
        r = vazodu_ib_schedule(rdev, &p->ib, with_const ? &p->const_ib : nullptr, true);
        if (r)
            print_log("DRM Error Failed to schedule IB !\n");
    }
    return r;
}

int handle_lockup(vazodu_device* rdev, int r)
{
    if (r != -EDEADLK)
        return r;
    r = vazodu_gpu_reset(rdev);
    return r ? r : -EAGAIN;
}

}  // namespace

int vazodu_cs_ring_of(uint32_t family, uint32_t ring_type, int32_t priority)
{
    switch (ring_type) {
    case VAZODU_CS_RING_GFX:
        return VAZODU_RING_GFX;
    case VAZODU_CS_RING_COMPUTE:
        if (family >= CHIP_TAHITI)
            return priority > 0 ? VAZODU_RING_CP1 : VAZODU_RING_CP2;
        return VAZODU_RING_GFX;
    case VAZODU_CS_RING_DMA:
        if (family >= CHIP_CAYMAN)
            return priority > 0 ? VAZODU_RING_DMA : VAZODU_RING_DMA1;
        return family >= CHIP_RV770 ? int(VAZODU_RING_DMA) : -EINVAL;
    case VAZODU_CS_RING_UVD:
        return VAZODU_RING_UVD;
    case VAZODU_CS_RING_VCE:
        return VAZODU_RING_VCE1;
    default:
        return -EINVAL;
    }
}

int vazodu_cs_parser_init(vazodu_cs_parser* p, const vazodu_cs_request* cs)
{
    list_init(&p->validated);
    if (!cs->num_chunks)
        return 0;
    // The count sizes the arrays copied in; a submission has a handful of
    // chunks, so a larger count is a malformed request.
    if (cs->num_chunks > VAZODU_CS_MAX_CHUNKS)
        return -EINVAL;
    p->idx = 0;
    p->ib.sa_bo = nullptr;
    p->const_ib.sa_bo = nullptr;
    p->chunk_ib = p->chunk_relocs = p->chunk_flags = p->chunk_const_ib = nullptr;
    const bool inline_chunks = cs->num_chunks <= VAZODU_CS_INLINE_CHUNKS;
    p->chunks_array = inline_chunks ? p->inline_chunks_array
                                    : static_cast<uint64_t*>(kcalloc(cs->num_chunks, sizeof(uint64_t)));
    if (!p->chunks_array)
        return -ENOMEM;
    if (copy_in(p->chunks_array, cs->chunks, uint64_t(cs->num_chunks) * sizeof(uint64_t)))
        return -EFAULT;
    p->cs_flags = 0;
    p->nchunks = cs->num_chunks;
    if (inline_chunks) {
        p->chunks = p->inline_chunks;
        memset(p->chunks, 0, p->nchunks * sizeof(vazodu_cs_chunk));
    } else {
        p->chunks = static_cast<vazodu_cs_chunk*>(kcalloc(p->nchunks, sizeof(vazodu_cs_chunk)));
    }
    if (!p->chunks)
        return -ENOMEM;
    uint32_t ring_type = 0;
    for (uint32_t i = 0; i < p->nchunks; ++i) {
        vazodu_cs_chunk_header header;
        if (copy_in(&header, p->chunks_array[i], sizeof header))
            return -EFAULT;
        vazodu_cs_chunk* chunk = &p->chunks[i];
        chunk->length_dw = header.length_dw;
        bool copy = true;
        switch (header.chunk_id) {
        case VAZODU_CHUNK_ID_RELOCS:
            if (p->chunk_relocs)
                p->chunk_relocs->kdata = nullptr;
            p->chunk_relocs = chunk;
            break;
        case VAZODU_CHUNK_ID_IB:
            if (!chunk->length_dw)
                return -EINVAL;
            p->chunk_ib = chunk;
            copy = (p->rdev->flags & VAZODU_IS_AGP) != 0;
            break;
        case VAZODU_CHUNK_ID_FLAGS:
            if (!chunk->length_dw)
                return -EINVAL;
            p->chunk_flags = chunk;
            break;
        case VAZODU_CHUNK_ID_CONST_IB:
            if (!chunk->length_dw)
                return -EINVAL;
            p->chunk_const_ib = chunk;
            copy = false;
            break;
        default:
            break;
        }
        // The words themselves are copied (and checked) when they are used;
        // an address no user can name is refused here already.
        if (!user_pointer(header.chunk_data))
            return -EFAULT;
        chunk->user_ptr = header.chunk_data;
        if (!copy)
            continue;
        const int r = chunk == p->chunk_relocs ? copy_relocs_chunk(p, chunk, header.chunk_data)
                                               : copy_chunk(chunk, header.chunk_data);
        if (r)
            return r;
        if (chunk == p->chunk_flags) {
            p->cs_flags = chunk->kdata[0];
            if (chunk->length_dw > 1)
                ring_type = chunk->kdata[1];
            if (chunk->length_dw > 2)
                p->priority = static_cast<int32_t>(chunk->kdata[2]);
        }
    }
    if ((p->cs_flags & VAZODU_CS_USE_VM) && !p->rdev->vm_manager.enabled) {
        print_log("DRM Error VM not active on asic!\n");
        return -EINVAL;
    }
    int r = ring_from_type(p, ring_type);
    if (r)
        return r;
    const vazodu_ring_ops* ops = p->rdev->asic->ring[p->ring];
    if (p->cs_flags & VAZODU_CS_USE_VM) {
        // A client without an address space of its own has no VM to run in.
        if (!ops || !ops->ib_parse || !vm_of(p)) {
            print_log("DRM Error VM not supported on ring %d!\n", static_cast<int>(p->ring));
            return -EINVAL;
        }
    } else if (!ops || !ops->cs_parse) {
        print_log("DRM Error Ring %d requires VM!\n", static_cast<int>(p->ring));
        return -EINVAL;
    }
    return 0;
}

void vazodu_cs_parser_fini(vazodu_cs_parser* p, int error, bool backoff)
{
    if (!error && p->ib.fence) {
        sort_by_size(&p->validated);
        ttm_val_list_fence(&p->ticket, &p->validated, &p->ib.fence->base);
    } else if (backoff) {
        ttm_val_list_backoff(&p->ticket, &p->validated);
    }
    if (p->relocs) {
        for (uint32_t i = 0; i < p->nrelocs; ++i)
            if (p->relocs[i].robj)
                drm_gem_object_unreference_unlocked(&p->relocs[i].robj->gem_base);
    }
    // (Most of these are absent on the usual path: no call for those.)
    if (p->track)
        kfree(p->track);
    if (p->vm_bos)
        kfree(p->vm_bos);
    if (p->chunks)
        for (uint32_t i = 0; i < p->nchunks; ++i)
            if (&p->chunks[i] != p->chunk_relocs && p->chunks[i].kdata)
                kfree(p->chunks[i].kdata);
    give_back_scratch(p->rdev, p->scratch);
    if (p->chunks != p->inline_chunks)
        kfree(p->chunks);
    if (p->chunks_array != p->inline_chunks_array)
        kfree(p->chunks_array);
    vazodu_ib_free(p->rdev, &p->ib);
    vazodu_ib_free(p->rdev, &p->const_ib);
}

void vazodu_cs_scratch_fini(vazodu_device* rdev)
{
    kfree(__atomic_exchange_n(&rdev->cs_scratch, nullptr, __ATOMIC_ACQ_REL));
}

int vazodu_cs_sync_rings(vazodu_cs_parser* p)
{
    for (list_links* l = p->validated.next; l != &p->validated; l = l->next) {
        vazodu_bo_list_entry* e = entry_of(l);
        reservation_object* resv = e->robj->tbo.resv;
        // A reader waits only for the last writer: without one, nothing to do.
        if (e->tv.shared && !reservation_object_get_excl(resv))
            continue;
        const int r = vazodu_sync_resv(p->rdev, &p->ib.sync, resv, e->tv.shared);
        if (r)
            return r;
    }
    return 0;
}

int vazodu_cs_ioctl(drm_device* dev, void* data, drm_file* filp)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    if (!rdev)
        return -ENODEV;
    vazodu_cs_request cs;
    if (copy_from_user(&cs, data, sizeof cs))
        return -EFAULT;
    DownRead(&rdev->exclusive_lock);
    if (!rdev->accel_working) {
        UpRead(&rdev->exclusive_lock);
        return -EBUSY;
    }
    vazodu_cs_parser parser{};
    vazodu_cs_parser* p = &parser;
    p->dev = dev;
    p->rdev = rdev;
    p->filp = filp;
    p->family = rdev->family;
    bool backoff = false;
    int r = vazodu_cs_parser_init(p, &cs);
    if (r) {
        print_log("DRM Error Failed to initialize parser !\n");
    } else if (p->nchunks && !p->chunk_ib) {
        // Without an IB nothing runs and no fence exists to guard the
        // buffers: refused before anything is reserved.
        r = -EINVAL;
    } else if (p->chunk_ib) {
        r = fill_ib(p);
        if (!r) {
            r = parser_relocs(p);
            if (!r) {
                backoff = true;
                vazodu_vm* vm = vm_of(p);
                r = vm ? ib_vm_chunk(p, vm) : ib_chunk(p);
            }
        }
    }
    vazodu_cs_parser_fini(p, r, backoff);
    UpRead(&rdev->exclusive_lock);
    return handle_lockup(rdev, r);
}
