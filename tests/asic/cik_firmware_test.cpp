// The microcode of the Sea Islands chips: the built-in images (BONAIRE's and
// HAWAII's new-format sets, the legacy images elsewhere and behind them),
// the legacy size rules and missing images, the new form with the common
// header, and the mixing count (KAVERI with and without its second MEC
// image).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "firmware/builtin_firmware.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/firmware_patch.h"

namespace {

using evergreen_test::entry;
using evergreen_test::legacy_sets;
using evergreen_test::table_patch;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The nine image slots, in the loader's order.
constexpr const char* KINDS[] = {"pfp", "me", "ce", "mec", "mec2", "rlc", "sdma", "mc", "smc"};

const firmware_blob** slot(vazodu_device& d, const std::string& kind)
{
    if (kind == "pfp") return &d.pfp_fw;
    if (kind == "me") return &d.me_fw;
    if (kind == "ce") return &d.ce_fw;
    if (kind == "mec") return &d.mec_fw;
    if (kind == "mec2") return &d.mec2_fw;
    if (kind == "rlc") return &d.rlc_fw;
    if (kind == "sdma") return &d.sdma_fw;
    if (kind == "mc") return &d.mc_fw;
    return &d.smc_fw;
}

bool all_released(vazodu_device& d)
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
        *slot(d, k) = nullptr;
    }
}

struct chip_case {
    uint32_t family;
    const char* upper;
    const char* lower;
    bool discrete;
};
constexpr chip_case CHIPS[] = {
    {CHIP_BONAIRE, "BONAIRE", "bonaire", true}, {CHIP_KAVERI, "KAVERI", "kaveri", false},
    {CHIP_KABINI, "KABINI", "kabini", false},   {CHIP_HAWAII, "HAWAII", "hawaii", true},
    {CHIP_MULLINS, "MULLINS", "mullins", false},
};

// A new-format image: the common header and `payload_words` words after it.
std::vector<uint8_t> new_image(uint32_t payload_words)
{
    constexpr uint32_t HEADER = 40;
    std::vector<uint8_t> v(HEADER + 4 * payload_words);
    store_le32(v.data() + 0, uint32_t(v.size()));
    store_le32(v.data() + 4, HEADER);
    store_le32(v.data() + 8, 1);   // version 1.0
    store_le32(v.data() + 20, 4 * payload_words);
    store_le32(v.data() + 24, HEADER);
    return v;
}

class CikFirmware : public evergreen_test::booted_evergreen {
protected:
    static vazodu_device bare(uint32_t family)
    {
        vazodu_device d{};
        d.family = family;
        return d;
    }
    std::string since(size_t from) const { return log().substr(from); }
};

// The built-in table holds new-format sets for the discrete chips only:
// they load in the new form, the integrated chips in the legacy one. With
// those sets hidden every chip loads its legacy images: the MC program is
// the "_mc2" one, the integrated chips take neither MC nor SMC, and KAVERI
// has no second MEC image (its one MEC image serves both engines).
TEST_F(CikFirmware, BuiltInImages)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    for (const bool hidden : {false, true}) {
        std::unique_ptr<legacy_sets> legacy = hidden ? std::make_unique<legacy_sets>() : nullptr;
        for (const chip_case& c : CHIPS) {
            SCOPED_TRACE(std::string(c.upper) + (hidden ? " legacy" : ""));
            const bool new_form = c.discrete && !hidden;
            vazodu_device d = bare(c.family);
            d.new_fw = !new_form;
            ASSERT_EQ(cik_load_firmware(&d), 0) << log();
            EXPECT_EQ(d.new_fw, new_form);
            for (const char* k : KINDS) {
                const std::string kind = k;
                const bool expected = kind != "mec2" && (c.discrete || (kind != "mc" && kind != "smc"));
                ASSERT_EQ(*slot(d, k) != nullptr, expected) << k;
                if (!expected)
                    continue;
                const std::string name = new_form ? "vazodu/" + std::string(c.lower) + "_" + kind + ".bin"
                                                  : "vazodu/" + std::string(c.upper) + "_"
                                                        + (kind == "mc" ? "mc2" : kind) + ".bin";
                EXPECT_EQ((*slot(d, k))->data, entry(name)->data) << k;
            }
            release(d);
        }
    }
    vazodu_device tahiti = bare(CHIP_TAHITI);
    EXPECT_EQ(cik_load_firmware(&tahiti), -EINVAL);
    EXPECT_TRUE(all_released(tahiti));
}

// A wrong legacy size is fatal for PFP, SDMA and SMC (everything released;
// SDMA only after the remaining images were tried) and only reported for
// ME, CE, MEC, RLC and MC; a missing image fails without a line of its own;
// a missing SMC image is reported and optional; an MC image of either known
// size passes silently.
TEST_F(CikFirmware, LegacySizesAndMissingImages)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    const legacy_sets legacy;
    enum class change : uint8_t { shorter, hide };
    struct refusal_case {
        const char* image;
        change how;
        int result;
        const char* message;   // NULL: no line of the loader's own
    };
    const refusal_case cases[] = {
        {"vazodu/BONAIRE_pfp.bin", change::shorter, -EINVAL,
         "<3>cik_cp: Bogus length 8572 in firmware \"vazodu/BONAIRE_pfp.bin\""},
        {"vazodu/BONAIRE_me.bin", change::shorter, 0,
         "<3>cik_cp: Bogus length 8572 in firmware \"vazodu/BONAIRE_me.bin\""},
        {"vazodu/BONAIRE_ce.bin", change::shorter, 0,
         "<3>cik_cp: Bogus length 8572 in firmware \"vazodu/BONAIRE_ce.bin\""},
        {"vazodu/BONAIRE_mec.bin", change::shorter, 0,
         "<3>cik_cp: Bogus length 16764 in firmware \"vazodu/BONAIRE_mec.bin\""},
        {"vazodu/BONAIRE_rlc.bin", change::shorter, 0,
         "<3>cik_rlc: Bogus length 8188 in firmware \"vazodu/BONAIRE_rlc.bin\""},
        {"vazodu/BONAIRE_sdma.bin", change::shorter, -EINVAL,
         "<3>cik_sdma: Bogus length 4196 in firmware \"vazodu/BONAIRE_sdma.bin\""},
        {"vazodu/BONAIRE_mc2.bin", change::shorter, 0,
         "<3>cik_mc: Bogus length 31788 in firmware \"vazodu/BONAIRE_mc2.bin\""},
        {"vazodu/BONAIRE_smc.bin", change::shorter, -EINVAL,
         "<3>cik_smc: Bogus length 130536 in firmware \"vazodu/BONAIRE_smc.bin\""},
        {"vazodu/BONAIRE_smc.bin", change::hide, 0, "<3>smc: error loading firmware \"vazodu/BONAIRE_smc.bin\""},
        {"vazodu/BONAIRE_sdma.bin", change::hide, -EINVAL, nullptr},
        {"vazodu/BONAIRE_ce.bin", change::hide, -EINVAL, nullptr},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + (c.how == change::hide ? " hidden" : " shorter"));
        const size_t from = log().size();
        vazodu_device d = bare(CHIP_BONAIRE);
        int r;
        {
            table_patch patch(c.image);
            if (c.how == change::shorter)
                patch.size(entry(c.image)->size - 4);
            else
                patch.hide();
            r = cik_load_firmware(&d);
        }
        EXPECT_EQ(r, c.result);
        const std::string text = since(from);
        if (c.message)
            EXPECT_TRUE(contains(text, c.message)) << text;
        else
            EXPECT_FALSE(contains(text, "<3>")) << text;
        EXPECT_FALSE(contains(text, "Failed to load firmware \"")) << "-22 is reported by the caller\n" << text;
        if (r) {
            EXPECT_TRUE(all_released(d));
        } else {
            EXPECT_NE(d.pfp_fw, nullptr);
            EXPECT_NE(d.mc_fw, nullptr);
            EXPECT_EQ(d.smc_fw == nullptr, c.how == change::hide);
        }
        release(d);
    }
    // A wrong SDMA size is fatal only after the MC and SMC images were
    // looked up: the whole set is reported before it is released.
    {
        const size_t from = log().size();
        table_patch sdma("vazodu/BONAIRE_sdma.bin");
        table_patch mc2("vazodu/BONAIRE_mc2.bin");
        sdma.size(100);
        mc2.size(100);
        vazodu_device d = bare(CHIP_BONAIRE);
        EXPECT_EQ(cik_load_firmware(&d), -EINVAL);
        EXPECT_TRUE(contains(since(from), "<3>cik_mc: Bogus length 100")) << since(from);
        EXPECT_TRUE(all_released(d));
    }
    // Without the "_mc2" program the first one is taken, silently.
    const size_t from = log().size();
    table_patch mc2("vazodu/BONAIRE_mc2.bin");
    mc2.hide();
    vazodu_device d = bare(CHIP_BONAIRE);
    ASSERT_EQ(cik_load_firmware(&d), 0);
    EXPECT_EQ(d.mc_fw->data, entry("vazodu/BONAIRE_mc.bin")->data);
    EXPECT_FALSE(contains(since(from), "cik_mc")) << since(from);
    release(d);
}

// Images under the lower-case names carry the common header. A complete new
// set (discrete: eight, KAVERI: seven with mec2) sets the flag; one legacy
// image among new ones, or KAVERI's six without mec2, mixes the forms and
// fails; an image whose header does not match its size is refused.
TEST_F(CikFirmware, NewFormatImagesAndMixing)
{
    ASSERT_NO_FATAL_FAILURE(boot("tahiti"));
    static const std::vector<uint8_t> image = new_image(16);
    static std::vector<uint8_t> bad = image;
    store_le32(bad.data(), uint32_t(bad.size() + 4));
    static char names[9][32];
    struct mixing_case {
        const char* name;
        const chip_case& chip;
        std::vector<std::string> new_kinds;
        const char* corrupt;   // kind whose header lies, or NULL
        int result;
        const char* message;
    };
    const std::vector<std::string> discrete_all = {"pfp", "me", "ce", "mec", "rlc", "sdma", "mc", "smc"};
    const std::vector<std::string> kaveri_six = {"pfp", "me", "ce", "mec", "rlc", "sdma"};
    std::vector<std::string> kaveri_all = kaveri_six;
    kaveri_all.push_back("mec2");
    const std::vector<std::string> legacy_smc = {"pfp", "me", "ce", "mec", "rlc", "sdma", "mc"};
    const mixing_case cases[] = {
        {"BONAIRE all new", CHIPS[0], discrete_all, nullptr, 0, nullptr},
        {"HAWAII all new", CHIPS[3], discrete_all, nullptr, 0, nullptr},
        {"BONAIRE legacy SMC", CHIPS[0], legacy_smc, nullptr, -EINVAL, "<3>ci_fw: mixing new and old firmware!"},
        {"KAVERI with mec2", CHIPS[1], kaveri_all, nullptr, 0, nullptr},
        {"KAVERI without mec2", CHIPS[1], kaveri_six, nullptr, -EINVAL, "<3>ci_fw: mixing new and old firmware!"},
        {"KABINI all new", CHIPS[2], kaveri_six, nullptr, 0, nullptr},
        {"bad MEC header", CHIPS[0], discrete_all, "mec", -EINVAL,
         "<3>cik_fw: validation failed for firmware \"vazodu/bonaire_mec.bin\""},
        {"bad mec2 header", CHIPS[1], kaveri_all, "mec2", -EINVAL,
         "<3>cik_fw: validation failed for firmware \"vazodu/kaveri_mec2.bin\""},
    };
    // The built-in sets would complete a partial one.
    const legacy_sets legacy;
    for (const mixing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = log().size();
        std::vector<std::unique_ptr<table_patch>> patches;
        int i = 0;
        for (const std::string& kind : c.new_kinds) {
            // mec2 has no legacy image of its own: KAVERI's mc2 slot is
            // free, so BONAIRE's "_vce" entry carries it.
            const std::string legacy = kind == "mec2" ? "vazodu/BONAIRE_vce.bin"
                                                      : "vazodu/" + std::string(c.chip.upper) + "_"
                                                            + (kind == "mc" ? "mc2" : kind) + ".bin";
            std::snprintf(names[i], sizeof names[i], "vazodu/%s_%s.bin", c.chip.lower, kind.c_str());
            patches.push_back(std::make_unique<table_patch>(legacy.c_str()));
            patches.back()->rename(names[i]);
            const std::vector<uint8_t>& bytes = c.corrupt && kind == c.corrupt ? bad : image;
            patches.back()->contents(bytes.data(), uint32_t(bytes.size()));
            ++i;
        }
        vazodu_device d = bare(c.chip.family);
        EXPECT_EQ(cik_load_firmware(&d), c.result);
        if (c.message)
            EXPECT_TRUE(contains(since(from), c.message)) << since(from);
        EXPECT_EQ(d.new_fw, c.result == 0);
        EXPECT_EQ(all_released(d), c.result != 0);
        if (!c.result && c.chip.family == CHIP_KAVERI)
            EXPECT_NE(d.mec2_fw, nullptr);
        release(d);
    }
}

}  // namespace
