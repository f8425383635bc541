// The legacy boards' connectors: from the BIOS's connector table with the
// panel and TV the other tables add, from the DFP/CRT fallbacks, and from the
// built-in board layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/combios/combios_layout.h"
#include "display/i2c.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/list.h"
#include "sim/bios/combios_tables.h"
#include "tests/display/combios_fixture.h"

// Boots a modelled legacy board with its own BIOS image or one built in the test, lets the driver
// create its DRM connectors, and compares the whole list with the expected one. start boots, swaps
// in the image and sets up the I2C buses; a connector builder then runs, and connectors() turns
// the device's list into plain records, so number and order count as well as contents. Tests that
// need several boards call TearDown between them and leave the last one to the framework. The
// layout tests steer the driver through this global, which TearDown puts back to 0.
extern int vazodu_board_layout;

namespace {

using namespace combios;
using namespace sim::bios;
using connector_list = list_range<drm_connector, &drm_connector::head>;

// A connector as the test compares it.
struct seen {
    uint32_t type;
    // A mask of ATOM_DEVICE_*_SUPPORT bits. A DVI-I socket carries a digital and an analog one,
    // such as DFP1 | CRT2.
    uint32_t devices;
    // For DVI the id also tells the link width: 1 and 2 are single and dual link DVI-I, 3 and 4
    // the same for DVI-D, as vazodu_combios_check_dvi_link returns them.
    uint16_t object;
    int hpd;
    uint32_t ddc_reg;   // 0: no DDC channel
    bool operator==(const seen&) const = default;
};

// GoogleTest prints failed comparisons through this. std::hex sticks to the stream, so std::dec
// has to follow each hexadecimal field or later numbers would come out in hex too.
std::ostream& operator<<(std::ostream& o, const seen& s)
{
    return o << "{type " << s.type << " devices 0x" << std::hex << s.devices << std::dec << " object " << s.object
             << " hpd " << s.hpd << " ddc 0x" << std::hex << s.ddc_reg << std::dec << "}";
}

constexpr uint32_t VGA = DRM_MODE_CONNECTOR_VGA, DVII = DRM_MODE_CONNECTOR_DVII, DVID = DRM_MODE_CONNECTOR_DVID;
constexpr uint32_t LVDS = DRM_MODE_CONNECTOR_LVDS, STV = DRM_MODE_CONNECTOR_SVIDEO;
constexpr uint32_t CRT1 = ATOM_DEVICE_CRT1_SUPPORT, CRT2 = ATOM_DEVICE_CRT2_SUPPORT;
constexpr uint32_t DFP1 = ATOM_DEVICE_DFP1_SUPPORT, DFP2 = ATOM_DEVICE_DFP2_SUPPORT;
constexpr uint32_t LCD1 = ATOM_DEVICE_LCD1_SUPPORT, TV1 = ATOM_DEVICE_TV1_SUPPORT;
constexpr int NONE = VAZODU_HPD_NONE;

class CombiosConnectors : public model_test::combios_fixture {
protected:
    // Tests also call this themselves, so it must leave a state from which start can boot again.
    // The layout is a process-wide global and would otherwise carry over into the next test.
    void TearDown() override
    {
        vazodu_board_layout = 0;
        if (rdev)
            vazodu_i2c_fini(rdev.get());
        combios_fixture::TearDown();
    }

    // The order matters: boot_legacy installs the board's own image, a given rom replaces it, and
    // the I2C setup comes last so that it works from the final image. A null rom keeps the board's
    // own.
    void start(const char* board, uint32_t flags, const combios_rom* rom = nullptr)
    {
        boot_legacy(board, flags);
        if (rom)
            set_image(rom->build().bytes);
        vazodu_combios_i2c_init(rdev.get());
    }

    std::vector<seen> connectors()
    {
        std::vector<seen> out;
        // The list order is kept, so an expected vector must name the connectors in the order the
        // driver adds them.
        for (drm_connector* c : connector_list(&ddev.mode_config.connector_list)) {
            const vazodu_connector* rc = to_vazodu_connector(c);
            out.push_back({c->connector_type, rc->devices, rc->connector_object_id, rc->hpd.hpd,
                           rc->ddc_bus ? rc->ddc_bus->rec.mask_clk_reg : 0});
        }
        return out;
    }
};

TEST_F(CombiosConnectors, BoardImagesDescribeTheirSockets)
{
    start("r100", VAZODU_SINGLE_CRTC);
    ASSERT_TRUE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_EQ(connectors(), (std::vector<seen>{{VGA, CRT1, 5, NONE, 0x60}, {DVID, DFP1, 1, VAZODU_HPD_1, 0x64}}));
    TearDown();

    start("rv350m", VAZODU_IS_MOBILITY);
    ASSERT_TRUE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_EQ(connectors(), (std::vector<seen>{{VGA, CRT1, 5, NONE, 0x60}, {LVDS, LCD1, 14, NONE, 0},
                                               {STV, TV1, 7, NONE, 0}}));
}

TEST_F(CombiosConnectors, TableEntriesAndFallbacks)
{
    // Four entries give three connectors. With both flags set, the DVI-I entry comes out as CRT2 |
    // DFP2 on hot-plug pin 2, and the proprietary one becomes DVI-D on the MONID line, 0x68 on
    // this chip.
    const uint16_t entries[] = {
        connector_entry(LEGACY_CONNECTOR_DVI_I, DDC_DVI, true, true),
        connector_entry(LEGACY_CONNECTOR_PROPRIETARY, DDC_MONID),
        static_cast<uint16_t>(9u << CONNECTOR_TYPE_SHIFT),   // unknown: dropped
        connector_entry(LEGACY_CONNECTOR_CTV, DDC_NONE_DETECTED),
    };
    // Revision 3 of the external TMDS table stands for dual link, which is why the DVI-I socket
    // gets object id 2 and not 1.
    combios_ext_tmds dual{.revision = 3};
    combios_rom table_rom(0x5144);
    table_rom.table(CONNECTOR_INFO, connector_table(entries)).table(EXT_TMDS_INFO, ext_tmds_table(dual));
    start("r100", 0, &table_rom);
    ASSERT_TRUE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_EQ(connectors(), (std::vector<seen>{{DVII, CRT2 | DFP2, 2, VAZODU_HPD_2, 0x64},
                                               {DVID, DFP1, 3, VAZODU_HPD_1, 0x68},
                                               {DRM_MODE_CONNECTOR_Composite, TV1, 7, NONE, 0}}));
    // The unknown entry is logged and skipped without ending the walk: the composite TV entry
    // behind it still arrives.
    EXPECT_NE(m->board().find("DRM Error Unknown connector type: 9\n"), std::string::npos) << m->board();
    TearDown();

    // Without a connector table, a DFP table beside a CRT table gives one DVI-I socket serving
    // both CRT1 and DFP1. The CRT table alone, further down, gives a plain VGA socket.
    combios_rom dfp_rom(0x5144);
    const tmds_pll_entry pair[] = {{1, 2}};
    dfp_rom.table(DFP_INFO, dfp_info_table(3, pair)).table(CRT_INFO, crt_info_table(2, {}, {}));
    start("r100", 0, &dfp_rom);
    ASSERT_TRUE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_EQ(connectors(), (std::vector<seen>{{DVII, CRT1 | DFP1, 1, VAZODU_HPD_1, 0x64}}));
    TearDown();

    combios_rom crt_rom(0x5144);
    crt_rom.table(CRT_INFO, crt_info_table(2, {}, {}));
    start("r100", 0, &crt_rom);
    ASSERT_TRUE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_EQ(connectors(), (std::vector<seen>{{VGA, CRT1, 5, NONE, 0x60}}));
    TearDown();

    const combios_rom nothing(0x5144);
    start("r100", 0, &nothing);
    EXPECT_FALSE(vazodu_combios_connectors_from_bios(rdev.get()));
    EXPECT_TRUE(connectors().empty());
}

TEST_F(CombiosConnectors, BoardLayouts)
{
    struct layout_case {
        const char* name;
        // The value for vazodu_board_layout; 0 leaves the choice to the driver, which settles on
        // layout 1 for the rv350m.
        int layout;
        const char* board;
        uint32_t flags;
        std::vector<seen> expected;
    };
    const std::vector<layout_case> cases = {
        {"layout 1 on a mobile chip", 0, "rv350m", VAZODU_IS_MOBILITY,
         {{LVDS, LCD1, 14, NONE, 0}, {VGA, CRT1, 5, NONE, 0x60}, {STV, TV1, 7, NONE, 0}}},
        {"layout 1 on a single-CRTC R100", 1, "r100", VAZODU_SINGLE_CRTC, {{VGA, CRT1, 5, NONE, 0x60}}},
        {"layout 1 on a dual-CRTC R100", 1, "r100", 0,
         {{DVII, DFP1 | CRT2, 1, VAZODU_HPD_1, 0x64}, {VGA, CRT1, 5, NONE, 0x60}}},
        {"layout 3", 3, "rv350m", VAZODU_IS_MOBILITY,
         {{LVDS, LCD1, 14, NONE, 0x64}, {DVII, DFP2 | CRT1, 2, VAZODU_HPD_2, 0x60}, {STV, TV1, 7, NONE, 0}}},
        {"layout 11", 11, "rv350m", 0,
         {{DVII, DFP1 | CRT1, 1, VAZODU_HPD_1, 0x64}, {DVII, DFP2 | CRT2, 2, VAZODU_HPD_2, 0x68}}},
        {"layout 13", 13, "rv350m", VAZODU_IS_MOBILITY,
         {{LVDS, LCD1, 14, NONE, 0}, {DVII, DFP1 | CRT2, 1, VAZODU_HPD_1, 0x64}, {VGA, CRT1, 5, NONE, 0x60},
          {STV, TV1, 7, NONE, 0}}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.board, c.flags);
        // Has to be set again in each round, because TearDown has put it back to 0.
        vazodu_board_layout = c.layout;
        ASSERT_TRUE(vazodu_combios_connectors_from_board_table(rdev.get()));
        EXPECT_EQ(connectors(), c.expected);
        EXPECT_EQ(rdev->mode_info.connector_table, c.layout ? c.layout : 1);
        TearDown();
    }
    start("r100", 0);
    // A number without a layout makes the builder fail before it adds a connector.
    vazodu_board_layout = 15;
    EXPECT_FALSE(vazodu_combios_connectors_from_board_table(rdev.get()));
    EXPECT_TRUE(connectors().empty());
}

}  // namespace
