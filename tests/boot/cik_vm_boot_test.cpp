// Two user processes on bonaire and kaveri, booted with their own family,
// each with a client record and so a VM of its own, a VRAM and a GTT buffer
// mapped in it (request 107) and VM submissions (request 102). CIK checks no
// stream: the chip keeps each IB in its VM. Shown by what the model did:
// - the graphics ring, both compute rings (kicked by their doorbells, the
//   queues' only kick) and both SDMA engines write and copy through the
//   submitting process's mappings, their fences signalled through the
//   interrupt ring;
// - a write where the writer has nothing mapped, the other process's
//   buffer or no buffer at all, is the model's fault with the writer's VM
//   id and client, reported by the driver, and the other process's buffers
//   stay as they were;
// - an IB writing the kernel's registers (page-table bases, the invalidate
//   request, the queue select, the soft reset, the interrupt and SDMA rings)
//   changes none of them and is reported, the SDMA's own way on an SDMA
//   ring; a chained IB naming VM id 0 still runs in its parent's VM; the
//   ring and IB tests pass afterwards;
// - lockups: a stalled graphics ring after the timeout on the virtual clock,
//   a hung SDMA engine locking up its own ring alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/irq.h"
#include "device/kms.h"
#include "device/ring.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "device/vm.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "sim/boards/board.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/boot/gfx_lockup.h"
#include "tests/device/si_streams.h"
#include "tests/device/vm_client.h"
#include "tools/runner/session.h"

namespace {

using namespace vm_submit_test;
namespace ss = si_stream;

struct ring_case {
    const char* name;
    uint32_t type, priority;
    int ring;
    bool sdma;
};

constexpr ring_case RINGS[] = {
    {"gfx", VAZODU_CS_RING_GFX, 0, VAZODU_RING_GFX, false},
    {"compute ring 1", VAZODU_CS_RING_COMPUTE, 1, VAZODU_RING_CP1, false},
    {"compute ring 2", VAZODU_CS_RING_COMPUTE, 0, VAZODU_RING_CP2, false},
    {"SDMA ring 3", VAZODU_CS_RING_DMA, 1, VAZODU_RING_DMA, true},
    {"SDMA ring 4", VAZODU_CS_RING_DMA, 0, VAZODU_RING_DMA1, true},
};

words sdma(uint32_t op, words payload)
{
    payload.insert(payload.begin(), cik::sdma_packet(op, 0, 0));
    return payload;
}
words sdma_write(uint64_t at, words data)
{
    const uint32_t n = static_cast<uint32_t>(data.size());
    data.insert(data.begin(), {ss::lo(at), ss::hi(at), n});
    return sdma(cik::SDMA_OPCODE_WRITE, std::move(data));
}
words dma_data(uint64_t src, uint64_t dst, uint32_t bytes)
{
    return r600_stream::pkt3(cik::PACKET3_DMA_DATA, {0, ss::lo(src), ss::hi(src), ss::lo(dst), ss::hi(dst), bytes});
}

// On a CP ring: two dwords written into VRAM at `at`, the first copied into
// GTT by COPY_DATA and both by DMA_DATA 8 bytes further on. On an SDMA
// ring: four dwords written into VRAM and copied into GTT.
words write_and_copy(const ring_case& c, const vm_client& p, uint32_t at, const uint32_t (&four)[4])
{
    const uint64_t vram = p.va(VRAM) + at, gtt = p.va(GTT) + at;
    if (c.sdma)
        return cat(sdma_write(vram, {four[0], four[1], four[2], four[3]}),
                   sdma(cik::SDMA_OPCODE_COPY, {16, 0, ss::lo(vram), ss::hi(vram), ss::lo(gtt), ss::hi(gtt)}));
    return cat(cat(ss::write_memory(vram, {four[0], four[1]}), ss::copy_data(vram, gtt)), dma_data(vram, gtt + 8, 8));
}
std::vector<std::pair<uint32_t, uint32_t>> vram_after(const ring_case& c, uint32_t at, const uint32_t (&four)[4])
{
    if (c.sdma)
        return {{at, four[0]}, {at + 4, four[1]}, {at + 8, four[2]}, {at + 12, four[3]}};
    return {{at, four[0]}, {at + 4, four[1]}};
}
std::vector<std::pair<uint32_t, uint32_t>> gtt_after(const ring_case& c, uint32_t at, const uint32_t (&four)[4])
{
    if (c.sdma)
        return vram_after(c, at, four);
    return {{at, four[0]}, {at + 8, four[0]}, {at + 12, four[1]}};
}

// Where the second process maps its buffers: past the first's, where the
// first has nothing mapped.
constexpr uint64_t SECOND_PROCESS = 0x400000;

// Requests made while this lives come from the second client record: every
// process of the simulated host reaches the driver through one, so the
// second process's record stands in for it during its requests.
class as_second_client {
public:
    explicit as_second_client(drm_file* file) : saved_(display_drm_file) { display_drm_file = file; }
    ~as_second_client() { display_drm_file = saved_; }
    as_second_client(const as_second_client&) = delete;
    as_second_client& operator=(const as_second_client&) = delete;

private:
    drm_file* saved_;
};

class two_processes {
public:
    explicit two_processes(const char* board) : session(*sim::boards::find_board(board))
    {
        // No log file: the interrupt handler's lines (the fault report) go
        // to the debug board, where a log file would lose them.
        session.load(nullptr);
        rdev = vazodu_get_device(display_drm_device);
        if (!rdev || !rdev->accel_working || !rdev->vm_manager.enabled) {
            ADD_FAILURE() << "not accelerated with a VM manager\n" << log();
            return;
        }
        drm_file_init(&second_file);
        if (vazodu_driver_open(display_drm_device, &second_file) < 0) {
            ADD_FAILURE() << "second client not opened\n" << log();
            return;
        }
        second_open = true;
        process[0] = std::make_unique<vm_client>(session.m(), 0);
        {
            as_second_client second(&second_file);
            process[1] = std::make_unique<vm_client>(session.m(), SECOND_PROCESS);
        }
        ready = process[0]->ready() && process[1]->ready();
        session.gpu().clear_faults();
    }
    ~two_processes()
    {
        process[0].reset();
        if (second_open) {
            as_second_client second(&second_file);
            process[1].reset();
            vazodu_driver_preclose(display_drm_device, &second_file);
            vazodu_driver_postclose(display_drm_device, &second_file);
        }
    }
    int submit(int who, uint32_t type, uint32_t priority, const words& ib, bool wait = true)
    {
        if (who == 0)
            return process[0]->submit(type, priority, ib, wait);
        as_second_client second(&second_file);
        return process[1]->submit(type, priority, ib, wait);
    }
    // The VM id a process's VM holds on `ring` (0 before its first IB there).
    uint32_t vm_id(int who, int ring) const
    {
        const drm_file* file = who ? &second_file : &drm_static_file;
        return static_cast<const vazodu_file_private*>(file->driver_priv)->vm.ids[ring].id;
    }
    std::string log() const { return session.board_text() + session.log_text(); }
    // The driver printed `line` (the interrupt thread's pass may come later).
    bool printed(const std::string& line, size_t from = 0)
    {
        return session.m().wait_for([&] { return log().find(line, from) != std::string::npos; }, 100'000'000);
    }

    runner::session session;
    vazodu_device* rdev = nullptr;
    drm_file second_file{};
    bool second_open = false;
    std::unique_ptr<vm_client> process[2];
    bool ready = false;
};

// Each ring reaches the submitting process's buffers through its own VM,
// and only the dwords it was told to write; then, with a waiter on every
// ring, each ring's fence is seen by the interrupt handler's pass.
void expect_rings_run_in_their_vms(const char* board)
{
    two_processes t(board);
    ASSERT_TRUE(t.ready);
    vazodu_device* rdev = t.rdev;
    std::vector<std::pair<uint32_t, uint32_t>> vram[2], gtt[2];
    uint32_t at = 0x40, value = 0x10101010;
    for (const ring_case& c : RINGS) {
        for (int who : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (who ? ", second process" : ", first process"));
            ASSERT_TRUE(rdev->ring[c.ring].ready) << t.log();
            const uint32_t four[4] = {value, value + 1, value + 2, value + 3};
            value += 0x01010101;
            ASSERT_EQ(t.submit(who, c.type, c.priority, write_and_copy(c, *t.process[who], at, four)), 0) << t.log();
            const auto v = vram_after(c, at, four), g = gtt_after(c, at, four);
            vram[who].insert(vram[who].end(), v.begin(), v.end());
            gtt[who].insert(gtt[who].end(), g.begin(), g.end());
            for (int p : {0, 1}) {
                t.process[p]->expect_only(VRAM, vram[p], p ? "second process's VRAM" : "first process's VRAM");
                t.process[p]->expect_only(GTT, gtt[p], p ? "second process's GTT" : "first process's GTT");
            }
            for (const sim::gpu::fault& f : t.session.gpu().faults())
                ADD_FAILURE() << f.engine << " faulted at 0x" << std::hex << f.address << " (VM " << f.vmid << ")";
            expect_signalled(rdev, c.ring);
            at += 0x40;
        }
        // (An id passes from one VM to the other once its last IB is done,
        // so the two may hold the same one by turns.)
        EXPECT_NE(t.vm_id(0, c.ring), 0u) << c.name;
        EXPECT_NE(t.vm_id(1, c.ring), 0u) << c.name;
    }

    std::vector<int> rings;
    for (const ring_case& c : RINGS)
        rings.push_back(c.ring);
    expect_fences_seen_through_interrupts(t.session.m(), t.session.gpu(), rdev, rings, [&] {
        for (const ring_case& c : RINGS) {
            const uint32_t four[4] = {at, at + 1, at + 2, at + 3};
            ASSERT_EQ(t.submit(1, c.type, c.priority, write_and_copy(c, *t.process[1], at, four), false), 0) << c.name;
            at += 0x40;
        }
    });
    for (const char* bad : {"GPU fault detected", "GPU lockup", "Illegal"})
        EXPECT_EQ(t.log().find(bad), std::string::npos) << bad << "\n" << t.log();
}

// A write from the first process where it has nothing mapped: into the
// second process's VRAM (mapped only in the second VM) from the graphics
// ring, then where nobody has anything from SDMA engine 0. Each is the
// model's fault in the writer's VM, reported by the driver with that VM id
// and the client; the second process's buffers keep what it wrote.
void expect_writes_outside_the_vm_fault(const char* board)
{
    two_processes t(board);
    ASSERT_TRUE(t.ready);
    ASSERT_EQ(t.submit(1, VAZODU_CS_RING_GFX, 0, ss::write_memory(t.process[1]->va(GTT) + 4, {0x22222222})), 0);
    struct outside {
        const char* name;
        uint32_t type, priority;
        uint64_t at;
        words ib;
        const char* client;
    };
    const uint64_t other = t.process[1]->va(VRAM) + 8;
    const outside cases[] = {
        {"the other process's VRAM", VAZODU_CS_RING_GFX, 0, other, ss::write_memory(other, {0x5a5a5a5a}), "from 'CPG '"},
        {"nothing mapped", VAZODU_CS_RING_DMA, 1, VA_UNMAPPED + 8, sdma_write(VA_UNMAPPED + 8, {0x5b5b5b5b}), "from 'SDM0'"},
    };
    for (const outside& c : cases) {
        SCOPED_TRACE(c.name);
        t.session.gpu().clear_faults();
        const size_t from = t.log().size();
        ASSERT_EQ(t.submit(0, c.type, c.priority, c.ib), 0) << t.log();
        const std::vector<sim::gpu::fault> faults = t.session.gpu().faults();
        ASSERT_FALSE(faults.empty());
        EXPECT_EQ(faults[0].vmid, t.vm_id(0, c.type == VAZODU_CS_RING_GFX ? VAZODU_RING_GFX : VAZODU_RING_DMA));
        EXPECT_NE(faults[0].vmid, 0u);
        EXPECT_EQ(faults[0].kind, sim::gpu::access::write);
        EXPECT_EQ(faults[0].address / PAGE, c.at / PAGE);
        for (int p : {0, 1})
            t.process[p]->expect_only(VRAM, {}, p ? "other VRAM" : "writer's VRAM");
        t.process[0]->expect_only(GTT, {}, "writer's GTT");
        t.process[1]->expect_only(GTT, {{4, 0x22222222}}, "other GTT");

        const std::string decoded = "vmid " + std::to_string(faults[0].vmid) + ") at page " +
                                    std::to_string(c.at / PAGE) + ", write " + c.client;
        EXPECT_TRUE(t.printed(decoded, from)) << decoded << "\n" << t.log().substr(from);
        const std::string text = t.log().substr(from);
        EXPECT_NE(text.find("GPU fault detected: 146 "), std::string::npos) << text;
        EXPECT_NE(text.find("VM_CONTEXT1_PROTECTION_FAULT_ADDR"), std::string::npos) << text;
    }
    t.session.gpu().clear_faults();
    ASSERT_EQ(t.submit(1, VAZODU_CS_RING_GFX, 0, ss::write_memory(t.process[1]->va(VRAM) + 8, {0x77777777})), 0);
    t.process[1]->expect_only(VRAM, {{8, 0x77777777}}, "other VRAM");
    for (const sim::gpu::fault& f : t.session.gpu().faults())
        ADD_FAILURE() << f.engine << " faulted at 0x" << std::hex << f.address << " (VM " << f.vmid << "; the other's "
                      << t.vm_id(1, VAZODU_RING_GFX) << ")\n" << t.log();
}

// An IB writing the kernel's registers changes none of them and is
// reported; on an SDMA ring the SDMA's own way. A chained IB naming VM id 0
// runs in its parent's VM. The rings and IBs then still pass their tests.
void expect_kernel_registers_kept(const char* board)
{
    two_processes t(board);
    ASSERT_TRUE(t.ready);
    sim::gpu::device& gpu = t.session.gpu();
    // Both VMs have their ids on the rings used below (the driver's own
    // flush writes their page-table bases).
    for (int who : {0, 1})
        for (const ring_case& c : {RINGS[0], RINGS[4]})
            ASSERT_EQ(t.submit(who, c.type, c.priority, c.sdma ? sdma(cik::SDMA_OPCODE_NOP, {}) : words{cik::CP_NOP_WORD}), 0);
    const reg32 kernel[] = {si::vm_page_table_base(1),
                            si::vm_page_table_base(8),
                            cik::SRBM_GFX_CNTL,
                            r600::SRBM_SOFT_RESET,
                            r600::IH_RB_BASE,
                            r600::IH_RB_CNTL,
                            cik::SDMA0_GFX_RB_BASE.at(cik::SDMA0_REGISTER_OFFSET),
                            cik::SDMA0_GFX_RB_CNTL.at(cik::SDMA1_REGISTER_OFFSET)};
    std::vector<uint32_t> before;
    words ib;
    for (reg32 r : kernel) {
        before.push_back(gpu.get(r));
        ib = cat(ib, ss::write_registers(r.offset, {0x00100040}));
    }
    constexpr uint32_t ALL_CONTEXTS = 0xFFFE;
    ib = cat(ib, ss::write_registers(si::VM_INVALIDATE_REQUEST.offset, {ALL_CONTEXTS}));
    ib = cat(ib, ss::write_memory(t.process[0]->va(VRAM), {0x33333333}));   // and the IB goes on
    size_t from = t.log().size();
    ASSERT_EQ(t.submit(0, VAZODU_CS_RING_GFX, 0, ib), 0);
    for (size_t i = 0; i < std::size(kernel); ++i)
        EXPECT_EQ(gpu.get(kernel[i]), before[i]) << "register 0x" << std::hex << kernel[i].offset;
    EXPECT_NE(gpu.get(si::VM_INVALIDATE_REQUEST), ALL_CONTEXTS);
    uint32_t dropped = 0;
    for (const sim::gpu::fault& f : gpu.faults())
        dropped += f.reason == sim::gpu::fault_reason::forbidden_register;
    EXPECT_EQ(dropped, std::size(kernel) + 1);
    EXPECT_TRUE(t.printed("Illegal register access in command stream", from)) << t.log().substr(from);
    t.process[0]->expect_only(VRAM, {{0, 0x33333333}}, "writer's VRAM");

    // The same from SDMA engine 1: its register write dropped, the SDMA line.
    const reg32 sdma0_rb = cik::SDMA0_GFX_RB_CNTL.at(cik::SDMA0_REGISTER_OFFSET);
    const uint32_t sdma0_before = gpu.get(sdma0_rb);
    from = t.log().size();
    ASSERT_EQ(t.submit(1, VAZODU_CS_RING_DMA, 0, sdma(cik::SDMA_OPCODE_SRBM_WRITE, {sdma0_rb.offset / 4, 0})), 0);
    EXPECT_EQ(gpu.get(sdma0_rb), sdma0_before);
    EXPECT_TRUE(t.printed("Illegal instruction in SDMA command stream", from)) << t.log().substr(from);

    // A chained IB in the second process's GTT buffer whose packet names VM
    // id 0: its write lands in the second process's VRAM through its VM.
    vm_client& p = *t.process[1];
    const words chained = ss::write_memory(p.va(VRAM) + 0x10, {0x4c4c4c4c});
    std::memcpy(p.maps[GTT] + 0x800, chained.data(), chained.size() * 4);
    const uint64_t chained_at = p.va(GTT) + 0x800;
    gpu.clear_faults();
    ASSERT_EQ(t.submit(1, VAZODU_CS_RING_GFX, 0,
                       r600_stream::pkt3(cik::PACKET3_INDIRECT_BUFFER,
                                         {ss::lo(chained_at), ss::hi(chained_at),
                                          cik::IB_SIZE.make(uint32_t(chained.size())) | cik::IB_VMID.make(0)})),
              0);
    p.expect_only(VRAM, {{0x10, 0x4c4c4c4c}}, "second process's VRAM");
    EXPECT_EQ(gpu.fault_count(), 0u);

    // UVD runs while it is in use: DPM gates it when idle.
    vazodu_uvd_note_usage(t.rdev);
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        vazodu_ring* ring = &t.rdev->ring[i];
        if (ring->ready && t.rdev->asic->ring[i]->ring_test)
            EXPECT_EQ(t.rdev->asic->ring[i]->ring_test(t.rdev, ring), 0) << "ring " << i;
    }
    EXPECT_EQ(vazodu_ib_ring_tests(t.rdev), 0);
    for (uint32_t i : {VAZODU_RING_GFX, VAZODU_RING_CP1, VAZODU_RING_CP2, VAZODU_RING_DMA, VAZODU_RING_DMA1})
        EXPECT_TRUE(t.rdev->ring[i].ready) << "ring " << i << "\n" << t.log();
}

// A hung SDMA engine 0 that consumes nothing is a lockup of ring 3 alone:
// its fence wait ends with -35 once the timeout has passed on the virtual
// clock (the reset refused, the fences forced), while ring 4 and the
// graphics ring go on.
void expect_sdma_hang_locks_up_its_ring_alone(const char* board)
{
    runner::session s(*sim::boards::find_board(board));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_TRUE(rdev && rdev->accel_working) << s.log_text();
    vazodu_ring* hung = &rdev->ring[VAZODU_RING_DMA];
    ASSERT_TRUE(hung->ready);
    sim::gpu::hang_block(s.gpu(), sim::gpu::r600_block::dma);
    s.gpu().stall("sdma0", true);

    boot_test::expect_fence_wait_is_lockup(s, rdev, VAZODU_RING_DMA, cik_sdma_is_lockup);
    EXPECT_FALSE(cik_sdma_is_lockup(rdev, &rdev->ring[VAZODU_RING_DMA1]));
    EXPECT_FALSE(cik_gfx_is_lockup(rdev, &rdev->ring[VAZODU_RING_GFX]));
    s.gpu().stall("sdma0", false);

    // The other rings still run: a fence on each signals by itself.
    vazodu_fence* fence = nullptr;
    for (int other : {VAZODU_RING_DMA1, VAZODU_RING_GFX}) {
        ASSERT_EQ(vazodu_ring_lock(rdev, &rdev->ring[other], 64), 0);
        ASSERT_EQ(vazodu_fence_emit(rdev, &fence, other), 0);
        vazodu_ring_unlock_commit(rdev, &rdev->ring[other], false);
        EXPECT_EQ(vazodu_fence_wait(fence, false), 0) << "ring " << other;
        vazodu_fence_unref(&fence);
    }
}

// The graphics ring stalls while SDMA engine 0 is hung: no lockup of the
// ring until it makes no progress, then a lockup after the timeout.
void expect_stalled_gfx_ring_is_lockup(const char* board)
{
    runner::session s(*sim::boards::find_board(board));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_TRUE(rdev && rdev->accel_working) << s.log_text();
    boot_test::expect_stalled_gfx_ring_is_lockup(s, rdev, cik_gfx_is_lockup, sim::gpu::r600_block::dma);
}

TEST(BonaireBoot, TwoProcessesRunInTheirOwnVms) { expect_rings_run_in_their_vms("bonaire"); }
TEST(BonaireBoot, WritesOutsideTheirVmFault) { expect_writes_outside_the_vm_fault("bonaire"); }
TEST(BonaireBoot, UserIbsKeepOffTheKernelsRegisters) { expect_kernel_registers_kept("bonaire"); }
TEST(BonaireBoot, StalledGraphicsRingIsALockup) { expect_stalled_gfx_ring_is_lockup("bonaire"); }
TEST(BonaireBoot, SdmaHangLocksUpItsRingAlone) { expect_sdma_hang_locks_up_its_ring_alone("bonaire"); }
TEST(KaveriBoot, TwoProcessesRunInTheirOwnVms) { expect_rings_run_in_their_vms("kaveri"); }
TEST(KaveriBoot, WritesOutsideTheirVmFault) { expect_writes_outside_the_vm_fault("kaveri"); }
TEST(KaveriBoot, UserIbsKeepOffTheKernelsRegisters) { expect_kernel_registers_kept("kaveri"); }
TEST(KaveriBoot, StalledGraphicsRingIsALockup) { expect_stalled_gfx_ring_is_lockup("kaveri"); }
TEST(KaveriBoot, SdmaHangLocksUpItsRingAlone) { expect_sdma_hang_locks_up_its_ring_alone("kaveri"); }

}  // namespace
