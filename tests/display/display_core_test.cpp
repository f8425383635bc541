// The display core on a device whose outputs the test makes: the mode-setting
// set-up, the per-family tables (audio-format blocks, display priority,
// encoder ids, clones), connectors and their properties, the panel and DVI
// mode rules and the panel's common modes. The device is a cypress board
// brought up headless by the test family; the test then runs the set-up as a
// device of the family it names, with no BIOS outputs, and adds its own
// encoders and connectors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "display/atombios_i2c.h"
#include "display/connector_tables.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "sim/boards/board.h"
#include "sim/bios/display_tables.h"
#include "tests/device/test_family.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// Encoders made by add_encoder() are heap records, so their table names the driver's own destroy
// function to release them.
const drm_encoder_ops test_encoder_ops = {nullptr, vazodu_encoder_destroy};

// Each test gets its own simulated board with the driver loaded headless. Most then call start()
// for a family, add encoders and connectors, link them where a test needs the pair, and call the
// function under test. The driver's options are globals, so a test that changes one puts it back.
class DisplayCore : public testing::Test {
protected:
    void SetUp() override
    {
        board = std::make_unique<test_family::board>("cypress");
        // The -n option keeps the load from running the mode-setting set-up, which leaves that to
        // start().
        rdev = board->load("-l /boot.log -n");
        ASSERT_NE(rdev, nullptr) << board->log();
        dev = rdev->ddev;
    }

    // The set-up as a device of `family` whose BIOS describes no outputs.
    int start(uint32_t family, uint32_t flags = 0)
    {
        rdev->family = family;
        // The family is held twice, in rdev->family and in the low flags, and both must agree. The
        // old family bits and the IGP bit are cleared first, so nothing of the cypress or of an
        // earlier start() remains.
        rdev->flags = (rdev->flags & ~(VAZODU_FAMILY_MASK | VAZODU_IS_IGP)) | family | flags;
        uint8_t* bios = rdev->bios;
        // Hidden just for the set-up, so that it finds no outputs to create. The pointer goes back
        // below, because the board loaded it and later calls may need it.
        rdev->bios = nullptr;
        // No built-in legacy layout either: the tests add their own outputs.
        const int layout = vazodu_board_layout;
        vazodu_board_layout = NO_BOARD_LAYOUT;
        // The result is kept and not checked at once, so that the layout option and the BIOS
        // pointer are restored on failure too.
        const int r = vazodu_modeset_init(rdev);
        vazodu_board_layout = layout;
        rdev->bios = bios;
        return r;
    }

    // Makes a zeroed encoder and registers it with the device. Its place in the list follows the
    // order of these calls, which the clone masks depend on.
    vazodu_encoder* add_encoder(uint32_t id, uint32_t devices, uint32_t type)
    {
        auto* e = kzalloc_record<vazodu_encoder>();
        drm_encoder_init(dev, &e->base, &test_encoder_ops, type, nullptr);
        e->encoder_id = id;
        e->encoder_enum = ENCODER_OBJECT_ENUM_BASE | id;
        e->devices = devices;
        return e;
    }

    // An LVDS panel of that native size on connector 1, linked to its encoder.
    vazodu_encoder* add_panel(int width, int height)
    {
        vazodu_encoder* lvds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_UNIPHY, ATOM_DEVICE_LCD1_SUPPORT,
                                           DRM_MODE_ENCODER_LVDS);
        // The native size is what the panel tests work from: detection, the mode list and the mode
        // check all go by it.
        lvds->native_mode.hdisplay = width;
        lvds->native_mode.vdisplay = height;
        add_connector(1, ATOM_DEVICE_LCD1_SUPPORT, DRM_MODE_CONNECTOR_LVDS, vazodu_i2c_bus_record{});
        // Linking pairs encoders with connectors by their device bits, so it has to run after both
        // exist.
        vazodu_link_encoder_connector(dev);
        return lvds;
    }

    // Gives the bus record for one of the simulated BIOS's DDC lines. Two connectors given the
    // same line number end up on the same bus.
    vazodu_i2c_bus_record ddc(int line) { return vazodu_atom_lookup_i2c_by_id(rdev, sim::bios::ddc_i2c_id(line)); }

    void add_connector(uint32_t id, uint32_t devices, int type, const vazodu_i2c_bus_record& bus,
                       const vazodu_router_record& router = {}, uint16_t object_id = 0)
    {
        vazodu_hpd_record hpd{};
        // No hot-plug pin, since these connectors have no socket in the simulated board.
        hpd.hpd = VAZODU_HPD_NONE;
        vazodu_add_atom_connector(dev, id, devices, type, &bus, 0, object_id, &hpd, &router);
    }

    // Finds a connector by the id it was added with, or gives nullptr. A test that wants proof of
    // creation asserts on this before using it.
    vazodu_connector* connector(uint32_t id)
    {
        for (drm_connector* c : connector_list(&dev->mode_config.connector_list))
            if (to_vazodu_connector(c)->connector_id == id)
                return to_vazodu_connector(c);
        return nullptr;
    }

    size_t connector_count()
    {
        size_t n = 0;
        for (drm_connector* c : connector_list(&dev->mode_config.connector_list))
            n += c != nullptr;
        return n;
    }

    // A fresh board for the next case of a table (one machine at a time).
    void restart()
    {
        // The old board has to go first: assigning a new one in SetUp() would build it while the
        // old one still ran. Pointers to the old device, its encoders and its connectors are dead
        // after this.
        board.reset();
        SetUp();
    }

    // The names of the properties a connector carries.
    std::set<std::string> properties(vazodu_connector* c)
    {
        // A set, so the comparison does not depend on the order in which the properties were
        // attached.
        std::set<std::string> names;
        const drm_object_properties& p = c->base.properties;
        for (int i = 0; i < p.count; i++)
            names.insert(p.properties[i]->name);
        return names;
    }

    // Owns the simulated machine and the driver in it. rdev and dev are plain pointers into it and
    // are renewed by SetUp().
    std::unique_ptr<test_family::board> board;
    vazodu_device* rdev = nullptr;
    drm_device* dev = nullptr;
};

// ---- the set-up ----

TEST_F(DisplayCore, WithoutBiosOutputsTheCrtcsAndPropertiesStayAndNothingElse)
{
    // Checked before start(), to show that the set-up had not run during the load and that what
    // follows is the work of start().
    EXPECT_EQ(board->log().find("enter vazodu_modeset_init"), std::string::npos) << "-n loads headless";
    EXPECT_FALSE(rdev->mode_info.mode_config_initialized);
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    const vazodu_display_info& info = rdev->mode_info;
    EXPECT_TRUE(info.mode_config_initialized);
    EXPECT_EQ(dev->mode_config.max_width, 8192);

    // Written out here and not taken from the driver's table, so a wrong entry in that table is
    // caught.
    constexpr uint32_t dce4_offsets[] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};
    ASSERT_EQ(rdev->num_crtc, 6u);
    for (uint32_t i = 0; i < 6; i++) {
        const vazodu_crtc* crtc = info.crtcs[i];
        ASSERT_NE(crtc, nullptr) << i;
        EXPECT_EQ(crtc->crtc_id, int(i));
        EXPECT_EQ(crtc->crtc_offset, dce4_offsets[i]) << i;
        EXPECT_EQ(crtc->max_cursor_width, 64);
        EXPECT_EQ(crtc->lut_g[0], 0);
        // The starting ramp is linear in 10 bits, four steps per entry: 255 x 4 = 1020.
        EXPECT_EQ(crtc->lut_g[255], 1020);
        EXPECT_EQ(crtc->base.gamma_size, 256u);
    }
    // These exist even without a connector to carry them; connectors added later attach the ones
    // that fit them.
    for (drm_property* p : {info.coherent_mode_property, info.load_detect_property, info.tv_std_property,
                            info.underscan_property, info.underscan_hborder_property,
                            info.underscan_vborder_property, info.audio_property, info.dither_property,
                            info.output_csc_property, dev->mode_config.scaling_mode_property})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(info.tmds_pll_property, nullptr) << "only the pre-AVIVO families";

    EXPECT_EQ(connector_count(), 0u);
    for (vazodu_afmt_block* block : info.afmt)
        EXPECT_EQ(block, nullptr) << "no outputs, no audio blocks";
    const std::string log = board->log();
    // The set-up logs its entry but not its end: with no outputs it returns early, and still
    // reports success.
    EXPECT_NE(log.find("enter vazodu_modeset_init\n"), std::string::npos);
    EXPECT_EQ(log.find("leave vazodu_modeset_init\n"), std::string::npos);
}

// The counterpart of the cypress values in the test above, which are 8192 for the width limit and
// 64 for the cursor.
TEST_F(DisplayCore, SizeLimitsAndCursorsByFamily)
{
    ASSERT_EQ(start(CHIP_BONAIRE), 0);
    EXPECT_EQ(dev->mode_config.max_width, 16384);
    EXPECT_EQ(dev->mode_config.max_height, 16384);
    EXPECT_EQ(rdev->mode_info.crtcs[0]->max_cursor_width, 128);
    EXPECT_EQ(rdev->mode_info.crtcs[0]->max_cursor_height, 128);
}

// The register offsets expected for one family, in block order. An empty list means the family
// gets no audio-format blocks.
struct afmt_case {
    uint32_t family;
    uint32_t flags;
    std::vector<uint32_t> offsets;
};

TEST_F(DisplayCore, AudioFormatBlocksByFamily)
{
    // The order of the cases matters as well. Seven blocks for Bonaire are followed by two for
    // Palm, so blocks left over from the previous family would show up as extra offsets.
    const afmt_case cases[] = {
        {CHIP_HAINAN, 0, {}},
        {CHIP_BONAIRE, 0, {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00, 0xC800}},
        {CHIP_PALM, VAZODU_IS_IGP, {0, 0xC00}},
        {CHIP_SUMO2, 0, {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00}},
        {CHIP_CYPRESS, 0, {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00}},
        {CHIP_RV620, 0, {0, 0x400}},
        {CHIP_RV740, 0, {0, 0x400}},
        {CHIP_R600, 0, {0, 0x300}},
        {CHIP_RS690, 0, {0}},
        {CHIP_RV515, 0, {}},
        {CHIP_R420, 0, {}},
    };
    for (const afmt_case& c : cases) {
        // start() is not needed here: the block set-up goes by the family and the IGP flag, and
        // can run again on the same device.
        rdev->family = c.family;
        rdev->flags = (rdev->flags & ~VAZODU_IS_IGP) | c.flags;
        vazodu_afmt_init(rdev);
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < VAZODU_MAX_AFMT_BLOCKS; i++) {
            const vazodu_afmt_block* block = rdev->mode_info.afmt[i];
            if (!block)
                continue;
            // A block's id is its index in the table, and other code can look it up by that
            // number.
            EXPECT_EQ(block->id, int(i)) << c.family;
            offsets.push_back(block->offset);
        }
        EXPECT_EQ(offsets, c.offsets) << "family " << c.family;
    }
}

struct priority_case {
    uint32_t family;
    uint32_t flags;
    int option;
    int priority;
};

// Option 0 picks the priority by family, and an option such as 1 is taken as given. The values 3
// and -1 are outside the accepted range and fall back to the family's choice, which is 2 for
// RV380.
TEST_F(DisplayCore, DisplayPriority)
{
    const priority_case cases[] = {
        {CHIP_RV380, 0, 0, 2},     {CHIP_RS480, VAZODU_IS_IGP, 0, 0}, {CHIP_R520, 0, 0, 0},
        {CHIP_RV515, 0, 0, 2},     {CHIP_R300, 0, 0, 2},              {CHIP_RV280, 0, 0, 0},
        {CHIP_CYPRESS, 0, 1, 1},   {CHIP_RV380, 0, 3, 2},             {CHIP_RV380, 0, -1, 2},
    };
    for (const priority_case& c : cases) {
        rdev->family = c.family;
        rdev->flags = (rdev->flags & ~VAZODU_IS_IGP) | c.flags;
        vazodu_disp_priority = c.option;
        vazodu_update_display_priority(rdev);
        EXPECT_EQ(rdev->disp_priority, c.priority) << "family " << c.family << " option " << c.option;
    }
    // The option is a global that outlives the device, so the next test needs it back at its
    // default.
    vazodu_disp_priority = 0;
}

// ---- encoder helpers ----

struct enum_case {
    // `dac` picks among the analog converters and is 0 for the digital devices. An `object` of 0
    // means that no encoder matches.
    uint32_t family;
    uint32_t device;
    uint8_t dac;
    uint32_t object;
};

TEST_F(DisplayCore, EncoderObjectOfADevice)
{
    // The same device maps to different encoders by generation: LCD1 is 0x2101 on R420 and 0x210F
    // on R600. The two zero results are a DAC number outside 1 to 3 and a device with no entry.
    const enum_case cases[] = {
        {CHIP_RS400, ATOM_DEVICE_CRT1_SUPPORT, 1, 0x2105},  {CHIP_R420, ATOM_DEVICE_CRT1_SUPPORT, 1, 0x2104},
        {CHIP_RV515, ATOM_DEVICE_CRT1_SUPPORT, 1, 0x2115},  {CHIP_RV515, ATOM_DEVICE_TV1_SUPPORT, 2, 0x2116},
        {CHIP_R420, ATOM_DEVICE_CV_SUPPORT, 2, 0x2105},     {CHIP_R420, ATOM_DEVICE_CRT2_SUPPORT, 3, 0x210B},
        {CHIP_R600, ATOM_DEVICE_CRT2_SUPPORT, 3, 0x2114},   {CHIP_R600, ATOM_DEVICE_CRT1_SUPPORT, 4, 0},
        {CHIP_R420, ATOM_DEVICE_LCD1_SUPPORT, 0, 0x2101},   {CHIP_R600, ATOM_DEVICE_LCD1_SUPPORT, 0, 0x210F},
        {CHIP_RS480, ATOM_DEVICE_DFP1_SUPPORT, 0, 0x210B},  {CHIP_R420, ATOM_DEVICE_DFP1_SUPPORT, 0, 0x2102},
        {CHIP_R600, ATOM_DEVICE_DFP1_SUPPORT, 0, 0x2113},   {CHIP_RS690, ATOM_DEVICE_DFP2_SUPPORT, 0, 0x2119},
        {CHIP_R420, ATOM_DEVICE_LCD2_SUPPORT, 0, 0x210B},   {CHIP_R600, ATOM_DEVICE_DFP2_SUPPORT, 0, 0x2114},
        {CHIP_R600, ATOM_DEVICE_DFP3_SUPPORT, 0, 0x210F},   {CHIP_R600, ATOM_DEVICE_DFP4_SUPPORT, 0, 0},
    };
    for (const enum_case& c : cases) {
        // Changing the family alone is enough, as the lookup needs neither encoders nor a set-up.
        rdev->family = c.family;
        EXPECT_EQ(vazodu_get_encoder_enum(dev, c.device, c.dac), c.object)
            << "family " << c.family << " device " << c.device << " dac " << int(c.dac);
    }
}

// A clone mask has one bit per encoder, by its position in the list: the DAC is bit 0, the TV
// encoder bit 1 and the panel bit 2.
TEST_F(DisplayCore, ClonesLeavePanelsAlone)
{
    ASSERT_EQ(start(CHIP_R580), 0);
    vazodu_encoder* dac = add_encoder(ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1, ATOM_DEVICE_CRT1_SUPPORT,
                                      DRM_MODE_ENCODER_DAC);
    vazodu_encoder* tv = add_encoder(ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2, ATOM_DEVICE_TV1_SUPPORT,
                                     DRM_MODE_ENCODER_TVDAC);
    vazodu_encoder* lvds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_LVTM1, ATOM_DEVICE_LCD1_SUPPORT,
                                       DRM_MODE_ENCODER_LVDS);
    vazodu_setup_encoder_clones(dev);
    // The DAC may be cloned with the TV encoder, 1 << 1 = 2, but not with itself. The panel's bit
    // 4 appears in neither mask, and the panel's own mask is empty.
    EXPECT_EQ(dac->base.possible_clones, 0x2u);
    EXPECT_EQ(tv->base.possible_clones, 0x1u);
    EXPECT_EQ(lvds->base.possible_clones, 0u);

    // Run again on the same encoders, so the masks from the first pass have to be cleared and not
    // just left as they were.
    rdev->family = CHIP_R600;
    vazodu_setup_encoder_clones(dev);
    EXPECT_EQ(dac->base.possible_clones, 0u) << "no clones from R600 on";
}

TEST_F(DisplayCore, PanelModeFixupKeepsThePanelTiming)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    vazodu_encoder* lvds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_UNIPHY, ATOM_DEVICE_LCD1_SUPPORT,
                                       DRM_MODE_ENCODER_LVDS);
    // The panel's mode is made with reduced blanking and the requested one below without it. Their
    // clocks and totals therefore differ, and a field that was not replaced shows.
    drm_display_mode* native = drm_cvt_mode(dev, 1280, 800, 60, true, false, false);
    ASSERT_NE(native, nullptr);
    drm_mode_copy(&lvds->native_mode, native);
    drm_display_mode* adjusted = drm_cvt_mode(dev, 1024, 768, 60, false, false, false);
    ASSERT_NE(adjusted, nullptr);

    vazodu_panel_mode_fixup(&lvds->base, adjusted);
    // The panel runs at its own timing whatever mode was asked for; the scaler makes up the
    // difference. So the clock and the crtc_ timing fields must all come from the native mode.
    EXPECT_EQ(adjusted->clock, native->clock);
    EXPECT_EQ(adjusted->crtc_hdisplay, 1280);
    EXPECT_EQ(adjusted->crtc_vdisplay, 800);
    EXPECT_EQ(adjusted->crtc_htotal, native->htotal);
    EXPECT_EQ(adjusted->crtc_hsync_start, native->hsync_start);
    EXPECT_EQ(adjusted->crtc_vsync_end, native->vsync_end);
    EXPECT_EQ(adjusted->crtc_vtotal, native->vtotal);
    // Both modes were allocated by drm_cvt_mode() and belong to the test. The encoder holds a copy
    // of the first, so freeing it here does no harm.
    drm_mode_destroy(dev, native);
    drm_mode_destroy(dev, adjusted);
}

// `sink` is the type stored for a DisplayPort sink, and `clock` is in kHz.
struct duallink_case {
    int type;
    bool use_digital;
    uint8_t sink;
    uint32_t clock;
    bool dual;
};

TEST_F(DisplayCore, DualLinkByConnectorAndClock)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    vazodu_encoder* tmds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_UNIPHY, ATOM_DEVICE_DFP1_SUPPORT,
                                       DRM_MODE_ENCODER_TMDS);
    // A single link ends at 165000 kHz, and that value itself still fits; one more needs the
    // second link. A DVI-I socket counts as digital only when use_digital is set. The eDP sink
    // type and VGA stay single at 300000.
    const duallink_case cases[] = {
        {DRM_MODE_CONNECTOR_DVID, false, 0, 165000, false},
        {DRM_MODE_CONNECTOR_DVID, false, 0, 165001, true},
        {DRM_MODE_CONNECTOR_DVID, false, CONNECTOR_OBJECT_ID_eDP, 300000, false},
        {DRM_MODE_CONNECTOR_DVII, false, 0, 300000, false},
        {DRM_MODE_CONNECTOR_DVII, true, 0, 300000, true},
        {DRM_MODE_CONNECTOR_VGA, true, 0, 300000, false},
    };
    uint32_t id = 1;
    for (const duallink_case& c : cases) {
        // A connector of its own per case: only the newest serves the device.
        for (drm_connector* old : connector_list(&dev->mode_config.connector_list))
            to_vazodu_connector(old)->devices = 0;
        // The encoder finds its connector through the shared device bit. The loop above cleared
        // that bit on the older ones, so this connector is the match.
        add_connector(id, ATOM_DEVICE_DFP1_SUPPORT, c.type, vazodu_i2c_bus_record{});
        vazodu_connector* rc = connector(id++);
        ASSERT_NE(rc, nullptr);
        rc->use_digital = c.use_digital;
        // Not every connector type has this private record, so the sink type is stored where there
        // is one.
        if (rc->con_priv)
            rc->con_priv->dp_sink_type = c.sink;
        EXPECT_EQ(vazodu_dig_monitor_is_duallink(&tmds->base, c.clock), c.dual)
            << "type " << c.type << " clock " << c.clock;
    }
}

// ---- connectors ----

TEST_F(DisplayCore, OneConnectorPerIdAndItsDevices)
{
    // Adding an id a second time extends the existing connector. A DVI-I socket reaches the driver
    // this way, once for each device behind it.
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    add_connector(7, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_DVII, ddc(0));
    add_connector(7, ATOM_DEVICE_CRT2_SUPPORT, DRM_MODE_CONNECTOR_DVII, ddc(0));
    EXPECT_EQ(connector_count(), 1u);
    ASSERT_NE(connector(7), nullptr);
    // The device bits are merged: 0x01 for CRT1 and 0x10 for CRT2 give 0x11.
    EXPECT_EQ(connector(7)->devices, 0x11u);
    EXPECT_NE(connector(7)->ddc_bus, nullptr);
}

// The flag tells detection that a monitor on the line may belong to another connector. It has to
// be set on both partners, so adding the second one also changes the first.
TEST_F(DisplayCore, SharedDdcUnlessARouterSeparates)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    add_connector(1, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_VGA, ddc(0));
    add_connector(2, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_HDMIA, ddc(0));
    add_connector(3, ATOM_DEVICE_DFP2_SUPPORT, DRM_MODE_CONNECTOR_HDMIA, ddc(1));
    EXPECT_TRUE(connector(1)->shared_ddc);
    EXPECT_TRUE(connector(2)->shared_ddc);
    EXPECT_FALSE(connector(3)->shared_ddc);

    vazodu_router_record router{};
    router.router_id = 0x4101;
    router.ddc_valid = true;
    router.i2c_info = ddc(1);
    add_connector(4, ATOM_DEVICE_CRT2_SUPPORT, DRM_MODE_CONNECTOR_VGA, ddc(2), router);
    ASSERT_NE(connector(4)->router_bus, nullptr);
    add_connector(5, ATOM_DEVICE_DFP3_SUPPORT, DRM_MODE_CONNECTOR_HDMIA, ddc(2), router);
    EXPECT_FALSE(connector(4)->shared_ddc);
    EXPECT_FALSE(connector(5)->shared_ddc);
}

TEST_F(DisplayCore, TypesThatAreNotCreated)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    // With the TV option off an S-video connector is not created. The option is switched back on
    // right after, so the next three are refused for their type alone.
    vazodu_tv = 0;
    add_connector(1, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_SVIDEO, vazodu_i2c_bus_record{});
    vazodu_tv = 1;
    add_connector(2, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_Component, vazodu_i2c_bus_record{});
    add_connector(3, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_TV, vazodu_i2c_bus_record{});
    add_connector(4, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_Unknown, vazodu_i2c_bus_record{});
    EXPECT_EQ(connector_count(), 0u);
    // The same S-video request as the first one with the option on, which shows that the option
    // made the difference.
    add_connector(5, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_SVIDEO, vazodu_i2c_bus_record{});
    EXPECT_EQ(connector_count(), 1u);
}

// `audio` is the driver option in force while the connector is made, and `names` are the
// properties expected beyond the standard ones.
struct property_case {
    uint32_t family;
    int audio;
    std::set<std::string> names;
};

TEST_F(DisplayCore, DviPropertiesByFamily)
{
    // Carried by the connectors of every case here, so they are removed before the comparison and
    // left out of the table.
    const std::set<std::string> standard = {"EDID", "DPMS"};
    // RV410 has the two basic properties. RS690 adds underscan, dither, scaling and, unless the
    // option is 0, audio. Barts adds the output colour space on top.
    const property_case cases[] = {
        {CHIP_RV410, -1, {"coherent", "load detection"}},
        {CHIP_RS690, -1,
         {"coherent", "load detection", "underscan", "underscan hborder", "underscan vborder", "dither",
          "scaling mode", "audio"}},
        {CHIP_RS690, 0,
         {"coherent", "load detection", "underscan", "underscan hborder", "underscan vborder", "dither",
          "scaling mode"}},
        {CHIP_BARTS, 0,
         {"coherent", "load detection", "underscan", "underscan hborder", "underscan vborder", "dither",
          "scaling mode", "output_csc"}},
    };
    for (const property_case& c : cases) {
        // A fresh device per case, because connector 1 of the previous family would otherwise
        // still exist and be extended.
        restart();
        ASSERT_EQ(start(c.family), 0);
        // The option is read while the connector is made, so it is set just before that and put
        // back to -1 just after.
        vazodu_audio = c.audio;
        add_connector(1, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_DVII, ddc(0));
        vazodu_audio = -1;
        ASSERT_NE(connector(1), nullptr) << "family " << c.family;
        std::set<std::string> names = properties(connector(1));
        for (const std::string& s : standard)
            names.erase(s);
        EXPECT_EQ(names, c.names) << "family " << c.family;
        // The && binds before the ?:, and -1 counts as true. RV410 with -1 still expects 0,
        // because that family has no audio property.
        EXPECT_EQ(connector(1)->audio, c.audio && c.names.count("audio") ? VAZODU_AUDIO_AUTO : 0);
        EXPECT_TRUE(connector(1)->dac_load_detect);
    }
}

// Setting the property on a connector changes rmx_type on its linked encoder. An external sink and
// a panel treat a missing native mode and an unknown value differently.
TEST_F(DisplayCore, ScalingProperty)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    vazodu_encoder* tmds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_UNIPHY, ATOM_DEVICE_DFP1_SUPPORT,
                                       DRM_MODE_ENCODER_TMDS);
    vazodu_encoder* lvds = add_encoder(ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, ATOM_DEVICE_LCD1_SUPPORT,
                                       DRM_MODE_ENCODER_LVDS);
    add_connector(1, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_HDMIA, ddc(0));
    add_connector(2, ATOM_DEVICE_LCD1_SUPPORT, DRM_MODE_CONNECTOR_LVDS, vazodu_i2c_bus_record{});
    // Without the link the property code could not find the encoder behind either connector.
    vazodu_link_encoder_connector(dev);
    drm_property* scaling = dev->mode_config.scaling_mode_property;
    drm_connector* hdmi = &connector(1)->base;
    drm_connector* panel = &connector(2)->base;

    // Scaling needs a native mode to scale to; off always goes through.
    hdmi->funcs->set_property(hdmi, scaling, RMX_FULL);
    EXPECT_EQ(tmds->rmx_type, RMX_OFF);
    // A clock other than zero is what marks the native mode as present, so the same kind of
    // request that was refused above now goes through.
    tmds->native_mode.clock = 65000;
    hdmi->funcs->set_property(hdmi, scaling, RMX_CENTER);
    EXPECT_EQ(tmds->rmx_type, RMX_CENTER);
    // An unknown value turns scaling off here even though a native mode exists.
    hdmi->funcs->set_property(hdmi, scaling, 7);
    EXPECT_EQ(tmds->rmx_type, RMX_OFF);

    // A panel takes an unknown value as full screen, native mode or not.
    panel->funcs->set_property(panel, scaling, 7);
    // The panel's encoder was given no native mode in this test, so its clock is still zero.
    EXPECT_EQ(lvds->rmx_type, RMX_FULL);
    panel->funcs->set_property(panel, scaling, RMX_ASPECT);
    EXPECT_EQ(lvds->rmx_type, RMX_ASPECT);
}

// ---- modes ----

TEST_F(DisplayCore, DviSingleLinkLimit)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    // This limit is in units of 10 kHz, while a mode's clock is in kHz: 40000 stands for 400000
    // kHz.
    rdev->clock.max_pixel_clock = 40000;
    add_connector(1, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_DVID, ddc(0));
    // Same connector type as the first; the object id alone tells the driver that this socket has
    // two links.
    add_connector(2, ATOM_DEVICE_DFP2_SUPPORT, DRM_MODE_CONNECTOR_DVID, ddc(1), {},
                  CONNECTOR_OBJECT_ID_DUAL_LINK_DVI_D);
    vazodu_connector* single = connector(1);
    vazodu_connector* dual = connector(2);
    // Set by hand, as no monitor was detected that would have decided it.
    single->use_digital = true;
    dual->use_digital = true;
    drm_display_mode mode{};
    mode.clock = 165000;
    EXPECT_EQ(vazodu_dvi_mode_valid(&single->base, &mode), MODE_OK);
    mode.clock = 165001;
    EXPECT_EQ(vazodu_dvi_mode_valid(&single->base, &mode), MODE_CLOCK_HIGH);
    // The clock refused on the single link is fine here: the second link doubles the limit.
    EXPECT_EQ(vazodu_dvi_mode_valid(&dual->base, &mode), MODE_OK);
    // The analog side answers to the pixel-clock limit alone.
    single->use_digital = false;
    mode.clock = 400000;
    EXPECT_EQ(vazodu_dvi_mode_valid(&single->base, &mode), MODE_OK);
    // One 10 kHz step above the limit. The 165000 kHz bound did not stop 400000 above, because it
    // applies to the digital side.
    mode.clock = 400010;
    EXPECT_EQ(vazodu_dvi_mode_valid(&single->base, &mode), MODE_CLOCK_HIGH);
}

// `common` lists the sizes expected after the panel's own mode, in the order the driver adds them.
struct panel_case {
    int width, height;
    std::vector<std::string> common;
};

TEST_F(DisplayCore, PanelOffersItsModeAndTheCommonSizesBelowIt)
{
    // A common size is offered when neither side exceeds the panel and it is not the panel's own
    // size. The 1280 x 800 panel therefore stops at 1280x720: 1280x854 is as wide but too high.
    const panel_case cases[] = {
        {1920, 1200,
         {"640x480", "720x480", "800x600", "848x480", "1024x768", "1152x768", "1280x720", "1280x800", "1280x854",
          "1280x960", "1280x1024", "1440x900", "1400x1050", "1680x1050", "1600x1200", "1920x1080"}},
        {1280, 800, {"640x480", "720x480", "800x600", "848x480", "1024x768", "1152x768", "1280x720"}},
    };
    for (const panel_case& c : cases) {
        // A new device gives connector 1 a clean mode list and the panel a new native size.
        restart();
        ASSERT_EQ(start(CHIP_CYPRESS), 0);
        vazodu_encoder* lvds = add_panel(c.width, c.height);
        drm_connector* panel = &connector(1)->base;

        EXPECT_EQ(vazodu_lvds_detect(panel, true), connector_status_connected);
        // The count covers the panel's own mode; the common sizes go into the list without being
        // counted.
        EXPECT_EQ(vazodu_lvds_get_modes(panel), 1);
        std::vector<std::string> names;
        for (drm_display_mode* m : mode_list(&panel->probed_modes))
            names.push_back(m->name);
        // front() below needs at least one entry, so an empty list ends the test here.
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), std::to_string(c.width) + "x" + std::to_string(c.height));
        // What remains are the common sizes, compared with their order.
        names.erase(names.begin());
        EXPECT_EQ(names, c.common) << c.width << "x" << c.height;

        // Without a scaler only the panel's own size shows.
        drm_display_mode smaller{};
        smaller.hdisplay = 1024;
        smaller.vdisplay = 768;
        // Changed on the encoder directly, and the same smaller mode is asked about twice, so the
        // scaler setting alone decides the answer.
        lvds->rmx_type = RMX_OFF;
        EXPECT_EQ(vazodu_lvds_mode_valid(panel, &smaller), MODE_PANEL);
        lvds->rmx_type = RMX_FULL;
        EXPECT_EQ(vazodu_lvds_mode_valid(panel, &smaller), MODE_OK);
    }
}

// A native size this small is not taken for a real panel, so the connector reports nothing
// attached although its encoder is linked.
TEST_F(DisplayCore, TinyPanelIsNoPanel)
{
    ASSERT_EQ(start(CHIP_CYPRESS), 0);
    add_panel(320, 200);
    EXPECT_EQ(vazodu_lvds_detect(&connector(1)->base, true), connector_status_disconnected);
}

}  // namespace

namespace {

// A VGA socket added on the DDC line of cypress's HDMI socket: the monitor on
// the line belongs to the connector whose kind matches its input.
class SharedDdc : public testing::Test {
protected:
    // Unlike the fixture above this loads the driver in full, with the outputs the board's BIOS
    // describes, so the HDMI connector is the driver's own. The VGA connector is then added by
    // hand on the same bus.
    void SetUp() override
    {
        rdev = board.load();
        ASSERT_NE(rdev, nullptr) << board.log();
        dev = rdev->ddev;
        for (drm_connector* c : connector_list(&dev->mode_config.connector_list))
            if (c->connector_type == DRM_MODE_CONNECTOR_HDMIA)
                hdmi = c;
        ASSERT_NE(hdmi, nullptr);
        ASSERT_NE(to_vazodu_connector(hdmi)->ddc_bus, nullptr);
        // Copied from the live HDMI connector, so both are certain to name the same line.
        const vazodu_i2c_bus_record bus = to_vazodu_connector(hdmi)->ddc_bus->rec;
        vazodu_hpd_record hpd{};
        hpd.hpd = VAZODU_HPD_NONE;
        const vazodu_router_record router{};
        // Id 99 is far from the ids of the board's own connectors. An id already in use would
        // extend that connector instead of adding one.
        vazodu_add_atom_connector(dev, 99, ATOM_DEVICE_CRT2_SUPPORT, DRM_MODE_CONNECTOR_VGA, &bus, 0, 0, &hpd,
                                  &router);
        for (drm_connector* c : connector_list(&dev->mode_config.connector_list))
            if (to_vazodu_connector(c)->connector_id == 99)
                vga = c;
        ASSERT_NE(vga, nullptr);
    }

    // Detection is called with the mode-config mutex held, as it would be when a user asks for the
    // state of an output.
    drm_connector_status detect(drm_connector* c)
    {
        mutex_guard lock(dev->mode_config.mutex);
        return c->funcs->detect(c, true);
    }

    // Replaces the monitor on the board's HDMI socket by one whose EDID says digital or analog.
    // The load leaves a monitor there, so the unplug is expected to succeed.
    void plug(sim::boards::edid_kind kind)
    {
        sim::boards::monitor_desc m;
        m.kind = sim::boards::monitor_kind::ddc;
        m.edid = kind;
        m.product = "SHARED";
        ASSERT_TRUE(board.gpu().unplug_monitor("hdmi"));
        ASSERT_TRUE(board.gpu().plug_monitor("hdmi", sim::boards::monitor_edid(m)));
    }

    // Declared ahead of the raw pointers below, which point into the machine it owns.
    test_family::board board{"cypress"};
    vazodu_device* rdev = nullptr;
    drm_device* dev = nullptr;
    drm_connector* hdmi = nullptr;
    drm_connector* vga = nullptr;
};

// The VGA connector is asked first. It reads an EDID over the shared line, sees a digital input
// and must let go of it, so that the HDMI connector can claim the monitor afterwards.
TEST_F(SharedDdc, DigitalMonitorIsTheDigitalConnectors)
{
    EXPECT_TRUE(to_vazodu_connector(hdmi)->shared_ddc);
    EXPECT_TRUE(to_vazodu_connector(vga)->shared_ddc);
    plug(sim::boards::edid_kind::digital);
    EXPECT_EQ(detect(vga), connector_status_disconnected);
    // A kept EDID would leave the VGA connector describing a monitor it does not drive.
    EXPECT_FALSE(to_vazodu_connector(vga)->edid) << "the EDID is left to the HDMI connector";
    EXPECT_EQ(detect(hdmi), connector_status_connected);
    EXPECT_TRUE(to_vazodu_connector(hdmi)->use_digital);
}

// The mirror case. The connector of the wrong kind is again asked first, so it cannot rely on the
// other one having claimed the monitor already.
TEST_F(SharedDdc, AnalogMonitorIsTheAnalogConnectors)
{
    plug(sim::boards::edid_kind::analog);
    EXPECT_EQ(detect(hdmi), connector_status_disconnected);
    EXPECT_FALSE(to_vazodu_connector(hdmi)->edid);
    EXPECT_EQ(detect(vga), connector_status_connected);
    // The VGA side drives this monitor as analog, which matches the input its EDID names.
    EXPECT_FALSE(to_vazodu_connector(vga)->use_digital);
}

}  // namespace
