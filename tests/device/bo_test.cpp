// Buffer objects: creation, places from domains, pinning and its
// accounting, surface registers, tiling checks, eviction targets, VRAM
// windows, moves with their counters and list validation.
#include "core_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/lib/errno.h"

namespace {

using core_test::device_fixture;
using core_test::engine;
using core_test::VISIBLE_BYTES;

// Exercises the driver's buffer object layer on a simulated device and checks its bookkeeping
// after each step. A buffer's domain and flags turn into TTM places, TTM validates the buffer
// against them, and the resulting move changes the buffer's memory type, the GART entries and the
// usage counters in rdev. Pinning and list validation build on the same path. The fixture helpers
// wrap validation and mapping in reserve and unreserve. Tests that alter the device flags, the
// family or the copy hook put them back before they end.
constexpr uint32_t MIB = 1u << 20;
constexpr uint32_t VISIBLE_PAGES = static_cast<uint32_t>(VISIBLE_BYTES / 4096);

class bo_test : public device_fixture {
protected:
    // Writes the places into bo->placement first, since that is what TTM is given. It unreserves
    // on failure too and hands the error back, so a test can go on to inspect a buffer whose move
    // was refused.
    int validate(vazodu_bo* bo, uint32_t domain)
    {
        vazodu_bo_reserve(bo);
        vazodu_ttm_placement_from_domain(bo, domain);
        int r = ttm_bo_validate(&bo->tbo, &bo->placement, false, false);
        vazodu_bo_unreserve(bo);
        return r;
    }
    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
    // kmap is recorded, but the caller still gets p, possibly null.
    void* map(vazodu_bo* bo)
    {
        void* p = nullptr;
        vazodu_bo_reserve(bo);
        EXPECT_EQ(vazodu_bo_kmap(bo, &p), 0);
        vazodu_bo_unreserve(bo);
        return p;
    }
    void unmap(vazodu_bo* bo)
    {
        vazodu_bo_reserve(bo);
        vazodu_bo_kunmap(bo);
        vazodu_bo_unreserve(bo);
    }
    // The total keeps running across moves, so tests compare it with a value read earlier.
    uint64_t moved() { return __atomic_load_n(&rdev->mman.num_bytes_moved, __ATOMIC_ACQUIRE); }
};

TEST_F(bo_test, creation_rounds_the_size_and_the_alignment_to_pages)
{
    struct create_case {
        uint32_t size, align, pages, page_align;
    };
    // A size of 4097 needs two pages, an alignment of 8192 is two pages, and one of 4095 rounds up
    // to one page. An alignment of 0 stays 0 rather than becoming one page.
    constexpr create_case cases[] = {{1, 0, 1, 0}, {4096, 1, 1, 1}, {4097, 8192, 2, 2}, {3 * 4096, 4095, 3, 1}};
    for (const auto& c : cases) {
        vazodu_bo* bo = nullptr;
        // The 0x18 adds bits outside the three domains; initial_domain below must come back as the
        // CPU domain alone.
        ASSERT_EQ(vazodu_bo_create(rdev, c.size, c.align, false, VAZODU_GEM_DOMAIN_CPU | 0x18,
                                   VAZODU_GEM_GTT_WC | VAZODU_GEM_GTT_UC | VAZODU_GEM_CPU_ACCESS, nullptr, nullptr,
                                   &bo),
                  0);
        EXPECT_EQ(bo->tbo.num_pages, c.pages) << c.size;
        EXPECT_EQ(bo->gem_base.size, c.pages * 4096) << c.size;
        EXPECT_EQ(bo->tbo.mem.page_alignment, c.page_align) << c.align;
        EXPECT_EQ(bo->initial_domain, VAZODU_GEM_DOMAIN_CPU);
        EXPECT_EQ(bo->flags, VAZODU_GEM_CPU_ACCESS) << "the caching flags are dropped";
        EXPECT_EQ(bo->surface_reg, -1);
        EXPECT_TRUE(vazodu_ttm_bo_is_vazodu_bo(&bo->tbo));
        EXPECT_EQ(vazodu_bo_from_gem(&bo->gem_base), bo);
        vazodu_bo_unref(&bo);
        EXPECT_EQ(bo, nullptr);
    }
    // Starts non-null so that the null check after the call proves the failed creation cleared it.
    vazodu_bo* bo = reinterpret_cast<vazodu_bo*>(1);
    // Rounded up to a page, 0xFFFFF001 becomes 0x100000000, which no longer fits 32 bits. The call
    // has to fail with -22 (-EINVAL) instead of wrapping to a size of zero.
    EXPECT_EQ(vazodu_bo_create(rdev, 0xFFFFF001u, 0, false, VAZODU_GEM_DOMAIN_CPU, 0, nullptr, nullptr, &bo), -22);
    EXPECT_EQ(bo, nullptr);
}

// places holds the expected first page, end page and flags in order of preference; an end page of
// 0 means no limit. agp and visible_is_real are applied to rdev before the conversion.
struct place_case {
    const char* name;
    uint32_t domain, flags;
    bool agp, visible_is_real;
    std::vector<ttm_place> places;
};

TEST_F(bo_test, domains_become_places_in_vram_gtt_cpu_order)
{
    constexpr uint32_t V = 0x60004;
    // VRAM without CPU access gives two places: beyond the visible part first, then anywhere. When
    // the whole of VRAM is visible there is nothing beyond, so one place is left. Domain 0 still
    // yields a place, so TTM is not handed an empty list.
    const place_case cases[] = {
        {"vram", VAZODU_GEM_DOMAIN_VRAM, 0, false, false, {{0, 0, V}}},
        {"vram without cpu access", VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_NO_CPU_ACCESS, false, false,
         {{VISIBLE_PAGES, 0, V}, {0, 0, V}}},
        {"vram without cpu access, all visible", VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_NO_CPU_ACCESS, false, true,
         {{0, 0, V}}},
        {"vram with cpu access", VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_CPU_ACCESS, false, false,
         {{0, VISIBLE_PAGES, V}}},
        {"gtt", VAZODU_GEM_DOMAIN_GTT, 0, false, false, {{0, 0, 0x10002}}},
        {"gtt on agp", VAZODU_GEM_DOMAIN_GTT, 0, true, false, {{0, 0, 0x60002}}},
        {"cpu", VAZODU_GEM_DOMAIN_CPU, 0, false, false, {{0, 0, 0x10001}}},
        {"cpu on agp", VAZODU_GEM_DOMAIN_CPU, 0, true, false, {{0, 0, 0x60001}}},
        {"none", 0, 0, false, false, {{0, 0, 0x70001}}},
        {"all", 7, VAZODU_GEM_CPU_ACCESS, false, false, {{0, VISIBLE_PAGES, V}, {0, 0, 0x10002}, {0, 0, 0x10001}}},
    };
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_CPU);
    ASSERT_TRUE(bo);
    for (const auto& c : cases) {
        bo->flags = c.flags;
        rdev->flags = c.agp ? (rdev->flags | VAZODU_IS_AGP) : (rdev->flags & ~VAZODU_IS_AGP);
        rdev->mc.visible_vram_size = c.visible_is_real ? rdev->mc.real_vram_size : VISIBLE_BYTES;
        vazodu_ttm_placement_from_domain(bo, c.domain);
        ASSERT_EQ(bo->placement.num_placement, c.places.size()) << c.name;
        EXPECT_EQ(bo->placement.num_busy_placement, c.places.size()) << c.name;
        EXPECT_EQ(bo->placement.placement, bo->placements) << c.name;
        EXPECT_EQ(bo->placement.busy_placement, bo->placements) << c.name;
        for (size_t i = 0; i < c.places.size(); ++i) {
            EXPECT_EQ(bo->placements[i].fpfn, c.places[i].fpfn) << c.name << " " << i;
            EXPECT_EQ(bo->placements[i].lpfn, c.places[i].lpfn) << c.name << " " << i;
            EXPECT_EQ(bo->placements[i].flags, c.places[i].flags) << c.name << " " << i;
        }
    }
    // The device outlives the loop, so the AGP flag and the visible size go back to their normal
    // values before the buffer is released.
    rdev->flags &= ~VAZODU_IS_AGP;
    rdev->mc.visible_vram_size = VISIBLE_BYTES;
    vazodu_bo_unref(&bo);
}

// Each unpin takes back exactly what its pin charged, from the total it
// charged, wherever the buffer landed.
TEST_F(bo_test, pinned_totals_come_back_after_unpin_in_every_domain)
{
    struct pin_case {
        const char* name;
        uint32_t domain;
        uint32_t lands_in;
        bool charges_vram;
    };
    // The charge follows the requested domain, not the place. A two-page pin for VRAM or GTT lands
    // in VRAM, yet gart_pin_size grows by 8192 and vram_pin_size by 0. The CPU pin is charged to
    // the GART total as well.
    constexpr pin_case cases[] = {
        {"vram", VAZODU_GEM_DOMAIN_VRAM, TTM_MEM_VRAM, true},
        {"gtt", VAZODU_GEM_DOMAIN_GTT, TTM_MEM_TT, false},
        {"vram or gtt", VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT, TTM_MEM_VRAM, false},
        {"cpu", VAZODU_GEM_DOMAIN_CPU, TTM_MEM_SYSTEM, false},
    };
    for (const auto& c : cases) {
        const uint64_t vram0 = rdev->mman.vram_pin_size;
        const uint64_t gart0 = rdev->mman.gart_pin_size;
        // Starting in system memory means the pin itself has to move the buffer in the VRAM and
        // GTT cases.
        vazodu_bo* bo = create(2 * 4096, VAZODU_GEM_DOMAIN_CPU);
        ASSERT_TRUE(bo);
        uint64_t addr = 0;
        ASSERT_EQ(pin(bo, c.domain, &addr), 0) << c.name;
        EXPECT_EQ(bo->tbo.mem.mem_type, c.lands_in) << c.name;
        EXPECT_EQ(addr, vazodu_bo_gpu_offset(bo)) << c.name;
        EXPECT_EQ(rdev->mman.vram_pin_size - vram0, c.charges_vram ? 8192u : 0u) << c.name;
        EXPECT_EQ(rdev->mman.gart_pin_size - gart0, c.charges_vram ? 0u : 8192u) << c.name;
        ASSERT_EQ(unpin(bo), 0) << c.name;
        EXPECT_EQ(rdev->mman.vram_pin_size, vram0) << c.name;
        EXPECT_EQ(rdev->mman.gart_pin_size, gart0) << c.name;
        vazodu_bo_unref(&bo);
    }
}

TEST_F(bo_test, a_second_pin_keeps_the_first_place_and_a_third_unpin_only_warns)
{
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_GTT);
    uint64_t first = 0, second = 0;
    ASSERT_EQ(pin(bo, VAZODU_GEM_DOMAIN_GTT, &first), 0);
    // Asks for VRAM while the buffer is pinned in GTT. The count goes up but the buffer stays,
    // because moving it would break the address the first pin handed out.
    ASSERT_EQ(pin(bo, VAZODU_GEM_DOMAIN_VRAM, &second), 0);
    EXPECT_EQ(bo->pin_count, 2u);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_TT);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(bo->tbo.mem.placement & TTM_PLACE_NO_EVICT);
    EXPECT_EQ(unpin(bo), 0);
    EXPECT_TRUE(bo->tbo.mem.placement & TTM_PLACE_NO_EVICT);
    EXPECT_EQ(unpin(bo), 0);
    EXPECT_FALSE(bo->tbo.mem.placement & TTM_PLACE_NO_EVICT) << "evictable again";
    // Checked before the third unpin, since finding the warning afterwards would prove nothing if
    // it were already there. The count goes 2, 1, 0, and the extra call still returns 0.
    EXPECT_EQ(m->board().find("unpin not necessary"), std::string::npos);
    EXPECT_EQ(unpin(bo), 0);
    EXPECT_NE(m->board().find("Warning vazodu_bo_unpin"), std::string::npos);
    EXPECT_NE(m->board().find("unpin not necessary"), std::string::npos);
    vazodu_bo_unref(&bo);
}

TEST_F(bo_test, a_restricted_pin_stays_below_its_limit)
{
    // Something below the limit is free only above the 16 MiB the VGA
    // buffer holds back.
    vazodu_bo* bo = create(MIB, VAZODU_GEM_DOMAIN_CPU);
    uint64_t addr = 0;
    vazodu_bo_reserve(bo);
    ASSERT_EQ(vazodu_bo_pin_restricted(bo, VAZODU_GEM_DOMAIN_VRAM, 20 * MIB, &addr), 0);
    // The byte limit becomes a page bound: 20 MiB / 4096 = 5120.
    EXPECT_EQ(bo->placements[0].lpfn, 20 * MIB / 4096);
    vazodu_bo_unpin(bo);
    vazodu_bo_unreserve(bo);
    // The bounds are VRAM offsets compared with a GPU address, so they rely on VRAM starting at
    // address 0. A 1 MiB buffer can then begin between 16 and 19 MiB.
    EXPECT_GE(addr, 16u * MIB);
    EXPECT_LE(addr + MIB, 20u * MIB);
    vazodu_bo_unref(&bo);
}

TEST_F(bo_test, kmap_twice_gives_the_same_mapping)
{
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_CPU_ACCESS);
    void* a = map(bo);
    void* b = map(bo);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Mappings are not counted: this one unmap ends what two maps returned.
    unmap(bo);
    EXPECT_EQ(bo->kptr, nullptr);
    vazodu_bo_unref(&bo);
}

TEST_F(bo_test, surface_registers_go_to_mapped_tiled_buffers_and_unpinned_holders_give_theirs_up)
{
    std::vector<vazodu_bo*> bos;
    // One buffer more than the eight surface registers, so the last has to take a register from
    // another.
    for (int i = 0; i < 9; ++i) {
        vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_CPU_ACCESS);
        ASSERT_EQ(vazodu_bo_set_tiling_flags(bo, VAZODU_TILING_SURFACE | VAZODU_TILING_MACRO, 256), 0);
        bos.push_back(bo);
    }
    // Mapping is what assigns a register, the lowest free one first, so buffer i gets register i.
    for (int i = 0; i < 8; ++i) {
        map(bos[i]);
        EXPECT_EQ(bos[i]->surface_reg, i);
        EXPECT_EQ(rdev->surface_regs[i], bos[i]);
    }
    // Use this reference only before the next map, which may record another set and move the
    // elements.
    const auto& last = engine.surface_sets.back();
    EXPECT_EQ(last.reg, 7);
    EXPECT_EQ(last.pitch, 256u);
    EXPECT_EQ(last.flags, VAZODU_TILING_SURFACE | VAZODU_TILING_MACRO);
    EXPECT_EQ(last.offset, bos[7]->tbo.mem.start * 4096);
    EXPECT_EQ(last.size, 4096u);

    // All taken: the ninth takes the highest register of an unpinned holder.
    ASSERT_EQ(pin(bos[7], VAZODU_GEM_DOMAIN_VRAM), 0);
    // Register 7 is out of reach because bos[7] is pinned, which leaves 6 as the highest that can
    // be taken. bos[6] loses its register although the test has not unmapped it.
    map(bos[8]);
    EXPECT_EQ(bos[8]->surface_reg, 6);
    EXPECT_EQ(bos[6]->surface_reg, -1);
    EXPECT_EQ(rdev->surface_regs[6], bos[8]);

    // Every holder pinned: no register.
    for (int i = 0; i < 9; ++i) {
        // bos[7] is pinned already, and bos[6] holds no register and is the one about to ask.
        // After the loop, buffers 0 to 5, 7 and 8 hold the eight registers and are all pinned.
        if (i != 7 && i != 6) {
            ASSERT_EQ(pin(bos[i], VAZODU_GEM_DOMAIN_VRAM), 0);
        }
    }
    vazodu_bo_reserve(bos[6]);
    // With no holder to take from, the request fails with -12 (-ENOMEM).
    EXPECT_EQ(vazodu_bo_get_surface_reg(bos[6]), -12);
    vazodu_bo_unreserve(bos[6]);

    // Destroying a holder clears its register.
    engine.surface_clears.clear();
    unpin(bos[0]);
    unmap(bos[0]);
    vazodu_bo_unref(&bos[0]);
    ASSERT_EQ(engine.surface_clears.size(), 1u);
    EXPECT_EQ(engine.surface_clears[0], 0);
    EXPECT_EQ(rdev->surface_regs[0], nullptr);
}

TEST_F(bo_test, tiling_fields_are_checked_from_cedar_on)
{
    struct tiling_case {
        uint32_t flags;
        bool valid_on_cedar;
    };
    // The first case fills the five checked fields, at bits 8, 12, 16, 24 and 28, with accepted
    // values. The next five each put a refused value in one field, such as 3 at bit 8.
    constexpr tiling_case cases[] = {
        {0x8 << 8 | 0x4 << 12 | 0x2 << 16 | 6u << 24 | 6u << 28, true},
        {0x3 << 8, false},
        {0x5 << 12, false},
        {0x9 << 16, false},
        {7u << 24, false},
        {7u << 28, false},
        {0xff, true},   // the low bits pass through
    };
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_CPU);
    // RV740 accepts the word unchecked and stores pitch 64. CEDAR then gets the same word with
    // pitch 128, so the pitch read back tells a stored call from a refused one, which must leave
    // the old values alone. The flags could not show this, being equal either way.
    for (const auto& c : cases) {
        rdev->family = CHIP_RV740;
        EXPECT_EQ(vazodu_bo_set_tiling_flags(bo, c.flags, 64), 0) << std::hex << c.flags;
        rdev->family = CHIP_CEDAR;
        EXPECT_EQ(vazodu_bo_set_tiling_flags(bo, c.flags, 128), c.valid_on_cedar ? 0 : -22) << std::hex << c.flags;
        uint32_t flags = 0, pitch = 0;
        vazodu_bo_get_tiling_flags(bo, &flags, &pitch);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(pitch, c.valid_on_cedar ? 128u : 64u);
    }
    rdev->family = family;
    vazodu_bo_unref(&bo);
}

TEST_F(bo_test, eviction_targets)
{
    // As once a copy engine serves moves: all of VRAM is usable.
    vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    vazodu_bo* visible = create(4096, VAZODU_GEM_DOMAIN_VRAM);
    vazodu_bo* hidden = create(4096, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_NO_CPU_ACCESS);
    vazodu_bo* gtt = create(4096, VAZODU_GEM_DOMAIN_GTT);
    ASSERT_LT(visible->tbo.mem.start, VISIBLE_PAGES);
    ASSERT_GE(hidden->tbo.mem.start, VISIBLE_PAGES);

    ttm_placement p{};
    // The busy list names GTT alone, so TTM uses hidden VRAM while it has free pages but does not
    // evict other buffers from it to make room for this one.
    vazodu_ttm_evict_flags(&visible->tbo, &p);
    ASSERT_EQ(p.num_placement, 2u);
    EXPECT_EQ(p.placement[0].flags & TTM_PLACE_VRAM, TTM_PLACE_VRAM);
    EXPECT_GE(p.placement[0].fpfn, VISIBLE_PAGES) << "to invisible VRAM when it has room";
    ASSERT_EQ(p.num_busy_placement, 1u);
    EXPECT_TRUE(p.busy_placement[0].flags & TTM_PLACE_TT) << "else to GTT";

    // A buffer without CPU access leaving visible VRAM: both VRAM places
    // start at the visible end.
    vazodu_bo* nocpu = create(4096, VAZODU_GEM_DOMAIN_CPU, VAZODU_GEM_NO_CPU_ACCESS);
    ASSERT_EQ(validate(nocpu, VAZODU_GEM_DOMAIN_CPU), 0);
    // The type and start are faked, as eviction looks at where the buffer sits and the test needs
    // it inside the visible part.
    nocpu->tbo.mem.mem_type = TTM_MEM_VRAM;   // as if it sat at the start of VRAM
    nocpu->tbo.mem.start = 0;
    vazodu_ttm_evict_flags(&nocpu->tbo, &p);
    ASSERT_EQ(p.num_placement, 3u);
    EXPECT_GE(p.placement[0].fpfn, VISIBLE_PAGES);
    // The domain conversion gives the second VRAM place a first page of 0. Here it must be raised,
    // or the buffer could be evicted from visible VRAM straight back into it.
    EXPECT_GE(p.placement[1].fpfn, VISIBLE_PAGES);
    // The buffer owns no VRAM range, so the faked type must be gone before it is released.
    nocpu->tbo.mem.mem_type = TTM_MEM_SYSTEM;

    // This buffer already lies beyond the visible part, so GTT is the one target left.
    vazodu_ttm_evict_flags(&hidden->tbo, &p);
    ASSERT_EQ(p.num_placement, 1u);
    EXPECT_TRUE(p.placement[0].flags & TTM_PLACE_TT);

    vazodu_ttm_evict_flags(&gtt->tbo, &p);
    ASSERT_EQ(p.num_placement, 1u);
    EXPECT_TRUE(p.placement[0].flags & TTM_PLACE_SYSTEM);

    gfx()->ready = false;   // no copy ring: VRAM goes to system memory too
    vazodu_ttm_evict_flags(&visible->tbo, &p);
    ASSERT_EQ(p.num_placement, 1u);
    EXPECT_TRUE(p.placement[0].flags & TTM_PLACE_SYSTEM);
    gfx()->ready = true;

    // A bare TTM object has no vazodu_bo around it, so there are no driver flags or domains to
    // read. It gets one fixed system place, shared by both lists, with the same flags as domain 0.
    ttm_buffer_object foreign{};
    foreign.mem.mem_type = TTM_MEM_VRAM;
    vazodu_ttm_evict_flags(&foreign, &p);
    ASSERT_EQ(p.num_placement, 1u);
    EXPECT_EQ(p.placement[0].flags, 0x70001u);
    EXPECT_EQ(p.busy_placement, p.placement);

    for (vazodu_bo* bo : {visible, hidden, gtt, nocpu})
        vazodu_bo_unref(&bo);
}

TEST_F(bo_test, only_the_cpu_visible_part_of_vram_has_a_window)
{
    ttm_mem_region mem{};
    mem.mem_type = TTM_MEM_VRAM;
    mem.num_pages = 4;
    // These four pages end exactly at the visible limit. Starting one page later, the last page
    // lies outside and the call fails with -22, although the first three are still inside.
    mem.start = VISIBLE_PAGES - 4;
    ASSERT_EQ(vazodu_ttm_io_mem_reserve(&rdev->mman.bdev, &mem), 0);
    EXPECT_TRUE(mem.bus.is_iomem);
    EXPECT_EQ(mem.bus.base, rdev->mc.aper_base);
    EXPECT_EQ(mem.bus.offset, (VISIBLE_PAGES - 4) * 4096);
    EXPECT_EQ(mem.bus.size, 4u * 4096);
    mem.start = VISIBLE_PAGES - 3;
    EXPECT_EQ(vazodu_ttm_io_mem_reserve(&rdev->mman.bdev, &mem), -22);
    // mem still carries the window from the earlier successful call, so is_iomem has to be
    // cleared, not just left alone.
    mem.mem_type = TTM_MEM_TT;
    EXPECT_EQ(vazodu_ttm_io_mem_reserve(&rdev->mman.bdev, &mem), 0);
    EXPECT_FALSE(mem.bus.is_iomem);
    EXPECT_EQ(vazodu_ttm_init_mem_type(&rdev->mman.bdev, 3, &rdev->mman.bdev.man[3]), -22);
    EXPECT_NE(m->board().find("DRM Error Unsupported memory type 3\n"), std::string::npos);
}

TEST_F(bo_test, moves_keep_the_contents_and_count_the_bytes_they_copy)
{
    const uint64_t gtt0 = rdev->mman.gtt_usage;
    const uint64_t vram0 = rdev->mman.vram_usage;

    // Pages that never existed are not copied.
    vazodu_bo* bo = create(4 * 4096, VAZODU_GEM_DOMAIN_CPU);
    uint64_t before = moved();
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_GTT), 0);
    EXPECT_EQ(moved(), before);
    EXPECT_EQ(rdev->mman.gtt_usage - gtt0, 4u * 4096);

    // GTT to VRAM and back to system memory, by CPU copy (the test family
    // has no copy engine); each counted once.
    auto* p = static_cast<uint32_t*>(map(bo));
    // Four pages hold 4 * 1024 words of 4 bytes. The value differs in each word, so a page copied
    // to the wrong place shows up.
    for (uint32_t i = 0; i < 4 * 1024; ++i)
        p[i] = 0xC0DE0000 + i;
    unmap(bo);
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_VRAM), 0);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_VRAM);
    EXPECT_EQ(moved() - before, 4u * 4096);
    EXPECT_EQ(rdev->mman.gtt_usage, gtt0);
    EXPECT_EQ(rdev->mman.vram_usage - vram0, 4u * 4096);
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_CPU), 0);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_SYSTEM);
    // before still dates from the start of the test, so two copies of 16 KiB make 32 KiB.
    EXPECT_EQ(moved() - before, 8u * 4096);
    EXPECT_EQ(rdev->mman.vram_usage, vram0);
    p = static_cast<uint32_t*>(map(bo));
    for (uint32_t i = 0; i < 4 * 1024; ++i)
        ASSERT_EQ(p[i], 0xC0DE0000 + i) << i;
    unmap(bo);

    // A pinned buffer does not move.
    ASSERT_EQ(pin(bo, VAZODU_GEM_DOMAIN_CPU), 0);
    // The target differs from the current region in its type alone; the move must be refused with
    // -22 (-EINVAL) because of the pin.
    ttm_mem_region target = bo->tbo.mem;
    target.mem_type = TTM_MEM_VRAM;
    EXPECT_EQ(vazodu_ttm_move(&bo->tbo, false, false, false, &target), -22);
    unpin(bo);
    vazodu_bo_unref(&bo);
    EXPECT_EQ(rdev->mman.gtt_usage, gtt0);
}

// A move that fails leaves the buffer where it was, and the usage counters
// must say so: the notice before the move is taken back.
TEST_F(bo_test, a_failed_move_leaves_the_usage_counters_as_they_were)
{
    // Opens invisible VRAM to allocation. Without it the buffer could fall back to its second
    // place in visible VRAM, where the CPU copy works, and the move would succeed.
    vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_NO_CPU_ACCESS);
    ASSERT_EQ(bo->tbo.mem.mem_type, TTM_MEM_TT);
    const uint64_t gtt0 = rdev->mman.gtt_usage;
    const uint64_t vram0 = rdev->mman.vram_usage;
    // Invisible VRAM has no CPU window and there is no copy engine: the
    // move cannot be made.
    EXPECT_NE(validate(bo, VAZODU_GEM_DOMAIN_VRAM), 0);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_TT);
    EXPECT_EQ(rdev->mman.gtt_usage, gtt0);
    EXPECT_EQ(rdev->mman.vram_usage, vram0);
    vazodu_bo_unref(&bo);
}

// A GPU copy that fails half-way through a move via GTT falls back to the
// CPU copy; the temporary GTT range it had bound is given back unbound, so
// no GART entry keeps pointing at the buffer's pages.
TEST_F(bo_test, a_failed_gpu_copy_through_gtt_leaves_no_binding_behind)
{
    // The error travels inside the returned fence pointer, so a null check alone would take it for
    // a valid fence.
    asic.copy.copy = [](vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*) -> vazodu_fence* {
        return ERR_PTR<vazodu_fence>(-EIO);
    };
    // Counts the GART entries that hold a page. Comparing the count before and after the move
    // finds a leftover without knowing where the temporary range was.
    auto bound_pages = [this] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < rdev->gart.num_cpu_pages; ++i)
            n += rdev->gart.pages[i] != 0;
        return n;
    };
    vazodu_bo* bo = create(2 * 4096, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_CPU_ACCESS);
    auto* p = static_cast<uint32_t*>(map(bo));
    p[0] = 0x600D;
    unmap(bo);
    const uint32_t bound = bound_pages();
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_CPU), 0);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_SYSTEM);
    EXPECT_EQ(bound_pages(), bound);
    EXPECT_NE(bo->tbo.ttm->state, TTM_TT_BOUND);
    p = static_cast<uint32_t*>(map(bo));
    EXPECT_EQ(p[0], 0x600Du) << "the CPU copy took over";
    unmap(bo);
    // Bound again where TTM puts it now, with its own pages.
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_GTT), 0);
    // The GART range begins at entry mem.start, so that entry must hold the buffer's first page.
    EXPECT_EQ(rdev->gart.pages[bo->tbo.mem.start], bo->tbo.ttm->pages[0]);
    vazodu_bo_unref(&bo);
    asic.copy.copy = nullptr;
}

// Adds list validation to the fixture: entry() describes one buffer, and run() links the entries
// and validates them for the GFX ring. After a successful run the buffers stay reserved, and the
// caller must release them with ttm_val_list_backoff.
class validate_test : public bo_test {
protected:
    // prefered is where the buffer should go; allowed is the wider set it may settle for when that
    // place is full or the move budget is spent.
    vazodu_bo_list_entry entry(vazodu_bo* bo, uint32_t prefered, uint32_t allowed)
    {
        vazodu_bo_list_entry e{};
        e.robj = bo;
        e.tv.bo = &bo->tbo;
        e.prefered_domains = prefered;
        e.allowed_domains = allowed;
        list_init(&e.tv.head);
        return e;
    }
    // Links the entries where they lie in the vector, so the vector must not grow or be reassigned
    // until the list is released. head is reset on each call and can be used again.
    int run(std::vector<vazodu_bo_list_entry>& entries, ww_acquire_context* ticket, list_links* head)
    {
        list_init(head);
        for (auto& e : entries)
            list_add_tail(&e.tv.head, head);
        return vazodu_bo_list_validate(rdev, ticket, head, VAZODU_RING_GFX);
    }
};

TEST_F(validate_test, over_the_move_budget_a_buffer_that_may_stay_stays)
{
    // 28 MiB of the 64 in use: the budget is half of what is left of
    // half of VRAM, just under 2 MiB.
    vazodu_bo* filler = create(12 * MIB, VAZODU_GEM_DOMAIN_VRAM, 0, true);
    ASSERT_EQ(pin(filler, VAZODU_GEM_DOMAIN_VRAM), 0);
    ASSERT_EQ(rdev->mman.vram_usage / MIB, 28u);

    // The budget is compared with what has been moved so far, not with the size of the next
    // buffer. (64 / 2 - 28) / 2 gives 2 MiB, and a passes with nothing spent although it is 3 MiB.
    // That overspends the budget, so b stays in GTT despite needing just 256 KiB.
    vazodu_bo* a = create(3 * MIB, VAZODU_GEM_DOMAIN_GTT);
    vazodu_bo* b = create(256 * 1024, VAZODU_GEM_DOMAIN_GTT);
    ASSERT_EQ(vazodu_bo_set_tiling_flags(b, VAZODU_TILING_MICRO, 0), 0);
    constexpr uint32_t both = VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT;
    // b is listed twice on purpose: its lock is already held under this ticket when the second
    // entry comes up, and that must not fail the list.
    std::vector<vazodu_bo_list_entry> entries = {entry(a, VAZODU_GEM_DOMAIN_VRAM, both),
                                                 entry(b, VAZODU_GEM_DOMAIN_VRAM, both),
                                                 entry(b, VAZODU_GEM_DOMAIN_VRAM, both)};
    ww_acquire_context ticket;
    list_links head;
    ASSERT_EQ(run(entries, &ticket, &head), 0);
    EXPECT_EQ(a->tbo.mem.mem_type, TTM_MEM_VRAM) << "moved within the budget";
    EXPECT_EQ(b->tbo.mem.mem_type, TTM_MEM_TT) << "the budget was spent";
    EXPECT_EQ(entries[0].gpu_offset, vazodu_bo_gpu_offset(a));
    EXPECT_EQ(entries[1].gpu_offset, vazodu_bo_gpu_offset(b));
    EXPECT_EQ(entries[2].gpu_offset, vazodu_bo_gpu_offset(b)) << "a duplicate gets its offset too";
    EXPECT_EQ(entries[2].tiling_flags, VAZODU_TILING_MICRO);
    EXPECT_TRUE(ww_lock_is_locked(&a->tbo.resv->lock)) << "the list stays reserved for the caller";
    ttm_val_list_backoff(&ticket, &head);

    for (vazodu_bo* bo : {a, b})
        vazodu_bo_unref(&bo);
    unpin(filler);
    vazodu_bo_unref(&filler);
}

TEST_F(validate_test, a_buffer_that_does_not_fit_where_preferred_goes_where_allowed)
{
    // The usable (CPU-visible) VRAM nearly full: a 4 MiB buffer cannot go there.
    vazodu_bo* filler = create(15 * MIB, VAZODU_GEM_DOMAIN_VRAM, 0, true);
    ASSERT_TRUE(filler);
    vazodu_bo* c = create(4 * MIB, VAZODU_GEM_DOMAIN_CPU);
    // GTT is allowed but not preferred, so the buffer reaches it after VRAM alone has failed.
    std::vector<vazodu_bo_list_entry> entries = {
        entry(c, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT)};
    ww_acquire_context ticket;
    list_links head;
    ASSERT_EQ(run(entries, &ticket, &head), 0);
    EXPECT_EQ(c->tbo.mem.mem_type, TTM_MEM_TT);
    EXPECT_EQ(entries[0].gpu_offset, vazodu_bo_gpu_offset(c));
    ttm_val_list_backoff(&ticket, &head);

    // Nowhere to go: the whole list is released and the error returned.
    entries = {entry(c, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_VRAM)};
    // VRAM is now the sole allowed domain, so there is no second choice. Replacing the entries was
    // possible because the backoff above had released the earlier list.
    EXPECT_LT(run(entries, &ticket, &head), 0);
    // The failed run has released the reservations itself, so no ttm_val_list_backoff may follow
    // here.
    EXPECT_FALSE(ww_lock_is_locked(&c->tbo.resv->lock));
    vazodu_bo_unref(&c);
    vazodu_bo_unref(&filler);
}

}  // namespace
