// Physical memory (one shared-memory arena), the page allocator, kernel
// address space with page mappings, I/O mappings and the user range.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "sim/host/machine_impl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {

uint32_t pages_for(uint32_t bytes) { return static_cast<uint32_t>((uint64_t(bytes) + PAGE - 1) / PAGE); }

[[noreturn]] void fatal(const char* what)
{
    std::perror(what);
    std::abort();
}

// Device DMA: byte by byte, like a bus master, whatever the alignment.
void raw_copy(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<volatile uint8_t*>(dst);
    auto* s = static_cast<const volatile uint8_t*>(src);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {

// The shadow of a fresh mapping is cleared: an address range once used for
// something the sanitizer tracked (a thread's stack) may still carry its
// marks, as it does not see mappings come and go. A 32-bit build also places
// its mappings in low memory, below the shadow: under user-mode emulation the
// sanitizer's shadow of high addresses is not reliably its own. At 64 bits
// every mapping the kernel hands out is application memory with a shadow of
// its own, and mappings go wherever the kernel puts them (above 4 GiB), so
// nothing of the machine's is reachable through a pointer cut to 32 bits.
constexpr bool place_low = sizeof(void*) == 4;

__attribute__((no_sanitize_address)) void clear_shadow(void* p, size_t len)
{
    size_t scale, offset;
    __asan_get_shadow_mapping(&scale, &offset);
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (place_low && a + len > offset)
        return;
    const uintptr_t first = (a >> scale) + offset;
    const uintptr_t last = ((a + len - 1) >> scale) + offset;
    // Shadow pages never touched are zero and not resident: skip them.
    const uintptr_t page0 = first & ~uintptr_t(PAGE - 1);
    std::vector<unsigned char> resident((last - page0) / PAGE + 1, 1);
    mincore(reinterpret_cast<void*>(page0), last + 1 - page0, resident.data());
    for (size_t i = 0; i < resident.size(); ++i) {
        if (!(resident[i] & 1))
            continue;
        const uintptr_t from = std::max(first, page0 + i * PAGE);
        const uintptr_t to = std::min(last + 1, page0 + (i + 1) * PAGE);
        for (auto* s = reinterpret_cast<volatile uint8_t*>(from); s < reinterpret_cast<volatile uint8_t*>(to); ++s)
            if (*s)
                *s = 0;
    }
}

// The machines' own low mappings that are live, by address: the search
// below steps over them at once instead of probing each step inside them
// (a probe is a system call, slow under the emulator, and a board's VRAM
// spans hundreds of steps).
struct placed_mappings {
    std::mutex lock;
    std::map<uintptr_t, size_t> ranges;
};

placed_mappings& placed()
{
    static placed_mappings* p = new placed_mappings;   // outlives every machine
    return *p;
}

// End of a live placed mapping overlapping [at, at + len); 0 when none does.
uintptr_t placed_overlap_end(const std::map<uintptr_t, size_t>& ranges, uintptr_t at, size_t len)
{
    auto it = ranges.lower_bound(at + len);
    if (it == ranges.begin())
        return 0;
    --it;
    return it->first + it->second > at ? it->first + it->second : 0;
}

// Whether [at, at + len) lies in one live placed mapping: a page the machine
// maps again inside its own space (a kernel page mapping, a freed user block).
bool inside_placed(void* at, size_t len)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    placed_mappings& pm = placed();
    std::lock_guard<std::mutex> l(pm.lock);
    auto it = pm.ranges.upper_bound(a);
    if (it == pm.ranges.begin())
        return false;
    --it;
    return a - it->first < it->second && len <= it->second - (a - it->first);
}

// First fit from the bottom: low memory is only a few hundred MiB, and
// machines come and go in one test process, so a mapping placed after the
// last one would leave holes that the next board's VRAM no longer fits.
void* map_low(size_t len, int prot, int flags, int fd, long offset)
{
    size_t scale, shadow;
    __asan_get_shadow_mapping(&scale, &shadow);
    constexpr uintptr_t start = 0x01000000;
    constexpr uintptr_t step = 0x00100000;
    placed_mappings& pm = placed();
    std::lock_guard<std::mutex> l(pm.lock);
    for (uintptr_t at = start; at + len <= shadow; at += step) {
        if (const uintptr_t end = placed_overlap_end(pm.ranges, at, len)) {
            at = ((end + step - 1) & ~(step - 1)) - step;
            continue;
        }
        void* p = mmap(reinterpret_cast<void*>(at), len, prot, flags, fd, offset);
        if (p == reinterpret_cast<void*>(at)) {
            pm.ranges[at] = len;
            return p;
        }
        if (p != MAP_FAILED)
            munmap(p, len);
    }
    return mmap(nullptr, len, prot, flags, fd, offset);
}

}  // namespace
#endif

void* map_memory(void* at, size_t len, int prot, int flags, int fd, long offset)
{
#if defined(__SANITIZE_ADDRESS__)
    if (at && inside_placed(at, len))
        return mmap(at, len, prot, flags, fd, offset);   // its shadow was cleared when it was placed
    void* p = at || !place_low ? mmap(at, len, prot, flags, fd, offset) : map_low(len, prot, flags, fd, offset);
    if (p != MAP_FAILED)
        clear_shadow(p, len);
    return p;
#else
    return mmap(at, len, prot, flags, fd, offset);
#endif
}

void unmap_memory(void* p, size_t len)
{
#if defined(__SANITIZE_ADDRESS__)
    {
        placed_mappings& pm = placed();
        std::lock_guard<std::mutex> l(pm.lock);
        pm.ranges.erase(reinterpret_cast<uintptr_t>(p));
    }
#endif
    munmap(p, len);
}

void machine::impl::init_memory()
{
    cfg.ram_bytes = (std::max(cfg.ram_bytes, 2 * LOW_MEMORY) + PAGE - 1) & ~(PAGE - 1);
    cfg.user_bytes = (std::max<uint32_t>(cfg.user_bytes, 16 * PAGE) + PAGE - 1) & ~(PAGE - 1);
    ram_fd = memfd_create("velmor-ram", MFD_CLOEXEC);
    if (ram_fd < 0 || ftruncate(ram_fd, cfg.ram_bytes) != 0)
        fatal("sim::machine: RAM");
    void* p = map_memory(nullptr, cfg.ram_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ram_fd, 0);
    if (p == MAP_FAILED)
        fatal("sim::machine: RAM mapping");
    ram = static_cast<uint8_t*>(p);
    page_used.assign(cfg.ram_bytes / PAGE, 0);
    for (uint32_t i = 0; i < LOW_MEMORY / PAGE; ++i)
        page_used[i] = 1;
    page_hint = LOW_MEMORY / PAGE;

    p = map_memory(nullptr, cfg.user_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        fatal("sim::machine: user range");
    user = static_cast<uint8_t*>(p);
}

void machine::impl::free_memory()
{
    unmap_memory(ram, cfg.ram_bytes);
    close(ram_fd);
    unmap_memory(user, cfg.user_bytes);
    for (auto& [base, space] : spaces)
        unmap_memory(reinterpret_cast<void*>(base), space.size);
    spaces.clear();
    for (auto& r : regions) {
        if (r->host)
            unmap_memory(r->host, r->size);
        if (r->memfd >= 0)
            close(r->memfd);
    }
    regions.clear();
}

bool machine::impl::alloc_fails()
{
    std::lock_guard<std::mutex> l(lock);
    return alloc_faults.next_fails();
}

uint32_t machine::impl::alloc_pages(uint32_t n)
{
    std::lock_guard<std::mutex> l(lock);
    const uint32_t total = static_cast<uint32_t>(page_used.size());
    const uint32_t first = LOW_MEMORY / PAGE;
    if (n == 0 || n > total - first)
        return 0;
    // First fit from the hint, then once more from the bottom.
    for (int round = 0; round < 2; ++round) {
        uint32_t start = round == 0 ? page_hint : first;
        uint32_t run = 0;
        for (uint32_t i = start; i < total; ++i) {
            run = page_used[i] ? 0 : run + 1;
            if (run == n) {
                const uint32_t base = i + 1 - n;
                std::memset(&page_used[base], 1, n);
                pages_used += n;
                page_hint = i + 1 < total ? i + 1 : first;
                return base * PAGE;
            }
        }
    }
    return 0;
}

void machine::impl::free_pages(uint32_t phys, uint32_t n)
{
    std::lock_guard<std::mutex> l(lock);
    const uint32_t base = phys / PAGE;
    for (uint32_t i = 0; i < n; ++i) {
        if (base + i < page_used.size() && page_used[base + i]) {
            page_used[base + i] = 0;
            --pages_used;
        }
    }
}

// ---- machine API ----

uint8_t* machine::ram() const { return impl_->ram; }
uint32_t machine::ram_size() const { return impl_->cfg.ram_bytes; }

uint32_t machine::pages_in_use() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->pages_used;
}

void* machine::phys_to_virt(uint64_t phys) const
{
    if (phys < impl_->cfg.ram_bytes)
        return impl_->ram + phys;
    std::lock_guard<std::mutex> l(impl_->lock);
    uint64_t off;
    bar_region* r = impl_->region_at(phys, 1, &off);
    if (r && (r->kind == bar_region::MEMORY || r->kind == bar_region::ROM))
        return r->host + off;
    return nullptr;
}

uint32_t machine::virt_to_phys(const void* p) const
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t ram = reinterpret_cast<uintptr_t>(impl_->ram);
    if (a >= ram && a - ram < impl_->cfg.ram_bytes)
        return static_cast<uint32_t>(a - ram);
    std::lock_guard<std::mutex> l(impl_->lock);
    if (a - reinterpret_cast<uintptr_t>(impl_->user) < impl_->cfg.user_bytes) {
        auto page = impl_->user_pages.find(a & ~uintptr_t(PAGE - 1));
        return page == impl_->user_pages.end() ? ~0u : page->second + (a & (PAGE - 1));
    }
    auto it = impl_->spaces.upper_bound(a);
    if (it != impl_->spaces.begin()) {
        --it;
        if (a - it->first < it->second.size) {
            auto page = it->second.pages.find(a & ~uintptr_t(PAGE - 1));
            if (page != it->second.pages.end())
                return page->second + (a & (PAGE - 1));
            return ~0u;
        }
    }
    for (auto& r : impl_->regions) {
        if (!r->host || !r->fn)
            continue;
        const uintptr_t h = reinterpret_cast<uintptr_t>(r->host);
        if (a >= h && a - h < r->size)
            return static_cast<uint32_t>(impl_->region_base(*r) + (a - h));
    }
    return ~0u;
}

bool machine::impl::copy_phys(uint64_t phys, void* buf, size_t n, bool write, bool rom_too) const
{
    if (phys <= cfg.ram_bytes && n <= cfg.ram_bytes - phys) {
        if (write)
            raw_copy(ram + phys, buf, n);
        else
            raw_copy(buf, ram + phys, n);
        return true;
    }
    std::lock_guard<std::mutex> l(lock);
    uint64_t off;
    bar_region* r = region_at(phys, n, &off);
    if (!r || !(r->kind == bar_region::MEMORY || (rom_too && !write && r->kind == bar_region::ROM)))
        return false;
    if (write)
        raw_copy(r->host + off, buf, n);
    else
        raw_copy(buf, r->host + off, n);
    return true;
}

bool machine::read_phys(uint64_t phys, void* dst, size_t n) const
{
    return impl_->copy_phys(phys, dst, n, false, true);
}

bool machine::write_phys(uint64_t phys, const void* src, size_t n)
{
    return impl_->copy_phys(phys, const_cast<void*>(src), n, true, false);
}

void* machine::user_alloc(uint32_t size) { return UserAlloc(size); }
void machine::user_free(void* p) { UserFree(p); }
uintptr_t machine::user_base() const { return reinterpret_cast<uintptr_t>(impl_->user); }
uintptr_t machine::user_limit() const { return reinterpret_cast<uintptr_t>(impl_->user) + impl_->cfg.user_bytes; }

void machine::fail_allocations(uint32_t nth, uint32_t count)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->alloc_faults.arm(nth, count);
}

uint32_t machine::allocation_calls() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->alloc_faults.calls;
}

}  // namespace sim

using sim::live;
using sim::PAGE;

extern "C" {

void* CORE_API KernelAlloc(uint32_t size)
{
    auto* m = live();
    if (!m || size == 0 || m->alloc_fails())
        return nullptr;
    const uint32_t pages = sim::pages_for(size);
    const uint32_t phys = m->alloc_pages(pages);
    if (!phys)
        return nullptr;
    std::lock_guard<std::mutex> l(m->lock);
    m->kernel_allocs[phys] = pages;
    return m->ram + phys;
}

int CORE_API KernelFree(void* p)
{
    auto* m = live();
    if (!m || !p)
        return 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m->ram);
    uint32_t pages;
    {
        std::lock_guard<std::mutex> l(m->lock);
        auto it = m->kernel_allocs.find(static_cast<uint32_t>(a));
        if (a >= m->cfg.ram_bytes || it == m->kernel_allocs.end())
            return 0;
        pages = it->second;
        m->kernel_allocs.erase(it);
    }
    m->free_pages(static_cast<uint32_t>(a), pages);
    return 1;
}

uint32_t CORE_API AllocPage()
{
    auto* m = live();
    if (!m || m->alloc_fails())
        return 0;
    return m->alloc_pages(1);
}

void CORE_API FreePage(uint32_t phys)
{
    auto* m = live();
    if (!m || phys < sim::LOW_MEMORY || phys >= m->cfg.ram_bytes)
        return;
    {
        std::lock_guard<std::mutex> l(m->lock);
        if (m->kernel_allocs.count(phys & ~(PAGE - 1)))
            return;   // part of a KernelAlloc block: KernelFree owns it
    }
    m->free_pages(phys & ~(PAGE - 1), 1);
}

void* CORE_API AllocKernelSpace(uint32_t size)
{
    auto* m = live();
    if (!m || size == 0 || m->alloc_fails())
        return nullptr;
    const uint32_t bytes = sim::pages_for(size) * PAGE;
    void* p = sim::map_memory(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::mutex> l(m->lock);
    m->spaces[reinterpret_cast<uintptr_t>(p)] = sim::kernel_space{bytes, {}};
    return p;
}

void CORE_API FreeKernelSpace(void* p)
{
    auto* m = live();
    if (!m)
        return;
    std::lock_guard<std::mutex> l(m->lock);
    auto it = m->spaces.find(reinterpret_cast<uintptr_t>(p));
    if (it == m->spaces.end())
        return;   // a direct mapping of RAM or device memory: nothing to undo
    sim::unmap_memory(p, it->second.size);
    m->spaces.erase(it);
}

void CORE_API MapPage(void* linear, uint32_t phys, uint32_t flags)
{
    auto* m = live();
    if (!m)
        return;
    const uintptr_t page = reinterpret_cast<uintptr_t>(linear) & ~uintptr_t(PAGE - 1);
    std::lock_guard<std::mutex> l(m->lock);
    // A page of the user range: the driver maps buffer pages into a caller.
    // Only a page of a live UserAlloc block can take a mapping.
    std::map<uintptr_t, uint32_t>* pages = nullptr;
    if (page - reinterpret_cast<uintptr_t>(m->user) < m->cfg.user_bytes) {
        auto block = m->user_allocs.upper_bound(page);
        if (block == m->user_allocs.begin() || page - (--block)->first >= block->second)
            return;
        pages = &m->user_pages;
    } else {
        auto it = m->spaces.upper_bound(page);
        if (it == m->spaces.begin())
            return;
        --it;
        if (page - it->first >= it->second.size)
            return;   // not kernel space this host handed out
        pages = &it->second.pages;
    }
    void* at = reinterpret_cast<void*>(page);
    phys &= ~(PAGE - 1);
    int fd = -1;
    off_t offset = 0;
    if (flags & PG_PRESENT) {
        if (phys < m->cfg.ram_bytes) {
            fd = m->ram_fd;
            offset = phys;
        } else {
            uint64_t off;
            sim::bar_region* r = m->region_at(phys, PAGE, &off);
            if (r && r->kind == sim::bar_region::MEMORY) {
                fd = r->memfd;
                offset = static_cast<off_t>(off);
            }
        }
    }
    if (fd >= 0) {
        const int prot = PROT_READ | ((flags & PG_WRITE) ? PROT_WRITE : 0);
        sim::map_memory(at, PAGE, prot, MAP_SHARED | MAP_FIXED, fd, offset);
        (*pages)[page] = phys;
    } else {
        sim::map_memory(at, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        pages->erase(page);
    }
}

uint32_t CORE_API GetPgAddr(const void* linear)
{
    auto* m = live();
    if (!m)
        return 0;
    const uint32_t phys = sim::machine::current()->virt_to_phys(linear);
    return phys == ~0u ? 0 : phys & ~(PAGE - 1);
}

void* CORE_API MapIoMem(uint32_t phys, uint32_t size, uint32_t flags)
{
    auto* m = live();
    if (!m || size == 0)
        return nullptr;
    if (uint64_t(phys) + size <= m->cfg.ram_bytes)
        return m->ram + phys;
    std::lock_guard<std::mutex> l(m->lock);
    uint64_t off;
    sim::bar_region* r = m->region_at(phys, size, &off);
    if (!r || !r->host)
        return nullptr;
    return r->host + off;
}

void* CORE_API UserAlloc(uint32_t size)
{
    auto* m = live();
    if (!m || size == 0 || m->alloc_fails())
        return nullptr;
    const uint64_t bytes = uint64_t(sim::pages_for(size)) * PAGE;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m->user);
    const uintptr_t limit = base + m->cfg.user_bytes;
    std::lock_guard<std::mutex> l(m->lock);
    uintptr_t at = base;
    for (auto& [a, n] : m->user_allocs) {
        if (a - at >= bytes)
            break;
        at = a + n;
    }
    if (limit - at < bytes)
        return nullptr;
    void* p = reinterpret_cast<void*>(at);
    if (mprotect(p, bytes, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    std::memset(p, 0, bytes);
    m->user_allocs[at] = static_cast<uint32_t>(bytes);
    return p;
}

int CORE_API UserFree(void* p)
{
    auto* m = live();
    if (!m)
        return 0;
    std::lock_guard<std::mutex> l(m->lock);
    auto it = m->user_allocs.find(reinterpret_cast<uintptr_t>(p));
    if (it == m->user_allocs.end())
        return 0;
    // A freed user page faults on the next touch, as on the host. A page the
    // driver mapped is replaced, never cleared: it is someone else's memory.
    const uintptr_t first = it->first;
    auto mapped = m->user_pages.lower_bound(first);
    if (mapped != m->user_pages.end() && mapped->first - first < it->second) {
        sim::map_memory(p, it->second, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        while (mapped != m->user_pages.end() && mapped->first - first < it->second)
            mapped = m->user_pages.erase(mapped);
    } else {
        madvise(p, it->second, MADV_DONTNEED);
        mprotect(p, it->second, PROT_NONE);
    }
    m->user_allocs.erase(it);
    return 1;
}

}  // extern "C"
