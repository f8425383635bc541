// The small CIK services on bonaire's model: the memory sequencer's program
// (a legacy image left unloaded, new-format pairs, the one board's extra
// pairs, memory that never trains is -110), the DIDT pair, the reference clock's
// dividers, the latched clock counter, both temperature readings, the UVD
// and VCE clocks (a clock that never settles is -110 and goes no further)
// and the info request's whitelist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/si/regs.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/thermal.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

constexpr uint32_t IO_INDEX = 0x2A44, IO_DATA = 0x2A48;
constexpr uint32_t IO_DEBUG_INDICES = 0x100;

class CikClocks : public cik_test::bonaire {
protected:
    void TearDown() override
    {
        if (rdev && builtin_mc) {
            rdev->mc_fw = saved_mc_fw;
            free_firmware(builtin_mc);
        }
        cik_test::bonaire::TearDown();
    }
    void set(uint32_t r, uint32_t v)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(reg32{r}, v);
    }
    void set_smc(uint32_t r, uint32_t v)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(sim::gpu::space::smc, r, v);
    }
    uint32_t smc(uint32_t r) { return b.gpu().get(sim::gpu::space::smc, r); }
    void stop_sequencer() { set(si::MC_SEQ_SUP_CNTL.offset, 0); }
    bool trained()
    {
        const uint32_t v = reg(si::MC_SEQ_TRAIN_WAKEUP_CNTL.offset);
        return si::MC_SEQ_TRAIN_DONE_D0.get(v) && si::MC_SEQ_TRAIN_DONE_D1.get(v);
    }
    // The I/O pairs a load wrote, in order.
    static std::vector<cik_test::write> pairs(const write_trace& t)
    {
        std::vector<cik_test::write> p;
        const std::vector<uint32_t> index = t.to(IO_INDEX), data = t.to(IO_DATA);
        for (size_t i = 0; i < index.size() && i < data.size(); i++)
            p.emplace_back(index[i], data[i]);
        return p;
    }
    // BONAIRE's legacy MC image, or its new-format one.
    void use_builtin_mc(bool new_format = false)
    {
        saved_mc_fw = rdev->mc_fw;
        ASSERT_EQ(load_firmware(&builtin_mc, new_format ? "vazodu/bonaire_mc.bin" : "vazodu/BONAIRE_mc.bin", nullptr),
                  0);
        rdev->mc_fw = builtin_mc;
        rdev->new_fw = new_format;
    }

    const firmware_blob* builtin_mc = nullptr;
    const firmware_blob* saved_mc_fw = nullptr;
};

// A legacy image is never loaded on any chip: BONAIRE and HAWAII go on
// with one info line, writing neither the I/O-debug pair nor the sequencer,
// so the model's I/O-debug words stay as they were; any other chip is -22,
// silently.
TEST_F(CikClocks, LegacyMcImageIsLeftUnloaded)
{
    ASSERT_NO_FATAL_FAILURE(use_builtin_mc());
    const sim::gpu::cik_power* power = b.gpu().find_part<sim::gpu::cik_power>();
    ASSERT_NE(power, nullptr);
    std::vector<uint32_t> words;
    for (uint32_t index = 0; index < IO_DEBUG_INDICES; ++index)
        words.push_back(power->io_debug_word(index));
    const std::string line = "Info cik_mc_load_microcode memory sequencer program not loaded: the legacy MC "
                             "image's I/O set-up is unknown for this chip\n";
    struct legacy_case {
        uint32_t family;
        int result;
        bool line;
    };
    for (const legacy_case& c : {legacy_case{CHIP_BONAIRE, 0, true}, legacy_case{CHIP_HAWAII, 0, true},
                                 legacy_case{CHIP_KAVERI, -EINVAL, false}}) {
        SCOPED_TRACE(c.family);
        rdev->family = c.family;
        stop_sequencer();
        const size_t from = log().size();
        {
            write_trace t(b.gpu(), {IO_INDEX, IO_DATA, si::MC_SEQ_SUP_CNTL.offset, si::MC_SEQ_SUP_PGM.offset});
            EXPECT_EQ(cik_mc_load_microcode(rdev), c.result);
            EXPECT_TRUE(t.writes.empty());
        }
        const std::string text = log().substr(from);
        EXPECT_EQ(text, c.line ? line : "");
        EXPECT_FALSE(trained());
        for (uint32_t index = 0; index < IO_DEBUG_INDICES; ++index)
            EXPECT_EQ(power->io_debug_word(index), words[index]) << "index 0x" << std::hex << index;
    }
    rdev->family = CHIP_BONAIRE;

    rdev->mc_fw = nullptr;
    EXPECT_EQ(cik_mc_load_microcode(rdev), -EINVAL);
    rdev->mc_fw = builtin_mc;
}

// The built-in new-format image: its own pairs, then (device 0x6649 whose
// memory revision is 0x56) two more; the program trains the memory; a
// running sequencer is left alone; memory that never trains is -110, never
// success.
TEST_F(CikClocks, NewFormatMcPairsPerBoard)
{
    ASSERT_NO_FATAL_FAILURE(use_builtin_mc(true));
    const byte_reader image(builtin_mc->data, builtin_mc->size);
    std::vector<cik_test::write> own;
    for (uint32_t at = image.le32(36); at < image.le32(36) + image.le32(32); at += 8)
        own.emplace_back(image.le32(at), image.le32(at + 4));
    ASSERT_TRUE(image.ok());
    ASSERT_FALSE(own.empty());

    const uint16_t device = rdev->pdev->device;
    const uint32_t misc0 = reg(si::MC_SEQ_MISC0.offset);
    struct board_case {
        uint16_t device;
        uint32_t revision;
        bool extra;
    };
    for (const board_case& c : {board_case{0x6649, 0x56, true}, board_case{0x6649, 0x57, false},
                                board_case{0x6640, 0x56, false}}) {
        SCOPED_TRACE(c.device);
        rdev->pdev->device = c.device;
        set(si::MC_SEQ_MISC0.offset, cik::MC_SEQ_MISC0_REVISION.set(misc0, c.revision));
        stop_sequencer();
        write_trace t(b.gpu(), {IO_INDEX, IO_DATA});
        EXPECT_EQ(cik_mc_load_microcode(rdev), 0);
        std::vector<cik_test::write> expected = own;
        if (c.extra)
            expected.insert(expected.end(), {{5, 0x23}, {9, 0x1F0}});
        EXPECT_EQ(pairs(t), expected);
        EXPECT_TRUE(trained());
    }
    rdev->pdev->device = device;
    set(si::MC_SEQ_MISC0.offset, misc0);

    // Already running: nothing written, success.
    {
        write_trace t(b.gpu(), {IO_INDEX, si::MC_SEQ_SUP_CNTL.offset, si::MC_SEQ_SUP_PGM.offset});
        EXPECT_EQ(cik_mc_load_microcode(rdev), 0);
        EXPECT_TRUE(t.writes.empty());
    }

    sim::gpu::set_mc_never_trains(b.gpu(), true);
    stop_sequencer();
    EXPECT_EQ(cik_mc_load_microcode(rdev), -ETIMEDOUT);
    EXPECT_FALSE(trained());
    sim::gpu::set_mc_never_trains(b.gpu(), false);
}

// A new-format image brings its own pairs and little-endian program: the
// model trains on bonaire's program so wrapped; tables outside the image
// are refused untouched.
TEST_F(CikClocks, NewFormatMcImage)
{
    ASSERT_NO_FATAL_FAILURE(use_builtin_mc());
    constexpr uint32_t HEADER = 40;
    const uint32_t words = builtin_mc->size / 4;
    const uint32_t io_offset = HEADER + 4 * words;
    std::vector<uint8_t> v(io_offset + 16);
    store_le32(v.data() + 0, uint32_t(v.size()));
    store_le32(v.data() + 4, HEADER);
    store_le32(v.data() + 8, 1);
    store_le32(v.data() + 20, 4 * words);
    store_le32(v.data() + 24, HEADER);
    store_le32(v.data() + 32, 16);
    store_le32(v.data() + 36, io_offset);
    for (uint32_t i = 0; i < words; i++)
        store_le32(v.data() + HEADER + 4 * i, load_be32(builtin_mc->data + 4 * i));
    for (uint32_t i = 0; i < 2; i++) {
        store_le32(v.data() + io_offset + 8 * i, 0x60 + i);
        store_le32(v.data() + io_offset + 8 * i + 4, 0xAB00 + i);
    }
    firmware_blob blob{uint32_t(v.size()), v.data()};
    rdev->mc_fw = &blob;
    rdev->new_fw = true;
    // Any chip takes a new-format image.
    for (uint32_t family : {CHIP_BONAIRE, CHIP_KAVERI}) {
        rdev->family = family;
        stop_sequencer();
        write_trace t(b.gpu(), {IO_INDEX, IO_DATA});
        EXPECT_EQ(cik_mc_load_microcode(rdev), 0);
        EXPECT_EQ(pairs(t), (std::vector<cik_test::write>{{0x60, 0xAB00}, {0x61, 0xAB01}}));
        EXPECT_TRUE(trained());
    }

    store_le32(v.data() + 36, 0xFFFFFFFC);   // the pairs' offset wraps
    stop_sequencer();
    write_trace t(b.gpu(), {IO_INDEX, si::MC_SEQ_SUP_CNTL.offset});
    EXPECT_EQ(cik_mc_load_microcode(rdev), -EINVAL);
    EXPECT_TRUE(t.writes.empty());
    rdev->mc_fw = builtin_mc;
}

// The DIDT pair reaches the model's DIDT space; the reference clock after
// the chip's divider; the counter latched from the virtual clock, 64 bits
// once the low half wrapped; both sensors.
TEST_F(CikClocks, PairsClocksAndTemperatures)
{
    cik_didt_wreg(rdev, 0x21, 0xC0FFEE);
    EXPECT_EQ(b.gpu().get(sim::gpu::space::didt, 0x21), 0xC0FFEEu);
    EXPECT_EQ(cik_didt_rreg(rdev, 0x21), 0xC0FFEEu);
    EXPECT_EQ(reg(cik::DIDT_IND_INDEX.offset), 0x21u);

    rdev->clock.spll.reference_freq = 10000;
    struct ref_case {
        bool igp;
        uint32_t pwrmgt, clkpin, expected;
    };
    const ref_case refs[] = {
        {false, 0, 0, 10000},
        {false, 0, 1u << 1, 2500},
        {false, 1u << 15, 0, 10000},
        {true, 0, 1u << 1, 10000},
        {true, 1u << 15, 0, 5000},
    };
    for (const ref_case& c : refs) {
        rdev->flags = c.igp ? (rdev->flags | VAZODU_IS_IGP) : (rdev->flags & ~VAZODU_IS_IGP);
        set_smc(cik::GENERAL_PWRMGT, c.pwrmgt);
        set_smc(cik::CG_CLKPIN_CNTL, c.clkpin);
        EXPECT_EQ(cik_get_ref_clock(rdev), c.expected) << c.igp << " " << c.pwrmgt << " " << c.clkpin;
    }
    rdev->flags &= ~VAZODU_IS_IGP;

    write_trace t(b.gpu(), {0xC398});
    const uint64_t first = cik_get_gpu_clock_counter(rdev);
    EXPECT_EQ(t.to(0xC398), std::vector<uint32_t>{1});
    b.m().advance(200'000'000'000ull);
    const uint64_t second = cik_get_gpu_clock_counter(rdev);
    EXPECT_GE(second - first, 5'400'000'000ull) << "200 s of the 27 MHz crystal";
    EXPECT_LT(second - first, 5'500'000'000ull);
    EXPECT_GT(second >> 32, 0u);

    for (int celsius : {85, 0, 120}) {
        sim::gpu::set_temperature(b.gpu(), celsius);
        EXPECT_EQ(ci_get_temperature(rdev), celsius * 1000);
    }
    // KV: eighths above -49 C, whole degrees first; 0 is no reading.
    struct kv_case {
        uint32_t raw;
        int millidegrees;
    };
    for (const kv_case& c : {kv_case{0, 0}, kv_case{400, 1000}, kv_case{407, 1000}, kv_case{8, -48000},
                             kv_case{(49 + 70) * 8, 70000}}) {
        set_smc(cik::KV_TEMPERATURE, c.raw);
        EXPECT_EQ(kv_get_temperature(rdev), c.millidegrees) << c.raw;
    }
}

// The UVD clocks take their post dividers in bits 0-8 of their controls,
// VCLK first; a VCLK that never settles is -110 after about a second and
// DCLK is left alone. VCE programs ECLK only, once the clock is stable
// before and after.
TEST_F(CikClocks, UvdAndVceClocks)
{
    set_smc(cik::CG_VCLK_CNTL, 0xFFFF0000);
    set_smc(cik::CG_DCLK_CNTL, 0xFFFF0000);
    ASSERT_EQ(cik_set_uvd_clocks(rdev, 53300, 40000), 0) << log();
    EXPECT_EQ(smc(cik::CG_VCLK_CNTL) & ~0x17Fu, 0xFFFF0000u & ~0x17Fu);
    EXPECT_NE(smc(cik::CG_VCLK_CNTL) & 0x7F, 0u);
    EXPECT_NE(smc(cik::CG_DCLK_CNTL) & 0x7F, 0u);

    set_smc(cik::CG_ECLK_CNTL, 0);
    ASSERT_EQ(cik_set_vce_clocks(rdev, 0, 80000), 0);
    EXPECT_NE(smc(cik::CG_ECLK_CNTL) & 0x7F, 0u);

    sim::gpu::set_cik_clocks_never_stable(b.gpu(), true);
    set_smc(cik::CG_DCLK_CNTL, 0x5A5A0000);
    const uint64_t start = b.gpu().now();
    EXPECT_EQ(cik_set_uvd_clocks(rdev, 53300, 40000), -ETIMEDOUT);
    EXPECT_GE(b.gpu().now() - start, 990'000'000ull) << "100 polls 10 ms apart";
    EXPECT_EQ(smc(cik::CG_DCLK_CNTL), 0x5A5A0000u);
    EXPECT_EQ(cik_set_vce_clocks(rdev, 0, 80000), -ETIMEDOUT) << "settles before, never after";
    // Not stable to begin with: the divider is never written.
    set_smc(cik::CG_ECLK_STATUS, 0);
    set_smc(cik::CG_ECLK_CNTL, 0x77000000);
    EXPECT_EQ(cik_set_vce_clocks(rdev, 0, 80000), -ETIMEDOUT);
    EXPECT_EQ(smc(cik::CG_ECLK_CNTL), 0x77000000u);
    sim::gpu::set_cik_clocks_never_stable(b.gpu(), false);
}

// The whitelist: each register's value as the model has it; anything else
// (SI's 0xEC4 among them) is -22 with the output untouched.
TEST_F(CikClocks, InfoRegisterWhitelist)
{
    for (uint32_t r : {0xE4Cu, 0xE50u, 0x8008u, 0x8010u, 0x8014u, 0x8018u, 0x8038u, 0x803Cu, 0xD034u, 0xD834u,
                       0xF6BCu}) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(cik_read_info_register(rdev, r, &v), 0) << std::hex << r;
        EXPECT_EQ(v, b.gpu().read(reg32{r})) << std::hex << r;
    }
    for (uint32_t r : {0x8020u, 0xEC4u, 0x8034u, 0xD038u, 0u}) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(cik_read_info_register(rdev, r, &v), -EINVAL) << std::hex << r;
        EXPECT_EQ(v, 0xDEADu);
    }
}

}  // namespace
