// Two processes on tahiti, each with a VRAM and a GTT buffer mapped into the
// VM (request 107, the page tables written by DMA-ring packets; every
// process reaches the driver through its one client record, so the two map
// at addresses of their own in one VM), submit with the VM flag (request
// 102): the graphics ring, both compute rings and
// both DMA engines write and copy through the mappings (WRITE_DATA,
// COPY_DATA, CP DMA, DMA copy), their fences signalled through the
// interrupt ring; a write where nothing is mapped is the model's fault,
// decoded by the driver with the VM id, and the other process's
// buffers stay as they were; and every stream the checker refuses is
// refused whole: -22, no ring written, no fence, no fault, no buffer touched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/cs.h"
#include "device/fence.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/device/si_streams.h"
#include "tests/device/vm_client.h"
#include "tools/runner/session.h"

namespace {

using namespace vm_submit_test;
namespace ss = si_stream;

struct ring_case {
    const char* name;
    const char* engine;   // the model's engine behind it
    uint32_t type, priority;
    int ring;
};

constexpr ring_case RINGS[] = {
    {"gfx", "gfx", VAZODU_CS_RING_GFX, 0, VAZODU_RING_GFX},
    {"compute ring 1", "cp1", VAZODU_CS_RING_COMPUTE, 1, VAZODU_RING_CP1},
    {"compute ring 2", "cp2", VAZODU_CS_RING_COMPUTE, 0, VAZODU_RING_CP2},
    {"dma ring 3", "dma0", VAZODU_CS_RING_DMA, 1, VAZODU_RING_DMA},
    {"dma ring 4", "dma1", VAZODU_CS_RING_DMA, 0, VAZODU_RING_DMA1},
};

bool is_dma(const ring_case& c)
{
    return c.type == VAZODU_CS_RING_DMA;
}

// On a CP ring: two dwords written into VRAM at `at`, the first copied into
// GTT by COPY_DATA and both by CP DMA 8 bytes further on. On a DMA ring:
// four dwords written into VRAM and copied into GTT.
words write_and_copy(const ring_case& c, const vm_client& p, uint32_t at, const uint32_t (&four)[4])
{
    if (is_dma(c))
        return dma_write_and_copy(at, four, p.base);
    const uint64_t vram = p.va(VRAM) + at, gtt = p.va(GTT) + at;
    return cat(cat(ss::write_memory(vram, {four[0], four[1]}), ss::copy_data(vram, gtt)), ss::cp_dma(vram, gtt + 8, 8));
}
std::vector<std::pair<uint32_t, uint32_t>> vram_after(const ring_case& c, uint32_t at, const uint32_t (&four)[4])
{
    if (is_dma(c))
        return {{at, four[0]}, {at + 4, four[1]}, {at + 8, four[2]}, {at + 12, four[3]}};
    return {{at, four[0]}, {at + 4, four[1]}};
}
std::vector<std::pair<uint32_t, uint32_t>> gtt_after(const ring_case& c, uint32_t at, const uint32_t (&four)[4])
{
    if (is_dma(c))
        return vram_after(c, at, four);
    return {{at, four[0]}, {at + 8, four[0]}, {at + 12, four[1]}};
}

// Where the second process maps its buffers, past the first's (VA_UNMAPPED
// stays unmapped between them).
constexpr uint64_t SECOND_PROCESS = 0x400000;

class TahitiVmSubmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board("tahiti"));
        // No log file: the interrupt handler's lines (the fault report) go
        // to the debug board, where a log file would lose them.
        session->load(nullptr);
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev) << session->board_text();
        ASSERT_TRUE(rdev->accel_working) << session->board_text();
        ASSERT_TRUE(rdev->vm_manager.enabled) << session->board_text();
        for (uint32_t i = 0; i < 2; ++i) {
            auto& p = process[i];
            p = std::make_unique<vm_client>(session->m(), i * SECOND_PROCESS);
            ASSERT_TRUE(p->ready()) << log();
        }
        session->gpu().clear_faults();
    }
    void TearDown() override
    {
        for (auto& p : process)
            p.reset();
        session.reset();
    }
    std::string log() const { return session->board_text() + session->log_text(); }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<vm_client> process[2];
};

// Each ring reaches the submitting process's buffers through its mappings,
// and only the dwords it was told to write; the other process's buffers are
// untouched; every fence signalled, through the interrupt ring.
TEST_F(TahitiVmSubmit, EachRingWritesAndCopiesThroughItsProcessMappings)
{
    std::vector<std::pair<uint32_t, uint32_t>> vram[2], gtt[2];
    uint32_t at = 0x40, value = 0x10101010;
    for (const ring_case& c : RINGS) {
        for (int who : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (who ? ", second process" : ", first process"));
            ASSERT_TRUE(rdev->ring[c.ring].ready);
            const uint32_t four[4] = {value, value + 1, value + 2, value + 3};
            value += 0x01010101;
            ASSERT_EQ(process[who]->submit(c.type, c.priority, write_and_copy(c, *process[who], at, four)), 0) << log();
            const auto v = vram_after(c, at, four), g = gtt_after(c, at, four);
            vram[who].insert(vram[who].end(), v.begin(), v.end());
            gtt[who].insert(gtt[who].end(), g.begin(), g.end());
            for (int p : {0, 1}) {
                process[p]->expect_only(VRAM, vram[p], p ? "second process's VRAM" : "first process's VRAM");
                process[p]->expect_only(GTT, gtt[p], p ? "second process's GTT" : "first process's GTT");
            }
            for (const sim::gpu::fault& f : session->gpu().faults())
                ADD_FAILURE() << f.engine << " faulted at 0x" << std::hex << f.address << " (VM " << f.vmid << ")";
            expect_signalled(rdev, c.ring);
            at += 0x40;
        }
    }
    expect_signalled(rdev, VAZODU_RING_DMA);   // the page tables
    for (const char* bad : {"GPU fault detected", "GPU lockup", "Invalid"})
        EXPECT_EQ(log().find(bad), std::string::npos) << bad << "\n" << log();
}

// With a waiter on every ring (its interrupt source enabled), each ring's
// fence is seen done by the interrupt handler: the model writes an entry
// into the interrupt ring per fence and the driver's pass over it, not a
// wait, moves each ring's last signalled number up to its newest.
TEST_F(TahitiVmSubmit, FencesSignalThroughTheInterruptRing)
{
    std::vector<int> rings;
    for (const ring_case& c : RINGS)
        rings.push_back(c.ring);
    expect_fences_seen_through_interrupts(session->m(), session->gpu(), rdev, rings, [&] {
        uint32_t at = 0x40;
        for (const ring_case& c : RINGS) {
            const uint32_t four[4] = {at, at + 1, at + 2, at + 3};
            ASSERT_EQ(process[0]->submit(c.type, c.priority, write_and_copy(c, *process[0], at, four), false), 0)
                << c.name << "\n" << log();
            at += 0x40;
        }
    });
}

// A write where nothing is mapped is the model's fault in the writer's
// context, decoded by the driver with that VM id and the CP as client; the
// other process's buffers stay as they were and its next submission runs.
TEST_F(TahitiVmSubmit, UnmappedWriteFaultsAndLeavesTheOtherProcessAlone)
{
    ASSERT_EQ(process[1]->submit(VAZODU_CS_RING_GFX, 0, ss::write_memory(process[1]->va(GTT) + 4, {0x22222222})), 0) << log();
    ASSERT_EQ(process[0]->submit(VAZODU_CS_RING_GFX, 0, ss::write_memory(VA_UNMAPPED + 8, {0x5a5a5a5a})), 0)
        << log();
    const std::vector<sim::gpu::fault> faults = session->gpu().faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].vmid, 0u);
    EXPECT_EQ(faults[0].kind, sim::gpu::access::write);
    EXPECT_EQ(faults[0].address / PAGE, VA_UNMAPPED / PAGE);
    process[0]->expect_only(VRAM, {}, "writer's VRAM");
    process[0]->expect_only(GTT, {}, "writer's GTT");
    process[1]->expect_only(VRAM, {}, "other VRAM");
    process[1]->expect_only(GTT, {{4, 0x22222222}}, "other GTT");

    session->m().wait_for([&] { return log().find("VM fault (0x") != std::string::npos; }, 100'000'000);
    const std::string text = log();
    EXPECT_NE(text.find("GPU fault detected: 146 "), std::string::npos) << text;
    EXPECT_NE(text.find("VM_CONTEXT1_PROTECTION_FAULT_ADDR"), std::string::npos) << text;
    EXPECT_NE(text.find("VM_CONTEXT1_PROTECTION_FAULT_STATUS"), std::string::npos) << text;
    const std::string decoded = "vmid " + std::to_string(faults[0].vmid) + ") at page " +
                                std::to_string(VA_UNMAPPED / PAGE) + ", write from CP (";
    EXPECT_NE(text.find(decoded), std::string::npos) << decoded << "\n" << text;

    session->gpu().clear_faults();
    ASSERT_EQ(process[1]->submit(VAZODU_CS_RING_GFX, 0, ss::write_memory(process[1]->va(VRAM) + 8, {0x77777777})), 0) << log();
    process[1]->expect_only(VRAM, {{8, 0x77777777}}, "other VRAM");
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// Streams the checker must refuse, each after a write into the VRAM buffer
// that shows whether anything of it ran.
struct refusal {
    const char* name;
    uint32_t type;   // the ring: graphics or compute
    words bad;
    const char* message;
};

constexpr uint32_t NOT_WHITELISTED = 0x8020;   // the graphics soft reset
constexpr uint32_t WHITELISTED = 0x9100;
constexpr uint32_t WRAPS = 0x40000000;   // a dword index that is 2^32 bytes on

const refusal REFUSALS[] = {
    {"WRITE_DATA to a register outside the whitelist", VAZODU_CS_RING_GFX,
     ss::write_registers(NOT_WHITELISTED, {0xffffffff}), "Invalid register 0x8020"},
    {"WRITE_DATA running from a whitelisted register past it", VAZODU_CS_RING_COMPUTE,
     ss::write_registers(WHITELISTED, {1, 2}), "Invalid register 0x9104"},
    {"SET_CONFIG_REG outside the whitelist", VAZODU_CS_RING_GFX, ss::set_config(NOT_WHITELISTED, {0xffffffff}),
     "Invalid register 0x8020"},
    {"COPY_DATA to a register outside the whitelist", VAZODU_CS_RING_GFX,
     ss::copy_data_to_register(VA[VRAM], NOT_WHITELISTED), "Invalid register 0x8020"},
    {"COPY_DW to a register outside the whitelist", VAZODU_CS_RING_COMPUTE,
     ss::copy_dw(ss::COPY_DW_SRC_MEMORY, VA[VRAM], NOT_WHITELISTED / 4), "Invalid register 0x8020"},
    {"CP DMA to a register outside the whitelist", VAZODU_CS_RING_GFX,
     ss::cp_dma(VA[VRAM], NOT_WHITELISTED, ss::CP_DMA_DST_REGISTER | ss::CP_DMA_DST_NO_INCREMENT | 4),
     "CP DMA Bad DST register"},
    {"CP DMA from a register outside the whitelist", VAZODU_CS_RING_COMPUTE,
     ss::cp_dma(NOT_WHITELISTED / 4, VA[GTT], ss::CP_DMA_SRC_REGISTER | ss::CP_DMA_SRC_NO_INCREMENT | 4),
     "CP DMA Bad SRC register"},
    // Register operands of CP DMA are tested whatever the side's select.
    {"CP DMA from a register outside the whitelist, its source selected", VAZODU_CS_RING_GFX,
     r600_stream::pkt3(r600::PACKET3_CP_DMA, {NOT_WHITELISTED / 4, 2u << 29, uint32_t(VA[GTT]), 0,
                                              ss::CP_DMA_SRC_REGISTER | ss::CP_DMA_SRC_NO_INCREMENT | 4}),
     "CP DMA Bad SRC register"},
    {"CP DMA to a register outside the whitelist, its destination selected", VAZODU_CS_RING_COMPUTE,
     r600_stream::pkt3(r600::PACKET3_CP_DMA, {uint32_t(VA[VRAM]), 1u << 20, NOT_WHITELISTED, 0,
                                              ss::CP_DMA_DST_REGISTER | ss::CP_DMA_DST_NO_INCREMENT | 4}),
     "CP DMA Bad DST register"},
    // Context and shader registers only inside their windows.
    {"SET_CONTEXT_REG past its window", VAZODU_CS_RING_GFX, ss::set_context(0x28ffc, {1, 2}),
     "bad PACKET3_SET_CONTEXT_REG"},
    {"SET_SH_REG past its window", VAZODU_CS_RING_COMPUTE, r600_stream::pkt3(si::PACKET3_SET_SH_REG, {0x3ff, 1, 2}),
     "bad PACKET3_SET_SH_REG"},
    {"a type 0 packet", VAZODU_CS_RING_GFX, {0x00000000 | (NOT_WHITELISTED / 4), 0xffffffff},
     "Packet0 not allowed"},
    {"SET_CONFIG_REG on a compute ring", VAZODU_CS_RING_COMPUTE, ss::set_config(WHITELISTED, {1}),
     "Invalid Compute packet3: 0x68"},
    // Register operands a 32-bit product would wrap onto a whitelisted one.
    {"WRITE_DATA register wrapping in 32 bits", VAZODU_CS_RING_GFX,
     r600_stream::pkt3(si::PACKET3_WRITE_DATA, {si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER),
                                                WRAPS + WHITELISTED / 4, 0, 0xffffffff}),
     "Invalid register 0x100009100"},
    {"SET_CONFIG_REG wrapping in 32 bits", VAZODU_CS_RING_GFX,
     r600_stream::pkt3(ss::PACKET3_SET_CONFIG_REG, {WRAPS + (WHITELISTED - ss::CONFIG_REG_FIRST) / 4, 1}),
     "bad PACKET3_SET_CONFIG_REG"},
    {"CP DMA source register wrapping in 32 bits", VAZODU_CS_RING_COMPUTE,
     ss::cp_dma(WRAPS + WHITELISTED / 4, VA[GTT], ss::CP_DMA_SRC_REGISTER | ss::CP_DMA_SRC_NO_INCREMENT | 4),
     "Invalid register 0x100009100"},
    {"WRITE_DATA cut short", VAZODU_CS_RING_GFX, {r600::packet3(si::PACKET3_WRITE_DATA, 1), 0},
     "packet3 0x37 with 1 payload dwords"},
    {"a packet running past the IB", VAZODU_CS_RING_GFX,
     {r600::packet3(si::PACKET3_WRITE_DATA, 8), si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY),
      uint32_t(VA[GTT]), 0, 1},
     "end after CS buffer"},
};

TEST_F(TahitiVmSubmit, RefusedStreamsRunNothing)
{
    for (const refusal& r : REFUSALS) {
        SCOPED_TRACE(r.name);
        const int ring = r.type == VAZODU_CS_RING_GFX ? VAZODU_RING_GFX : VAZODU_RING_CP1;
        const char* engine = ring == VAZODU_RING_GFX ? "gfx" : "cp1";
        const uint32_t wptr = session->gpu().engine(engine).wptr;
        const uint64_t fences = rdev->fence_drv[ring].sync_seq[ring];
        const size_t before = log().size();
        const words ib = cat(ss::write_memory(VA[VRAM] + 0x20, {0x99999999}), r.bad);
        EXPECT_EQ(process[0]->submit(r.type, 1, ib), -EINVAL);
        EXPECT_EQ(session->gpu().engine(engine).wptr, wptr) << "the ring was written";
        EXPECT_EQ(rdev->fence_drv[ring].sync_seq[ring], fences) << "a fence was emitted";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
        for (const auto& p : process) {
            p->expect_only(VRAM, {}, "VRAM");
            p->expect_only(GTT, {}, "GTT");
        }
        EXPECT_NE(log().find(r.message, before), std::string::npos) << r.message << "\n" << log().substr(before);
    }
}

}  // namespace
