// The buffer requests as a user program meets them: create, map, write,
// the state requests, and what a handle's close leaves behind.
#include <cstring>

#include "device/gem.h"
#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "tests/device/user_fixture.h"

namespace {

using user_test::display_client;

class Gem : public user_test::user_fixture {
protected:
    // Finds the buffer behind a handle, or null if the handle is unknown or closed. The lookup's
    // reference is dropped before returning, so the pointer is only borrowed: it stays valid as
    // long as something else, normally the open handle, keeps the buffer alive.
    vazodu_bo* bo_of(uint32_t handle)
    {
        drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, handle);
        if (!obj)
            return nullptr;
        drm_gem_object_unreference_unlocked(obj);
        return vazodu_bo_from_gem(obj);
    }

    // Where page i of the buffer lies in physical memory.
    uint32_t page_phys(vazodu_bo* bo, uint32_t i)
    {
        // A VRAM buffer is contiguous and mem.start counts pages, so with start 3 and i 1 the page
        // lies at aper_base + 0x4000. The sum is widened first so that the multiplication cannot
        // wrap at 32 bits. A GTT buffer has a separate page number for each index.
        if (bo->tbo.mem.mem_type == TTM_MEM_VRAM)
            return static_cast<uint32_t>(rdev->mc.aper_base + (uint64_t(bo->tbo.mem.start) + i) * 4096);
        return bo->tbo.ttm->pages[i];
    }

    // Gives ~0u for an address that is not mapped, which lets the close tests ask about a block
    // that is gone without touching it.
    uint32_t mapped_phys(const uint8_t* p) { return board->m().virt_to_phys(p); }
};

TEST_F(Gem, CreateRoundsUpAndRefusesWhatCannotBeHeld)
{
    struct create_case {
        uint64_t size;
        uint32_t domain;
        int result;
        uint64_t written_size;
    };
    // The size limit is the GTT less its pinned part, and it holds for VRAM requests too. One page
    // more is refused. Accepted sizes are rounded up to whole pages, so 8193 becomes 12288, while
    // refused ones come back as they were given. Cut to 32 bits, (1ull << 32) + 4096 would pass as
    // 4096, and rounding ~0ull up would wrap to 0.
    const uint64_t gtt = rdev->mc.gtt_size - rdev->mman.gart_pin_size;
    const create_case cases[] = {
        {1, VAZODU_GEM_DOMAIN_GTT, 0, 4096},
        {4096, VAZODU_GEM_DOMAIN_VRAM, 0, 4096},
        {8193, VAZODU_GEM_DOMAIN_VRAM, 0, 12288},
        {gtt + 4096, VAZODU_GEM_DOMAIN_VRAM, -ENOMEM, gtt + 4096},
        // Sizes a buffer object cannot hold are refused, not cut to their low bits.
        {(1ull << 32) + 4096, VAZODU_GEM_DOMAIN_GTT, -ENOMEM, (1ull << 32) + 4096},
        {~0ull, VAZODU_GEM_DOMAIN_GTT, -ENOMEM, ~0ull},
    };
    for (const create_case& c : cases) {
        // Cleared on each pass, so the handle of a refused request reads 0 because nothing was
        // written, not because of an earlier case.
        vazodu_gem_create req{};
        req.size = c.size;
        req.initial_domain = c.domain;
        EXPECT_EQ(client->request(VAZODU_REQ_GEM_CREATE, req), c.result) << "size " << c.size;
        EXPECT_EQ(req.size, c.written_size) << "size " << c.size;
        if (c.result == 0) {
            vazodu_bo* bo = bo_of(req.handle);
            ASSERT_TRUE(bo) << "size " << c.size;
            EXPECT_EQ(vazodu_bo_size(bo), c.written_size);
        } else {
            EXPECT_EQ(req.handle, 0u);
        }
    }
}

TEST_F(Gem, MappedPagesAreTheBuffersOwnAndWritesLandInIt)
{
    for (uint32_t domain : {VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_VRAM}) {
        const uint32_t handle = client->create(3 * 4096, domain);
        uint8_t* p = client->map(handle);
        ASSERT_TRUE(p) << "domain " << domain;
        vazodu_bo* bo = bo_of(handle);
        EXPECT_EQ(bo->pin_count, 1u) << "the mapping keeps the buffer in place";
        for (uint32_t i = 0; i < 3; i++) {
            // Compared page by page, since the pages of a GTT buffer need not be neighbours in
            // physical memory.
            EXPECT_EQ(mapped_phys(p + i * 4096), page_phys(bo, i)) << "domain " << domain << " page " << i;
            std::memset(p + i * 4096, 0x30 + i, 4096);
            uint8_t seen[16];
            // Reads the last 16 bytes of the page, 4080 to 4095, past the mapping. Each page has
            // its own fill value, 0x30 to 0x32, so swapped pages would be noticed as well as a
            // write that stops early.
            ASSERT_TRUE(board->m().read_phys(page_phys(bo, i) + 4080, seen, sizeof seen));
            EXPECT_EQ(seen[15], 0x30 + i);
        }
        EXPECT_EQ(client->map(handle), p) << "a second map of the owner gives the same address";
        // The repeated map took no second pin, so a single close is enough to release the buffer.
        EXPECT_EQ(bo->pin_count, 1u);
    }
}

TEST_F(Gem, MapRefusals)
{
    const uint32_t handle = client->create(8192, VAZODU_GEM_DOMAIN_GTT);
    struct map_case {
        uint32_t handle;
        uint64_t offset, size;
        int result;
    };
    // In turn: a handle that was never given out, an offset other than 0, and a size one byte
    // beyond the 8192 of the buffer.
    const map_case cases[] = {
        {handle + 100, 0, 0, -ENOENT},
        {handle, 4096, 0, -EINVAL},
        {handle, 0, 8193, -EINVAL},
    };
    for (const map_case& c : cases) {
        vazodu_gem_mmap mm{};
        mm.handle = c.handle;
        mm.offset = c.offset;
        mm.size = c.size;
        EXPECT_EQ(client->request(VAZODU_REQ_GEM_MMAP, mm), c.result) << c.offset << "/" << c.size;
        EXPECT_EQ(mm.addr_ptr, 0u);
    }
    EXPECT_EQ(bo_of(handle)->pin_count, 0u) << "a refused map leaves nothing pinned";

    // A VRAM buffer the CPU cannot reach whole (one made without CPU access
    // is pinned where it lies).
    const uint32_t vram = client->create(8192, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_NO_CPU_ACCESS);
    vazodu_bo* vram_bo = bo_of(vram);
    const uint64_t visible = rdev->mc.visible_vram_size;
    // Ends the visible range one page into the buffer. Were it to start at page 10, it would cover
    // bytes 40960 to 49151 with 45056 visible, so the first page is reachable and the second is
    // not.
    rdev->mc.visible_vram_size = uint64_t(vram_bo->tbo.mem.start) * 4096 + 4096;
    vazodu_gem_mmap beyond{};
    beyond.handle = vram;
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_MMAP, beyond), -EINVAL);
    // Put back before the rest of the test, which needs the true size again.
    rdev->mc.visible_vram_size = visible;
    EXPECT_EQ(vram_bo->pin_count, 0u);

    // The owner maps first. Handles are shared between the clients, so the other process does find
    // the buffer, and it is the existing mapping that makes its request fail.
    ASSERT_TRUE(client->map(handle));
    auto other = another_client();
    vazodu_gem_mmap mm{};
    mm.handle = handle;
    EXPECT_EQ(other->request(VAZODU_REQ_GEM_MMAP, mm), -EACCES) << "another process's mapping";
}

TEST_F(Gem, OwnersCloseUnmapsAndUnpins)
{
    const uint32_t handle = client->create(2 * 4096, VAZODU_GEM_DOMAIN_GTT);
    uint8_t* p = client->map(handle);
    ASSERT_TRUE(p);
    // Counted while the buffer is still mapped, so the drop measured below comes from the close
    // alone.
    const uint32_t pages_before_close = board->m().pages_in_use();
    ASSERT_EQ(client->close(handle), 0);
    // p is only translated here; reading through it would touch an unmapped address.
    EXPECT_EQ(mapped_phys(p), ~0u) << "the block is gone with the buffer";
    EXPECT_FALSE(bo_of(handle));
    EXPECT_LT(board->m().pages_in_use(), pages_before_close) << "the buffer's pages went back";
}

TEST_F(Gem, CloseByAnotherProcessNeverLeavesFreedPagesMapped)
{
    const uint32_t handle = client->create(2 * 4096, VAZODU_GEM_DOMAIN_GTT);
    uint8_t* p = client->map(handle);
    ASSERT_TRUE(p);
    // Remembered while the mapping is certain to be intact, to compare with the pages the other
    // process gets later.
    const uint32_t page0 = mapped_phys(p);
    std::memset(p, 0x5A, 8192);

    auto other = another_client();
    // A handle can be closed by a process that does not own the mapping. The close succeeds, but
    // it must not release pages the owner can still write to.
    ASSERT_EQ(other->close(handle), 0);
    EXPECT_NE(board->log().find("dropped by pid"), std::string::npos);
    // The owner's block still maps the pages, so they must stay the closed
    // buffer's: new buffers of the other process get other pages.
    for (int i = 0; i < 4; i++) {
        const uint32_t h = other->create(2 * 4096, VAZODU_GEM_DOMAIN_GTT);
        uint8_t* q = other->map(h);
        ASSERT_TRUE(q);
        EXPECT_NE(mapped_phys(q), page0);
        // Had a page of the closed buffer been handed out again, this fill would show through p as
        // 0xC3. That covers the second page too, whose address is not compared above.
        std::memset(q, 0xC3, 8192);
    }
    EXPECT_EQ(mapped_phys(p), page0);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[8191], 0x5A);

    // The owner's next request gives the block and the pages back.
    EXPECT_EQ(client->create(4096, VAZODU_GEM_DOMAIN_GTT) != 0, true);
    // The create request was made for its side effect: it ran in the owner's process and took the
    // old block away. From here on p may be translated but not read.
    EXPECT_EQ(mapped_phys(p), ~0u);
}

TEST_F(Gem, StateRequestsOfAnIdleBuffer)
{
    const uint32_t gtt = client->create(4096, VAZODU_GEM_DOMAIN_GTT);
    const uint32_t vram = client->create(4096, VAZODU_GEM_DOMAIN_VRAM);

    // The domain starts with a value that is no answer, so a request that wrote nothing back would
    // fail the check.
    vazodu_gem_busy busy{gtt, 0xFFFF};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_BUSY, busy), 0);
    EXPECT_EQ(busy.domain, VAZODU_GEM_DOMAIN_GTT);
    busy = {vram, 0};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_BUSY, busy), 0);
    EXPECT_EQ(busy.domain, VAZODU_GEM_DOMAIN_VRAM);

    vazodu_gem_wait_idle idle{vram};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_WAIT_IDLE, idle), 0);

    struct domain_case {
        uint32_t read, write;
    };
    // All three pairs answer 0, even the one that names no domain, so the result alone cannot tell
    // them apart. The log check after the loop looks for the complaint about the empty pair.
    for (const domain_case c : {domain_case{0, 0}, domain_case{0, VAZODU_GEM_DOMAIN_GTT},
                                domain_case{VAZODU_GEM_DOMAIN_CPU, 0}}) {
        vazodu_gem_set_domain sd{gtt, c.read, c.write};
        EXPECT_EQ(client->request(VAZODU_REQ_GEM_SET_DOMAIN, sd), 0) << c.read << "/" << c.write;
    }
    EXPECT_NE(board->log().find("Set domain without domain !"), std::string::npos);

    vazodu_gem_tiling set{gtt, VAZODU_TILING_MACRO, 256};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_SET_TILING, set), 0);
    // Flags and pitch go in as 0, so the values checked must have been kept with the buffer by the
    // set request.
    vazodu_gem_tiling get{gtt, 0, 0};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_GET_TILING, get), 0);
    EXPECT_EQ(get.tiling_flags, VAZODU_TILING_MACRO);
    EXPECT_EQ(get.pitch, 256u);

    vazodu_gem_op op{gtt, VAZODU_GEM_OP_GET_INITIAL_DOMAIN, ~0ull};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_OP, op), 0);
    EXPECT_EQ(op.value, VAZODU_GEM_DOMAIN_GTT);
    // Setting succeeds even with bits that are no domain: 0xFF is cut to its low three bits, and
    // the following read gives 7.
    op = {gtt, VAZODU_GEM_OP_SET_INITIAL_DOMAIN, 0xFF};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_OP, op), 0);
    op = {gtt, VAZODU_GEM_OP_GET_INITIAL_DOMAIN, 0};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_OP, op), 0);
    EXPECT_EQ(op.value, 7u) << "the initial domain keeps its domain bits only";
    // An operation that is neither the get nor the set is refused, even though the handle is good.
    op = {gtt, 2, 0};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_OP, op), -EINVAL);

    vazodu_gem_info info{};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_INFO, info), 0);
    EXPECT_EQ(info.gart_size, rdev->mc.gtt_size - rdev->mman.gart_pin_size);
    EXPECT_EQ(info.vram_size, rdev->mc.real_vram_size);
    // Only bounds are checked for the visible size, whereas the GART and VRAM sizes must match
    // exactly.
    EXPECT_GT(info.vram_visible, 0u);
    EXPECT_LE(info.vram_visible, rdev->mc.visible_vram_size);
}

TEST_F(Gem, EveryBufferRequestAnswersAnUnknownHandleWithNoEntry)
{
    const uint32_t unknown = 0x777;
    uint8_t block[32] = {};
    // The handle is the first word of all the blocks listed, so one raw block can serve every
    // code.
    std::memcpy(block, &unknown, 4);
    for (uint32_t code : {VAZODU_REQ_GEM_MMAP, VAZODU_REQ_GEM_SET_DOMAIN, VAZODU_REQ_GEM_WAIT_IDLE,
                          VAZODU_REQ_GEM_SET_TILING, VAZODU_REQ_GEM_GET_TILING, VAZODU_REQ_GEM_BUSY,
                          VAZODU_REQ_GEM_OP}) {
        uint8_t copy[32];
        // A fresh copy for each code, since requests write their results into the block and could
        // spoil the handle or the arguments for the next one.
        std::memcpy(copy, block, sizeof copy);
        copy[8] = 1;   // a domain or an operation, so the handle is what fails
        EXPECT_EQ(client->request(code, copy, sizeof copy), -ENOENT) << "code " << code;
    }
}

TEST_F(Gem, DispatchOfTheDeviceCodes)
{
    uint8_t block[32] = {};
    for (uint32_t code : {VAZODU_REQ_GEM_PREAD, VAZODU_REQ_GEM_PWRITE, VAZODU_REQ_GEM_USERPTR})
        EXPECT_EQ(client->request(code, block, sizeof block), -ENOSYS) << "code " << code;
    EXPECT_NE(board->log().find("unimplemented vazodu_gem_pread_ioctl"), std::string::npos);
    EXPECT_NE(board->log().find("unimplemented vazodu_gem_pwrite_ioctl"), std::string::npos);

    for (uint32_t code = VAZODU_REQ_GEM_INFO; code <= VAZODU_REQ_GEM_USERPTR; code++) {
        // These three numbers lie inside the range but have no request behind them. With a null
        // block of length 0, a known code answers -EINVAL and an unknown one -1, so this walk
        // shows exactly which codes are served. A new request in the range must be reflected here.
        const bool served = code != 95 && code != 96 && code != 101;
        EXPECT_EQ(client->raw_request(code, nullptr, 0), served ? -EINVAL : -1) << "code " << code;
    }
    // A block shorter than the request's is refused before the request runs.
    uint8_t* short_block = client->user_block(4096);
    // The memory behind the block is a whole page, so only the stated length can be the reason for
    // the refusal.
    EXPECT_EQ(client->raw_request(VAZODU_REQ_GEM_CREATE, short_block, 27), -1);
    EXPECT_EQ(client->raw_request(VAZODU_REQ_GEM_VA, short_block, 23), -1);
}

TEST_F(Gem, VirtualAddressRequestWithoutVm)
{
    const uint32_t handle = client->create(4096, VAZODU_GEM_DOMAIN_VRAM);
    // The operation field works both ways: it carries the map command in and the outcome back. A
    // caller therefore has to set it again before reusing the block.
    vazodu_gem_va va{handle, VAZODU_VA_MAP, 0, VAZODU_VM_PAGE_READABLE, VAZODU_VA_RESERVED_SIZE};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_VA, va), -ENOTTY);
    // The failure is reported twice, as the return value and in the block, and both have to agree.
    EXPECT_EQ(va.operation, VAZODU_VA_RESULT_ERROR);
}

}  // namespace
