// The RLC's buffers and the Evergreen RLC start on cypress's GPU model: the
// layouts of each family group as the GPU reads them, the failures that
// leave nothing behind, a second build over the same buffers, and what the
// RLC start writes on discrete and integrated chips.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/device/test_family.h"

namespace {

using namespace eg_rlc;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A register list of n registers, a dword each.
std::vector<uint32_t> register_list(uint32_t n)
{
    std::vector<uint32_t> list(n);
    for (uint32_t i = 0; i < n; ++i)
        list[i] = 0x9000 + 4 * i;
    return list;
}

class EvergreenRlc : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("cypress");
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr);
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        rdev->family = CHIP_CYPRESS;
        rdev->flags &= ~VAZODU_IS_IGP;
        sumo_rlc_fini(rdev);
        rdev->rlc = {};
        free_firmware(rdev->rlc_fw);
        rdev->rlc_fw = nullptr;
    }
    std::vector<uint32_t> gpu_words(uint64_t gpu_address, uint32_t n)
    {
        std::vector<uint32_t> w(n);
        EXPECT_TRUE(b->gpu().read_memory(gpu_address, w.data(), n * 4));
        return w;
    }
    std::string log() const { return b->session().board_text(); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

// The integrated chips' pairs and sectioned header, read back as the GPU
// sees them.
TEST_F(EvergreenRlc, IntegratedLayouts)
{
    // The integrated chips' own tables: 81 registers; 9 runs, 1003 values.
    rdev->family = CHIP_SUMO;
    ASSERT_EQ(sumo_rlc_save_restore_register_list_size, 81u);
    const uint32_t* list = sumo_rlc_save_restore_register_list;
    rdev->rlc.reg_list = list;
    rdev->rlc.reg_list_size = 81;
    rdev->rlc.cs_data = evergreen_cs_data;
    ASSERT_EQ(sumo_rlc_init(rdev), 0);

    const std::vector<uint32_t> sr = gpu_words(rdev->rlc.save_restore_gpu_addr, 124);
    for (uint32_t k = 0; k < 40; ++k)
        EXPECT_EQ(sr[3 * k], (list[2 * k + 1] >> 2) << 16 | list[2 * k] >> 2) << k;
    EXPECT_EQ(sr[120], list[80] >> 2) << "the 41st triple holds the last register alone";
    EXPECT_EQ(sr[123], 0u) << "end of the list";

    EXPECT_EQ(rdev->rlc.clear_state_size, 1032u);
    const uint64_t cs = rdev->rlc.clear_state_gpu_addr;
    const std::vector<uint32_t> w = gpu_words(cs, 1032);
    EXPECT_EQ(w[0], static_cast<uint32_t>((cs + 29 * 4) >> 32));
    uint64_t data = cs + 29 * 4;
    uint32_t at = 29, k = 0;
    for (const cs_section_def* sect = evergreen_cs_data; sect->section; ++sect)
        for (const cs_extent_def* e = sect->section; e->extent; ++e, ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(w[1 + 3 * k], static_cast<uint32_t>(data));
            EXPECT_EQ(w[2 + 3 * k], e->reg_index << 2);
            EXPECT_EQ(w[3 + 3 * k], 0x08000000u | e->reg_count * 4);
            EXPECT_EQ(w[at], e->extent[0]);
            EXPECT_EQ(w[at + e->reg_count - 1], e->extent[e->reg_count - 1]);
            data += e->reg_count * 4;
            at += e->reg_count;
        }
    EXPECT_EQ(k, 9u);
    EXPECT_EQ(w[28], 1u) << "end marker";

    // A second build reuses the buffers and refills them.
    vazodu_bo* sr_obj = rdev->rlc.save_restore_obj;
    vazodu_bo* cs_obj = rdev->rlc.clear_state_obj;
    const uint32_t zero = 0;
    ASSERT_TRUE(b->gpu().write_memory(cs + 28 * 4, &zero, 4));
    ASSERT_EQ(sumo_rlc_init(rdev), 0);
    EXPECT_EQ(rdev->rlc.save_restore_obj, sr_obj);
    EXPECT_EQ(rdev->rlc.clear_state_obj, cs_obj);
    EXPECT_EQ(gpu_words(cs + 28 * 4, 1)[0], 1u);
}

// A list long enough that its triples need more than a dword per register:
// the buffer is sized by the layout, and the end marker lies inside it.
TEST_F(EvergreenRlc, LongListFitsItsBuffer)
{
    rdev->family = CHIP_SUMO;
    const std::vector<uint32_t> list = register_list(1500);
    rdev->rlc.reg_list = list.data();
    rdev->rlc.reg_list_size = 1500;
    ASSERT_EQ(sumo_rlc_init(rdev), 0);
    EXPECT_GE(vazodu_bo_size(rdev->rlc.save_restore_obj), 2251u * 4);
    EXPECT_EQ(gpu_words(rdev->rlc.save_restore_gpu_addr + 2250 * 4, 1)[0], 0u);
    EXPECT_EQ(gpu_words(rdev->rlc.save_restore_gpu_addr + 2247 * 4, 1)[0], (0x9000u + 4 * 1499) >> 2 << 16 | (0x9000u + 4 * 1498) >> 2);
}

// SI and CIK: the list word for word; the clear state and the CP table from
// the family's callbacks.
TEST_F(EvergreenRlc, SiAndCikForms)
{
    struct form_case {
        uint32_t family;
        uint64_t sr_dwords;      // at least
        uint32_t csb_dword;      // where the callback's words start
        bool cp_table;
    };
    const std::vector<uint32_t> list = {0x11, 0x22, 0x33};
    for (const form_case& c : {form_case{CHIP_TAHITI, 3, SI_CSB_DATA_DWORD, false},
                               form_case{CHIP_BONAIRE, 3 + 240, 0, true}}) {
        SCOPED_TRACE(c.family);
        TearDown();
        rdev->family = c.family;
        rdev->rlc.reg_list = list.data();
        rdev->rlc.reg_list_size = 3;
        rdev->rlc.cs_data = evergreen_cs_data;
        rdev->rlc.get_csb_size = [](vazodu_device*) { return 10u; };
        rdev->rlc.get_csb_buffer = [](vazodu_device*, volatile uint32_t* buffer) {
            for (uint32_t i = 0; i < 10; ++i)
                buffer[i] = 0xC0DE0000 + i;
        };
        rdev->rlc.init_cp_pg_table = [](vazodu_device* d) { d->rlc.cp_table_ptr[0] = 0xCAFE; };
        rdev->rlc.cp_table_size = c.cp_table ? 4096 : 0;
        ASSERT_EQ(sumo_rlc_init(rdev), 0);

        EXPECT_GE(vazodu_bo_size(rdev->rlc.save_restore_obj), c.sr_dwords * 4);
        EXPECT_EQ(gpu_words(rdev->rlc.save_restore_gpu_addr, 3), list);
        EXPECT_EQ(rdev->rlc.clear_state_size, 10u);
        const uint64_t cs = rdev->rlc.clear_state_gpu_addr;
        const std::vector<uint32_t> w = gpu_words(cs, c.csb_dword + 10);
        if (c.csb_dword) {
            EXPECT_EQ(w[0], static_cast<uint32_t>((cs + 256) >> 32));
            EXPECT_EQ(w[1], static_cast<uint32_t>(cs + 256));
            EXPECT_EQ(w[2], 10u);
        }
        EXPECT_EQ(w[c.csb_dword], 0xC0DE0000u);
        EXPECT_EQ(w[c.csb_dword + 9], 0xC0DE0009u);
        if (c.cp_table)
            EXPECT_EQ(gpu_words(rdev->rlc.cp_table_gpu_addr, 1)[0], 0xCAFEu);
        else
            EXPECT_EQ(rdev->rlc.cp_table_obj, nullptr);
    }
}

// A failure after the first buffer was made leaves no buffer behind; a
// failing first buffer leaves nothing to release.
TEST_F(EvergreenRlc, FailuresLeaveNothing)
{
    rdev->family = CHIP_SUMO;
    const std::vector<uint32_t> list = register_list(81);
    rdev->rlc.reg_list = list.data();
    rdev->rlc.reg_list_size = 81;
    rdev->rlc.cs_data = evergreen_cs_data;

    // Buffers larger than VRAM cannot be made: first the save/restore area
    // (nothing exists yet), then the clear-state buffer (after the first).
    rdev->rlc.reg_list_size = 0x10000000;
    EXPECT_LT(sumo_rlc_init(rdev), 0);
    EXPECT_TRUE(contains(log(), "create RLC sr bo failed")) << log();
    EXPECT_EQ(rdev->rlc.save_restore_obj, nullptr);

    rdev->rlc.reg_list_size = 81;
    rdev->family = CHIP_TAHITI;
    rdev->rlc.get_csb_size = [](vazodu_device*) { return 0x10000000u; };
    rdev->rlc.get_csb_buffer = [](vazodu_device*, volatile uint32_t*) {};
    EXPECT_LT(sumo_rlc_init(rdev), 0);
    EXPECT_TRUE(contains(log(), "create RLC c bo failed")) << log();
    EXPECT_EQ(rdev->rlc.save_restore_obj, nullptr) << "released again";
    EXPECT_EQ(rdev->rlc.clear_state_obj, nullptr);
}

TEST_F(EvergreenRlc, ResumeLoadsTheImageAndTheBuffers)
{
    EXPECT_EQ(evergreen_rlc_resume(rdev), -22) << "no microcode";

    struct resume_case {
        const char* what;
        uint32_t family;
        bool igp;
        const char* image;
        uint32_t inactive_simds;     // ARUBA's fuses
        uint32_t cntl;
        bool bases;                  // the buffers' addresses given
        bool balancing;              // ARUBA's five load-balancing writes
    };
    const resume_case cases[] = {
        {"discrete", CHIP_CYPRESS, false, "vazodu/CYPRESS_rlc.bin", 0, 1, false, false},
        {"SUMO", CHIP_SUMO, true, "vazodu/SUMO_rlc.bin", 0, RLC_CNTL_IGP, true, false},
        {"ARUBA, all SIMDs", CHIP_ARUBA, true, "vazodu/ARUBA_rlc.bin", 0, RLC_CNTL_IGP, true, true},
        {"ARUBA, a SIMD off", CHIP_ARUBA, true, "vazodu/ARUBA_rlc.bin", 0x2, RLC_CNTL_IGP, true, false},
    };
    constexpr uint32_t SENTINEL = 0x5A5A5A5A;
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.what);
        free_firmware(rdev->rlc_fw);
        ASSERT_EQ(load_firmware(&rdev->rlc_fw, c.image, nullptr), 0);
        rdev->family = c.family;
        rdev->flags = c.igp ? rdev->flags | VAZODU_IS_IGP : rdev->flags & ~VAZODU_IS_IGP;
        rdev->config.max_shader_engines = 1;
        rdev->config.max_cu_per_sh = 2;
        rdev->rlc.save_restore_gpu_addr = 0x1234500;
        rdev->rlc.clear_state_gpu_addr = 0x6789A00;
        sim::gpu::set_shader_engine_fuses(b->gpu(), 0, 0, c.inactive_simds);
        for (reg32 r : {TN_RLC_LB_ALWAYS_ACTIVE_SIMD_MASK, TN_RLC_LB_PARAMS, TN_RLC_LB_INIT_SIMD_MASK,
                        r600::RLC_HB_WPTR_LSB_ADDR, r600::RLC_HB_WPTR_MSB_ADDR, RLC_SAVE_AND_RESTORE_BASE})
            b->gpu().set(r, SENTINEL);

        ASSERT_EQ(evergreen_rlc_resume(rdev), 0);
        EXPECT_EQ(b->gpu().get(r600::RLC_CNTL), c.cntl);
        EXPECT_EQ(b->gpu().get(RLC_SAVE_AND_RESTORE_BASE), c.bases ? 0x12345u : 0u);
        EXPECT_EQ(b->gpu().get(RLC_CLEAR_STATE_RESTORE_BASE), c.bases ? 0x6789Au : 0u);
        if (c.family == CHIP_ARUBA) {
            EXPECT_EQ(b->gpu().get(TN_RLC_LB_ALWAYS_ACTIVE_SIMD_MASK), c.balancing ? 0x30003u : SENTINEL);
            EXPECT_EQ(b->gpu().get(TN_RLC_LB_PARAMS), c.balancing ? TN_RLC_LB_PARAMS_VALUE : SENTINEL);
            EXPECT_EQ(b->gpu().get(TN_RLC_LB_INIT_SIMD_MASK), c.balancing ? 0xFFFFFFFFu : SENTINEL);
            EXPECT_EQ(b->gpu().get(r600::RLC_HB_WPTR_LSB_ADDR), c.balancing ? TN_RLC_LB_HB_WPTR_LSB : SENTINEL);
            EXPECT_EQ(b->gpu().get(r600::RLC_HB_WPTR_MSB_ADDR), c.balancing ? 0u : SENTINEL);
        } else {
            EXPECT_EQ(b->gpu().get(r600::RLC_HB_WPTR_LSB_ADDR), 0u);
        }
    }
}

// ARUBA's own tables, as the integrated chips' buffer forms lay them out and
// the GPU reads them: 61 register pairs, 9 extents of 1004 values.
class ArubaTables : public EvergreenRlc {};

TEST_F(ArubaTables, RlcBuffers)
{
    rdev->family = CHIP_ARUBA;
    rdev->flags |= VAZODU_IS_IGP;
    ASSERT_EQ(aruba_rlc_save_restore_register_list_size, 122u);
    const uint32_t* list = aruba_rlc_save_restore_register_list;
    rdev->rlc.reg_list = list;
    rdev->rlc.reg_list_size = aruba_rlc_save_restore_register_list_size;
    rdev->rlc.cs_data = aruba_cs_data;
    ASSERT_EQ(sumo_rlc_init(rdev), 0);

    EXPECT_GE(vazodu_bo_size(rdev->rlc.save_restore_obj), 184u * 4);
    const std::vector<uint32_t> sr = gpu_words(rdev->rlc.save_restore_gpu_addr, 184);
    EXPECT_EQ(sr[0], (0x98F0u >> 2) << 16 | 0x98FC >> 2);
    EXPECT_EQ(sr[3 * 60], (0x802Cu >> 2) << 16 | 0x9830 >> 2) << "the last pair";
    EXPECT_EQ(sr[183], 0u) << "the closing 0";

    EXPECT_EQ(rdev->rlc.clear_state_size, 1033u);
    const uint64_t cs = rdev->rlc.clear_state_gpu_addr;
    const std::vector<uint32_t> w = gpu_words(cs, 1033);
    EXPECT_EQ(w[28], 1u) << "end marker";
    EXPECT_EQ(w[1], static_cast<uint32_t>(cs + 29 * 4)) << "data from dword 29";
    // Each extent's header and its values where the header says they are,
    // read by register byte offset.
    struct extent_case {
        uint32_t offset, count;
    };
    const extent_case extents[] = {{0x28000, 488}, {0x287D4, 6}, {0x28800, 55}, {0x288E8, 99}, {0x28A78, 5},
                                   {0x28A94, 56},  {0x28B78, 290}, {0x3FF00, 3}, {0x3CFF0, 2}};
    std::map<uint32_t, uint32_t> value_at;
    uint32_t data = 29;
    for (uint32_t k = 0; k < 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(w[2 + 3 * k], extents[k].offset);
        EXPECT_EQ(w[3 + 3 * k], 0x08000000u | extents[k].count * 4);
        EXPECT_EQ(w[1 + 3 * k], static_cast<uint32_t>(cs + data * 4));
        for (uint32_t i = 0; i < extents[k].count; ++i)
            value_at[extents[k].offset + 4 * i] = w[data + i];
        data += extents[k].count;
    }
    EXPECT_EQ(data, 1033u);
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0x28034, 0x40004000}, {0x28230, 0xAA99AAAA}, {0x28250, 0x80000000}, {0x282CC, 0x40004000},
        {0x282D4, 0x3F800000}, {0x282D8, 0},          {0x2834C, 0x3F800000}, {0x286CC, 2},
        {0x28724, 0x3FFF},     {0x28A5C, 2},          {0x28AA8, 0xFF},       {0x28BF4, 0x3F800000},
        {0x28C5C, 0x10},       {0x28C60, 0},          {0x3FF08, 0xFFFFFFFF}, {0x3CFF4, 0},
    };
    for (const auto& [offset, value] : rows)
        EXPECT_EQ(value_at[offset], value) << std::hex << offset;
}

// The golden set by device id, the rows that tell them, and the clock
// gating the tables leave in the chip's indirect registers.
TEST_F(ArubaTables, GoldenRegisters)
{
    struct id_case {
        uint16_t id;
        bool set_a;
    };
    for (const id_case& c : {id_case{0x9900, true}, id_case{0x9901, true}, id_case{0x9902, false},
                             id_case{0x9903, true}, id_case{0x9910, true}, id_case{0x9911, false},
                             id_case{0x9913, true}, id_case{0x9917, true}, id_case{0x9918, true},
                             id_case{0x9919, false}, id_case{0x990F, true}})
        EXPECT_EQ(aruba_golden_set(c.id).rows, c.set_a ? aruba_golden_set_a.rows : aruba_golden_set_b.rows)
            << std::hex << c.id;

    for (const vazodu_reg_table& t : {aruba_golden_set_a, aruba_golden_set_b}) {
        const std::vector<uint32_t> rows(t.rows, t.rows + t.dwords);
        EXPECT_EQ(std::vector<uint32_t>(rows.begin(), rows.begin() + 6),
                  (std::vector<uint32_t>{0x690, 0x3FFF3FFF, 0x20C00033, 0x918C, 0x0FFF0FFF, 0x10006}));
        EXPECT_EQ(std::vector<uint32_t>(rows.end() - 3, rows.end()), (std::vector<uint32_t>{0x8974, 0xFFFFFFFF, 0}));
    }
    EXPECT_EQ(aruba_golden_set_a.dwords, 162u);
    EXPECT_EQ(aruba_golden_set_b.dwords, 309u);
    EXPECT_EQ(aruba_mgcg_init.dwords, 12u);

    evergreen_cg_wreg(rdev, 0, 0xFFFFFFFF);
    evergreen_cg_wreg(rdev, 1, 0xFFFFFFFF);
    b->gpu().set(reg32{0x918C}, 0xFFFFFFFF);
    aruba_init_golden_registers(rdev);
    EXPECT_EQ(evergreen_cg_rreg(rdev, 0), 0xFFC7FFFFu) << "bits 21:19 cleared";
    EXPECT_EQ(evergreen_cg_rreg(rdev, 1), 0xF1FFFFFFu) << "bits 27:25 cleared";
    EXPECT_EQ(b->gpu().get(reg32{0x918C}), 0xF001F006u);
    EXPECT_EQ(b->gpu().get(reg32{0x8974}), 0u);
}

}  // namespace
