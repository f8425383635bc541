// The GART: the GPU's page table for system memory, one entry per 4096-byte
// page of the GTT aperture. The core keeps a CPU copy of every entry so the
// table can be rebuilt whenever it is mapped again; the family owns the entry
// format, the table's home and the TLB flush.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_bo;

// Flags given to the family's get_page_entry.
enum : uint32_t {
    VAZODU_GART_PAGE_VALID = 0x1,
    VAZODU_GART_PAGE_READ = 0x2,
    VAZODU_GART_PAGE_WRITE = 0x4,
    VAZODU_GART_PAGE_SNOOP = 0x8,
};

inline constexpr uint32_t VAZODU_GPU_PAGE_SIZE = 4096;

struct vazodu_gart {
    uint32_t table_addr;           // bus address of a RAM table, GPU address of a VRAM one
    vazodu_bo* robj;               // the VRAM table's buffer
    void* ptr;                     // CPU view of the table; NULL while unmapped
    uint32_t num_gpu_pages;
    uint32_t num_cpu_pages;
    uint32_t table_size;           // bytes; set by the family before it allocates
    uint32_t* pages;               // bound page (physical address) per CPU page, 0 when unbound
    uint64_t* pages_entry;         // the entry last written per GPU page
    bool ready;                    // the family enabled the hardware
};

int vazodu_gart_init(vazodu_device* rdev);
void vazodu_gart_fini(vazodu_device* rdev);
// offset: byte offset in the GTT aperture; one page and one 32-bit bus
// address per page. 0, or -22 before the GART is ready or for a range
// outside the aperture.
int vazodu_gart_bind(vazodu_device* rdev, uint32_t offset, uint32_t pages, const uint32_t* pagelist,
                     const uint32_t* dma_addr, uint32_t flags);
void vazodu_gart_unbind(vazodu_device* rdev, uint32_t offset, uint32_t pages);

int vazodu_gart_table_ram_alloc(vazodu_device* rdev);
void vazodu_gart_table_ram_free(vazodu_device* rdev);
int vazodu_gart_table_vram_alloc(vazodu_device* rdev);
int vazodu_gart_table_vram_pin(vazodu_device* rdev);
void vazodu_gart_table_vram_unpin(vazodu_device* rdev);
void vazodu_gart_table_vram_free(vazodu_device* rdev);
