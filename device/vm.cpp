/*
 * Keeps per-client GPU address spaces: a tree of mapped page ranges, the page directory and tables
 * that describe them, and the hardware ids they run under. Setting or removing a mapping only
 * edits the tree and the status lists and creates missing tables; the entries are written later,
 * when the update functions build an IB, schedule it on the DMA ring and attach its fence to the
 * buffers it wrote. A submission then takes an id with grab, flushes if the directory or its
 * updates are new to that ring, and records its own fence as the id's last use. Reservations are
 * taken before the VM's mutex.
 */
#include "device/vm.h"

#include "device/ib.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/fence/drm_reservation.h"
#include "framework/ttm/ttm_execbuf.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

// Size and shift must describe the same 4096-byte page, since addresses are turned into page
// numbers with one and advanced with the other.
constexpr uint32_t PAGE_BYTES = VAZODU_GPU_PAGE_SIZE;
constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t MAX_IB_WORDS = 0xfffff;
constexpr uint32_t CLEAR_IB_BYTES = 256;
// No page directory has this address, so the comparison in vazodu_vm_flush fails and the next
// flush is really done.
constexpr uint64_t NOT_FLUSHED = ~0ull;

// The log2 of the entries in one page table. With 9, a table has 512 entries of 8 bytes, fills
// 4096 bytes and maps 2 MiB.
uint32_t block_size() { return static_cast<uint32_t>(vazodu_vm_block_size); }
uint32_t pt_bytes() { return 8u << block_size(); }

// A record on no list is linked to itself, so list_empty on its own node tells whether it is
// queued. This holds only while removals use list_del_init.
bool on_status_list(const vazodu_bo_va* va) { return !list_empty(&va->vm_status); }
bool has_range(const vazodu_bo_va* va) { return va->it.start || va->it.last; }

// ---- the tree of mapped ranges ----

void tree_insert(vazodu_vm* vm, vazodu_bo_va* va)
{
    // Comparing first pages is enough because ranges in the tree never overlap;
    // vazodu_vm_bo_set_addr checks that before inserting.
    rb_insert(&vm->va, &va->it.node, [](rb_links* a, rb_links* b) {
        return container_of(a, vazodu_bo_va, it.node)->it.start < container_of(b, vazodu_bo_va, it.node)->it.start;
    });
}

void tree_remove(vazodu_vm* vm, vazodu_bo_va* va)
{
    // A record without a range was never inserted, and erasing its node would damage the tree.
    // Callers must therefore remove a record before they zero its range.
    if (has_range(va))
        rb_erase(&va->it.node, &vm->va);
}

// The first mapping other than `self` whose range meets [first, last].
vazodu_bo_va* tree_overlap(rb_links* node, uint32_t first, uint32_t last, const vazodu_bo_va* self)
{
    while (node) {
        auto* va = container_of(node, vazodu_bo_va, it.node);
        // Everything to the right starts later still, so only the left subtree can meet the range.
        if (va->it.start > last) {
            node = node->left;
            continue;
        }
        // The node starts at or before `last` here, so reaching `first` is all that is left to
        // test. A mapping of pages 0x10 to 0x1F meets a query for 0x18 to 0x2F because 0x1F >=
        // 0x18.
        if (va->it.last >= first && va != self)
            return va;
        if (vazodu_bo_va* left = tree_overlap(node->left, first, last, self))
            return left;
        node = node->right;
    }
    return nullptr;
}

// ---- writing entries ----

void set_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr,
               uint32_t bits)
{
    const auto& vm = rdev->asic->vm;
    // Three ways to write entries. With all GART mask bits set they are copied from the GART's own
    // table, where address 0x5000 is the entry at byte 5 * 8 = 40. Other system pages, and runs of
    // one or two entries, are written out; longer runs use the set command with a start and an
    // increment.
    if ((bits & VAZODU_PTE_GART_MASK) == VAZODU_PTE_GART_MASK)
        vm.copy_pages(rdev, ib, pe, rdev->gart.table_addr + (addr >> PAGE_SHIFT) * 8, count);
    else if ((bits & VAZODU_PTE_SYSTEM) || count < 3)
        vm.write_pages(rdev, ib, pe, addr, count, incr, bits);
    else
        vm.set_pages(rdev, ib, pe, addr, count, incr, bits);
}

void frag_ptes(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe_start, uint64_t pe_end, uint64_t addr, uint32_t bits)
{
    const bool cayman = rdev->family == CHIP_CAYMAN || rdev->family == CHIP_ARUBA;
    const uint32_t frag_flags = cayman ? VAZODU_PTE_FRAG_256KB : VAZODU_PTE_FRAG_64KB;
    // Alignment is counted in bytes of page table: 0x80 bytes are 16 entries or 64 KiB of pages,
    // 0x200 bytes are 64 entries or 256 KiB.
    const uint64_t frag_align = cayman ? 0x200 : 0x80;
    // Start rounds up and end rounds down, so only whole fragments get the flag. With 0x80,
    // entries from 0x1008 to 0x1110 split into 15 plain ones up to 0x1080, 16 flagged ones up to
    // 0x1100 and 2 plain ones.
    const uint64_t frag_start = (pe_start + frag_align - 1) & ~(frag_align - 1);
    const uint64_t frag_end = pe_end & ~(frag_align - 1);
    if ((bits & VAZODU_PTE_SYSTEM) || !(bits & VAZODU_PTE_VALID) || frag_start >= frag_end) {
        set_pages(rdev, ib, pe_start, addr, static_cast<uint32_t>((pe_end - pe_start) / 8), PAGE_BYTES, bits);
        return;
    }
    if (pe_start != frag_start) {
        const auto count = static_cast<uint32_t>((frag_start - pe_start) / 8);
        set_pages(rdev, ib, pe_start, addr, count, PAGE_BYTES, bits);
        addr += uint64_t(PAGE_BYTES) * count;
    }
    const auto count = static_cast<uint32_t>((frag_end - frag_start) / 8);
    set_pages(rdev, ib, frag_start, addr, count, PAGE_BYTES, bits | frag_flags);
    if (frag_end != pe_end) {
        addr += uint64_t(PAGE_BYTES) * count;
        set_pages(rdev, ib, frag_end, addr, static_cast<uint32_t>((pe_end - frag_end) / 8), PAGE_BYTES, bits);
    }
}

// An empty IB on the DMA ring for an update of `words` words; one beyond
// what an IB or the whole IB pool can hold is refused, never split or
// waited for.
int get_update_ib(vazodu_device* rdev, uint64_t words, vazodu_ib* ib)
{
    if (words > MAX_IB_WORDS || words * 4 > VAZODU_IB_POOL_SIZE)
        return -ENOMEM;
    const int r = vazodu_ib_get(rdev, VAZODU_RING_DMA, ib, nullptr, static_cast<uint32_t>(words * 4));
    // Commands are appended at length_dw, so it must start at zero; the directory update also
    // reads a zero afterwards as nothing to do.
    if (!r)
        ib->length_dw = 0;
    return r;
}

// Schedules the update IB on the DMA ring and marks its fence as one.
int schedule_update(vazodu_device* rdev, vazodu_ib* ib)
{
    rdev->asic->vm.pad_ib(ib);
    const int r = vazodu_ib_schedule(rdev, ib, nullptr, false);
    if (!r)
        ib->fence->is_vm_update = true;
    return r;
}

// Fills a fresh page directory or table with invalid entries.
int clear_bo(vazodu_device* rdev, vazodu_bo* bo)
{
    vazodu_bo_reserve(bo);
    // Validation comes before the GPU offset is read, because it settles where the buffer lies.
    int r = ttm_bo_validate(&bo->tbo, &bo->placement, true, false);
    vazodu_ib ib{};
    if (!r)
        r = vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, CLEAR_IB_BYTES);
    if (r) {
        vazodu_bo_unreserve(bo);
        return r;
    }
    ib.length_dw = 0;
    // With address, increment and bits all zero, each 8-byte entry of the buffer becomes invalid,
    // so a new table never exposes old VRAM contents as mappings.
    set_pages(rdev, &ib, vazodu_bo_gpu_offset(bo), 0, static_cast<uint32_t>(vazodu_bo_size(bo) / 8), 0, 0);
    r = schedule_update(rdev, &ib);
    // The fence makes later users of the buffer wait for the clear, which is still only queued
    // when this function returns.
    if (!r)
        vazodu_bo_fence(bo, ib.fence, false);
    vazodu_ib_free(rdev, &ib);
    vazodu_bo_unreserve(bo);
    return r;
}

int create_vram_bo(vazodu_device* rdev, uint32_t size, uint32_t align, vazodu_bo** bo)
{
    return vazodu_bo_create(rdev, size, align, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr, nullptr, bo);
}

// Writes the entries of pages [start, end) of the VM, pointing at `dst`.
int update_ptes(vazodu_device* rdev, vazodu_vm* vm, vazodu_ib* ib, uint64_t start, uint64_t end, uint64_t dst,
                uint32_t bits)
{
    const uint64_t mask = (1ull << block_size()) - 1;
    uint64_t last_pe_start = ~0ull, last_pe_end = ~0ull, last_dst = ~0ull;
    for (uint64_t addr = start; addr < end;) {
        const uint64_t pt_idx = addr >> block_size();
        vazodu_bo* pt = vm->page_tables[pt_idx].bo;
        vazodu_sync_resv(rdev, &ib->sync, pt->tbo.resv, true);
        // The shared slot is reserved now, while failing is still harmless; fence_pts needs it
        // after the IB has been scheduled and cannot report an error.
        const int r = reservation_object_reserve_shared(pt->tbo.resv);
        if (r)
            return r;
        // Each turn stops at the end of a table or of the range. With 512 entries per table, pages
        // 0x1F0 to 0x210 give 16 entries in table 0 and then 16 in table 1.
        const uint64_t nptes = (addr | mask) + 1 > end ? end - addr : mask + 1 - (addr & mask);
        const uint64_t pe_start = vazodu_bo_gpu_offset(pt) + (addr & mask) * 8;
        // Tables that follow each other in VRAM extend the pending run, so one command can cross a
        // table border. The run is written only when the next piece does not adjoin it, and all
        // ones mark that none is pending.
        if (last_pe_end != pe_start) {
            if (last_pe_start != ~0ull)
                frag_ptes(rdev, ib, last_pe_start, last_pe_end, last_dst, bits);
            last_pe_start = pe_start;
            last_pe_end = pe_start + 8 * nptes;
            last_dst = dst;
        } else {
            last_pe_end += 8 * nptes;
        }
        addr += nptes;
        dst += nptes * PAGE_BYTES;
    }
    // The last run has no successor to trigger its write.
    if (last_pe_start != ~0ull)
        frag_ptes(rdev, ib, last_pe_start, last_pe_end, last_dst, bits);
    return 0;
}

void fence_pts(vazodu_vm* vm, uint64_t start, uint64_t end, vazodu_fence* fence)
{
    // `end` is exclusive, hence the - 1: with 512 entries per table, an end of 0x200 must touch
    // table 0 only. The range must not be empty.
    for (uint64_t i = start >> block_size(); i <= (end - 1) >> block_size(); ++i)
        vazodu_bo_fence(vm->page_tables[i].bo, fence, true);
}

void free_va_record(vazodu_bo_va* va)
{
    // Drops the record's fence but neither unlinks it nor releases its buffer; callers do that
    // first where it applies.
    vazodu_fence_unref(&va->last_pt_update);
    kfree(va);
}

}  // namespace

vazodu_vm* vazodu_file_vm(drm_file* file)
{
    auto* fpriv = file ? static_cast<vazodu_file_private*>(file->driver_priv) : nullptr;
    return fpriv && fpriv->vm_ready ? &fpriv->vm : nullptr;
}

uint32_t vazodu_vm_num_pdes(const vazodu_device* rdev)
{
    // One directory entry per page table: a 4 GiB VM has 0x100000 pages, which makes 2048 entries
    // with a block size of 9.
    return rdev->vm_manager.max_pfn >> block_size();
}

uint32_t vazodu_vm_page_flags(uint32_t flags)
{
    // Mapping flags and entry bits have different values and are translated one by one: 0x1F
    // becomes 0x67, which contains the whole GART mask, while 0x7 becomes 0x61.
    uint32_t bits = 0;
    if (flags & VAZODU_VM_PAGE_VALID)
        bits |= VAZODU_PTE_VALID;
    if (flags & VAZODU_VM_PAGE_SYSTEM)
        bits |= VAZODU_PTE_SYSTEM;
    if (flags & VAZODU_VM_PAGE_SNOOPED)
        bits |= VAZODU_PTE_SNOOPED;
    if (flags & VAZODU_VM_PAGE_READABLE)
        bits |= VAZODU_PTE_READABLE;
    if (flags & VAZODU_VM_PAGE_WRITEABLE)
        bits |= VAZODU_PTE_WRITEABLE;
    return bits;
}

uint64_t vazodu_vm_map_gart(vazodu_device* rdev, uint64_t addr)
{
    const uint64_t entry = rdev->gart.pages_entry[addr >> PAGE_SHIFT];
    // Only the page address is returned: the entry's low 12 bits are stripped and the offset
    // within the page given in `addr` is not added back.
    return entry & ~0xFFFull;
}

// ---- the manager ----

int vazodu_vm_manager_init(vazodu_device* rdev)
{
    vazodu_vm_manager& mgr = rdev->vm_manager;
    // Repeated calls are harmless: init does nothing once enabled, and fini does nothing unless
    // enabled.
    if (mgr.enabled)
        return 0;
    const int r = rdev->asic->vm.init ? rdev->asic->vm.init(rdev) : -ENODEV;
    if (!r)
        mgr.enabled = true;
    return r;
}

void vazodu_vm_manager_fini(vazodu_device* rdev)
{
    vazodu_vm_manager& mgr = rdev->vm_manager;
    if (!mgr.enabled)
        return;
    for (vazodu_fence*& f : mgr.active)
        vazodu_fence_unref(&f);
    if (rdev->asic->vm.fini)
        rdev->asic->vm.fini(rdev);
    mgr.enabled = false;
}

// ---- a VM's life ----

int vazodu_vm_init(vazodu_device* rdev, vazodu_vm* vm)
{
    vm->ib_bo_va = nullptr;
    for (vazodu_vm_id& id : vm->ids)
        id = {0, NOT_FLUSHED, nullptr, nullptr};
    MutexInit(&vm->mutex);
    vm->va.node = nullptr;
    list_init(&vm->invalidated);
    list_init(&vm->freed);
    list_init(&vm->cleared);
    vm->max_pde_used = 0;
    const uint32_t pdes = vazodu_vm_num_pdes(rdev);
    vm->page_tables = static_cast<vazodu_vm_pt*>(kzalloc(pdes * sizeof(vazodu_vm_pt)));
    if (!vm->page_tables)
        return -ENOMEM;
    // Rounds the directory up to whole pages: 100 entries need 800 bytes and get 4096, while 2048
    // entries fill 16384 exactly.
    const uint32_t pd_size = (pdes * 8 + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    // The directory is aligned to the size of a page table, but to no more than 32 KiB.
    const uint32_t align = pt_bytes() < 32768 ? pt_bytes() : 32768;
    int r = create_vram_bo(rdev, pd_size, align, &vm->page_directory);
    if (!r) {
        r = clear_bo(rdev, vm->page_directory);
        if (r)
            vazodu_bo_unref(&vm->page_directory);
    }
    if (r) {
        kfree(vm->page_tables);
        vm->page_tables = nullptr;
    }
    return r;
}

void vazodu_vm_fini(vazodu_device* rdev, vazodu_vm* vm)
{
    if (vm->va.node)
        print_log("Error %s still active bo inside vm\n", "vazodu_vm_fini");
    // Mappings in the tree hold no buffer reference, so they are only unlinked, with the buffer
    // reserved while its list changes. Records on the freed list below own a reference and must
    // drop it.
    while (rb_links* n = rb_first(&vm->va)) {
        auto* va = container_of(n, vazodu_bo_va, it.node);
        rb_erase(n, &vm->va);
        vazodu_bo_reserve(va->bo);
        list_del_init(&va->bo_list);
        vazodu_bo_unreserve(va->bo);
        free_va_record(va);
    }
    while (!list_empty(&vm->freed)) {
        auto* va = container_of(vm->freed.next, vazodu_bo_va, vm_status);
        list_del_init(&va->vm_status);
        vazodu_bo_unref(&va->bo);
        free_va_record(va);
    }
    if (vm->page_tables) {
        for (uint32_t i = 0; i < vazodu_vm_num_pdes(rdev); i++)
            vazodu_bo_unref(&vm->page_tables[i].bo);
        kfree(vm->page_tables);
        vm->page_tables = nullptr;
    }
    vazodu_bo_unref(&vm->page_directory);
    for (vazodu_vm_id& id : vm->ids) {
        vazodu_fence_unref(&id.flushed_updates);
        vazodu_fence_unref(&id.last_id_use);
    }
}

// ---- mappings ----

vazodu_bo_va* vazodu_vm_bo_find(vazodu_vm* vm, vazodu_bo* bo)
{
    for (list_links* l = bo->va.next; l != &bo->va; l = l->next) {
        auto* va = container_of(l, vazodu_bo_va, bo_list);
        if (va->vm == vm)
            return va;
    }
    return nullptr;
}

vazodu_bo_va* vazodu_vm_bo_add(vazodu_device*, vazodu_vm* vm, vazodu_bo* bo)
{
    auto* va = kzalloc_record<vazodu_bo_va>();
    if (!va)
        return nullptr;
    // A new record has no range and is on no status list; it enters the tree only when
    // vazodu_vm_bo_set_addr gives it an address. It takes no reference on the buffer.
    va->vm = vm;
    va->bo = bo;
    va->ref_count = 1;
    list_init(&va->bo_list);
    list_init(&va->vm_status);
    mutex_guard lock(vm->mutex);
    list_add_tail(&va->bo_list, &bo->va);
    return va;
}

int vazodu_vm_bo_set_addr(vazodu_device* rdev, vazodu_bo_va* va, uint64_t offset, uint32_t flags)
{
    constexpr const char* NAME = "vazodu_vm_bo_set_addr";
    vazodu_vm* vm = va->vm;
    vazodu_bo* bo = va->bo;
    uint64_t first = 0, last = 0;
    // Offset 0 means unmap: the checks and the insertion are skipped and only the old range is
    // given up.
    if (offset) {
        // `end` is the last byte, not one past it: offset 0x200000 with 0x3000 bytes ends at
        // 0x202FFF and covers pages 0x200 to 0x202. The test below also catches a sum that wraps
        // around.
        const uint64_t end = offset + vazodu_bo_size(bo) - 1;
        if (offset >= end) {
            vazodu_bo_unreserve(bo);
            return -EINVAL;
        }
        first = offset >> PAGE_SHIFT;
        last = end >> PAGE_SHIFT;
        if (last >= rdev->vm_manager.max_pfn) {
            // In pages as the line always read, then in bytes as a user gave them.
            print_log("Error %s va above limit (0x%08X >= 0x%08X): bytes 0x%llx to 0x%llx, past the VM's 0x%llx\n",
                      NAME, static_cast<uint32_t>(last), rdev->vm_manager.max_pfn,
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(end),
                      static_cast<unsigned long long>(uint64_t(rdev->vm_manager.max_pfn) << PAGE_SHIFT));
            vazodu_bo_unreserve(bo);
            return -EINVAL;
        }
    }

    MutexLock(&vm->mutex);
    if (offset) {
        // Passing `va` itself excludes its present range, so a buffer may move to an address that
        // overlaps its old one.
        if (vazodu_bo_va* other = tree_overlap(vm->va.node, static_cast<uint32_t>(first), static_cast<uint32_t>(last), va)) {
            print_log("Error %s bo %p va 0x%010llx conflict with (bo %p 0x%010lx 0x%010lx): bytes 0x%llx to 0x%llx "
                      "overlap the mapping of bytes 0x%llx to 0x%llx\n",
                      NAME, static_cast<void*>(bo), static_cast<unsigned long long>(first),
                      static_cast<void*>(other->bo), static_cast<unsigned long>(other->it.start),
                      static_cast<unsigned long>(other->it.last), static_cast<unsigned long long>(offset),
                      static_cast<unsigned long long>(offset + vazodu_bo_size(bo) - 1),
                      static_cast<unsigned long long>(uint64_t(other->it.start) << PAGE_SHIFT),
                      static_cast<unsigned long long>(((uint64_t(other->it.last) + 1) << PAGE_SHIFT) - 1));
            MutexUnlock(&vm->mutex);
            vazodu_bo_unreserve(bo);
            return -EINVAL;
        }
    }
    // The old range still has live entries, so a second record carries it on the freed list, with
    // its own buffer reference, until vazodu_vm_clear_freed invalidates them. It is allocated
    // before anything changes, so running out of memory leaves the mapping as it was.
    if (has_range(va)) {
        auto* old = kzalloc_record<vazodu_bo_va>();
        if (!old) {
            MutexUnlock(&vm->mutex);
            vazodu_bo_unreserve(bo);
            return -ENOMEM;
        }
        old->it.start = va->it.start;
        old->it.last = va->it.last;
        old->flags = va->flags;
        old->vm = vm;
        old->bo = vazodu_bo_ref(bo);
        list_init(&old->bo_list);
        list_init(&old->vm_status);
        list_add_tail(&old->vm_status, &vm->freed);
        tree_remove(vm, va);
        list_del_init(&va->vm_status);
        va->it.start = va->it.last = 0;
    }
    if (offset) {
        va->it.start = static_cast<uint32_t>(first);
        va->it.last = static_cast<uint32_t>(last);
        list_del_init(&va->vm_status);
        // Being on a status list is what makes the next vazodu_vm_bo_update write the entries
        // instead of returning early.
        list_add_tail(&va->vm_status, &vm->cleared);
        tree_insert(vm, va);
    }
    va->flags = flags;
    const uint32_t first_pde = static_cast<uint32_t>(first >> block_size());
    const uint32_t last_pde = static_cast<uint32_t>(last >> block_size());
    // This mark only grows; it bounds the loops over page tables in vazodu_vm_get_bos and in the
    // directory update.
    if (last_pde > vm->max_pde_used)
        vm->max_pde_used = last_pde;
    vazodu_bo_unreserve(bo);

    for (uint32_t pt_idx = first_pde; pt_idx <= last_pde; ++pt_idx) {
        if (vm->page_tables[pt_idx].bo)
            continue;
        // The mutex is dropped because clear_bo reserves the new table, and reservations come
        // before the mutex elsewhere. Another thread may fill the slot meanwhile, so it is tested
        // again after relocking.
        MutexUnlock(&vm->mutex);
        vazodu_bo* pt = nullptr;
        int r = create_vram_bo(rdev, pt_bytes(), PAGE_BYTES, &pt);
        if (!r) {
            r = clear_bo(rdev, pt);
            if (r)
                vazodu_bo_unref(&pt);
        }
        if (r)
            return r;
        MutexLock(&vm->mutex);
        if (vm->page_tables[pt_idx].bo) {
            vazodu_bo_unref(&pt);   // another thread was quicker
            continue;
        }
        // An address of 0 differs from the table's real one, so the next directory update writes
        // this entry.
        vm->page_tables[pt_idx] = {pt, 0};
    }
    MutexUnlock(&vm->mutex);
    return 0;
}

void vazodu_vm_bo_rmv(vazodu_device*, vazodu_bo_va* va)
{
    vazodu_vm* vm = va->vm;
    list_del_init(&va->bo_list);
    mutex_guard lock(vm->mutex);
    tree_remove(vm, va);
    list_del_init(&va->vm_status);
    // tree_remove leaves start and last in place, so the test still works here. A mapped record
    // outlives this call on the freed list, and the reference keeps its buffer alive until the
    // entries are cleared.
    if (has_range(va)) {
        va->bo = vazodu_bo_ref(va->bo);
        list_add_tail(&va->vm_status, &vm->freed);
    } else {
        free_va_record(va);
    }
}

void vazodu_vm_bo_invalidate(vazodu_device*, vazodu_bo* bo)
{
    for (list_links* l = bo->va.next; l != &bo->va; l = l->next) {
        auto* va = container_of(l, vazodu_bo_va, bo_list);
        if (!has_range(va))
            continue;
        mutex_guard lock(va->vm->mutex);
        // A record has one status node and can be on one list only; if it is already queued, an
        // update is due anyway.
        if (!on_status_list(va))
            list_add_tail(&va->vm_status, &va->vm->invalidated);
    }
}

// ---- updates ----

vazodu_bo_list_entry* vazodu_vm_get_bos(vazodu_device*, vazodu_vm* vm, list_links* head)
{
    // Room for the directory plus tables 0 to max_pde_used, which is max_pde_used + 2 entries.
    // Empty slots are skipped, so the tail may stay unused. The caller frees the array, but only
    // after the list linked through it is no longer needed.
    const uint32_t count = vm->max_pde_used + 2;
    auto* list = static_cast<vazodu_bo_list_entry*>(kzalloc(count * sizeof(vazodu_bo_list_entry)));
    if (!list)
        return nullptr;
    auto add = [&](uint32_t i, vazodu_bo* bo) {
        vazodu_bo_list_entry& e = list[i];
        e.robj = bo;
        e.prefered_domains = e.allowed_domains = VAZODU_GEM_DOMAIN_VRAM;
        e.tv.bo = &bo->tbo;
        e.tv.shared = true;
        e.tiling_flags = 0;
        list_add(&e.tv.head, head);
    };
    add(0, vm->page_directory);
    for (uint32_t i = 0, idx = 1; i <= vm->max_pde_used; ++i)
        if (vm->page_tables[i].bo)
            add(idx++, vm->page_tables[i].bo);
    return list;
}

int vazodu_vm_update_page_directory(vazodu_device* rdev, vazodu_vm* vm)
{
    vazodu_ib ib{};
    int r = get_update_ib(rdev, 64 + 6ull * vm->max_pde_used, &ib);
    if (r)
        return r;
    vazodu_bo* pd = vm->page_directory;
    const uint64_t pd_addr = vazodu_bo_gpu_offset(pd);
    const uint64_t incr = pt_bytes();
    uint64_t last_pde = ~0ull, last_pt = ~0ull;
    uint32_t count = 0;
    for (uint32_t i = 0; i <= vm->max_pde_used; ++i) {
        vazodu_vm_pt& entry = vm->page_tables[i];
        if (!entry.bo)
            continue;
        const uint64_t pt = vazodu_bo_gpu_offset(entry.bo);
        if (entry.addr == pt)
            continue;
        entry.addr = pt;
        const uint64_t pde = pd_addr + uint64_t(i) * 8;
        // A run continues only if both the entry and the table it points to are next in line. With
        // 4096-byte tables, entries 4 and 5 pointing to 0x100000 and 0x101000 become one command
        // with count 2.
        if (count && last_pde + 8 * count == pde && last_pt + incr * count == pt) {
            ++count;
            continue;
        }
        if (count)
            set_pages(rdev, &ib, last_pde, last_pt, count, static_cast<uint32_t>(incr), VAZODU_PTE_VALID);
        last_pde = pde;
        last_pt = pt;
        count = 1;
    }
    if (count)
        set_pages(rdev, &ib, last_pde, last_pt, count, static_cast<uint32_t>(incr), VAZODU_PTE_VALID);
    // If no table was new or had moved, the IB is empty and is freed without being scheduled.
    if (ib.length_dw) {
        vazodu_sync_resv(rdev, &ib.sync, pd->tbo.resv, true);
        r = schedule_update(rdev, &ib);
        if (!r)
            vazodu_bo_fence(pd, ib.fence, false);
    }
    vazodu_ib_free(rdev, &ib);
    return r;
}

int vazodu_vm_bo_update(vazodu_device* rdev, vazodu_bo_va* va, ttm_mem_region* mem)
{
    vazodu_vm* vm = va->vm;
    if (!has_range(va)) {
        print_log("Error %s bo %p don't has a mapping in vm %p\n", "vazodu_vm_bo_update", static_cast<void*>(va->bo),
                  static_cast<void*>(vm));
        return -EINVAL;
    }
    // With `mem` the entries are pointed at that memory, and a mapping on no status list counts as
    // current. Without it the entries are invalidated and the record moves to the cleared list, so
    // a later call with `mem` writes them again.
    if (mem) {
        if (!on_status_list(va))
            return 0;
        list_del_init(&va->vm_status);
    } else {
        list_del_init(&va->vm_status);
        list_add_tail(&va->vm_status, &vm->cleared);
    }

    // These three flags depend on where the buffer lies now, so they are worked out anew each
    // time; the readable and writeable flags from the request stay.
    va->flags &= ~(VAZODU_VM_PAGE_VALID | VAZODU_VM_PAGE_SYSTEM | VAZODU_VM_PAGE_SNOOPED);
    uint64_t addr = 0;
    if (mem) {
        addr = uint64_t(mem->start) << PAGE_SHIFT;
        if (mem->mem_type != TTM_MEM_SYSTEM)
            va->flags |= VAZODU_VM_PAGE_VALID;
        if (mem->mem_type == TTM_MEM_TT) {
            va->flags |= VAZODU_VM_PAGE_SYSTEM;
            if (!(va->bo->flags & (VAZODU_GEM_GTT_WC | VAZODU_GEM_GTT_UC)))
                va->flags |= VAZODU_VM_PAGE_SNOOPED;
        } else {
            addr += rdev->vm_manager.vram_base_offset;
        }
    }

    const uint64_t nptes = uint64_t(va->it.last) - va->it.start + 1;
    // Estimates the IB size from the number of commands, each taken to cover one table but at most
    // 2048 entries. For 4096 pages and a block size of 9, ncmds is 8 + 1 = 9: 127 words when
    // copying from the GART, 8292 for other system pages, where each entry costs two words, and
    // 174 otherwise.
    const uint32_t shift = block_size() < 11 ? block_size() : 11;
    const uint64_t ncmds = (nptes >> shift) + 1;
    const uint32_t bits = vazodu_vm_page_flags(va->flags);
    uint64_t words;
    if ((bits & VAZODU_PTE_GART_MASK) == VAZODU_PTE_GART_MASK)
        words = 64 + 7 * ncmds;
    else if (bits & VAZODU_PTE_SYSTEM)
        words = 64 + 4 * ncmds + 2 * nptes;
    else
        words = 64 + 10 * ncmds + 20;
    vazodu_ib ib{};
    int r = get_update_ib(rdev, words, &ib);
    if (r)
        return r;
    if (!(va->flags & VAZODU_VM_PAGE_VALID)) {
        // The old pages must not be in use while their entries go.
        for (const vazodu_vm_id& id : vm->ids)
            vazodu_sync_fence(&ib.sync, id.last_id_use);
    }
    const uint64_t start = va->it.start, end = uint64_t(va->it.last) + 1;
    r = update_ptes(rdev, vm, &ib, start, end, addr, bits);
    if (!r)
        r = schedule_update(rdev, &ib);
    if (r) {
        vazodu_ib_free(rdev, &ib);
        return r;
    }
    // Fences are attached only now because ib.fence comes from scheduling. The mapping takes its
    // own reference before the IB is freed.
    fence_pts(vm, start, end, ib.fence);
    vazodu_fence_unref(&va->last_pt_update);
    va->last_pt_update = vazodu_fence_ref(ib.fence);
    vazodu_ib_free(rdev, &ib);
    return 0;
}

int vazodu_vm_clear_freed(vazodu_device* rdev, vazodu_vm* vm)
{
    while (!list_empty(&vm->freed)) {
        auto* va = container_of(vm->freed.next, vazodu_bo_va, vm_status);
        const int r = vazodu_vm_bo_update(rdev, va, nullptr);
        // The update has just moved the record to the cleared list, so it must be unlinked again
        // before it is freed. This happens even when the update failed; the error is returned
        // afterwards.
        list_del_init(&va->vm_status);
        vazodu_bo_unref(&va->bo);
        free_va_record(va);
        if (r)
            return r;
    }
    return 0;
}

int vazodu_vm_clear_invalids(vazodu_device* rdev, vazodu_vm* vm)
{
    while (!list_empty(&vm->invalidated)) {
        auto* va = container_of(vm->invalidated.next, vazodu_bo_va, vm_status);
        // Without `mem` the update takes the record off this list and onto the cleared one, so the
        // loop always advances.
        const int r = vazodu_vm_bo_update(rdev, va, nullptr);
        if (r)
            return r;
    }
    return 0;
}

// ---- submission ----

vazodu_fence* vazodu_vm_grab_id(vazodu_device* rdev, vazodu_vm* vm, uint32_t ring)
{
    vazodu_vm_manager& mgr = rdev->vm_manager;
    vazodu_vm_id& vm_id = vm->ids[ring];
    // The id is still this VM's if the manager's latest fence for it is the one this VM left on
    // this ring. Then nothing has to be waited for, and the flush state stays valid.
    if (vm_id.id && vm_id.last_id_use && vm_id.last_id_use == mgr.active[vm_id.id])
        return nullptr;
    vm_id.pd_gpu_addr = NOT_FLUSHED;
    vazodu_fence* best[VAZODU_NUM_RINGS] = {};
    uint32_t choices[2] = {0, 0};
    // Starts at 1 because id 0 stands for none. A null return means the id can be used at once;
    // otherwise the caller gets the fence to wait for, without a reference of its own.
    for (uint32_t i = 1; i < mgr.nvm; ++i) {
        vazodu_fence* f = mgr.active[i];
        if (!f) {
            vm_id.id = i;
            return nullptr;
        }
        // Sequence numbers are compared only within one ring. If ids 1 and 2 were last used on the
        // requested ring with sequences 50 and 47, choices[0] ends as 2, the older one.
        if (!best[f->ring] || f->seq < best[f->ring]->seq) {
            best[f->ring] = f;
            choices[f->ring == ring ? 0 : 1] = i;
        }
    }
    // The oldest id of the requested ring is preferred; one from another ring is used only if
    // there is none.
    for (uint32_t choice : choices) {
        if (choice) {
            vm_id.id = choice;
            return mgr.active[choice];
        }
    }
    return nullptr;
}

void vazodu_vm_flush(vazodu_device* rdev, vazodu_vm* vm, uint32_t ring, vazodu_fence* updates)
{
    vazodu_vm_id& vm_id = vm->ids[ring];
    const uint64_t pd_addr = vazodu_bo_gpu_offset(vm->page_directory);
    const vazodu_fence* flushed = vm_id.flushed_updates;
    const bool older = flushed && updates && flushed->seq < updates->seq && flushed->ring == updates->ring;
    // The flush is skipped only if the directory is unchanged and the updates are no newer than
    // those flushed, on the same ring. With 40 flushed, 38 needs nothing and 42 flushes; a missing
    // fence or another ring flushes too, as the order is then unknown.
    if (pd_addr == vm_id.pd_gpu_addr && flushed && updates && !older && flushed->ring == updates->ring)
        return;
    vazodu_fence_unref(&vm_id.flushed_updates);
    vm_id.flushed_updates = vazodu_fence_ref(updates);
    vm_id.pd_gpu_addr = pd_addr;
    const vazodu_ring_ops* ops = rdev->asic->ring[ring];
    if (ops && ops->vm_flush)
        ops->vm_flush(rdev, &rdev->ring[ring], vm_id.id, pd_addr);
}

void vazodu_vm_fence(vazodu_device* rdev, vazodu_vm* vm, vazodu_fence* fence)
{
    // Requires that vazodu_vm_grab_id has already chosen the id for this ring. The same fence is
    // stored in both places, each with its own reference, and vazodu_vm_grab_id later compares the
    // two pointers.
    vazodu_vm_id& vm_id = vm->ids[fence->ring];
    vazodu_fence_unref(&rdev->vm_manager.active[vm_id.id]);
    rdev->vm_manager.active[vm_id.id] = vazodu_fence_ref(fence);
    vazodu_fence_unref(&vm_id.last_id_use);
    vm_id.last_id_use = vazodu_fence_ref(fence);
}

// ---- after a VA request ----

void vazodu_gem_va_update_vm(vazodu_device* rdev, vazodu_bo_va* va)
{
    vazodu_vm* vm = va->vm;
    list_links list;
    list_init(&list);
    vazodu_bo_list_entry own{};
    own.robj = va->bo;
    own.tv.bo = &va->bo->tbo;
    own.tv.shared = true;
    list_add(&own.tv.head, &list);
    // The mapped buffer, the directory and all page tables go on one list, so that they are
    // reserved together before the mutex is taken.
    vazodu_bo_list_entry* pts = vazodu_vm_get_bos(rdev, vm, &list);
    if (!pts)
        return;
    ww_acquire_context ticket;
    int r = ttm_val_list_reserve(&ticket, &list, true, nullptr);
    if (!r) {
        bool in_system = false;
        for (list_links* l = list.next; l != &list; l = l->next) {
            auto* e = container_of(l, ttm_validation_entry, head);
            // If a buffer on the list lies in the CPU domain, the update is left out entirely and
            // no error is reported.
            if (vazodu_mem_type_to_domain(e->bo->mem.mem_type) == VAZODU_GEM_DOMAIN_CPU)
                in_system = true;
        }
        if (!in_system) {
            mutex_guard lock(vm->mutex);
            // Old ranges are cleared before the new one is written; in the other order, clearing
            // could wipe fresh entries where a buffer moved onto part of its old range.
            r = vazodu_vm_clear_freed(rdev, vm);
            if (!r && has_range(va))
                r = vazodu_vm_bo_update(rdev, va, &va->bo->tbo.mem);
        }
        ttm_val_list_backoff(&ticket, &list);
    }
    // The list nodes live inside this array, so it is freed only after the reservations are
    // released.
    kfree(pts);
    if (r && r != -512)
        print_log("DRM Error Couldn't update BO_VA (%d)\n", r);
}
