// The GPU model on its own: a board's model driven through its register
// aperture as a small driver would, judged by what the model did to memory,
// to its registers, to the interrupt line and to its fault record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "device/bios_regs.h"
#include "device/mmio_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "host/pci_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/boards/board.h"
#include "sim/boards/option_rom.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "sim/gpu/generations.h"
#include "sim/host/machine.h"
#include "tests/sim/r600_rlc.h"

namespace {

using namespace r600;
using sim::gpu::access;
using sim::gpu::fault_reason;
using sim::gpu::space;

constexpr uint64_t GTT_START = 0x10000000;   // well above the 128 MiB of VRAM
constexpr uint32_t GTT_PAGES = 64;
constexpr uint64_t TABLE = 0x100000;          // the GART table, 1 MiB into VRAM
constexpr uint32_t PAGE = 4096;
constexpr uint32_t ENTRY_FLAGS = 0x63;        // valid, system, readable, writeable

// A board with its model, and the pieces of a tiny driver.
class GpuModel : public ::testing::Test {
protected:
    void boot(const char* board_name) { boot(*sim::boards::find_board(board_name)); }
    void boot(const sim::boards::board& b)
    {
        m.reset();
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, b);
        fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        const int bar = b.bars == sim::boards::bar_layout::sea_islands ? 5 : 2;
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[bar].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, b.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
    }
    void SetUp() override { boot("r600"); }
    void TearDown() override { m.reset(); }

    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    void bus_master(bool on) { fn->set(PCI_COMMAND.offset, on ? 0x6 : 0x2, 2); }

    // System pages the GART maps at GTT_START, in order.
    void gart_on()
    {
        bus_master(true);
        for (uint32_t i = 0; i < GTT_PAGES; ++i) {
            void* page = KernelAlloc(PAGE);
            std::memset(page, 0, PAGE);
            pages.push_back(static_cast<uint8_t*>(page));
            bind(i, GetPgAddr(page), ENTRY_FLAGS);
        }
        wr(VM_CONTEXT0_PAGE_TABLE_START_ADDR, GTT_START >> 12);
        wr(VM_CONTEXT0_PAGE_TABLE_END_ADDR, (GTT_START >> 12) + GTT_PAGES - 1);
        wr(VM_CONTEXT0_PAGE_TABLE_BASE_ADDR, TABLE >> 12);
        wr(VM_CONTEXT0_CNTL, VM_CONTEXT_ENABLE.mask());
    }
    void bind(uint32_t index, uint64_t address, uint32_t flags)
    {
        const uint64_t entry = address | flags;
        std::memcpy(gpu->vram() + TABLE + 8 * index, &entry, 8);
    }
    uint32_t* sys(uint64_t gpu_address)
    {
        const uint64_t off = gpu_address - GTT_START;
        return reinterpret_cast<uint32_t*>(pages[off / PAGE] + off % PAGE);
    }

    // The graphics ring at the start of the GTT (4 KiB), the interrupt ring
    // after it (4 KiB), writeback slots on the page after that.
    static constexpr uint64_t RING = GTT_START;
    static constexpr uint64_t IH = GTT_START + PAGE;
    static constexpr uint64_t WB = GTT_START + 2 * PAGE;
    static constexpr uint32_t RING_DWORDS = PAGE / 4;
    static constexpr uint64_t WAIT_TARGET = WB + 512;

    // Writes a built-in image into a microcode RAM through its ports, one
    // word changed when `corrupt_word` is not -1.
    void load_ucode(const char* name, reg32 addr, reg32 data, int corrupt_word = -1)
    {
        const builtin_firmware_entry* image = nullptr;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            if (std::strcmp(e.name, name) == 0)
                image = &e;
        ASSERT_NE(image, nullptr) << name;
        wr(addr, 0);
        for (uint32_t i = 0; i < image->size / 4; ++i) {
            const uint8_t* p = image->data + 4 * i;
            uint32_t word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            if (static_cast<int>(i) == corrupt_word)
                word ^= 1;
            wr(data, word);
        }
    }
    // The CP's microcode: none, the family's images, or the ME image with
    // one word changed.
    enum class ucode { none, right, corrupt_me };
    void cp_on(ucode microcode = ucode::right)
    {
        gart_on();
        if (microcode != ucode::none) {
            load_ucode("vazodu/R600_me.bin", CP_ME_RAM_WADDR, CP_ME_RAM_DATA,
                       microcode == ucode::corrupt_me ? 1234 : -1);
            load_ucode("vazodu/R600_pfp.bin", CP_PFP_UCODE_ADDR, CP_PFP_UCODE_DATA);
        }
        wr(CP_RB_CNTL, RB_BUFSZ.make(9) | RB_RPTR_WR_ENA.mask());   // 8 << 9 = 4096 bytes
        wr(CP_RB_RPTR_WR, 0);
        wr(CP_RB_WPTR, 0);
        wr(CP_RB_RPTR_ADDR, static_cast<uint32_t>(WB));
        wr(CP_RB_RPTR_ADDR_HI, 0);
        wr(CP_RB_CNTL, RB_BUFSZ.make(9));
        wr(CP_RB_BASE, static_cast<uint32_t>(RING >> 8));
        wr(CP_ME_CNTL, 0xFF);
    }
    void rlc_on()
    {
        test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); });
    }
    void ih_on()
    {
        rlc_on();
        wr(IH_RB_BASE, static_cast<uint32_t>(IH >> 8));
        wr(IH_RB_WPTR_ADDR_LO, static_cast<uint32_t>(WB + 16));
        wr(IH_RB_WPTR_ADDR_HI, 0);
        wr(IH_RB_CNTL, IH_IB_SIZE.make(10) | IH_WPTR_WRITEBACK_ENABLE.mask() | IH_WPTR_OVERFLOW_ENABLE.mask()
                           | IH_RB_ENABLE.mask());   // 1024 dwords
        wr(IH_CNTL, IH_ENABLE_INTR.mask());
    }
    // Writes packets at the driver's write pointer and kicks.
    void emit(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            sys(RING)[wptr] = w;
            wptr = (wptr + 1) % RING_DWORDS;
        }
        wr(CP_RB_WPTR, wptr);
    }

    sim::boards::board rv620{};   // a board of another family, while booted
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;   // the machine owns it
    sim::pci_function* fn = nullptr;
    volatile uint8_t* regs = nullptr;
    std::vector<uint8_t*> pages;
    uint32_t wptr = 0;
};

// ---- registers ----

TEST_F(GpuModel, IdlePostedChipByDefault)
{
    EXPECT_EQ(rd(vazodu_regs::R600_CONFIG_MEMSIZE), 128u << 20);
    EXPECT_EQ(rd(GRBM_STATUS) & GRBM_STATUS_GUI_ACTIVE.mask(), 0u);
    EXPECT_TRUE(CP_ME_HALT.get(rd(CP_ME_CNTL))) << "no microcode yet: the CP waits halted";
    EXPECT_EQ(FB_LOCATION_TOP.get(rd(MC_VM_FB_LOCATION)), 7u) << "128 MiB of VRAM at GPU address 0";
    EXPECT_EQ(FB_LOCATION_START.get(rd(MC_VM_FB_LOCATION)), 0u);
}

struct pair_case {
    const char* board;
    reg32 index, data;
    space target;
    uint32_t read_index, write_index;   // index values without and with the write enable
    uint32_t reg;
};

TEST_F(GpuModel, IndexDataPairsReachTheirSpaces)
{
    using namespace vazodu_regs;
    const pair_case cases[] = {
        {"r100", CLOCK_CNTL_INDEX, CLOCK_CNTL_DATA, space::pll, 0x0D, 0x0D | PLL_WR_EN, 0x0D},
        {"r600", RV515_MC_INDEX, RV515_MC_DATA, space::mc, 0x2004 | RV515_MC_IND_READ,
         0x2004 | RV515_MC_IND_WRITE, 0x2004},
        {"r600", PCIE_PORT_INDEX, PCIE_PORT_DATA, space::pcie_port, 0xA0, 0xA0, 0xA0},
        {"bonaire", PCIE_PORT_INDEX, PCIE_PORT_DATA, space::pcie_port, 0x1000A4, 0x1000A4, 0x1000A4},
    };
    for (const pair_case& c : cases) {
        TearDown();
        boot(c.board);
        wr(c.index, c.write_index);
        wr(c.data, 0x12345678);
        EXPECT_EQ(gpu->get(c.target, c.reg), 0x12345678u) << c.board << " " << c.index.offset;
        wr(c.index, c.read_index);
        EXPECT_EQ(rd(c.data), 0x12345678u) << c.board << " " << c.index.offset;
        if (c.read_index != c.write_index) {
            wr(c.data, 0xDEAD);   // no write enable: dropped
            EXPECT_EQ(gpu->get(c.target, c.reg), 0x12345678u) << c.board << " " << c.index.offset;
        }
    }
}

TEST_F(GpuModel, PllIndexWrittenAsOneByte)
{
    TearDown();
    boot("r100");
    writeb(0x0D | vazodu_regs::PLL_WR_EN, regs + vazodu_regs::CLOCK_CNTL_INDEX.offset);
    wr(vazodu_regs::CLOCK_CNTL_DATA, 0xABCD);
    EXPECT_EQ(gpu->get(space::pll, 0x0D), 0xABCDu);
    EXPECT_EQ(rd(vazodu_regs::CONFIG_MEMSIZE), 32u << 20) << "posted pre-R600 chip";
}

TEST_F(GpuModel, MmIndexReachesRegistersBeyondTheAperture)
{
    using vazodu_regs::MM_DATA;
    using vazodu_regs::MM_INDEX;
    wr(MM_INDEX, 0x12340);   // above the 64 KiB aperture
    wr(MM_DATA, 0x55);
    EXPECT_EQ(gpu->get(space::mmio, 0x12340), 0x55u);
    wr(MM_INDEX, r600::SCRATCH_REG[0].offset);
    wr(MM_DATA, 0x66);
    EXPECT_EQ(rd(r600::SCRATCH_REG[0]), 0x66u) << "the same register as the direct access";
    wr(MM_INDEX, MM_DATA.offset);   // pointing at itself does not recurse
    wr(MM_DATA, 1);
    (void)rd(MM_DATA);
}

// The I/O BAR is a window on the first registers (the ATOM interpreter's I/O
// space); a Sea Islands board's doorbell writes reach its generation.
TEST_F(GpuModel, IoBarReachesTheRegisters)
{
    const uint16_t port = static_cast<uint16_t>(fn->get(PCI_BASE_ADDRESS[4].offset, 4) & ~0x3u);
    outl(r600::SCRATCH_REG[3].offset, port + vazodu_regs::MM_INDEX.offset);
    outl(0x4321, port + vazodu_regs::MM_DATA.offset);
    EXPECT_EQ(gpu->get(r600::SCRATCH_REG[3]), 0x4321u);
    EXPECT_EQ(inl(port + vazodu_regs::MM_DATA.offset), 0x4321u);
}

TEST_F(GpuModel, DoorbellsReachTheGeneration)
{
#if defined(__SANITIZE_ADDRESS__)
    // A second machine with a doorbell aperture in one process trips the
    // sanitizer's allocator under the i386 emulator; the plain build runs it.
    GTEST_SKIP() << "second machine with doorbells under the sanitizer and the emulator";
#endif
    TearDown();
    boot("bonaire");
    std::vector<std::pair<uint32_t, uint32_t>> rung;
    gpu->on_doorbell([&](uint32_t offset, uint32_t value) { rung.emplace_back(offset, value); });
    const uint32_t doorbells = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
    auto* bell = static_cast<volatile uint8_t*>(MapIoMem(doorbells, 4096, 0));
    ASSERT_NE(bell, nullptr);
    writel(77, bell + 8);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(rung[0], std::make_pair(8u, 77u));
}

TEST_F(GpuModel, StuckBitsHoldWhateverIsWritten)
{
    gpu->stick(GRBM_STATUS, GRBM_STATUS_GUI_ACTIVE.mask(), GRBM_STATUS_GUI_ACTIVE.mask());
    EXPECT_TRUE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS)));
    wr(GRBM_STATUS, 0);
    EXPECT_TRUE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS)));
    gpu->unstick(GRBM_STATUS);
    EXPECT_FALSE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS)));
}

// A register that keeps its value and then acts: the action finds the value
// kept, and a piece put in front of it that passes writes on keeps both.
TEST(RegisterFile, StoreThenActSurvivesAPieceInFrontOfIt)
{
    constexpr uint32_t REG = 8;
    sim::gpu::register_file r(64);
    std::vector<uint32_t> seen;
    r.on_store(space::mmio, REG, [&](uint32_t) { seen.push_back(r.get(space::mmio, REG)); });
    r.write(space::mmio, REG, 2);
    const sim::gpu::register_file::write_fn passed = r.write_handler(space::mmio, REG);
    r.on_write(space::mmio, REG, [&](uint32_t v) { passed(v | 1); });
    r.write(space::mmio, REG, 4);
    EXPECT_EQ(r.get(space::mmio, REG), 5u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 5}));
}

// ---- address translation ----

TEST_F(GpuModel, VramFollowsTheFramebufferLocation)
{
    const uint32_t value = 0xA5A5A5A5;
    ASSERT_TRUE(gpu->write_memory(0x1000, &value, 4));
    EXPECT_EQ(std::memcmp(gpu->vram() + 0x1000, &value, 4), 0);
    // VRAM moved to 0x20000000-0x27FFFFFF: the old address is nothing now.
    wr(MC_VM_FB_LOCATION, FB_LOCATION_START.make(0x20) | FB_LOCATION_TOP.make(0x27));
    uint32_t back = 0;
    EXPECT_TRUE(gpu->read_memory(0x20001000, &back, 4));
    EXPECT_EQ(back, value);
    EXPECT_FALSE(gpu->read_memory(0x1000, &back, 4));
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::unmapped);
    EXPECT_EQ(gpu->faults()[0].address, 0x1000u);
}

TEST_F(GpuModel, GartMapsSystemPagesAndRecordsEveryMiss)
{
    gart_on();
    const uint32_t value = 0xC0FFEE;
    ASSERT_TRUE(gpu->write_memory(GTT_START + 5 * PAGE + 8, &value, 4));
    EXPECT_EQ(*sys(GTT_START + 5 * PAGE + 8), value) << "the CPU sees what the GPU wrote";
    *sys(GTT_START + 7 * PAGE) = 0x1234;
    uint32_t back = 0;
    ASSERT_TRUE(gpu->read_memory(GTT_START + 7 * PAGE, &back, 4));
    EXPECT_EQ(back, 0x1234u) << "the GPU sees what the CPU wrote";
    EXPECT_TRUE(gpu->faults().empty());

    struct miss {
        const char* what;
        uint32_t flags;
        access kind;
        fault_reason reason;
    };
    const miss misses[] = {
        {"unbound (the dummy entry: not valid)", 0x2, access::read, fault_reason::invalid_entry},
        {"read-only", 0x23, access::write, fault_reason::not_writeable},
        {"write-only", 0x43, access::read, fault_reason::not_readable},
    };
    for (const miss& c : misses) {
        gpu->clear_faults();
        bind(9, GetPgAddr(pages[9]), c.flags);
        uint32_t word = 0x77;
        const bool ok = c.kind == access::read ? gpu->read_memory(GTT_START + 9 * PAGE, &word, 4)
                                               : gpu->write_memory(GTT_START + 9 * PAGE, &word, 4);
        EXPECT_FALSE(ok) << c.what;
        ASSERT_EQ(gpu->faults().size(), 1u) << c.what;
        EXPECT_EQ(gpu->faults()[0].reason, c.reason) << c.what;
        EXPECT_EQ(gpu->faults()[0].address, GTT_START + 9 * PAGE) << c.what;
        EXPECT_EQ(gpu->faults()[0].kind, c.kind) << c.what;
    }

    gpu->clear_faults();
    EXPECT_FALSE(gpu->read_memory(GTT_START + GTT_PAGES * PAGE, &back, 4)) << "past the GART range";
    bus_master(false);
    EXPECT_FALSE(gpu->read_memory(GTT_START + 7 * PAGE, &back, 4)) << "bus mastering off";
    ASSERT_EQ(gpu->faults().size(), 2u);
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::unmapped);
    EXPECT_EQ(gpu->faults()[1].reason, fault_reason::bus_refused);
    EXPECT_EQ(std::string(gpu->faults()[1].engine), "probe");
}

TEST_F(GpuModel, TlbInvalidationAnswersDone)
{
    wr(VM_CONTEXT0_REQUEST_RESPONSE, VM_REQUEST_INVALIDATE);
    EXPECT_EQ(VM_RESPONSE_TYPE.get(rd(VM_CONTEXT0_REQUEST_RESPONSE)), VM_RESPONSE_DONE);
}

// ---- command processor and interrupt ring ----

TEST_F(GpuModel, MicroEngineRunsOnlyOverItsFamilysMicrocode)
{
    const struct {
        ucode microcode;
        bool runs;
    } cases[] = {{ucode::none, false}, {ucode::corrupt_me, false}, {ucode::right, true}};
    for (const auto& c : cases) {
        m.reset();
        pages.clear();
        boot("r600");
        cp_on(c.microcode);
        wptr = 0;
        wr(SCRATCH_REG[1], 0);
        emit({packet3(PACKET3_SET_CONFIG_REG, 2), (SCRATCH_REG[1].offset - SET_CONFIG_REG_BASE) >> 2, 7});
        EXPECT_EQ(rd(SCRATCH_REG[1]), c.runs ? 7u : 0u) << static_cast<int>(c.microcode);
        EXPECT_EQ(CP_ME_HALT.get(rd(CP_ME_CNTL)), 0u) << "the driver's write is kept either way";
    }
}

// The generation's packets beyond the common ones, each judged by what it
// leaves in memory and registers.
TEST_F(GpuModel, SemaphoresPollsAndCopiesOnTheR600Ring)
{
    cp_on();
    const uint64_t sem = WB + 128, src = WB + 192, dst = WB + 200;
    *sys(src) = 0x5A5A5A5A;
    *sys(WAIT_TARGET) = 0;
    emit({packet3(PACKET3_ME_INITIALIZE, 6), 1, 3, 7, ME_INITIALIZE_DEVICE_ID, 0, 0,
          packet3(PACKET3_SURFACE_SYNC, 4), 0x09800000, 0xFFFFFFFF, 0, 10,
          packet3(PACKET3_MEM_SEMAPHORE, 2), static_cast<uint32_t>(sem), SEMAPHORE_SELECT.make(SEMAPHORE_SIGNAL),
          packet3(PACKET3_COPY_DW, 5), 3, static_cast<uint32_t>(src), 0, static_cast<uint32_t>(dst), 0,
          packet3(PACKET3_EVENT_WRITE, 3), 0x15, static_cast<uint32_t>(WB + 256), 0,
          packet3(PACKET3_SET_CONTEXT_REG, 2), (0x28040 - SET_CONTEXT_REG_BASE) >> 2, 0x1234});
    EXPECT_EQ(*sys(sem), 1u) << "signalled once";
    EXPECT_EQ(*sys(dst), 0x5A5A5A5Au);
    EXPECT_EQ(sys(WB + 256)[1], 0x80000000u) << "the event's result, marked valid";
    EXPECT_EQ(gpu->get(space::mmio, 0x28040), 0x1234u);
    EXPECT_EQ(rd(CP_RB_RPTR), wptr);

    // A wait on an unmet memory value holds the ring at the packet; the
    // value arriving and a kick let it through. The semaphore wait takes the
    // signal from above.
    const uint32_t held = wptr;
    emit({packet3(PACKET3_WAIT_REG_MEM, 6), 0x13, static_cast<uint32_t>(WAIT_TARGET), 0, 9, 0xFF, 10,
          packet3(PACKET3_MEM_SEMAPHORE, 2), static_cast<uint32_t>(sem), SEMAPHORE_SELECT.make(SEMAPHORE_WAIT)});
    EXPECT_EQ(rd(CP_RB_RPTR), held);
    *sys(WAIT_TARGET) = 0x109;
    wr(CP_RB_WPTR, wptr);
    EXPECT_EQ(rd(CP_RB_RPTR), wptr);
    EXPECT_EQ(*sys(sem), 0u);
    EXPECT_EQ(gpu->fault_count(), 0u);
}

TEST_F(GpuModel, RingRunsWhenItsWritePointerIsWritten)
{
    cp_on();
    ih_on();
    wr(SCRATCH_REG[2], 0xCAFEDEAD);
    wr(CP_INT_CNTL, CP_INT_TIME_STAMP.mask() | CP_INT_RB.mask());
    const uint64_t fence = WB + 64;
    emit({packet3(PACKET3_SET_CONFIG_REG, 2), (SCRATCH_REG[2].offset - SET_CONFIG_REG_BASE) >> 2, 0xDEADBEEF,
          packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 0x11, 0x22,
          PACKET2_FILLER, packet3(PACKET3_NOP, 2), 0, 0,
          packet3(PACKET3_EVENT_WRITE_EOP, 5), 0x514, static_cast<uint32_t>(fence),
          EOP_DATA_SEL.make(EOP_DATA_SEL_32) | EOP_INT_SEL.make(2), 42, 0});
    EXPECT_EQ(rd(SCRATCH_REG[2]), 0xDEADBEEFu);
    EXPECT_EQ(*sys(WB + 32), 0x11u);
    EXPECT_EQ(*sys(WB + 36), 0u) << "32-bit write";
    EXPECT_EQ(*sys(fence), 42u);
    EXPECT_EQ(rd(CP_RB_RPTR), wptr);
    EXPECT_EQ(*sys(WB), wptr) << "read pointer written back";

    // The end-of-pipe event left an entry and raised the line.
    EXPECT_EQ(*sys(IH), IH_SRC_CP_EOP);
    EXPECT_EQ(rd(IH_RB_WPTR), 16u);
    EXPECT_EQ(*sys(WB + 16), 16u) << "interrupt write pointer written back";
    EXPECT_TRUE(m->irq_level(sim::boards::GPU_IRQ_LINE));
    wr(IH_RB_RPTR, 16);
    EXPECT_FALSE(m->irq_level(sim::boards::GPU_IRQ_LINE)) << "drained: the line drops";

    // A CP interrupt raised by a register write from the ring.
    emit({packet0(CP_INT_STATUS, 1), CP_INT_RB.mask()});
    EXPECT_EQ(*sys(IH + 16), IH_SRC_CP_RB);
    EXPECT_TRUE(m->irq_level(sim::boards::GPU_IRQ_LINE));
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(GpuModel, DisabledInterruptsWriteNoEntry)
{
    cp_on();
    ih_on();
    wr(CP_INT_CNTL, 0);
    emit({packet3(PACKET3_EVENT_WRITE_EOP, 5), 0x514, static_cast<uint32_t>(WB + 64),
          EOP_DATA_SEL.make(EOP_DATA_SEL_32) | EOP_INT_SEL.make(2), 7, 0});
    EXPECT_EQ(*sys(WB + 64), 7u) << "the fence is written all the same";
    EXPECT_EQ(gpu->interrupts_written(), 0u);
    EXPECT_FALSE(m->irq_level(sim::boards::GPU_IRQ_LINE));
}

TEST_F(GpuModel, HaltedOrStalledEngineWaitsAndThenCatchesUp)
{
    cp_on();
    wr(CP_ME_CNTL, CP_ME_HALT.mask());
    emit({packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 5, 0});
    EXPECT_EQ(*sys(WB + 32), 0u);
    EXPECT_EQ(rd(CP_RB_RPTR), 0u);
    wr(CP_ME_CNTL, 0xFF);
    EXPECT_EQ(*sys(WB + 32), 5u);

    EXPECT_FALSE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS)));

    gpu->stall("gfx", true);
    emit({packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 6, 0});
    EXPECT_EQ(*sys(WB + 32), 5u);
    EXPECT_EQ(gpu->engine("gfx").rptr, 5u) << "a stalled ring keeps its read pointer";
    EXPECT_TRUE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS))) << "work waiting: busy";
    gpu->stall("gfx", false);
    EXPECT_EQ(*sys(WB + 32), 6u);
    EXPECT_EQ(gpu->engine("gfx").rptr, wptr);
    EXPECT_FALSE(GRBM_STATUS_GUI_ACTIVE.get(rd(GRBM_STATUS)));
}

// A kick that runs nothing writes the same read pointer back again: memory
// holds it afterwards wherever it was lost in between (the driver cleared
// the slot, the GART maps its page elsewhere), and the bus refuses it, on
// the record, once the chip no longer masters the bus.
TEST_F(GpuModel, ReadPointerWrittenBackAgainIsInMemoryWhateverHappenedToIt)
{
    constexpr uint64_t VRAM_SLOT = 0x200000;
    struct change_case {
        const char* what;
        uint64_t slot;                       // GPU address of the write-back slot
        std::function<uint32_t*()> change;   // where the read pointer must be after it
    };
    auto in_vram = [this](uint64_t at) { return reinterpret_cast<uint32_t*>(gpu->vram() + at); };
    const change_case cases[] = {
        {"nothing happened", WB, [&] { return sys(WB); }},
        {"the driver cleared the slot", WB, [&] { *sys(WB) = 0; return sys(WB); }},
        {"the driver cleared a slot in VRAM", VRAM_SLOT, [&] { *in_vram(VRAM_SLOT) = 0; return in_vram(VRAM_SLOT); }},
        {"the slot's page mapped elsewhere", WB,
         [&] {
             auto* page = static_cast<uint32_t*>(KernelAlloc(PAGE));
             std::memset(page, 0, PAGE);
             bind(static_cast<uint32_t>((WB - GTT_START) / PAGE), GetPgAddr(page), ENTRY_FLAGS);
             return page;
         }},
    };
    for (const change_case& c : cases) {
        TearDown();
        SetUp();
        pages.clear();
        wptr = 0;
        cp_on();
        wr(CP_RB_RPTR_ADDR, static_cast<uint32_t>(c.slot));
        emit({packet3(PACKET3_NOP, 1), 0});
        wr(CP_RB_WPTR, wptr);
        wr(CP_RB_WPTR, wptr);
        uint32_t* slot = c.change();
        wr(CP_RB_WPTR, wptr);
        EXPECT_EQ(*slot, wptr) << c.what;
        EXPECT_TRUE(gpu->faults().empty()) << c.what;
    }

    bus_master(false);
    const uint64_t refused = m->dma_fault_count();
    wr(CP_RB_WPTR, wptr);
    EXPECT_EQ(m->dma_fault_count(), refused + 1);
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(gpu->faults()[0].address, WB);
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::bus_refused);
}

TEST_F(GpuModel, PacketsWrapAroundTheRingAndWaitUntilWhole)
{
    cp_on();
    // Start 3 dwords before the end, so the packet's payload wraps.
    const uint32_t start = RING_DWORDS - 3;
    wr(CP_RB_CNTL, RB_BUFSZ.make(9) | RB_RPTR_WR_ENA.mask());
    wr(CP_RB_RPTR_WR, start);
    wr(CP_RB_CNTL, RB_BUFSZ.make(9));
    wptr = start;
    wr(CP_RB_WPTR, wptr);
    // Only the header and part of the payload: nothing runs yet.
    sys(RING)[wptr] = packet3(PACKET3_MEM_WRITE, 4);
    sys(RING)[(wptr + 1) % RING_DWORDS] = static_cast<uint32_t>(WB + 32);
    sys(RING)[(wptr + 2) % RING_DWORDS] = MEM_WRITE_32_BITS.mask();
    wr(CP_RB_WPTR, (wptr + 3) % RING_DWORDS);
    EXPECT_EQ(rd(CP_RB_RPTR), start);
    sys(RING)[(wptr + 3) % RING_DWORDS] = 9;
    sys(RING)[(wptr + 4) % RING_DWORDS] = 0;
    wptr = (wptr + 5) % RING_DWORDS;
    wr(CP_RB_WPTR, wptr);
    EXPECT_EQ(*sys(WB + 32), 9u);
    EXPECT_EQ(rd(CP_RB_RPTR), 2u);
}

TEST_F(GpuModel, IndirectBuffersRunNestedTwoDeep)
{
    cp_on();
    const uint64_t ib1 = GTT_START + 8 * PAGE, ib2 = GTT_START + 9 * PAGE, ib3 = GTT_START + 10 * PAGE;
    auto put = [&](uint64_t at, std::initializer_list<uint32_t> words) { std::copy(words.begin(), words.end(), sys(at)); };
    put(ib3, {packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 40), MEM_WRITE_32_BITS.mask(), 3, 0});
    put(ib2, {packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 36), MEM_WRITE_32_BITS.mask(), 2, 0,
              packet3(PACKET3_INDIRECT_BUFFER, 3), static_cast<uint32_t>(ib3), 0, 5});
    put(ib1, {packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 1, 0,
              packet3(PACKET3_INDIRECT_BUFFER, 3), static_cast<uint32_t>(ib2), 0, 9});
    emit({packet3(PACKET3_INDIRECT_BUFFER, 3), static_cast<uint32_t>(ib1), 0, 9});
    EXPECT_EQ(*sys(WB + 32), 1u);
    EXPECT_EQ(*sys(WB + 36), 2u);
    EXPECT_EQ(*sys(WB + 40), 0u) << "a third level is refused";
    EXPECT_TRUE(gpu->faults().empty());
    ASSERT_EQ(gpu->model_gaps().size(), 1u);
    EXPECT_EQ(gpu->model_gaps()[0].packet, ib2 + 20);
    EXPECT_EQ(gpu->model_gaps()[0].opcode, PACKET3_INDIRECT_BUFFER);
    EXPECT_EQ(rd(CP_RB_RPTR), wptr) << "the ring goes on";
}

// A wait two IBs deep holds the engine there, the ring's read pointer at
// the first IB's call; once the word is there the engine goes on from the
// wait on the clock: the rest of the inner IB, of the outer one, of the
// ring, and nothing before the wait again.
TEST_F(GpuModel, AWaitTwoIbsDeepResumesWhereItStopped)
{
    cp_on();
    const uint64_t ib1 = GTT_START + 8 * PAGE, ib2 = GTT_START + 9 * PAGE;
    auto put = [&](uint64_t at, std::initializer_list<uint32_t> words) { std::copy(words.begin(), words.end(), sys(at)); };
    auto lo = [](uint64_t a) { return static_cast<uint32_t>(a); };
    *sys(WAIT_TARGET) = 0;
    put(ib2, {packet3(PACKET3_MEM_WRITE, 4), lo(WB + 36), MEM_WRITE_32_BITS.mask(), 2, 0,
              packet3(PACKET3_WAIT_REG_MEM, 6), 0x13, lo(WAIT_TARGET), 0, 9, 0xFF, 10,
              packet3(PACKET3_MEM_WRITE, 4), lo(WB + 40), MEM_WRITE_32_BITS.mask(), 3, 0});
    put(ib1, {packet3(PACKET3_MEM_WRITE, 4), lo(WB + 32), MEM_WRITE_32_BITS.mask(), 1, 0,
              packet3(PACKET3_INDIRECT_BUFFER, 3), lo(ib2), 0, 17,
              packet3(PACKET3_MEM_WRITE, 4), lo(WB + 44), MEM_WRITE_32_BITS.mask(), 4, 0});
    const uint32_t call = wptr;
    emit({packet3(PACKET3_INDIRECT_BUFFER, 3), lo(ib1), 0, 14,
          packet3(PACKET3_MEM_WRITE, 4), lo(WB + 48), MEM_WRITE_32_BITS.mask(), 5, 0});
    m->advance(1'000'000);
    EXPECT_EQ(*sys(WB + 32), 1u);
    EXPECT_EQ(*sys(WB + 36), 2u);
    EXPECT_EQ(*sys(WB + 40), 0u) << "nothing after the wait";
    EXPECT_EQ(*sys(WB + 44), 0u);
    EXPECT_EQ(*sys(WB + 48), 0u);
    EXPECT_TRUE(gpu->engine("gfx").waiting);
    EXPECT_EQ(rd(CP_RB_RPTR), call);

    // Taken back by the CPU: a resume that ran them again would put them back.
    *sys(WB + 32) = 0;
    *sys(WB + 36) = 0;
    *sys(WAIT_TARGET) = 0x109;
    m->advance(20'000'000);
    EXPECT_EQ(*sys(WB + 40), 3u);
    EXPECT_EQ(*sys(WB + 44), 4u);
    EXPECT_EQ(*sys(WB + 48), 5u);
    EXPECT_EQ(*sys(WB + 32), 0u) << "run once";
    EXPECT_EQ(*sys(WB + 36), 0u) << "run once";
    EXPECT_FALSE(gpu->engine("gfx").waiting);
    EXPECT_EQ(rd(CP_RB_RPTR), wptr);
    EXPECT_TRUE(gpu->model_gaps().empty());
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(GpuModel, StreamsItCannotRunAreRecorded)
{
    cp_on();
    // An unknown opcode is skipped; an IB naming an unbound page is skipped.
    bind(20, GetPgAddr(pages[20]), 0x2);
    emit({packet3(0x7E, 2), 0, 0, packet3(PACKET3_INDIRECT_BUFFER, 3), static_cast<uint32_t>(GTT_START + 20 * PAGE), 0,
          4, packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 8, 0});
    EXPECT_EQ(*sys(WB + 32), 8u);
    ASSERT_EQ(gpu->model_gaps().size(), 1u) << "apart from the faults";
    EXPECT_EQ(gpu->model_gaps()[0].packet, RING);
    EXPECT_EQ(gpu->model_gaps()[0].opcode, 0x7Eu);
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::invalid_entry);
    EXPECT_EQ(std::string(gpu->faults()[0].engine), "gfx");

    // A type 1 header stops the engine until its ring is programmed again.
    gpu->clear_faults();
    emit({0x40000000u, packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(WB + 32), MEM_WRITE_32_BITS.mask(), 9, 0});
    EXPECT_TRUE(gpu->engine("gfx").hung);
    EXPECT_EQ(*sys(WB + 32), 8u);
    EXPECT_TRUE(gpu->faults().empty());
    EXPECT_EQ(gpu->model_gap_count(), 1u);
    wr(CP_RB_BASE, static_cast<uint32_t>(RING >> 8));
    EXPECT_FALSE(gpu->engine("gfx").hung);
}

TEST_F(GpuModel, CpDmaCopiesBetweenVramAndSystemPages)
{
    cp_on();
    const uint64_t vram = 0x200000;
    for (uint32_t i = 0; i < 2 * PAGE; ++i)
        gpu->vram()[vram + i] = static_cast<uint8_t>(i * 7);
    const uint64_t dst = GTT_START + 12 * PAGE;
    emit({packet3(PACKET3_CP_DMA, 5), static_cast<uint32_t>(vram), CP_DMA_SYNC.mask(), static_cast<uint32_t>(dst), 0,
          2 * PAGE - 4});
    EXPECT_EQ(std::memcmp(sys(dst), gpu->vram() + vram, PAGE), 0);
    EXPECT_EQ(std::memcmp(sys(dst + PAGE), gpu->vram() + vram + PAGE, PAGE - 4), 0);
    EXPECT_EQ(sys(dst + PAGE)[PAGE / 4 - 1], 0u) << "the byte count ends the copy";
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(GpuModel, ScratchRegistersMirrorIntoMemory)
{
    cp_on();
    wr(SCRATCH_ADDR, static_cast<uint32_t>((WB + 256) >> 8));
    wr(SCRATCH_UMSK, 0x2);
    emit({packet3(PACKET3_SET_CONFIG_REG, 3), (SCRATCH_REG[0].offset - SET_CONFIG_REG_BASE) >> 2, 0xAA, 0xBB});
    EXPECT_EQ(sys(WB + 256)[0], 0u) << "register 0 is not in the mask";
    EXPECT_EQ(sys(WB + 256)[1], 0xBBu);
}

TEST_F(GpuModel, FullInterruptRingOverflows)
{
    gart_on();
    rlc_on();
    wr(IH_RB_BASE, static_cast<uint32_t>(IH >> 8));
    wr(IH_RB_CNTL, IH_IB_SIZE.make(4) | IH_WPTR_OVERFLOW_ENABLE.mask() | IH_RB_ENABLE.mask());   // 4 entries
    wr(IH_CNTL, IH_ENABLE_INTR.mask());
    wr(CP_INT_CNTL, CP_INT_RB.mask());
    for (int i = 0; i < 3; ++i)
        wr(CP_INT_STATUS, CP_INT_RB.mask());
    EXPECT_EQ(rd(IH_RB_WPTR), 48u);
    EXPECT_FALSE(IH_RB_OVERFLOW.get(rd(IH_RB_WPTR)));
    wr(CP_INT_STATUS, CP_INT_RB.mask());   // the fourth overwrites the oldest
    EXPECT_EQ(rd(IH_RB_WPTR), 0u | IH_RB_OVERFLOW.mask());
    EXPECT_TRUE(m->irq_level(sim::boards::GPU_IRQ_LINE)) << "an overflow alone keeps the line up";
    wr(IH_RB_CNTL, IH_IB_SIZE.make(4) | IH_WPTR_OVERFLOW_ENABLE.mask() | IH_RB_ENABLE.mask()
                       | IH_WPTR_OVERFLOW_CLEAR.mask());
    EXPECT_EQ(rd(IH_RB_WPTR), 0u);
    EXPECT_FALSE(m->irq_level(sim::boards::GPU_IRQ_LINE));

    // Disabled: entries are lost, as on the chip.
    wr(IH_RB_CNTL, IH_IB_SIZE.make(4));
    wr(CP_INT_STATUS, CP_INT_RB.mask());
    EXPECT_EQ(rd(IH_RB_WPTR), 0u);
}

// The interrupt controller delivers only while the chip masters the bus and
// its RLC runs on exactly the family's image.
TEST_F(GpuModel, InterruptsNeedBusMasteringAndTheRlcImage)
{
    gart_on();
    wr(IH_RB_BASE, static_cast<uint32_t>(IH >> 8));
    wr(IH_RB_CNTL, IH_IB_SIZE.make(10) | IH_RB_ENABLE.mask());
    wr(CP_INT_CNTL, CP_INT_RB.mask());
    auto raise = [&] {
        const uint32_t before = rd(IH_RB_WPTR);
        wr(CP_INT_STATUS, CP_INT_RB.mask());
        return rd(IH_RB_WPTR) != before;
    };
    EXPECT_FALSE(raise()) << "the RLC has no microcode";
    test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); }, "vazodu/R700_rlc.bin");
    EXPECT_FALSE(raise()) << "another family's image";
    rlc_on();
    EXPECT_TRUE(raise());
    wr(RLC_CNTL, 0);
    EXPECT_FALSE(raise()) << "the RLC stopped";
    wr(RLC_CNTL, RLC_ENABLE.mask());
    bus_master(false);
    EXPECT_FALSE(raise()) << "no bus mastering";
    bus_master(true);
    EXPECT_TRUE(raise());
    wr(RLC_UCODE_ADDR, 5);
    wr(RLC_UCODE_DATA, 0);
    EXPECT_FALSE(raise()) << "a word of the image overwritten";
}

// A hung block reads busy until a soft reset writes all of its reset bits;
// the others stay hung.
TEST_F(GpuModel, HungBlocksStayBusyUntilTheirSoftReset)
{
    using sim::gpu::r600_block;
    struct hang_case {
        r600_block block;
        reg32 status;
        uint32_t busy, idle;
        reg32 reset;
        uint32_t bits;
    };
    const hang_case cases[] = {
        {r600_block::gfx, GRBM_STATUS, 1u << 17, 0, GRBM_SOFT_RESET, GRBM_RESET_R600_GFX},
        {r600_block::cp, GRBM_STATUS, 1u << 29, 0, GRBM_SOFT_RESET, SOFT_RESET_CP.mask()},
        {r600_block::grbm, GRBM_STATUS, 1u << 10, 0, SRBM_SOFT_RESET, 0x100},
        {r600_block::dma, DMA_STATUS_REG, DMA_IDLE.mask(), DMA_IDLE.mask(), SRBM_SOFT_RESET, SRBM_RESET_R600_DMA},
        {r600_block::rlc, SRBM_STATUS, 1u << 15, 0, SRBM_SOFT_RESET, SRBM_RESET_RLC},
        {r600_block::ih, SRBM_STATUS, 1u << 17, 0, SRBM_SOFT_RESET, SRBM_RESET_IH},
        {r600_block::sem, SRBM_STATUS, 1u << 14, 0, SRBM_SOFT_RESET, SRBM_RESET_SEM},
        {r600_block::vmc, SRBM_STATUS, 1u << 8, 0, SRBM_SOFT_RESET, SRBM_RESET_VMC},
    };
    EXPECT_EQ(rd(DMA_STATUS_REG) & DMA_IDLE.mask(), DMA_IDLE.mask()) << "an idle chip";
    for (const hang_case& c : cases) {
        sim::gpu::hang_block(*gpu, c.block);
        sim::gpu::hang_block(*gpu, r600_block::mc);
        const uint32_t mc = 1u << 9;
        EXPECT_EQ(rd(c.status) & c.busy, c.busy ^ c.idle) << int(c.block);
        if (c.bits != 1)
            wr(c.reset, c.bits & (c.bits - 1));   // not all of its bits
        EXPECT_EQ(rd(c.status) & c.busy, c.busy ^ c.idle) << int(c.block) << " partly reset";
        wr(c.reset, c.bits);
        EXPECT_EQ(rd(c.status) & c.busy, c.idle) << int(c.block) << " reset";
        EXPECT_EQ(rd(SRBM_STATUS) & mc, mc) << "the memory controller has no reset";
        wr(c.reset, 0);
    }
    wr(RLC_CNTL, RLC_ENABLE.mask());
    wr(SRBM_SOFT_RESET, SRBM_RESET_RLC);
    EXPECT_EQ(rd(RLC_CNTL), 0u) << "the RLC comes out of its reset stopped";
}

// The sensor reads the knob; crossing a threshold the driver enabled raises
// the thermal sources, once per crossing.
TEST_F(GpuModel, ThermalThresholdsRaiseTheirSources)
{
    gpu->set(CG_THERMAL_STATUS, 0);
    sim::gpu::set_temperature(*gpu, -10);
    EXPECT_EQ(ASIC_T.get(rd(CG_THERMAL_STATUS)), 0x1F6u);
    // R600 itself has no thermal interrupt: an RV620.
    rv620 = *sim::boards::find_board("r600");
    rv620.family = 31;
    boot(rv620);
    gart_on();
    ih_on();
    wr(CG_THERMAL_INT, DIG_THERM_INTH.make(90) | DIG_THERM_INTL.make(60) | THERM_INT_MASK_HIGH.mask()
                           | THERM_INT_MASK_LOW.mask());
    const int steps[] = {70, 95, 99, 80, 50, 40, 91};
    for (int t : steps)
        sim::gpu::set_temperature(*gpu, t);
    const uint32_t expected[] = {IH_SRC_THERMAL_LOW_TO_HIGH, IH_SRC_THERMAL_HIGH_TO_LOW, IH_SRC_THERMAL_LOW_TO_HIGH};
    ASSERT_EQ(rd(IH_RB_WPTR), sizeof expected / 4 * IH_ENTRY_BYTES);
    for (uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(sys(IH)[4 * i], expected[i]) << i;
}

// The HDMI blocks latch an audio-format change and interrupt when enabled;
// the control's acknowledge bit clears the latch and does not stay set.
TEST_F(GpuModel, HdmiAudioFormatChangeLatchesUntilAcknowledged)
{
    gart_on();
    ih_on();
    const hdmi_interrupt_regs b = R600_HDMI_INTERRUPTS[1];
    sim::gpu::hdmi_audio_format_changed(*gpu, 1);
    EXPECT_TRUE(HDMI_AUDIO_FORMAT_CHANGED.get(rd(b.status)));
    EXPECT_EQ(rd(IH_RB_WPTR), 0u) << "not enabled";
    wr(b.control, HDMI_AUDIO_FORMAT_INT_EN.mask() | HDMI_AUDIO_FORMAT_INT_ACK.mask());
    EXPECT_FALSE(HDMI_AUDIO_FORMAT_CHANGED.get(rd(b.status)));
    EXPECT_EQ(rd(b.control), HDMI_AUDIO_FORMAT_INT_EN.mask());
    sim::gpu::hdmi_audio_format_changed(*gpu, 1);
    EXPECT_EQ(sys(IH)[0], IH_SRC_HDMI);
    EXPECT_EQ(sys(IH)[1], IH_DATA_HDMI0 + 1);
}

// ---- the asynchronous DMA engine ----

class R600Dma : public GpuModel {
protected:
    // A 4 KiB ring on the fourth GTT page; its read pointer written back at WB + 128.
    static constexpr uint64_t DMA_RING = GTT_START + 3 * PAGE;
    static constexpr uint64_t DMA_RPTR = WB + 128;

    void dma_on()
    {
        gart_on();
        const uint32_t size = DMA_RB_SIZE.make(10);   // 1024 dwords
        wr(DMA_RB_CNTL, size);
        wr(DMA_RB_RPTR, 0);
        wr(DMA_RB_WPTR, 0);
        wr(DMA_RB_RPTR_ADDR_HI, 0);
        wr(DMA_RB_RPTR_ADDR_LO, static_cast<uint32_t>(DMA_RPTR));
        wr(DMA_RB_BASE, static_cast<uint32_t>(DMA_RING >> DMA_RB_BASE_SHIFT));
        wr(DMA_IB_CNTL, DMA_IB_ENABLE.mask());
        wr(DMA_RB_CNTL, size | DMA_RPTR_WRITEBACK_ENABLE.mask() | DMA_RB_ENABLE.mask());
    }
    void dma_emit(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            sys(DMA_RING)[dma_wptr] = w;
            dma_wptr = (dma_wptr + 1) % RING_DWORDS;
        }
        wr(DMA_RB_WPTR, DMA_RB_PTR.make(dma_wptr));
    }
    static uint32_t lo(uint64_t a) { return static_cast<uint32_t>(a); }

    uint32_t dma_wptr = 0;
};

TEST_F(R600Dma, WritesFencesTrapsAndRunsIndirectBuffers)
{
    dma_on();
    ih_on();
    wr(DMA_CNTL, DMA_TRAP_ENABLE.mask());
    const uint64_t ib = GTT_START + 8 * PAGE;
    const uint32_t ib_words[] = {dma_packet(DMA_PACKET_WRITE, false, false, 1), lo(WB + 48), 0, 0x1B};
    std::copy(std::begin(ib_words), std::end(ib_words), sys(ib));
    dma_emit({dma_packet(DMA_PACKET_WRITE, false, false, 2), lo(WB + 32), 0, 0xA1, 0xA2,
              dma_packet(DMA_PACKET_NOP, false, false, 0),
              dma_packet(DMA_PACKET_INDIRECT_BUFFER, false, false, 0), lo(ib), DMA_IB_LENGTH.make(4),
              dma_packet(DMA_PACKET_FENCE, false, false, 0), lo(WB + 64), 0, 77,
              dma_packet(DMA_PACKET_TRAP, false, false, 0)});
    EXPECT_EQ(sys(WB + 32)[0], 0xA1u);
    EXPECT_EQ(sys(WB + 32)[1], 0xA2u);
    EXPECT_EQ(*sys(WB + 48), 0x1Bu) << "written from the indirect buffer";
    EXPECT_EQ(*sys(WB + 64), 77u);
    EXPECT_EQ(*sys(IH), IH_SRC_DMA_TRAP);
    EXPECT_EQ(DMA_RB_PTR.get(rd(DMA_RB_RPTR)), dma_wptr);
    EXPECT_EQ(*sys(DMA_RPTR), dma_wptr * 4) << "read pointer written back as bytes";
    EXPECT_TRUE(DMA_IDLE.get(rd(DMA_STATUS_REG)));
    EXPECT_TRUE(gpu->faults().empty());

    // Traps off: the fence is written, no entry.
    wr(DMA_CNTL, 0);
    const uint64_t written = gpu->interrupts_written();
    dma_emit({dma_packet(DMA_PACKET_FENCE, false, false, 0), lo(WB + 64), 0, 78,
              dma_packet(DMA_PACKET_TRAP, false, false, 0)});
    EXPECT_EQ(*sys(WB + 64), 78u);
    EXPECT_EQ(gpu->interrupts_written(), written);

    // Indirect buffers off: the packet is refused and recorded.
    wr(DMA_IB_CNTL, 0);
    sys(WB + 48)[0] = 0;
    dma_emit({dma_packet(DMA_PACKET_INDIRECT_BUFFER, false, false, 0), lo(ib), DMA_IB_LENGTH.make(4)});
    EXPECT_EQ(*sys(WB + 48), 0u);
    EXPECT_TRUE(gpu->faults().empty());
    ASSERT_EQ(gpu->model_gaps().size(), 1u);
    EXPECT_EQ(gpu->model_gaps()[0].opcode, DMA_PACKET_INDIRECT_BUFFER);
}

TEST_F(R600Dma, CopiesLinearAndTiledOverTheExtentGiven)
{
    dma_on();
    const uint64_t vram = 0x200000;
    for (uint32_t i = 0; i < PAGE; ++i)
        gpu->vram()[vram + i] = static_cast<uint8_t>(i * 13 + 1);
    const uint64_t dst = GTT_START + 12 * PAGE;
    // Linear: destination and source low dwords, both high bytes in dword 3.
    dma_emit({dma_packet(DMA_PACKET_COPY, false, false, 16), lo(dst), lo(vram),
              DMA_COPY_DST_HI.make(0) | DMA_COPY_SRC_HI.make(0)});
    EXPECT_EQ(std::memcmp(sys(dst), gpu->vram() + vram, 64), 0);
    EXPECT_EQ(sys(dst)[16], 0u) << "the count ends the copy";

    // Tiled source at base >> 8 into a linear destination, and back into a
    // tiled destination: each side covers count dwords from its base.
    const uint64_t tiled_dst = 0x300000;
    dma_emit({dma_packet(DMA_PACKET_COPY, true, false, 8), lo(vram >> 8), DMA_COPY_TILED_SOURCE.mask(), 0, 0,
              lo(dst + 256), 0,
              dma_packet(DMA_PACKET_COPY, true, false, 8), lo(tiled_dst >> 8), 0, 0, 0, lo(dst + 256), 0});
    EXPECT_EQ(std::memcmp(sys(dst + 256), gpu->vram() + vram, 32), 0);
    EXPECT_EQ(std::memcmp(gpu->vram() + tiled_dst, gpu->vram() + vram, 32), 0);
    EXPECT_EQ(gpu->vram()[tiled_dst + 32], 0u);

    // A tiled write: four header dwords before the data.
    dma_emit({dma_packet(DMA_PACKET_WRITE, true, false, 2), lo((tiled_dst + 0x100) >> 8), 0, 0, 0, 0x55, 0x66});
    uint32_t got[2];
    std::memcpy(got, gpu->vram() + tiled_dst + 0x100, sizeof got);
    EXPECT_EQ(got[0], 0x55u);
    EXPECT_EQ(got[1], 0x66u);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(R600Dma, SemaphoreWaitHoldsTheEngineUntilSignalled)
{
    dma_on();
    const uint64_t sem = WB + 512;
    dma_emit({dma_packet(DMA_PACKET_SEMAPHORE, false, false, 0), lo(sem), 0,
              dma_packet(DMA_PACKET_WRITE, false, false, 1), lo(WB + 32), 0, 5});
    EXPECT_EQ(*sys(WB + 32), 0u);
    EXPECT_EQ(DMA_RB_PTR.get(rd(DMA_RB_RPTR)), 0u);
    EXPECT_FALSE(DMA_IDLE.get(rd(DMA_STATUS_REG))) << "busy while held";

    // A signal from the engine's own ring comes after the wait; one written
    // by another agent releases it at the next kick.
    *sys(sem) = 1;
    wr(DMA_RB_WPTR, DMA_RB_PTR.make(dma_wptr));
    EXPECT_EQ(*sys(WB + 32), 5u);
    EXPECT_EQ(*sys(sem), 0u);
    dma_emit({dma_packet(DMA_PACKET_SEMAPHORE, false, true, 0), lo(sem), 0});
    EXPECT_EQ(*sys(sem), 1u);
    EXPECT_TRUE(DMA_IDLE.get(rd(DMA_STATUS_REG)));
}

TEST_F(R600Dma, DisabledRingWaitsAndUnknownCommandsStopTheEngine)
{
    dma_on();
    wr(DMA_RB_CNTL, DMA_RB_SIZE.make(10) | DMA_RPTR_WRITEBACK_ENABLE.mask());
    dma_emit({dma_packet(DMA_PACKET_WRITE, false, false, 1), lo(WB + 32), 0, 3});
    EXPECT_EQ(*sys(WB + 32), 0u);
    EXPECT_TRUE(gpu->engine("dma").halted);
    wr(DMA_RB_CNTL, DMA_RB_SIZE.make(10) | DMA_RPTR_WRITEBACK_ENABLE.mask() | DMA_RB_ENABLE.mask());
    EXPECT_EQ(*sys(WB + 32), 3u) << "enabling runs what waits";

    // The constant fill is not this generation's: the engine stops on it.
    dma_emit({dma_packet(DMA_PACKET_CONSTANT_FILL, false, false, 4), lo(WB + 32), 0, 0});
    EXPECT_TRUE(gpu->engine("dma").hung);
    EXPECT_TRUE(gpu->faults().empty());
    EXPECT_EQ(gpu->model_gap_count(), 1u);

    // A soft reset leaves the engine off with its pointers at 0.
    {
        auto lock = gpu->model_lock();
        sim::gpu::reset_r600_dma(*gpu);
    }
    EXPECT_TRUE(gpu->engine("dma").halted);
    EXPECT_EQ(rd(DMA_RB_RPTR), 0u);
    EXPECT_EQ(rd(DMA_RB_WPTR), 0u);
}

// ---- the option ROM ----

TEST_F(GpuModel, RomHiddenWhileTheChipDisablesIt)
{
    const uint32_t rom = fn->get(PCI_ROM_ADDRESS.offset, 4) & ~0x7FFu;
    fn->set(PCI_ROM_ADDRESS.offset, rom | PCI_ROM_ADDRESS_ENABLE.mask(), 4);
    auto* image = static_cast<volatile uint8_t*>(MapIoMem(rom, 4096, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(readb(image), 0x55);

    gpu->set_rom_disabled(true);
    EXPECT_EQ(readb(image), 0xFF);
    EXPECT_EQ(readb(image + 1), 0xFF);
    EXPECT_TRUE(bios_regs::R600_BIOS_ROM_DIS.get(rd(bios_regs::R600_BUS_CNTL)));
    wr(bios_regs::R600_BUS_CNTL, 0);
    EXPECT_EQ(readb(image), 0x55) << "the driver's register dance exposes it again";

    std::vector<uint8_t> other = sim::boards::build_option_rom({{0x1002, 0x9400, 1024, 0}});
    other[2] = 0x7;
    gpu->set_rom(other);
    EXPECT_EQ(readb(image + 2), 0x7);
    EXPECT_EQ(readb(image + 2048), 0xFF) << "beyond the image the flash is erased";
}

}  // namespace
