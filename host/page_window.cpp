// The page window: 256 slots of kernel address space for mapping single
// physical pages for a short while (cache flushes, page copies).
#include "host/mutex.h"
#include "host/page_window.h"
#include "platform/core.h"

namespace {

constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t MAP_FLAGS = PG_PRESENT | PG_WRITE;

struct page_window {
    uint8_t* base;
    uint32_t hint;   // every slot below it is in use
    uint32_t free;
    uint32_t slots[PAGE_WINDOW_SLOTS];   // physical page, 0 when free
    host_mutex lock;
};

page_window window;

void* slot_address(uint32_t slot) { return window.base + slot * PAGE_SIZE; }

// Caller holds the window's mutex.
void release_slot(uint32_t slot)
{
    MapPage(slot_address(slot), 0, 0);
    window.slots[slot] = 0;
    ++window.free;
    if (slot < window.hint)
        window.hint = slot;
}

}  // namespace

int init_page_window()
{
    window.base = static_cast<uint8_t*>(AllocKernelSpace(PAGE_WINDOW_SLOTS * PAGE_SIZE));
    if (!window.base)
        return -1;
    for (uint32_t& slot : window.slots)
        slot = 0;
    window.hint = 0;
    window.free = PAGE_WINDOW_SLOTS;
    MutexInit(&window.lock);
    return 0;
}

void* map_window_page(uint32_t phys_page)
{
    for (;;) {
        {
            mutex_guard lock(window.lock);
            if (window.free) {
                for (uint32_t slot = window.hint; slot < PAGE_WINDOW_SLOTS; ++slot) {
                    if (window.slots[slot])
                        continue;
                    window.slots[slot] = phys_page;
                    --window.free;
                    window.hint = slot;
                    MapPage(slot_address(slot), phys_page, MAP_FLAGS);
                    return slot_address(slot);
                }
            }
        }
        // Full: the mappings are short-lived, so another task frees a slot
        // soon. Let it run rather than spin on the mutex.
        ChangeTask();
    }
}

void unmap_window_page(uint32_t phys_page)
{
    if (!phys_page)
        return;
    mutex_guard lock(window.lock);
    for (uint32_t slot = 0; slot < PAGE_WINDOW_SLOTS; ++slot) {
        if (window.slots[slot] == phys_page) {
            release_slot(slot);
            return;
        }
    }
}

void unmap_window_address(void* addr)
{
    const uintptr_t offset = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(window.base);
    const uint32_t slot = static_cast<uint32_t>(offset / PAGE_SIZE);
    if (!window.base || slot >= PAGE_WINDOW_SLOTS)
        return;
    mutex_guard lock(window.lock);
    if (window.slots[slot])
        release_slot(slot);
}
