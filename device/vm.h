// GPU virtual memory: one address space per client (a page directory and
// page tables in VRAM, written only by IBs on the DMA ring), the mappings of
// buffers in it, and the hardware VM ids that submissions run under.
#pragma once

#include <cstdint>

#include "device/ring.h"
#include "host/lib/list.h"
#include "host/lib/rbtree.h"
#include "platform/core.h"

struct vazodu_device;
struct vazodu_bo;
struct vazodu_bo_list_entry;
struct vazodu_fence;
struct ttm_mem_region;

inline constexpr uint32_t VAZODU_NUM_VM = 16;

// Mapping flags (the VA request's, and the driver's own valid/system/snooped).
enum : uint32_t {
    VAZODU_VM_PAGE_VALID = 0x1,
    VAZODU_VM_PAGE_READABLE = 0x2,
    VAZODU_VM_PAGE_WRITEABLE = 0x4,
    VAZODU_VM_PAGE_SYSTEM = 0x8,
    VAZODU_VM_PAGE_SNOOPED = 0x10,
};

// Page-table entry bits.
enum : uint32_t {
    VAZODU_PTE_VALID = 0x1,
    VAZODU_PTE_SYSTEM = 0x2,
    VAZODU_PTE_SNOOPED = 0x4,
    VAZODU_PTE_READABLE = 0x20,
    VAZODU_PTE_WRITEABLE = 0x40,
    VAZODU_PTE_FRAG_64KB = 0x200,
    VAZODU_PTE_FRAG_256KB = 0x300,
    // Valid system pages that are readable and writeable: copied from the GART.
    VAZODU_PTE_GART_MASK = 0x63,
};

struct vazodu_vm_manager {
    vazodu_fence* active[VAZODU_NUM_VM];   // last use of each id, NULL: free
    uint32_t max_pfn;                      // VM size in GiB x 2^18
    uint32_t nvm;                          // ids the family has, at most 16
    uint64_t vram_base_offset;
    bool enabled;
    // Page-table bases of the user contexts, kept while the GART is off.
    uint64_t saved_table_addr[VAZODU_NUM_VM];
};

struct vazodu_vm;

// One buffer in one VM. A range of first == last == 0 is no address.
struct vazodu_bo_va {
    list_links bo_list;                    // the buffer's mappings
    uint32_t flags;
    vazodu_fence* last_pt_update;
    uint32_t ref_count;
    struct {
        rb_links node;
        uint32_t start;
        uint32_t last;
    } it;
    list_links vm_status;                  // on one status list, or on none (itself)
    vazodu_vm* vm;
    vazodu_bo* bo;                         // referenced only while on the freed list
};

struct vazodu_vm_pt {
    vazodu_bo* bo;
    uint64_t addr;                         // last written into the directory, 0: none
};

struct vazodu_vm_id {
    uint32_t id;                           // 0: none
    uint64_t pd_gpu_addr;                  // flushed on this ring; all ones: must flush
    vazodu_fence* flushed_updates;
    vazodu_fence* last_id_use;
};

struct vazodu_vm {
    host_mutex mutex;
    rb_root va;                            // mapped ranges by first page; they never overlap
    list_links invalidated;
    list_links freed;
    list_links cleared;
    vazodu_bo* page_directory;
    uint32_t max_pde_used;
    vazodu_vm_pt* page_tables;
    vazodu_bo_va* ib_bo_va;
    vazodu_vm_id ids[VAZODU_NUM_RINGS];
};

// A client's driver-private record. Its VM is set up only when the family
// has one and its VM manager is up.
struct vazodu_file_private {
    vazodu_vm vm;
    bool vm_ready;
};

struct drm_file;
// The client's VM, NULL when it has none.
vazodu_vm* vazodu_file_vm(drm_file* file);

uint32_t vazodu_vm_num_pdes(const vazodu_device* rdev);
uint32_t vazodu_vm_page_flags(uint32_t flags);

int vazodu_vm_manager_init(vazodu_device* rdev);
void vazodu_vm_manager_fini(vazodu_device* rdev);

int vazodu_vm_init(vazodu_device* rdev, vazodu_vm* vm);
void vazodu_vm_fini(vazodu_device* rdev, vazodu_vm* vm);

vazodu_bo_va* vazodu_vm_bo_find(vazodu_vm* vm, vazodu_bo* bo);
vazodu_bo_va* vazodu_vm_bo_add(vazodu_device* rdev, vazodu_vm* vm, vazodu_bo* bo);
// The caller holds the buffer reserved; the call always releases it.
int vazodu_vm_bo_set_addr(vazodu_device* rdev, vazodu_bo_va* bo_va, uint64_t offset, uint32_t flags);
void vazodu_vm_bo_rmv(vazodu_device* rdev, vazodu_bo_va* bo_va);
void vazodu_vm_bo_invalidate(vazodu_device* rdev, vazodu_bo* bo);

// Updates: the caller holds the VM's mutex and the page tables reserved.
vazodu_bo_list_entry* vazodu_vm_get_bos(vazodu_device* rdev, vazodu_vm* vm, list_links* head);
int vazodu_vm_update_page_directory(vazodu_device* rdev, vazodu_vm* vm);
int vazodu_vm_bo_update(vazodu_device* rdev, vazodu_bo_va* bo_va, ttm_mem_region* mem);
int vazodu_vm_clear_freed(vazodu_device* rdev, vazodu_vm* vm);
int vazodu_vm_clear_invalids(vazodu_device* rdev, vazodu_vm* vm);

// Submission, under the ring mutex.
vazodu_fence* vazodu_vm_grab_id(vazodu_device* rdev, vazodu_vm* vm, uint32_t ring);
void vazodu_vm_flush(vazodu_device* rdev, vazodu_vm* vm, uint32_t ring, vazodu_fence* updates);
void vazodu_vm_fence(vazodu_device* rdev, vazodu_vm* vm, vazodu_fence* fence);

uint64_t vazodu_vm_map_gart(vazodu_device* rdev, uint64_t addr);

// Brings the mapping's page tables up to date after a VA request; a failure
// is printed only (the next submission updates them).
void vazodu_gem_va_update_vm(vazodu_device* rdev, vazodu_bo_va* bo_va);
