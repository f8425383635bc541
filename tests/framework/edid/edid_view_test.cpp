// The EDID view's bound: empty, short and lying inputs give views that never
// reach past the bytes they were given, and the parsers that take a view
// refuse an EDID that announces blocks it does not hold. Every image lives in
// a buffer of exactly its length, so a read past it shows under the
// sanitizers.
#include <gtest/gtest.h>

#include <memory>

#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

// HDMI vendor block: the CEA extension is worth finding.
const bytes hdmi = {uint8_t(3 << 5 | 5), 0x03, 0x0c, 0x00, 0x10, 0x00};

// A base block with one established timing (640x480 at 60 Hz).
bytes base(int extensions)
{
    bytes b = base_block(extensions);
    b[35] = 0x20;
    fix_checksum(b.data());
    return b;
}

struct view_case {
    const char* name;
    bytes image;
    uint32_t blocks;     // what the view holds
    bool complete;       // every announced block inside
};

std::vector<view_case> view_cases()
{
    const bytes cea = cea_block(hdmi);
    const bytes alone = base(0);
    return {
        {"empty", {}, 0, false},
        {"short of a block", bytes(alone.begin(), alone.end() - 1), 0, false},
        {"base block alone", alone, 1, true},
        {"base and its extension", join(base(1), cea), 2, true},
        {"more bytes than announced", join(base(0), cea), 1, true},
        {"announces one it lacks", base(1), 1, false},
        {"announces one, half of it held", join(base(1), bytes(cea.begin(), cea.begin() + 64)), 1, false},
        {"announces 255, holds two", join(base(255), cea), 2, false},
    };
}

class EdidView : public drm_fixture {};

TEST_F(EdidView, HoldsOnlyBlocksInsideItsBytesThatTheBaseAnnounces)
{
    for (const view_case& c : view_cases()) {
        // A heap copy of exactly the image's length.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.image.size() + !c.image.size()]);
        std::copy(c.image.begin(), c.image.end(), exact.get());
        const edid_view e(c.image.empty() ? nullptr : exact.get(), c.image.size());

        EXPECT_EQ(e.blocks(), c.blocks) << c.name;
        EXPECT_EQ(bool(e), c.blocks != 0) << c.name;
        EXPECT_EQ(e.size(), c.blocks * EDID_LENGTH) << c.name;
        EXPECT_EQ(e.complete(), c.complete) << c.name;
        EXPECT_EQ(e.block(c.blocks), nullptr) << c.name;
        EXPECT_EQ(e.bytes().size(), e.size()) << c.name;

        // Only a whole EDID is taken; the others give nothing, and no parser
        // reads past the bytes.
        EXPECT_EQ(drm_edid_is_valid(e), c.complete) << c.name;
        const bool has_cea = c.blocks > 1;
        EXPECT_EQ(drm_find_cea_extension(e) != nullptr, has_cea) << c.name;
        EXPECT_EQ(drm_detect_hdmi_monitor(e), has_cea) << c.name;
        reset_connector();
        const int modes = drm_add_edid_modes(&connector, e);
        EXPECT_EQ(modes > 0, c.complete) << c.name;
        drm_edid_to_eld(&connector, e);
        clear_modes();
    }
}

TEST_F(EdidView, ReadersReturnTheirOwnBound)
{
    // A sink whose extension block reads back broken: the view the reader
    // returns is one block long and says so itself, whatever the base block
    // first announced.
    struct source {
        bytes image;
        static int read(void* ctx, uint8_t* buf, unsigned block, size_t len)
        {
            const bytes& img = static_cast<source*>(ctx)->image;
            for (size_t i = 0; i < len; i++)
                buf[i] = block ? uint8_t(i) : img[i];   // a bad checksum
            return 0;
        }
    } src{base(1)};
    const edid_view e = drm_do_get_edid(&connector, source::read, &src);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.blocks(), 1u);
    EXPECT_TRUE(e.complete());
    EXPECT_TRUE(drm_edid_is_valid(e));

    const edid_view copy = drm_edid_duplicate(e);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.data(), e.data());
    EXPECT_EQ(copy.size(), e.size());
    drm_edid_free(copy);
    drm_edid_free(e);
    EXPECT_FALSE(drm_edid_duplicate({}));
}

}  // namespace
