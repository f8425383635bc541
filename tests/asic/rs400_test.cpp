// The RS400 group on the rs400 board with its legacy BIOS: its memory placed
// where the northbridge says, the northbridge's index pair, and the IGP GART
// judged by what the model's engines reach through it.
#include <gtest/gtest.h>

#include <memory>

#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "asic/r100/regs.h"
#include "asic/r100/rs400_regs.h"
#include "device/gart.h"
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/asic/r100_session.h"
#include "display/combios/combios_layout.h"
#include "sim/bios/combios_tables.h"
#include "sim/boards/board.h"
#include "sim/gpu/r100/knobs.h"
#include "tools/runner/session.h"

namespace {

using r100_test::contains;
constexpr uint64_t MiB = 1u << 20;

class RS400 : public testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("rs400"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->gart.ready) << s->log_text();
    }
    void TearDown() override { s.reset(); }
    sim::gpu::device& gpu() { return s->gpu(); }
    // The GTT page of a GPU address, and the table's entry for it.
    uint32_t page_of(uint64_t gpu_addr) const
    {
        return static_cast<uint32_t>((gpu_addr - rdev->mc.gtt_start) / VAZODU_GPU_PAGE_SIZE);
    }
    volatile uint32_t& entry(uint32_t page) { return static_cast<volatile uint32_t*>(rdev->gart.ptr)[page]; }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

// VRAM sits where the northbridge's top-of-memory register puts it; the GTT
// is aligned to its own size.
TEST_F(RS400, MemoryFromTheNorthbridge)
{
    const uint32_t tom = gpu().get(rs400::NB_TOM);
    EXPECT_EQ(rdev->mc.vram_start, uint64_t(tom & 0xFFFF) << 16);
    EXPECT_EQ(rdev->mc.real_vram_size, 64 * MiB);
    EXPECT_EQ(gpu().get(r100::MC_FB_LOCATION), r100_mc_location(rdev->mc.vram_start, rdev->mc.vram_end));
    EXPECT_EQ(rdev->mc.gtt_start % rdev->mc.gtt_size, 0u);
    EXPECT_TRUE(rdev->mc.vram_is_ddr);
    EXPECT_EQ(rdev->mc.vram_width, 128u);
    EXPECT_EQ(rdev->mc_rreg, &rs400_mc_rreg);
}

// A read leaves the register's number in the index, a write adds the write
// enable; after either the index is parked at 0xFF.
TEST_F(RS400, NorthbridgeIndexPair)
{
    rs400_mc_wreg(rdev, 0x1A5, 0xCAFE0001);
    EXPECT_EQ(gpu().get(sim::gpu::space::mc, 0xA5), 0xCAFE0001u) << "the index keeps eight bits";
    EXPECT_EQ(gpu().get(vazodu_regs::RS400_NB_MC_INDEX), 0xFFu);
    EXPECT_EQ(rs400_mc_rreg(rdev, 0xA5), 0xCAFE0001u);
    EXPECT_EQ(gpu().get(vazodu_regs::RS400_NB_MC_INDEX), 0xFFu);
}

// What the driver programmed, as the northbridge holds it.
TEST_F(RS400, GartProgramming)
{
    using namespace rs400;
    const auto mc = [this](uint32_t reg) { return gpu().get(sim::gpu::space::mc, reg); };
    EXPECT_EQ(mc(GART_BASE), rdev->gart.table_addr & GART_BASE_MASK);
    EXPECT_EQ(mc(GART_FEATURE_ID), GART_FEATURES);
    EXPECT_EQ(mc(AGP_MODE_CNTL), AGP_MODE_GART);
    EXPECT_EQ(mc(NB_MC_MISC_CNTL) & GART_INDEX_REG_EN, GART_INDEX_REG_EN);
    EXPECT_TRUE(DIS_OUT_OF_PCI_GART_ACCESS.get(mc(AIC_CTRL_SCRATCH)));
    EXPECT_EQ(mc(GART_CACHE_CNTL), 0u);
    EXPECT_EQ(gpu().get(MC_AGP_LOCATION), r100_mc_location(rdev->mc.gtt_start, rdev->mc.gtt_end));
    EXPECT_EQ(gpu().get(AGP_BASE), 0xFFFFFFFFu);
    EXPECT_FALSE(BUS_MASTER_DIS.get(gpu().get(BUS_CNTL)));
    EXPECT_TRUE(GART_EN.get(mc(AGP_ADDRESS_SPACE_SIZE)));
    EXPECT_EQ(uint64_t(GART_MIN_MIB) << GART_SIZE_STEP.get(mc(AGP_ADDRESS_SPACE_SIZE)), rdev->mc.gtt_size / MiB);
}

// The write-back page carries words both ways through the GART.
TEST_F(RS400, BoundPageRoundTrip)
{
    const uint64_t gpu_addr = rdev->wb.gpu_addr + 1024;
    volatile uint32_t* cpu = rdev->wb.wb + 1024 / 4;
    const uint32_t from_gpu = 0x600DF00D;
    ASSERT_TRUE(gpu().write_memory(gpu_addr, &from_gpu, sizeof from_gpu));
    EXPECT_EQ(*cpu, from_gpu);
    *cpu = 0xFEEDC0DE;
    uint32_t seen = 0;
    ASSERT_TRUE(gpu().read_memory(gpu_addr, &seen, sizeof seen));
    EXPECT_EQ(seen, 0xFEEDC0DEu);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

TEST_F(RS400, EntryFormat)
{
    constexpr uint32_t R = VAZODU_GART_PAGE_READ, W = VAZODU_GART_PAGE_WRITE, S = VAZODU_GART_PAGE_SNOOP;
    struct entry_case {
        uint64_t address;
        uint32_t flags;
        uint64_t entry;
    } const cases[] = {
        {0x1234567000ull, R | W | S, 0x3456712C},   // bits 39-32 in entry bits 11-4
        {0x1234567000ull, R | W, 0x3456712D},       // without the snoop flag: unsnooped
        {0xFF00042000ull, R, 0x00042FF9},
        {0x0000042000ull, W | S, 0x00042004},
        {0x0000042000ull, 0, 0x00042001},
    };
    for (const entry_case& c : cases)
        EXPECT_EQ(rs400_gart_get_page_entry(c.address, c.flags), c.entry)
            << std::hex << c.address << " flags " << c.flags;
    // The table keeps the low 32 bits.
    const uint32_t saved = entry(3);
    rs400_gart_set_page(rdev, 3, 0xAB3456712Cull);
    EXPECT_EQ(entry(3), 0x3456712Cu);
    entry(3) = saved;
}

// The northbridge keeps walked entries until the driver flushes them.
TEST_F(RS400, NewEntryTakesEffectAfterTheFlush)
{
    const uint64_t gpu_addr = rdev->wb.gpu_addr;
    uint32_t word = 0;
    ASSERT_TRUE(gpu().read_memory(gpu_addr, &word, sizeof word));
    const uint32_t saved = entry(page_of(gpu_addr));
    entry(page_of(gpu_addr)) = saved & ~(rs400::ENTRY_READ.mask() | rs400::ENTRY_WRITE.mask());
    EXPECT_TRUE(gpu().read_memory(gpu_addr, &word, sizeof word)) << "the kept entry still serves";
    rs400_gart_tlb_flush(rdev);
    EXPECT_EQ(gpu().get(sim::gpu::space::mc, rs400::GART_CACHE_CNTL), 0u);
    EXPECT_FALSE(gpu().read_memory(gpu_addr, &word, sizeof word));
    ASSERT_FALSE(gpu().faults().empty());
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::not_readable);
    gpu().clear_faults();
    entry(page_of(gpu_addr)) = saved;
    rs400_gart_tlb_flush(rdev);
    EXPECT_TRUE(gpu().read_memory(gpu_addr, &word, sizeof word));
}

// Past the window, with bus mastering off and after fini nothing is reached.
TEST_F(RS400, AccessesTheGartRefuses)
{
    const uint32_t word = 1;
    EXPECT_FALSE(gpu().write_memory(rdev->mc.gtt_end + 1, &word, sizeof word));
    r100_bm_disable(rdev);
    EXPECT_FALSE(gpu().write_memory(rdev->wb.gpu_addr, &word, sizeof word));
    ASSERT_EQ(gpu().faults().size(), 2u);
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::unmapped);
    EXPECT_EQ(gpu().faults()[1].reason, sim::gpu::fault_reason::bus_refused);
    gpu().clear_faults();
    r100_enable_bm(rdev);
    const uint64_t inside = rdev->wb.gpu_addr;
    rs400_gart_fini(rdev);
    EXPECT_FALSE(rdev->gart.ready);
    EXPECT_EQ(gpu().get(sim::gpu::space::mc, rs400::AGP_ADDRESS_SPACE_SIZE), 0u);
    EXPECT_FALSE(gpu().write_memory(inside, &word, sizeof word));
    EXPECT_EQ(gpu().faults().at(0).reason, sim::gpu::fault_reason::unmapped);
    // With the table gone, a GTT size the GART cannot map is refused.
    rdev->mc.gtt_size = 48 * MiB;
    EXPECT_EQ(rs400_gart_init(rdev), -22);
    EXPECT_EQ(rdev->gart.ptr, nullptr);
}

// Sizes the GART maps keep their size code; any other is forced to 32 MiB
// with three messages, and neither init nor enable takes it.
TEST_F(RS400, GttSizes)
{
    struct size_case {
        uint64_t mib;
        uint64_t adjusted_mib;
        uint32_t size_code;
    } const cases[] = {
        {32, 32, 1}, {64, 64, 3}, {128, 128, 5}, {256, 256, 7}, {512, 512, 9}, {1024, 1024, 11}, {2048, 2048, 13},
        {48, 32, 1}, {16, 32, 1}, {4096, 32, 1},
    };
    const uint64_t saved = rdev->mc.gtt_size;
    for (const size_case& c : cases) {
        const size_t before = s->log_text().size();
        rdev->mc.gtt_size = c.mib * MiB;
        EXPECT_EQ(rs400_gart_enable(rdev), c.mib == c.adjusted_mib ? 0 : -22) << c.mib;
        rs400_gart_adjust_size(rdev);
        EXPECT_EQ(rdev->mc.gtt_size, c.adjusted_mib * MiB) << c.mib;
        ASSERT_EQ(rs400_gart_enable(rdev), 0) << c.mib;
        EXPECT_EQ(gpu().get(sim::gpu::space::mc, rs400::AGP_ADDRESS_SPACE_SIZE), c.size_code) << c.mib;
        const std::string said = s->log_text().substr(before);
        EXPECT_EQ(contains(said, "Unable to use IGP GART size " + std::to_string(c.mib) + "M"),
                  c.mib != c.adjusted_mib)
            << said;
        EXPECT_EQ(contains(said, "Forcing to 32M GART size"), c.mib != c.adjusted_mib) << said;
    }
    rdev->mc.gtt_size = saved;
    ASSERT_EQ(rs400_gart_enable(rdev), 0);
    void* table = rdev->gart.ptr;
    EXPECT_EQ(rs400_gart_init(rdev), 0) << "a second init keeps the table";
    EXPECT_EQ(rdev->gart.ptr, table);
}

// A CP whose microcode never runs leaves the board with its display and
// without acceleration; the GART is torn down again and the init succeeds.
TEST(RS400BrokenMicrocode, DisplayWithoutAcceleration)
{
    runner::session s(*sim::boards::find_board("rs400"));
    sim::gpu::r100_corrupt_microcode(s.gpu(), true);
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(contains(log, "Error rs400_init Disabling GPU acceleration")) << log;
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_FALSE(rdev->accel_working);
    EXPECT_FALSE(rdev->gart.ready);
    EXPECT_EQ(s.gpu().get(sim::gpu::space::mc, rs400::AGP_ADDRESS_SPACE_SIZE), 0u) << "the GART is off";
    EXPECT_TRUE(s.display_registered());
}

// Sideport memory is the integrated system table's to declare, on RS480
// alone: RS400 never has it, and the boards' own tables declare none.
TEST(RS400Group, SideportFromTheIntegratedSystemTable)
{
    struct sideport_case {
        const char* board;
        int sideport;   // the table's word; -1 the board's own BIOS
        bool enabled;
    } const cases[] = {{"rs480", -1, false}, {"rs480", 1, true}, {"rs400", 1, false}};
    for (const sideport_case& c : cases) {
        const sim::boards::board& b = *sim::boards::find_board(c.board);
        runner::session s(b);
        if (c.sideport >= 0)
            s.gpu().set_rom(sim::bios::board_combios_rom(b)
                                .table(combios::INTEGRATED_SYSTEM_INFO,
                                       sim::bios::integrated_system_table(static_cast<uint16_t>(c.sideport)))
                                .build()
                                .bytes);
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_EQ(rdev->mc.igp_sideport_enabled, c.enabled) << c.board << " " << c.sideport;
        EXPECT_TRUE(rdev->accel_working) << c.board << " " << c.sideport << "\n" << s.log_text();
    }
}

}  // namespace
