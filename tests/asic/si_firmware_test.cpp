// The microcode of TAHITI to HAINAN: the built-in images found in the legacy
// form, the refusals and what each leaves loaded, the new form with its
// common header and the mixing rule, and the memory sequencer's program
// load judged by what the model's sequencer took.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "firmware/builtin_firmware.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/firmware_patch.h"

namespace {

using evergreen_test::contains;
using evergreen_test::entry;
using evergreen_test::table_patch;

constexpr const char* KINDS[] = {"pfp", "me", "ce", "rlc", "mc", "smc"};

struct chip_case {
    uint32_t family;
    const char* upper;
    const char* lower;
};
constexpr chip_case CHIPS[] = {
    {CHIP_TAHITI, "TAHITI", "tahiti"}, {CHIP_PITCAIRN, "PITCAIRN", "pitcairn"}, {CHIP_VERDE, "VERDE", "verde"},
    {CHIP_OLAND, "OLAND", "oland"},    {CHIP_HAINAN, "HAINAN", "hainan"},
};

const firmware_blob* const* slot(const vazodu_device& d, const std::string& kind)
{
    if (kind == "pfp") return &d.pfp_fw;
    if (kind == "me") return &d.me_fw;
    if (kind == "ce") return &d.ce_fw;
    if (kind == "rlc") return &d.rlc_fw;
    if (kind == "mc") return &d.mc_fw;
    return &d.smc_fw;
}

bool all_released(const vazodu_device& d)
{
    for (const char* k : KINDS) {
        if (*slot(d, k))
            return false;
    }
    return true;
}

void release(vazodu_device& d)
{
    for (const char* k : KINDS) {
        free_firmware(*slot(d, k));
        *const_cast<const firmware_blob**>(slot(d, k)) = nullptr;
    }
}

// A new-format image: the common header (and the MC header's I/O-debug
// table fields), `payload` words after it, `pairs` I/O pairs after those.
std::vector<uint8_t> new_image(uint32_t payload_words, uint32_t pairs = 0)
{
    constexpr uint32_t HEADER = 40;
    const uint32_t io_offset = HEADER + 4 * payload_words;
    std::vector<uint8_t> v(io_offset + 8 * pairs);
    store_le32(v.data() + 0, uint32_t(v.size()));
    store_le32(v.data() + 4, HEADER);
    store_le32(v.data() + 8, 1);   // version 1.0
    store_le32(v.data() + 20, 4 * payload_words);
    store_le32(v.data() + 24, HEADER);
    store_le32(v.data() + 32, 8 * pairs);
    store_le32(v.data() + 36, io_offset);
    for (uint32_t i = 0; i < payload_words; i++)
        store_le32(v.data() + HEADER + 4 * i, 0x1000 + i);
    for (uint32_t i = 0; i < pairs; i++) {
        store_le32(v.data() + io_offset + 8 * i, 0x60 + i);
        store_le32(v.data() + io_offset + 8 * i + 4, 0xAB00 + i);
    }
    return v;
}

class SiFirmware : public evergreen_test::booted_evergreen {
protected:
    vazodu_device bare(uint32_t family)
    {
        vazodu_device d{};
        d.family = family;
        return d;
    }
    std::string since(size_t from) const { return log().substr(from); }
};

// With the built-in table, which holds only the legacy names, every chip
// loads all six images in the legacy form: the MC image is the "_mc2" one
// and the new-format flag is clear.
TEST_F(SiFirmware, BuiltInImagesLoadInTheLegacyForm)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    for (const chip_case& c : CHIPS) {
        SCOPED_TRACE(c.upper);
        vazodu_device d = bare(c.family);
        d.new_fw = true;
        ASSERT_EQ(si_init_microcode(&d), 0) << log();
        EXPECT_FALSE(d.new_fw);
        for (const char* k : KINDS) {
            const std::string kind = std::string(k) == "mc" ? "mc2" : k;
            const builtin_firmware_entry* e = entry("vazodu/" + std::string(c.upper) + "_" + kind + ".bin");
            ASSERT_NE(e, nullptr) << k;
            ASSERT_NE(*slot(d, k), nullptr) << k;
            EXPECT_EQ((*slot(d, k))->data, e->data) << k;
        }
        release(d);
    }
    vazodu_device cayman = bare(CHIP_CAYMAN);
    EXPECT_EQ(si_init_microcode(&cayman), -EINVAL);
    EXPECT_TRUE(all_released(cayman));
}

// A wrong legacy size is fatal for PFP and SMC (everything released) and
// only reported for ME, CE, RLC and MC; a missing image fails without a
// line of its own; a missing SMC image alone is reported and optional.
TEST_F(SiFirmware, LegacySizesAndMissingImages)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    enum class change : uint8_t { size, hide };
    struct refusal_case {
        const char* image;
        change how;
        int result;
        const char* message;
    };
    const refusal_case cases[] = {
        {"vazodu/TAHITI_pfp.bin", change::size, -EINVAL,
         "<3>si_cp: Bogus length 8572 in firmware \"vazodu/TAHITI_pfp.bin\""},
        {"vazodu/TAHITI_me.bin", change::size, 0, "<3>si_cp: Bogus length 8572 in firmware \"vazodu/TAHITI_me.bin\""},
        {"vazodu/TAHITI_ce.bin", change::size, 0, "<3>si_cp: Bogus length 8572 in firmware \"vazodu/TAHITI_ce.bin\""},
        {"vazodu/TAHITI_rlc.bin", change::size, 0,
         "<3>si_rlc: Bogus length 8188 in firmware \"vazodu/TAHITI_rlc.bin\""},
        {"vazodu/TAHITI_mc2.bin", change::size, 0,
         "<3>si_mc: Bogus length 31228 in firmware \"vazodu/TAHITI_mc2.bin\""},
        {"vazodu/TAHITI_smc.bin", change::size, -EINVAL,
         "<3>si_smc: Bogus length 62548 in firmware \"vazodu/TAHITI_smc.bin\""},
        {"vazodu/TAHITI_smc.bin", change::hide, 0, "<3>smc: error loading firmware \"vazodu/TAHITI_smc.bin\""},
        {"vazodu/TAHITI_ce.bin", change::hide, -EINVAL, "DRM Error Failed to load firmware!"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.image);
        const size_t from = log().size();
        vazodu_device d = bare(CHIP_TAHITI);
        int r;
        {
            table_patch patch(c.image);
            if (c.how == change::size)
                patch.size(entry(c.image)->size - 4);
            else
                patch.hide();
            r = si_init_microcode(&d);
        }
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(contains(since(from), c.message)) << since(from);
        if (r) {
            EXPECT_TRUE(all_released(d));
            EXPECT_TRUE(contains(since(from), "DRM Error Failed to load firmware!"));
            EXPECT_FALSE(contains(since(from), "Failed to load firmware \"")) << since(from);
        } else {
            EXPECT_NE(d.pfp_fw, nullptr);
            EXPECT_NE(d.mc_fw, nullptr);
            EXPECT_EQ(d.smc_fw == nullptr, c.how == change::hide);
        }
        release(d);
    }
    // Without the "_mc2" program the first one is taken.
    table_patch mc2("vazodu/TAHITI_mc2.bin");
    mc2.hide();
    vazodu_device d = bare(CHIP_TAHITI);
    ASSERT_EQ(si_init_microcode(&d), 0);
    EXPECT_EQ(d.mc_fw->data, entry("vazodu/TAHITI_mc.bin")->data);
    release(d);
}

// Images under the lower-case names carry the common header: all six new
// sets the flag; five new with a legacy SMC image mix the forms and fail, as
// does an image whose header does not match its size.
TEST_F(SiFirmware, NewFormatImagesAndMixing)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    static const std::vector<uint8_t> image = new_image(16, 2);
    std::vector<uint8_t> bad = image;
    store_le32(bad.data(), uint32_t(bad.size() + 4));
    static char names[6][32];
    struct mixing_case {
        const char* name;
        int new_kinds;         // the first n of KINDS in the new form
        const char* corrupt;   // kind whose header lies, or NULL
        int result;
        const char* message;
    };
    const mixing_case cases[] = {
        {"all new", 6, nullptr, 0, nullptr},
        {"legacy SMC", 5, nullptr, -EINVAL, "<3>si_fw: mixing new and old firmware!"},
        {"bad ME header", 6, "me", -EINVAL, "<3>si_cp: validation failed for firmware \"vazodu/tahiti_me.bin\""},
    };
    for (const mixing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = log().size();
        std::vector<std::unique_ptr<table_patch>> patches;
        for (int i = 0; i < c.new_kinds; i++) {
            const std::string kind = KINDS[i];
            const std::string legacy = "vazodu/TAHITI_" + std::string(kind == "mc" ? "mc2" : kind) + ".bin";
            snprintf(names[i], sizeof names[i], "vazodu/tahiti_%s.bin", KINDS[i]);
            patches.push_back(std::make_unique<table_patch>(legacy.c_str()));
            patches.back()->rename(names[i]);
            const std::vector<uint8_t>& bytes = c.corrupt && kind == c.corrupt ? bad : image;
            patches.back()->contents(bytes.data(), uint32_t(bytes.size()));
        }
        vazodu_device d = bare(CHIP_TAHITI);
        EXPECT_EQ(si_init_microcode(&d), c.result);
        if (c.message)
            EXPECT_TRUE(contains(since(from), c.message)) << since(from);
        EXPECT_EQ(d.new_fw, c.result == 0);
        EXPECT_EQ(all_released(d), c.result != 0);
        release(d);
    }
}

class SiMcLoad : public SiFirmware {
protected:
    uint32_t reg(reg32 r) { return gpu().read(r); }
    void set(reg32 r, uint32_t v)
    {
        const auto lock = gpu().model_lock();
        gpu().regs().set(r, v);
    }
    void stop_sequencer() { set(si::MC_SEQ_SUP_CNTL, 0); }
};

// The legacy program into a stopped sequencer: it runs and reports both
// trainings; one that already runs is left alone; memory that never trains
// is -110, never success.
TEST_F(SiMcLoad, LegacyProgramRunsTheSequencer)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    ASSERT_NE(rdev->mc_fw, nullptr);
    stop_sequencer();
    set(si::MC_SEQ_IO_DEBUG_INDEX, 0);
    EXPECT_EQ(si_mc_load_microcode(rdev), 0);
    EXPECT_TRUE(si::MC_SEQ_RUN.get(reg(si::MC_SEQ_SUP_CNTL)));
    EXPECT_TRUE(si::MC_SEQ_TRAIN_DONE_D0.get(reg(si::MC_SEQ_TRAIN_WAKEUP_CNTL)));
    EXPECT_TRUE(si::MC_SEQ_TRAIN_DONE_D1.get(reg(si::MC_SEQ_TRAIN_WAKEUP_CNTL)));
    EXPECT_EQ(reg(si::MC_SEQ_IO_DEBUG_INDEX), 0x9fu);   // the chip's own last pair

    // Running: nothing written.
    set(si::MC_SEQ_IO_DEBUG_INDEX, 0x1234);
    EXPECT_EQ(si_mc_load_microcode(rdev), 0);
    EXPECT_EQ(reg(si::MC_SEQ_IO_DEBUG_INDEX), 0x1234u);
}

// A new-format MC image writes its own I/O pairs and program (a program the
// sequencer does not know never trains: -110); one whose tables lie outside
// it (offsets that wrap included) is refused before the sequencer is
// touched.
TEST_F(SiMcLoad, NewFormatTablesMustLieInsideTheImage)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    const firmware_blob* legacy = rdev->mc_fw;
    std::vector<uint8_t> good = new_image(8, 3);
    struct header_case {
        const char* name;
        uint32_t at, value;
        int result;
    };
    const header_case cases[] = {
        {"as built", 0, uint32_t(good.size()), -ETIMEDOUT},
        {"payload past the end", 20, 0x1000, -EINVAL},
        {"payload offset wraps", 24, 0xFFFFFFF0, -EINVAL},
        {"I/O table past the end", 32, 64, -EINVAL},
        {"I/O offset wraps", 36, 0xFFFFFFFC, -EINVAL},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        store_le32(bytes.data() + c.at, c.value);
        firmware_blob blob{uint32_t(bytes.size()), bytes.data()};
        rdev->mc_fw = &blob;
        rdev->new_fw = true;
        stop_sequencer();
        set(si::MC_SEQ_IO_DEBUG_INDEX, 0);
        EXPECT_EQ(si_mc_load_microcode(rdev), c.result);
        EXPECT_EQ(reg(si::MC_SEQ_IO_DEBUG_INDEX), c.result == -EINVAL ? 0u : 0x62u);
        if (c.result == -EINVAL)
            EXPECT_FALSE(si::MC_SEQ_RUN.get(reg(si::MC_SEQ_SUP_CNTL)));
    }
    rdev->mc_fw = legacy;
    rdev->new_fw = false;
}

// Memory that never trains fails the start-up's load with -110: the device
// loads without acceleration after "Failed to load MC firmware!".
TEST_F(SiMcLoad, UntrainedMemoryTurnsAccelerationOff)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti", [](sim::gpu::device& d) { sim::gpu::set_mc_never_trains(d, true); }));
    EXPECT_TRUE(contains(log(), "DRM Error Failed to load MC firmware!\n")) << log();
    EXPECT_TRUE(contains(log(), "Error si_init disabling GPU acceleration\n")) << log();
    EXPECT_FALSE(rdev->accel_working);
    EXPECT_TRUE(s->display_registered());
    stop_sequencer();
    EXPECT_EQ(si_mc_load_microcode(rdev), -ETIMEDOUT);
}

}  // namespace
