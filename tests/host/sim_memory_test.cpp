// Physical memory: the arena, page mappings, device memory and DMA, low
// memory, the user range and allocation failure.
#include <cstring>

#include "sim_fixture.h"

namespace {

using sim_memory = sim_test;

TEST_F(sim_memory, KernelMemoryRoundTripsThroughPhysicalAddresses)
{
    auto* p = static_cast<uint8_t*>(KernelAlloc(3 * 4096 + 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    const uint32_t phys = GetPgAddr(p);
    EXPECT_GE(phys, 1u << 20);   // low memory is never handed out
    EXPECT_EQ(m->phys_to_virt(phys), p);
    // Physically contiguous: page 3 follows page 0.
    EXPECT_EQ(GetPgAddr(p + 3 * 4096), phys + 3 * 4096);

    // A device writes by physical address; the CPU sees it, and back.
    const uint32_t word = 0xC0FFEE11;
    ASSERT_TRUE(m->write_phys(phys + 4096 + 8, &word, 4));
    EXPECT_EQ(std::memcmp(p + 4096 + 8, &word, 4), 0);
    p[100] = 0x5A;
    uint8_t b = 0;
    ASSERT_TRUE(m->read_phys(phys + 100, &b, 1));
    EXPECT_EQ(b, 0x5A);

    const uint32_t in_use = m->pages_in_use();
    EXPECT_EQ(KernelFree(p), 1);
    EXPECT_EQ(m->pages_in_use(), in_use - 4);
    EXPECT_EQ(KernelFree(p), 0);

    const uint32_t page = AllocPage();
    ASSERT_NE(page, 0u);
    EXPECT_EQ(page % 4096, 0u);
    FreePage(page);
    EXPECT_EQ(m->pages_in_use(), in_use - 4);
}

TEST_F(sim_memory, MapPageAliasesThePhysicalPage)
{
    auto* page = static_cast<uint32_t*>(KernelAlloc(4096));
    ASSERT_NE(page, nullptr);
    const uint32_t phys = GetPgAddr(page);
    auto* space = static_cast<uint8_t*>(AllocKernelSpace(2 * 4096));
    ASSERT_NE(space, nullptr);

    MapPage(space + 4096, phys, PG_PRESENT | PG_WRITE);
    auto* alias = reinterpret_cast<volatile uint32_t*>(space + 4096);
    EXPECT_EQ(GetPgAddr(space + 4096 + 12), phys);
    alias[3] = 0x12345678;
    EXPECT_EQ(page[3], 0x12345678u);
    page[4] = 0xAABBCCDD;
    EXPECT_EQ(alias[4], 0xAABBCCDDu);

    MapPage(space + 4096, 0, 0);
    EXPECT_EQ(GetPgAddr(space + 4096), 0u);
    FreeKernelSpace(space);
    KernelFree(page);
}

// Registers answer what was written plus one and log the offsets written.
class register_device : public declared_device {
public:
    using declared_device::declared_device;
    uint32_t mmio_read(uint8_t, int, uint32_t offset, unsigned) override { return regs[offset / 4] + 1; }
    void mmio_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned) override
    {
        regs[offset / 4] = value;
        seen.push_back(offset);
    }
    uint32_t regs[64] = {};
    std::vector<uint32_t> seen;
};

TEST_F(sim_memory, DeviceMemoryAndRegistersBehindBars)
{
    uint32_t vram = 0, mmio = 0;
    register_device& dev = m->install(std::make_unique<register_device>([&](sim::model_layout& l) {
                                          vram = l.memory_bar(0, 0, 1 << 20);
                                          mmio = l.register_bar(0, 2, 64 * 4);
                                      }),
                                      {1, 0, 11});
    const auto& regs = dev.regs;
    const auto& seen = dev.seen;

    // VRAM: the CPU mapping, the model's view and DMA are the same bytes.
    auto* cpu = static_cast<uint8_t*>(MapIoMem(vram + 4096, 4096, PG_UNCACHED));
    ASSERT_NE(cpu, nullptr);
    cpu[5] = 0x77;
    EXPECT_EQ(dev.memory(0)[4096 + 5], 0x77);
    EXPECT_EQ(dev.memory(0).size(), 1u << 20);
    uint8_t b = 0;
    EXPECT_TRUE(m->read_phys(vram + 4096 + 5, &b, 1));
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(GetPgAddr(cpu), vram + 4096);
    EXPECT_EQ(MapIoMem(vram + (1 << 20) - 8, 16, PG_UNCACHED), nullptr);   // runs past the BAR

    // A page of VRAM mapped into kernel space.
    auto* space = static_cast<uint8_t*>(AllocKernelSpace(4096));
    MapPage(space, vram + 4096, PG_PRESENT | PG_WRITE);
    EXPECT_EQ(space[5], 0x77);
    FreeKernelSpace(space);

    // Registers: every access reaches the model, with its offset.
    auto* r = static_cast<uint8_t*>(MapIoMem(mmio, 256, PG_UNCACHED));
    ASSERT_NE(r, nullptr);
    writel(41, r + 0x10);
    EXPECT_EQ(regs[4], 41u);
    EXPECT_EQ(readl(r + 0x10), 42u);
    writeb(7, r + 0x20);
    EXPECT_EQ(seen.back(), 0x20u);
    EXPECT_EQ(m->write_phys(mmio, &b, 1), false);   // no DMA into registers
}

TEST_F(sim_memory, LowMemoryIsPhysicalFromZero)
{
    auto* bios = static_cast<uint8_t*>(low_mem(0xF0000));
    ASSERT_NE(bios, nullptr);
    std::memcpy(bios, "_SM_", 4);
    char sig[4];
    ASSERT_TRUE(m->read_phys(0xF0000, sig, 4));
    EXPECT_EQ(std::memcmp(sig, "_SM_", 4), 0);
    EXPECT_EQ(static_cast<uint8_t*>(low_mem(0xC0000)), bios - 0x30000);
    EXPECT_EQ(MapIoMem(0xF0000, 0x10000, PG_CACHED), bios);
}

TEST_F(sim_memory, UserMemoryLiesInTheUserRangeAndKernelMemoryOutside)
{
    const uintptr_t base = user_range_base(), limit = user_range_limit();
    ASSERT_LT(base, limit);
    auto* u = static_cast<uint8_t*>(UserAlloc(10000));
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(user_range_ok(reinterpret_cast<uintptr_t>(u), 10000));
    u[9999] = 1;
    void* k = KernelAlloc(4096);
    EXPECT_FALSE(user_range_ok(reinterpret_cast<uintptr_t>(k), 1));
    int stack_var = 0;
    EXPECT_FALSE(user_range_ok(reinterpret_cast<uintptr_t>(&stack_var), sizeof stack_var));
    // Lengths that run past the end, or wrap, are refused.
    EXPECT_FALSE(user_range_ok(limit - 4, 8));
    EXPECT_FALSE(user_range_ok(base + 16, ~uint64_t(0)));
    EXPECT_TRUE(user_range_ok(limit - 4, 4));
    EXPECT_EQ(UserFree(u), 1);
    EXPECT_EQ(UserFree(u), 0);
    EXPECT_EQ(UserAlloc(uint32_t(limit - base) + 4096), nullptr);
}

TEST_F(sim_memory, AllocationFailureAtTheNthCall)
{
    m->fail_allocations(2, 2);
    void* a = KernelAlloc(100);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(AllocPage(), 0u);
    EXPECT_EQ(UserAlloc(100), nullptr);
    void* d = AllocKernelSpace(4096);
    EXPECT_NE(d, nullptr);
    m->fail_allocations(1);
    EXPECT_EQ(KernelAlloc(4096), nullptr);
    EXPECT_NE(KernelAlloc(4096), nullptr);
    // Running out of RAM fails the same way.
    EXPECT_EQ(KernelAlloc(m->ram_size()), nullptr);
    FreeKernelSpace(d);
}

}  // namespace
