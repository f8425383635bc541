// Page stores of GEM objects.
#include "host/page_store.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

constexpr uint32_t PAGE_SIZE = 4096;

}  // namespace

backing_file* create_backing_file(const char* name, uint64_t size)
{
    const uint64_t pages = size / PAGE_SIZE;
    // Checked before the cast to 32 bits, which would otherwise drop the high bits of the count.
    if (pages > UINT32_MAX)
        return ERR_PTR<backing_file>(-ENOMEM);
    auto* file = kzalloc_record<backing_file>();
    if (!file)
        return ERR_PTR<backing_file>(-ENOMEM);
    file->page_count = static_cast<uint32_t>(pages);
    file->pages = static_cast<uint32_t*>(kcalloc(file->page_count, sizeof(uint32_t)));
    if (!file->pages) {
        kfree(file);
        return ERR_PTR<backing_file>(-ENOMEM);
    }
    return file;
}

void free_backing_file(backing_file* file)
{
    // Accepts whatever create_backing_file returned, its error pointers included.
    if (IS_ERR_OR_NULL(file))
        return;
    // The array goes first, as its address is in the record; the physical pages it lists are not
    // released here.
    kfree(file->pages);
    kfree(file);
}
