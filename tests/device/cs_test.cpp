// Command submission (request 102) from a user process through "DISPLAY", on
// the GPU model with the test family's checker: a copy between two buffers
// named by relocations runs, and every malformed submission is refused with
// its error and leaves the GPU untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/fence/drm_reservation.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "tests/device/user_fixture.h"

namespace {

using namespace r600;

constexpr uint32_t BUFFER_BYTES = 2 * 4096;
constexpr uint32_t COPY_BYTES = 4096;
constexpr uint32_t COPY_OFFSET = 4096;   // into the destination

using user_test::submission;

class CommandSubmission : public user_test::user_fixture {
protected:
    void SetUp() override
    {
        user_fixture::SetUp();
        if (HasFatalFailure())
            return;
        src = client->create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_GTT);
        dst = client->create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_VRAM);
        src_map = client->map(src);
        dst_map = client->map(dst);
        ASSERT_TRUE(src_map && dst_map);
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i)
            src_map[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memset(dst_map, 0xEE, BUFFER_BYTES);
        board->gpu().clear_faults();
    }

    // CP_DMA of `bytes` from src offset 0 to dst at `dst_offset`, each
    // address followed by the NOP naming its relocation.
    static std::vector<uint32_t> copy_ib(uint32_t bytes = COPY_BYTES, uint32_t dst_offset = COPY_OFFSET,
                                         uint32_t src_reloc = 0, uint32_t dst_reloc = 4)
    {
        return {packet3(PACKET3_CP_DMA, 5), 0, CP_DMA_SYNC.make(1), dst_offset, 0, bytes,
                packet3(PACKET3_NOP, 1), src_reloc, packet3(PACKET3_NOP, 1), dst_reloc};
    }
    std::vector<uint32_t> copy_relocs() const
    {
        return {src, VAZODU_GEM_DOMAIN_GTT, 0, 0, dst, 0, VAZODU_GEM_DOMAIN_VRAM, 0};
    }

    vazodu_cs_request request_of(const submission& s) { return client->cs_request(s); }

    int submit(vazodu_cs_request cs) { return client->request(VAZODU_REQ_CS, cs); }
    int submit(const submission& s) { return client->submit(s); }
    int wait_idle(uint32_t handle)
    {
        vazodu_gem_wait_idle w{handle};
        return client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
    }
    // Whether the buffer carries any fence: a refused submission must leave
    // none, or the buffer would look busy (or, with a NULL fence, idle)
    // for work that never ran.
    bool fenced(uint32_t handle)
    {
        drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, handle);
        if (!obj)
            return false;
        reservation_object* resv = vazodu_bo_from_gem(obj)->tbo.resv;
        const bool any = resv->fence_excl || (resv->shared_list && resv->shared_list->shared_count);
        drm_gem_object_unreference_unlocked(obj);
        return any;
    }
    bool dst_untouched() const
    {
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i)
            if (dst_map[i] != 0xEE)
                return false;
        return true;
    }

    uint32_t src = 0, dst = 0;
    uint8_t* src_map = nullptr;
    uint8_t* dst_map = nullptr;
};

TEST_F(CommandSubmission, CopyBetweenTwoBuffersThroughRelocations)
{
    ASSERT_EQ(submit({copy_ib(), copy_relocs()}), 0) << board->log();
    ASSERT_EQ(wait_idle(dst), 0);
    EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
    for (uint32_t i = 0; i < COPY_OFFSET; ++i)
        ASSERT_EQ(dst_map[i], 0xEE) << "byte " << i << " lies before the copy";
    EXPECT_EQ(board->gpu().fault_count(), 0u);
    EXPECT_TRUE(fenced(src) && fenced(dst));

    // Both buffers carry the submission's fence and are idle now.
    vazodu_gem_busy busy{dst, 0};
    EXPECT_EQ(client->request(VAZODU_REQ_GEM_BUSY, busy), 0);
}

// The destination is named twice, first (by priority) as a read: the write
// must still give it the exclusive fence, which later readers wait for. A
// short list and a long one (the source named many more times) find the
// repeated buffer by different means; both must see the write.
TEST_F(CommandSubmission, ABufferNamedForReadAndWriteGetsTheWritersFence)
{
    for (const int more_reads : {0, 70}) {
        SCOPED_TRACE(more_reads);
        std::vector<uint32_t> relocs = copy_relocs();
        const uint32_t read_first[] = {dst, VAZODU_GEM_DOMAIN_VRAM, 0, 15};
        relocs.insert(relocs.end(), std::begin(read_first), std::end(read_first));
        const uint32_t src_read[] = {src, VAZODU_GEM_DOMAIN_GTT, 0, 0};
        for (int i = 0; i < more_reads; ++i)
            relocs.insert(relocs.end(), std::begin(src_read), std::end(src_read));
        ASSERT_EQ(submit({copy_ib(), relocs}), 0) << board->log();
        drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, dst);
        ASSERT_TRUE(obj);
        const fence* written = vazodu_bo_from_gem(obj)->tbo.resv->fence_excl;
        EXPECT_NE(written, nullptr);
        drm_gem_object_unreference_unlocked(obj);
        // The source, only read, gets the same fence as a reader's.
        drm_gem_object* read = drm_gem_object_lookup(display_drm_device, display_drm_file, src);
        ASSERT_TRUE(read);
        const reservation_object* resv = vazodu_bo_from_gem(read)->tbo.resv;
        const reservation_object_list* shared = resv->shared_list;
        EXPECT_NE(resv->fence_excl, written);
        EXPECT_TRUE(shared && std::find(shared->shared, shared->shared + shared->shared_count, written)
                                  != shared->shared + shared->shared_count);
        drm_gem_object_unreference_unlocked(read);
        ASSERT_EQ(wait_idle(dst), 0);
        EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
    }
}

// More chunks than the parser keeps within itself: the unknown ones are
// carried along and the copy runs as with three.
TEST_F(CommandSubmission, ManyChunksSubmitLikeFew)
{
    submission s{copy_ib(), copy_relocs()};
    s.flags = {0, VAZODU_CS_RING_GFX};
    s.unknown_chunks = VAZODU_CS_INLINE_CHUNKS;
    ASSERT_EQ(submit(s), 0) << board->log();
    ASSERT_EQ(wait_idle(dst), 0);
    EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
}

// The relocations' storage outlives a submission for the next one: a long
// list, then a short one, then a request whose first relocation chunk (a
// long one naming an unknown handle) is replaced by a second. Each copy
// must see only its own relocations.
TEST_F(CommandSubmission, RelocationStorageCarriesNothingOver)
{
    std::vector<uint32_t> many;
    for (int i = 0; i < 100; ++i) {
        const std::vector<uint32_t> pair = copy_relocs();
        many.insert(many.end(), pair.begin(), pair.end());
    }
    ASSERT_EQ(submit({copy_ib(COPY_BYTES, COPY_OFFSET, 8, 12), many}), 0) << board->log();
    ASSERT_EQ(wait_idle(dst), 0);
    EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
    std::memset(dst_map, 0xEE, BUFFER_BYTES);

    // An index that was valid in the long list is past the short one.
    EXPECT_EQ(submit({copy_ib(COPY_BYTES, COPY_OFFSET, 8, 12), copy_relocs()}), -EINVAL);
    EXPECT_TRUE(dst_untouched());

    std::vector<uint32_t> unknown = many;
    unknown[4] = 0x7777;
    submission replaced{copy_ib(), copy_relocs()};
    replaced.replaced_relocs = unknown;
    ASSERT_EQ(submit(replaced), 0) << board->log();
    ASSERT_EQ(wait_idle(dst), 0);
    EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
    EXPECT_EQ(board->gpu().fault_count(), 0u);
}

// A buffer moved out of the place its last submission validated it for is
// placed again by the next one: here a VRAM destination (not mapped, so not
// pinned) moved to GTT in between.
TEST_F(CommandSubmission, ABufferMovedSinceItsLastSubmissionIsPlacedAgain)
{
    const uint32_t target = client->create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_VRAM);
    const std::vector<uint32_t> relocs = {src, VAZODU_GEM_DOMAIN_GTT, 0, 0, target, 0, VAZODU_GEM_DOMAIN_VRAM, 0};
    ASSERT_EQ(submit({copy_ib(), relocs}), 0) << board->log();
    ASSERT_EQ(wait_idle(target), 0);
    drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, target);
    ASSERT_TRUE(obj);
    vazodu_bo* bo = vazodu_bo_from_gem(obj);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_VRAM);
    ASSERT_EQ(vazodu_bo_reserve(bo), 0);
    vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_GTT);
    EXPECT_EQ(ttm_bo_validate(&bo->tbo, &bo->placement, false, false), 0);
    vazodu_bo_unreserve(bo);
    ASSERT_EQ(bo->tbo.mem.mem_type, TTM_MEM_TT);

    ASSERT_EQ(submit({copy_ib(), relocs}), 0) << board->log();
    ASSERT_EQ(wait_idle(target), 0);
    EXPECT_EQ(bo->tbo.mem.mem_type, TTM_MEM_VRAM);
    drm_gem_object_unreference_unlocked(obj);
    const uint8_t* target_map = client->map(target);
    ASSERT_TRUE(target_map);
    EXPECT_EQ(std::memcmp(target_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
    EXPECT_EQ(board->gpu().fault_count(), 0u);
}

TEST_F(CommandSubmission, NoChunksIsANoOp)
{
    EXPECT_EQ(submit(vazodu_cs_request{0, 0, 0}), 0);
}

TEST_F(CommandSubmission, BadSubmissionsAreRefusedAndNothingRuns)
{
    struct bad_case {
        const char* what;
        submission s;
        int result;
    };
    std::vector<uint32_t> unknown = copy_relocs();
    unknown[4] = 0x7777;
    std::vector<uint32_t> ragged = copy_relocs();
    ragged.resize(6);   // one whole relocation and half of another
    std::vector<uint32_t> truncated = copy_ib();
    truncated.resize(8);   // the destination's relocation NOP is missing
    std::vector<uint32_t> cpu_domain = copy_relocs();
    cpu_domain[6] = VAZODU_GEM_DOMAIN_CPU;
    const bad_case cases[] = {
        {"unknown handle", {copy_ib(), unknown}, -ENOENT},
        {"relocation index past the chunk", {copy_ib(COPY_BYTES, COPY_OFFSET, 0, 8), copy_relocs()}, -EINVAL},
        {"relocation index in a partial entry", {copy_ib(COPY_BYTES, COPY_OFFSET, 0, 4), ragged}, -EINVAL},
        {"no IB chunk", {{}, copy_relocs(), false, true}, -EINVAL},
        {"copy past the end of the buffer", {copy_ib(COPY_BYTES, COPY_OFFSET + 4), copy_relocs()}, -EINVAL},
        {"address without its relocation", {truncated, copy_relocs()}, -EINVAL},
        {"packet the checker does not allow",
         {{packet3(PACKET3_SET_CONFIG_REG, 2), 0, 0}, copy_relocs()}, -EINVAL},
        {"packet longer than the IB", {{packet3(PACKET3_CP_DMA, 5), 0}, copy_relocs()}, -EINVAL},
        {"CPU domain", {copy_ib(), cpu_domain}, -EINVAL},
        {"VM submission on a chip without VM", {copy_ib(), copy_relocs(), true, true, {VAZODU_CS_USE_VM}}, -EINVAL},
        {"unknown ring type", {copy_ib(), copy_relocs(), true, true, {0, 9}}, -EINVAL},
        {"DMA ring on a chip without one", {copy_ib(), copy_relocs(), true, true, {0, VAZODU_CS_RING_DMA}},
         -EINVAL},
        {"IB above the size limit", {std::vector<uint32_t>(VAZODU_IB_MAX_DW + 1, 0x80000000), {}, true, false},
         -EINVAL},
    };
    for (const bad_case& c : cases) {
        EXPECT_EQ(submit(c.s), c.result) << c.what;
        EXPECT_TRUE(dst_untouched()) << c.what;
        EXPECT_FALSE(fenced(src) || fenced(dst)) << c.what;
    }
    EXPECT_EQ(board->gpu().fault_count(), 0u);
}

// Every address in a submission is the user's: one that names kernel memory
// (or no memory of this host) is refused before anything is read through it.
TEST_F(CommandSubmission, PointersOutsideUserMemoryAndHugeCountsAreRefused)
{
    const uint64_t kernel = reinterpret_cast<uintptr_t>(rdev);
    // A bit that no user address has: bit 32 where pointers are 32 bits
    // wide, the top bit at 64 (the user range lies in the lower half).
    const uint64_t beyond = sizeof(void*) == 4 ? 1ull << 32 : 1ull << 63;
    const vazodu_cs_request good = request_of({copy_ib(), copy_relocs()});
    auto* array = reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(good.chunks));
    auto* ib_header = reinterpret_cast<vazodu_cs_chunk_header*>(static_cast<uintptr_t>(array[0]));
    auto* reloc_header = reinterpret_cast<vazodu_cs_chunk_header*>(static_cast<uintptr_t>(array[1]));

    struct pointer_case {
        const char* what;
        uint64_t* field;
        uint64_t value;
        int result;
    };
    const pointer_case cases[] = {
        {"chunk array in kernel memory", nullptr, kernel, -EFAULT},
        {"chunk array above the user range", nullptr, beyond | good.chunks, -EFAULT},
        {"IB words above the user range", &ib_header->chunk_data, beyond | ib_header->chunk_data, -EFAULT},
        {"chunk header in kernel memory", &array[0], kernel, -EFAULT},
        {"IB words in kernel memory", &ib_header->chunk_data, kernel, -EFAULT},
        {"relocations in kernel memory", &reloc_header->chunk_data, kernel, -EFAULT},
    };
    for (const pointer_case& c : cases) {
        vazodu_cs_request cs = good;
        uint64_t saved = 0;
        if (c.field) {
            saved = *c.field;
            *c.field = c.value;
        } else {
            cs.chunks = c.value;
        }
        EXPECT_EQ(submit(cs), c.result) << c.what;
        if (c.field)
            *c.field = saved;
        EXPECT_TRUE(dst_untouched()) << c.what;
    }
    vazodu_cs_request huge = good;
    huge.num_chunks = 0x20000001;   // 8 bytes each: wraps a 32-bit size
    EXPECT_EQ(submit(huge), -EINVAL);
    EXPECT_TRUE(dst_untouched());
    EXPECT_EQ(board->gpu().fault_count(), 0u);

    // The same submission, intact, still runs.
    EXPECT_EQ(submit(good), 0);
    EXPECT_EQ(wait_idle(dst), 0);
    EXPECT_EQ(std::memcmp(dst_map + COPY_OFFSET, src_map, COPY_BYTES), 0);
}

}  // namespace
