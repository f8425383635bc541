// The Evergreen generation's DMA engine on its own: the cypress board's model
// driven through its registers as a small driver would, judged by what the
// engine did to memory, to the interrupt ring and to the fault record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"
#include "tests/sim/r600_rlc.h"

namespace {

using namespace evergreen_dma;
using r600::DMA_CNTL;
using r600::DMA_IB_CNTL;
using r600::DMA_RB_PTR;
using r600::DMA_RB_RPTR;
using r600::DMA_RB_WPTR;
using sim::gpu::fault_reason;

// GPU addresses in VRAM, which the posted chip maps at 0.
constexpr uint64_t RING = 0x10000;       // 1024 dwords
// Must agree with the size field of 10 that boot() programs, since 2^10 is 1024; emit() wraps its
// pointer by this number.
constexpr uint32_t RING_DWORDS = 1024;
constexpr uint64_t RPTR_WB = 0x20000;
constexpr uint64_t IH = 0x21000;
constexpr uint64_t IB = 0x30000;
constexpr uint64_t SRC = 0x40000;
constexpr uint64_t DST = 0x50000;
constexpr uint64_t DST2 = 0x60000;
constexpr uint64_t WB = 0x70000;

constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);

// Packets carry the upper address bits separately. Every address here is below 4 GiB, so the
// dropped half is 0.
uint32_t lo(uint64_t a)
{
    return static_cast<uint32_t>(a);
}

// Plays the driver's part: it maps the register BAR, programs the DMA and interrupt rings through
// it, and then feeds packets with emit(). Results are read straight from VRAM or from the device
// object.
class EvergreenDmaModel : public ::testing::Test {
protected:
    // Builds a fresh machine and brings up the engine. A family of 0 keeps the board's own; a test
    // may call this again after TearDown() to get another family, and wptr restarts at 0 to match
    // the new ring.
    void boot(uint32_t family = 0)
    {
        board = *sim::boards::find_board("cypress");
        if (family)
            board.family = family;
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, board);
        wptr = 0;
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);   // memory and bus master
        // The low four bits of a memory BAR are flags, not address, and are masked off before
        // mapping.
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, board.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
        // As 7 is odd, the 256 byte values are all different before the pattern repeats (3, 10,
        // 17, ...), so a copy shifted by a byte or a dword does not compare equal.
        for (uint32_t i = 0; i < SRC_BYTES; ++i)
            gpu->vram()[SRC + i] = static_cast<uint8_t>(i * 7 + 3);

        const uint32_t size = r600::DMA_RB_SIZE.make(10);
        // The size goes in first without the enable bit. The engine is enabled only by the last
        // write, when base, writeback address and IB control are set, and that write repeats the
        // size because it replaces the whole register.
        wr(r600::DMA_RB_CNTL, size);
        wr(r600::DMA_RB_RPTR_ADDR_HI, 0);
        wr(r600::DMA_RB_RPTR_ADDR_LO, lo(RPTR_WB));
        wr(r600::DMA_RB_BASE, lo(RING >> r600::DMA_RB_BASE_SHIFT));
        wr(DMA_IB_CNTL, r600::DMA_IB_ENABLE.mask());
        wr(r600::DMA_RB_CNTL, size | r600::DMA_RPTR_WRITEBACK_ENABLE.mask() | r600::DMA_RB_ENABLE.mask());

        // The interrupt ring delivers once the RLC runs on cypress's image.
        test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); }, "vazodu/CYPRESS_rlc.bin");
        // The interrupt ring's base is given in units of 256 bytes, so IH must be aligned to that.
        wr(r600::IH_RB_BASE, lo(IH >> 8));
        wr(r600::IH_RB_CNTL, r600::IH_IB_SIZE.make(10) | r600::IH_RB_ENABLE.mask());
        wr(r600::IH_CNTL, r600::IH_ENABLE_INTR.mask());
    }
    void SetUp() override { boot(); }
    // Destroys the device, which leaves gpu and regs dangling until boot() sets them again.
    void TearDown() override { m.reset(); }

    // Goes through the mapped BAR as a driver would, unlike gpu->get(), which asks the model
    // directly.
    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    // Takes the GPU address as an offset into VRAM, which is valid because VRAM is mapped at 0.
    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }
    const uint8_t* bytes(uint64_t gpu_address) { return gpu->vram() + gpu_address; }

    // Writes packets at the write pointer and kicks the engine.
    void emit(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            at(RING)[wptr] = w;
            wptr = (wptr + 1) % RING_DWORDS;
        }
        // One kick after all the words are stored, so the engine does not see half a packet. The
        // tests check results right after it, relying on the engine having run by then.
        wr(DMA_RB_WPTR, DMA_RB_PTR.make(wptr));
    }
    // Emits up to seven NOPs until the next packet starts at the given position modulo 8. The
    // argument must be below 8, or the loop would not end.
    void pad_to(uint32_t dword_in_eight)
    {
        while (wptr % 8 != dword_in_eight)
            emit({NOP});
    }
    // Three dwords long, so it ends on a multiple of eight only when it starts at 5 modulo 8.
    void ib_packet(uint64_t address, uint32_t dwords)
    {
        emit({dma_packet(DMA_PACKET_INDIRECT_BUFFER, 0, 0), lo(address), DMA_IB_LENGTH.make(dwords)});
    }
    // Reduces the fault record to its reasons, in recorded order.
    std::vector<fault_reason> faults()
    {
        std::vector<fault_reason> out;
        for (const sim::gpu::fault& f : gpu->faults())
            out.push_back(f.reason);
        return out;
    }

    static constexpr uint32_t SRC_BYTES = 4096;
    sim::boards::board board{};
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    uint32_t wptr = 0;
};

TEST_F(EvergreenDmaModel, RingPacketsWriteFenceTrapAndRunIndirectBuffers)
{
    wr(DMA_CNTL, r600::DMA_TRAP_ENABLE.mask());
    // A one-dword write of 0x1B to WB + 48, an address no ring packet touches, so the value can
    // come only from the indirect buffer.
    const uint32_t ib_words[] = {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1), lo(WB + 48), 0, 0x1B};
    std::memcpy(at(IB), ib_words, sizeof ib_words);

    // Six dwords; pad_to(5) then adds seven NOPs, the IB packet fills dwords 13 to 15, and the
    // eight dwords after it leave wptr at 24.
    emit({dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 2), lo(WB + 32), 0, 0xA1, 0xA2, NOP});
    pad_to(5);
    ib_packet(IB, 4);
    emit({dma_packet(DMA_PACKET_FENCE, 0, 0), lo(WB + 64), 0, 77, dma_packet(DMA_PACKET_TRAP, 0, 0),
          dma_packet(DMA_PACKET_SRBM_WRITE, 0, 0),
          DMA_SRBM_BYTE_ENABLE.make(DMA_SRBM_ALL_BYTES) | DMA_SRBM_REGISTER.make(r600::DMA_SEM_INCOMPLETE_TIMER_CNTL.offset / 4),
          0x1234});
    EXPECT_EQ(at(WB + 32)[0], 0xA1u);
    EXPECT_EQ(at(WB + 32)[1], 0xA2u);
    EXPECT_EQ(*at(WB + 48), 0x1Bu) << "written from the indirect buffer";
    EXPECT_EQ(*at(WB + 64), 77u);
    EXPECT_EQ(at(IH)[0], r600::IH_SRC_DMA_TRAP);
    EXPECT_EQ(gpu->get(r600::DMA_SEM_INCOMPLETE_TIMER_CNTL), 0x1234u) << "the register write";
    // With wptr at 24 the register gives 24 in dwords, while the writeback in memory holds 24 * 4
    // = 96.
    EXPECT_EQ(DMA_RB_PTR.get(rd(DMA_RB_RPTR)), wptr);
    EXPECT_EQ(*at(RPTR_WB), wptr * 4) << "read pointer written back as bytes";
    EXPECT_TRUE(r600::DMA_IDLE.get(rd(r600::DMA_STATUS_REG)));
    EXPECT_TRUE(faults().empty());

    // Traps off: the fence is written, no entry.
    wr(DMA_CNTL, 0);
    // The count is taken after the first trap, so only an entry from the second one could change
    // it.
    const uint64_t written = gpu->interrupts_written();
    emit({dma_packet(DMA_PACKET_FENCE, 0, 0), lo(WB + 64), 0, 78, dma_packet(DMA_PACKET_TRAP, 0, 0)});
    EXPECT_EQ(*at(WB + 64), 78u);
    EXPECT_EQ(gpu->interrupts_written(), written);
}

TEST_F(EvergreenDmaModel, IndirectBufferRunsOnlyEndingOnEightDwordsWithIbsEnabled)
{
    const uint32_t ib_words[] = {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1), lo(WB), 0, 0x5A};
    std::memcpy(at(IB), ib_words, sizeof ib_words);
    // The packet is three dwords long: from 5 it ends at 8, from 4 at 7 and from 6 at 9.
    struct {
        const char* name;
        uint32_t start;   // the packet's first dword modulo 8
        bool ib_enabled;
        bool runs;
    } const cases[] = {
        {"ends on eight", 5, true, true},
        {"ends one short", 4, true, false},
        {"ends one past", 6, true, false},
        {"IBs disabled", 5, false, false},
    };
    for (const auto& c : cases) {
        *at(WB) = 0;
        // Clears what the previous case recorded, so that the gap count below belongs to this case
        // alone.
        gpu->clear_faults();
        wr(DMA_IB_CNTL, c.ib_enabled ? r600::DMA_IB_ENABLE.mask() : 0);
        pad_to(c.start);
        ib_packet(IB, 4);
        EXPECT_EQ(*at(WB), c.runs ? 0x5Au : 0u) << c.name;
        EXPECT_TRUE(faults().empty()) << c.name;
        EXPECT_EQ(gpu->model_gap_count(), c.runs ? 0u : 1u) << c.name << ": a packet not run";
        // A refused indirect buffer is skipped rather than hanging the engine, which is also what
        // lets the next case use the same ring.
        EXPECT_EQ(DMA_RB_PTR.get(rd(DMA_RB_RPTR)), wptr) << c.name << ": the engine goes on";
    }
}

TEST_F(EvergreenDmaModel, CopiesAndFillsMoveExactlyTheirExtent)
{
    // Sixteen dwords make a run of 64 bytes; the byte copy uses its own count of 13, which is not
    // a multiple of four.
    constexpr uint32_t N = 16;   // dwords, or bytes for the byte copy
    // The tiled address keeps its place in the packet whichever way the copy goes; this bit in the
    // dword after it makes the tiled side the source.
    const uint32_t to_src = DMA_COPY_TILED_SOURCE.mask();
    // Tiled addresses are given shifted right by 8, so those runs start on 256-byte boundaries.
    // The remaining tiling dwords are 0, and the bytes are expected in plain linear order.
    struct {
        const char* name;
        std::vector<uint32_t> packet;
        uint64_t src;                // where the source run starts
        std::vector<uint64_t> dsts;  // each destination's run
        uint32_t length;             // bytes
    } const cases[] = {
        {"linear dwords", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, N), lo(DST), lo(SRC + 4), 0, 0},
         SRC + 4, {DST}, 4 * N},
        {"linear bytes, unaligned", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, 13), lo(DST + 3), lo(SRC + 1), 0, 0},
         SRC + 1, {DST + 3}, 13},
        {"linear to tiled", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, N), lo(DST >> 8), 0, 0, 0, 0, 0, lo(SRC + 8), 0},
         SRC + 8, {DST}, 4 * N},
        {"tiled to linear", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_ALT, N), lo((SRC + 0x100) >> 8), to_src, 0, 0, 0, 0, lo(DST + 4), 0},
         SRC + 0x100, {DST + 4}, 4 * N},
        {"linear broadcast", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, N), lo(DST), lo(DST2 + 8), lo(SRC), 0, 0, 0},
         SRC, {DST, DST2 + 8}, 4 * N},
        {"frame to fields", {dma_packet(DMA_PACKET_COPY, DMA_COPY_FRAME_TO_FIELDS, N), lo(DST >> 8), lo(DST2 >> 8), 0, 0, 0, 0, 0, lo(SRC), 0},
         SRC, {DST, DST2}, 4 * N},
        {"tiled broadcast", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST, N), lo(DST >> 8), lo(DST2 >> 8), 0, 0, 0, 0, 0, lo(SRC + 4), 0},
         SRC + 4, {DST, DST2}, 4 * N},
        {"tiled broadcast 0x4f", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST_ALT, N), lo(DST >> 8), lo(DST2 >> 8), 0, 0, 0, 0, 0, lo(SRC), 0},
         SRC, {DST, DST2}, 4 * N},
        {"tiled write", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, 3), lo((DST + 0x200) >> 8), 0, 0, 0, 0, 0, 0x03020100, 0x07060504, 0x0B0A0908},
         0, {DST + 0x200}, 12},
    };
    for (const auto& c : cases) {
        // Both destinations are cleared for every case, so leftovers from an earlier copy can
        // neither satisfy the comparison nor trip the edge checks.
        for (uint64_t d : {DST, DST2})
            std::memset(gpu->vram() + d, 0, 0x1000);
        for (size_t i = 0; i < c.packet.size(); ++i)
            at(RING)[(wptr + i) % RING_DWORDS] = c.packet[i];
        // The packet is a vector, which emit() does not accept, so its store, wrap and single kick
        // are repeated here.
        wptr = (wptr + static_cast<uint32_t>(c.packet.size())) % RING_DWORDS;
        wr(DMA_RB_WPTR, DMA_RB_PTR.make(wptr));
        std::vector<uint8_t> expect(c.length);
        // A source of 0 marks the packet that carries its own data: 0x03020100 is stored
        // little-endian as bytes 0, 1, 2, 3, so the expected run simply counts up.
        if (c.src)
            std::memcpy(expect.data(), bytes(c.src), c.length);
        else
            for (uint32_t i = 0; i < c.length; ++i)
                expect[i] = static_cast<uint8_t>(i);
        for (uint64_t d : c.dsts) {
            EXPECT_EQ(std::memcmp(bytes(d), expect.data(), c.length), 0) << c.name;
            EXPECT_EQ(bytes(d)[c.length], 0) << c.name << ": past the end";
            // A run starting exactly at DST or DST2 is left out, because the byte before it lies
            // outside the area cleared above.
            if (d % 0x10000)
                EXPECT_EQ(bytes(d)[-1], 0) << c.name << ": before the start";
        }
    }

    // A fill of 5 dwords (bits 39-32 of the destination in dword 3).
    std::memset(gpu->vram() + DST, 0, 64);
    // Starting at DST + 4, five dwords cover indices 1 to 5, so 0 and 6 are the untouched
    // neighbours checked below.
    emit({dma_packet(DMA_PACKET_CONSTANT_FILL, 0, 5), lo(DST + 4), 0xC0FFEE11, DMA_FILL_DST_HI.make(0)});
    EXPECT_EQ(at(DST)[0], 0u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(at(DST)[i], 0xC0FFEE11u) << i;
    EXPECT_EQ(at(DST)[6], 0u);
    EXPECT_TRUE(faults().empty());
}

TEST_F(EvergreenDmaModel, SemaphoreWaitHoldsTheEngineUntilSignalled)
{
    const uint64_t sem = WB + 512;
    // The semaphore's memory is still 0, so the wait cannot pass and the write queued behind it
    // must not happen yet.
    emit({dma_packet(DMA_PACKET_SEMAPHORE, 0, 0), lo(sem), 0,
          dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1), lo(WB + 32), 0, 5});
    EXPECT_EQ(*at(WB + 32), 0u);
    EXPECT_FALSE(r600::DMA_IDLE.get(rd(r600::DMA_STATUS_REG))) << "busy while held";

    *at(sem) = 1;
    // Changing the semaphore in memory touches no register, so the same pointer value is written
    // again to make the engine retry the wait.
    wr(DMA_RB_WPTR, DMA_RB_PTR.make(wptr));
    EXPECT_EQ(*at(WB + 32), 5u);
    // A wait that passes consumes the signal, taking the count from 1 to 0; the signal packet
    // below raises it to 1 again.
    EXPECT_EQ(*at(sem), 0u);
    emit({dma_packet(DMA_PACKET_SEMAPHORE, 0, 0) | DMA_SEMAPHORE_SIGNAL.mask(), lo(sem), 0});
    EXPECT_EQ(*at(sem), 1u);
    EXPECT_TRUE(r600::DMA_IDLE.get(rd(r600::DMA_STATUS_REG)));
}

// The partial copies come with family 50: before it they are unknown
// commands that stop the engine; from it they move their rectangles.
TEST_F(EvergreenDmaModel, PartialCopiesOnlyFromFamilyFifty)
{
    // A 3x2 rectangle from (1, 2) of a source of pitch 8 to (2, 1) of a
    // destination of pitch 6.
    const uint32_t src_xy = DMA_PARTIAL_LOW.make(1) | DMA_PARTIAL_HIGH.make(2);
    // In each of these pairs the low half is x or width and the high half is y or height.
    const uint32_t dst_xy = DMA_PARTIAL_LOW.make(2) | DMA_PARTIAL_HIGH.make(1);
    const uint32_t size = DMA_PARTIAL_LOW.make(3) | DMA_PARTIAL_HIGH.make(2);
    // Held in a named list so both families get the same nine dwords. The pitch dword has the
    // source's 8 in the low half and the destination's 6 in the high half.
    const std::initializer_list<uint32_t> packet = {
        dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_PARTIAL, 0), lo(SRC), 0, src_xy, lo(DST), 0, dst_xy,
        DMA_PARTIAL_LOW.make(8) | DMA_PARTIAL_HIGH.make(6), size};

    emit(packet);
    EXPECT_TRUE(faults().empty());
    // The unknown command is recorded as a model gap, not a fault, and leaves the engine hung,
    // unlike a misaligned indirect buffer.
    EXPECT_EQ(gpu->model_gap_count(), 1u);
    EXPECT_TRUE(gpu->engine("dma").hung);

    // The hung engine goes away with its machine; booting again gives a working one with an empty
    // ring and a freshly filled source.
    TearDown();
    boot(50);
    std::memset(gpu->vram() + DST, 0, 64);
    emit(packet);
    EXPECT_TRUE(faults().empty());
    const uint32_t* s = at(SRC);
    const uint32_t* d = at(DST);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            // The rectangle covers columns 2 to 4 of rows 1 and 2. Its first dword, (2, 1), is
            // d[8] and must equal s[17], which is (1, 2) at pitch 8; everything around it must
            // stay 0.
            const bool inside = y >= 1 && y < 3 && x >= 2 && x < 5;
            EXPECT_EQ(d[y * 6 + x], inside ? s[(y + 1) * 8 + x - 1] : 0u) << x << "," << y;
        }
}

}  // namespace
