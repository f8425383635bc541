// Output discovery from the ATOM object and supported-devices tables: the
// outputs a board's tables describe (records, corrections), and malformed
// tables read only inside themselves.
#include <gtest/gtest.h>

#include <vector>

#include "display/atom/atom_outputs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/pci.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/display_tables.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

constexpr uint16_t UNIPHY_A = object_id(OBJECT_ENCODER, 1, 0x1E);
constexpr uint16_t UNIPHY_B = object_id(OBJECT_ENCODER, 2, 0x1E);
constexpr uint16_t DAC1 = object_id(OBJECT_ENCODER, 1, 0x15);
constexpr uint16_t HDMI = object_id(OBJECT_CONNECTOR, 1, 12);
constexpr uint16_t DP = object_id(OBJECT_CONNECTOR, 1, 19);
constexpr uint16_t DVI_I = object_id(OBJECT_CONNECTOR, 1, 2);
constexpr uint16_t ROUTER = object_id(OBJECT_ROUTER, 1, 1);

// A GPIO i2c line of bus id `id` (any non-zero clock mask register is usable).
gpio_i2c_line line(uint8_t id, uint16_t reg = 0x1950)
{
    gpio_i2c_line l;
    l.clk_mask_reg = reg;
    l.data_mask_reg = reg;
    l.i2c_id = id;
    l.clk_mask_shift = 0;
    l.data_mask_shift = 8;
    return l;
}

// Three outputs on a DCE4 board: HDMI on DFP1 and DP on DFP2 (both UNIPHY,
// with hot-plug pins 1 and 2), a DVI-I on DFP3 and CRT1 behind a router.
object_info three_outputs()
{
    object_info info;
    info.device_support = ATOM_DEVICE_DFP1_SUPPORT | ATOM_DEVICE_DFP2_SUPPORT | ATOM_DEVICE_DFP3_SUPPORT |
                          ATOM_DEVICE_CRT1_SUPPORT | ATOM_DEVICE_CV_SUPPORT;
    info.paths = {
        {ATOM_DEVICE_DFP1_SUPPORT, HDMI, {UNIPHY_A}},
        {ATOM_DEVICE_DFP2_SUPPORT, DP, {UNIPHY_B}},
        {ATOM_DEVICE_DFP3_SUPPORT, DVI_I, {UNIPHY_A, ROUTER}},
        {ATOM_DEVICE_CRT1_SUPPORT, DVI_I, {DAC1, ROUTER}},
        {ATOM_DEVICE_CV_SUPPORT, DVI_I, {DAC1}},
    };
    info.connectors = {
        {HDMI, {i2c_record(0x90), hpd_record(1)}, {}, {}},
        {DP, {i2c_record(0x91), hpd_record(2)}, {}, {}},
        {DVI_I, {i2c_record(0x92)}, {}, {}},
    };
    info.encoders = {
        {UNIPHY_A, {encoder_caps_record(0x1), encoder_caps_record(0x3)}, {}, {}},
        {UNIPHY_B, {}, {}, {}},
        {DAC1, {}, {}, {}},
    };
    info.routers = {{ROUTER,
                     {i2c_record(0x93, 0xE0), mux_record(14, 1, 5, {0x10, 0x20}), mux_record(15, 2, 6, {0x30, 0x40})},
                     {UNIPHY_A},
                     {HDMI, DVI_I}}};
    return info;
}

// Hot-plug pins 1 and 2 in the DCE4 hot-plug GPIO register (0x64B4): masks
// 0x1 and 0x100.
std::vector<gpio_pin> dce4_pins() { return {{0x64B4 / 4, 0, 1}, {0x64B4 / 4, 8, 2}}; }

atom_rom board_image(const object_info& info, uint8_t crev = 2)
{
    atom_rom rom;
    rom.data_table(atom::DATA_OBJECT_HEADER, object_header_table(crev, info));
    rom.data_table(atom::DATA_GPIO_I2C_INFO, gpio_i2c_table({line(0x90), line(0x91), line(0x92), line(0x93)}));
    rom.data_table(atom::DATA_GPIO_PIN_LUT, gpio_pin_table(dce4_pins()));
    return rom;
}

class AtomOutputs : public atom_test::atom_reader_fixture {
protected:
    void TearDown() override
    {
        atom_outputs_free(&out);
        atom_reader_fixture::TearDown();
    }
    atom_outputs out{};
};

TEST_F(AtomOutputs, ObjectTableGivesConnectorsWithTheirBusesPinsAndRouters)
{
    use(board_image(three_outputs()));
    ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));

    // The CV path is skipped although the support mask has it.
    ASSERT_EQ(out.connector_count, 4u);
    struct expect {
        uint32_t id;
        uint16_t devices;
        uint32_t type;
        uint8_t object;
        uint8_t ddc;
        int hpd;
    };
    const expect want[] = {
        {HDMI, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_HDMIA, 12, 0x90, VAZODU_HPD_1},
        {DP, ATOM_DEVICE_DFP2_SUPPORT, DRM_MODE_CONNECTOR_DisplayPort, 19, 0x91, VAZODU_HPD_2},
        {DVI_I, ATOM_DEVICE_DFP3_SUPPORT, DRM_MODE_CONNECTOR_DVII, 2, 0x92, VAZODU_HPD_NONE},
        {DVI_I, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_DVII, 2, 0x92, VAZODU_HPD_NONE},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        const atom_connector_out& c = out.connectors[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.connector_id, want[i].id);
        EXPECT_EQ(c.devices, want[i].devices);
        EXPECT_EQ(c.connector_type, want[i].type);
        EXPECT_EQ(c.connector_object_id, want[i].object);
        EXPECT_TRUE(c.ddc.valid);
        EXPECT_EQ(c.ddc.i2c_id, want[i].ddc);
        EXPECT_EQ(c.hpd.hpd, want[i].hpd);
    }
    EXPECT_EQ(out.connectors[1].hpd.gpio.reg, 0x64B4u);
    EXPECT_EQ(out.connectors[1].hpd.gpio.mask, 0x100u);
    EXPECT_EQ(out.connectors[1].hpd.plugged_state, 1);

    // The router: its bus at the 7-bit address, the muxes in the state of
    // the DVI-I connector (its second destination); paths without it have none.
    const atom_router& r = out.connectors[2].router;
    EXPECT_EQ(r.router_id, ROUTER);
    EXPECT_TRUE(r.i2c.valid);
    EXPECT_EQ(r.i2c_addr, 0x70);
    EXPECT_TRUE(r.ddc_valid && r.cd_valid);
    EXPECT_EQ(r.ddc_mux_state, 0x20);
    EXPECT_EQ(r.cd_mux_state, 0x40);
    EXPECT_EQ(r.ddc_mux_control_pin, 5);
    EXPECT_FALSE(out.connectors[0].router.ddc_valid);

    // One encoder per object id, its devices merged over the paths; the caps
    // are the last capability record's.
    ASSERT_EQ(out.encoder_count, 3u);
    EXPECT_EQ(out.encoders[0].encoder_enum, UNIPHY_A);
    EXPECT_EQ(out.encoders[0].devices, ATOM_DEVICE_DFP1_SUPPORT | ATOM_DEVICE_DFP3_SUPPORT);
    EXPECT_EQ(out.encoders[0].caps, 0x3);
    EXPECT_EQ(out.encoders[1].encoder_enum, UNIPHY_B);
    EXPECT_EQ(out.encoders[2].encoder_enum, DAC1);
    EXPECT_EQ(out.encoders[2].devices, ATOM_DEVICE_CRT1_SUPPORT);   // not the skipped CV path's
}

// Every ATOM board's image lists the board's outputs: the connector of each
// socket with its DDC line, hot-plug pin and encoder, in the board's order.
TEST_F(AtomOutputs, BoardImagesListTheBoardsOutputs)
{
    // The R420 group's images list their outputs by device, not as objects.
    constexpr uint32_t FIRST_OBJECT_TABLE_FAMILY = 18;
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        if (!has_atom_bios(b) || b.family < FIRST_OBJECT_TABLE_FAMILY)
            continue;
        SCOPED_TRACE(b.name);
        use(board_atom_rom(b), b.family);
        atom_outputs_free(&out);
        ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
        // One path per socket, and a DVI-I socket's DAC path after it.
        uint32_t i = 0;
        for (const sim::boards::board_output& o : b.outputs) {
            SCOPED_TRACE(o.name);
            struct path_case {
                uint16_t device_bit, encoder_id;
            };
            std::vector<path_case> paths = {{o.device_bit, o.encoder_id}};
            if (o.dac_encoder_id)
                paths.push_back({o.dac_device_bit, o.dac_encoder_id});
            for (const path_case& p : paths) {
                ASSERT_LT(i, out.connector_count);
                const atom_connector_out& c = out.connectors[i++];
                EXPECT_EQ(c.connector_type, o.connector_type);
                EXPECT_EQ(c.connector_id, o.connector_id);
                EXPECT_EQ(c.devices, p.device_bit);
                EXPECT_EQ(c.ddc.valid, o.ddc_line != sim::boards::NONE);
                if (c.ddc.valid) {
                    EXPECT_EQ(c.ddc.i2c_id, ddc_i2c_id(o.ddc_line));
                    atom_gpio_i2c_entry e;
                    ASSERT_TRUE(atom_gpio_i2c_find(rdev.get(), c.ddc.i2c_id, &e));
                    EXPECT_NE(e.clk_mask_reg, 0);
                }
                EXPECT_EQ(c.hpd.hpd, o.hpd_pin == sim::boards::NONE ? int(VAZODU_HPD_NONE) : int(o.hpd_pin));
                bool driven = false;
                for (uint32_t e = 0; e < out.encoder_count; ++e)
                    driven |= out.encoders[e].encoder_enum == p.encoder_id && (out.encoders[e].devices & p.device_bit);
                EXPECT_TRUE(driven);
            }
        }
        EXPECT_EQ(i, out.connector_count);
    }
}

// Without an object table the supported-devices table describes the same
// sockets (the pins it can name: the first two).
TEST_F(AtomOutputs, BoardWithoutObjectTableFallsBackToSupportedDevices)
{
    const sim::boards::board& b = *sim::boards::find_board("cypress");
    atom_rom rom = board_atom_rom(b);
    rom.remove_data_table(atom::DATA_OBJECT_HEADER);
    rom.data_table(atom::DATA_SUPPORTED_DEVICES, board_supported_devices(b));
    use(rom, b.family);
    EXPECT_FALSE(atom_outputs_from_object_table(rdev.get(), &out));
    ASSERT_TRUE(atom_outputs_from_supported_devices(rdev.get(), &out));
    // The DVI-I socket's CRT and DFP devices share its DDC line and become
    // one connector, listed at the CRT's (lower) device index.
    ASSERT_EQ(out.connector_count, b.outputs.size());
    const int pins[] = {VAZODU_HPD_1, VAZODU_HPD_2, VAZODU_HPD_NONE};
    const uint8_t objects[] = {12, 19, 2};
    const uint32_t order[] = {1, 2, 0};
    for (uint32_t i = 0; i < b.outputs.size(); ++i) {
        const sim::boards::board_output& o = b.outputs[i];
        const atom_connector_out& c = out.connectors[order[i]];
        SCOPED_TRACE(o.name);
        EXPECT_EQ(c.connector_type, o.connector_type);
        EXPECT_EQ(c.devices, o.device_bit | o.dac_device_bit);
        EXPECT_EQ(c.connector_id, ddc_i2c_id(o.ddc_line));
        EXPECT_TRUE(c.ddc.valid);
        EXPECT_EQ(c.hpd.hpd, pins[i]);
        EXPECT_EQ(c.connector_object_id, objects[i]);
    }
}

TEST_F(AtomOutputs, PathsTheTableCannotNameAreSkipped)
{
    object_info info = three_outputs();
    // Connector object numbers past the known ones, and a router whose
    // destinations lack the path's connector.
    const uint16_t unknown = object_id(OBJECT_CONNECTOR, 1, 22);
    info.paths = {{ATOM_DEVICE_DFP1_SUPPORT, unknown, {UNIPHY_A}},
                  {ATOM_DEVICE_DFP2_SUPPORT, DP, {UNIPHY_B, ROUTER}},
                  {ATOM_DEVICE_DFP3_SUPPORT, object_id(OBJECT_CONNECTOR, 1, 0xFF), {UNIPHY_A}}};
    use(board_image(info));
    ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
    ASSERT_EQ(out.connector_count, 1u);
    const atom_router& r = out.connectors[0].router;
    EXPECT_EQ(r.router_id, ROUTER);
    EXPECT_TRUE(r.i2c.valid);
    EXPECT_FALSE(r.ddc_valid);
    EXPECT_FALSE(r.cd_valid);
}

// An IGP's slot connectors take their type and lane use from the integrated
// system info's slot configuration of their enum id.
TEST_F(AtomOutputs, IgpSlotsTakeTheirConfiguration)
{
    object_info info;
    info.device_support = ATOM_DEVICE_DFP1_SUPPORT | ATOM_DEVICE_DFP2_SUPPORT | ATOM_DEVICE_DFP3_SUPPORT;
    info.paths = {{ATOM_DEVICE_DFP1_SUPPORT, object_id(OBJECT_CONNECTOR, 1, 16), {UNIPHY_A}},
                  {ATOM_DEVICE_DFP2_SUPPORT, object_id(OBJECT_CONNECTOR, 2, 16), {UNIPHY_B}},
                  {ATOM_DEVICE_DFP3_SUPPORT, object_id(OBJECT_CONNECTOR, 3, 16), {UNIPHY_A}}};
    struct slot_case {
        const char* name;
        uint8_t crev;
        uint32_t slot1, slot2;
        uint32_t count;
    };
    const slot_case cases[] = {
        // Enum ids other than 1 read the second word: the third path gets it too.
        {"both slots", 2, 19u << 16 | 0x0F0F, 12u << 16 | 0x00F0, 3},
        {"second slot unknown", 2, 19u << 16 | 0x0F0F, 22u << 16, 1},
        {"old table", 1, 19u << 16, 12u << 16, 0},
    };
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.name);
        atom_rom rom = board_image(info);
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, c.crev, 0x48).u32(0x40, c.slot1).u32(0x44, c.slot2));
        use(rom, CHIP_SUMO, VAZODU_IS_IGP);
        atom_outputs_free(&out);
        ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
        ASSERT_EQ(out.connector_count, c.count);
        if (c.count == 0)
            continue;
        EXPECT_EQ(out.connectors[0].connector_type, DRM_MODE_CONNECTOR_DisplayPort);
        EXPECT_EQ(out.connectors[0].connector_object_id, 19);
        EXPECT_EQ(out.connectors[0].igp_lane_info, c.slot1 & 0xFFFF);
        if (c.count > 1) {
            EXPECT_EQ(out.connectors[1].connector_type, DRM_MODE_CONNECTOR_HDMIA);
            EXPECT_EQ(out.connectors[1].igp_lane_info, 0x00F0);
        }
    }
    // Not an IGP: object 16 is an unknown connector.
    use(board_image(info), CHIP_CYPRESS);
    atom_outputs_free(&out);
    ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
    EXPECT_EQ(out.connector_count, 0u);
}

// A router whose source/destination table lies outside the object table
// keeps its bus but selects nothing; the other objects read as before.
TEST_F(AtomOutputs, RouterWithoutItsDestinationsSelectsNothing)
{
    table_bytes t = object_header_table(2, three_outputs());
    const uint16_t routers = uint16_t(t.data()[8] | t.data()[9] << 8);
    t.u16(routers + 4 + 2, 0xFFF0);
    atom_rom rom = board_image(three_outputs());
    rom.data_table(atom::DATA_OBJECT_HEADER, t);
    use(rom);
    ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
    ASSERT_EQ(out.connector_count, 4u);
    const atom_router& r = out.connectors[2].router;
    EXPECT_TRUE(r.i2c.valid);
    EXPECT_FALSE(r.ddc_valid || r.cd_valid);
    EXPECT_TRUE(out.connectors[3].ddc.valid);
    EXPECT_EQ(out.encoders[0].caps, 0x3);
}

TEST_F(AtomOutputs, ObjectTableBeforeContentRevision2IsNotUsed)
{
    use(board_image(three_outputs(), 1));
    EXPECT_FALSE(atom_outputs_from_object_table(rdev.get(), &out));
    EXPECT_EQ(out.connector_count, 0u);
}

TEST_F(AtomOutputs, HotPlugPinFollowsTheGenerationsGpioRegister)
{
    struct pin_case {
        uint32_t family;
        uint16_t reg;
        uint8_t shift;
        int hpd;
    };
    const pin_case cases[] = {
        {CHIP_REDWOOD, 0x64B4, 16, VAZODU_HPD_3}, {CHIP_TAHITI, 0x64B4, 16, VAZODU_HPD_NONE},
        {CHIP_TAHITI, 0x65B4, 28, VAZODU_HPD_6},  {CHIP_RV770, 0x7E94, 26, VAZODU_HPD_5},
        {CHIP_RV770, 0x7E94, 4, VAZODU_HPD_NONE},
    };
    for (const pin_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " reg " << c.reg << " shift " << int(c.shift));
        object_info info;
        info.device_support = ATOM_DEVICE_DFP1_SUPPORT;
        info.paths = {{ATOM_DEVICE_DFP1_SUPPORT, HDMI, {}}};
        info.connectors = {{HDMI, {hpd_record(7, 0)}, {}, {}}};
        atom_rom rom = board_image(info);
        rom.data_table(atom::DATA_GPIO_PIN_LUT, gpio_pin_table({{uint16_t(c.reg / 4), c.shift, 7}}));
        use(rom, c.family);
        atom_outputs_free(&out);
        ASSERT_TRUE(atom_outputs_from_object_table(rdev.get(), &out));
        ASSERT_EQ(out.connector_count, 1u);
        EXPECT_EQ(out.connectors[0].hpd.hpd, c.hpd);
    }
}

// The corrections, one case per row: the board, the output as the table
// gives it and as it comes out (or dropped).
TEST_F(AtomOutputs, BoardCorrections)
{
    use(board_image(three_outputs()));
    struct quirk_case {
        const char* name;
        uint16_t device, sub_vendor, sub_device;
        uint16_t device_bit;
        uint32_t type;
        bool ddc;
        bool kept;
        uint32_t new_type;
        uint32_t new_id;       // 1: unchanged
        int ddc_after;         // -1 invalid, 0 unchanged, else the i2c id
    };
    constexpr uint32_t SAME = 1;
    const quirk_case cases[] = {
        {"1 HDMI on DFP3", 0x791E, 0x1043, 0x826D, 0x200, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_DVID, SAME, 0},
        {"1 HDMI on DFP1", 0x791E, 0x1043, 0x826D, 0x8, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_HDMIA, SAME, 0},
        {"2", 0x7941, 0x1849, 0x7941, 0x200, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_DVID, SAME, 0},
        {"3 DFP2", 0x796E, 0x1462, 0x7302, 0x80, DRM_MODE_CONNECTOR_DVID, true, false, 0, 0, 0},
        {"4", 0x7941, 0x147B, 0x2412, 0x8, DRM_MODE_CONNECTOR_DVII, true, false, 0, 0, 0},
        {"5", 0x5653, 0x1462, 0x0291, 0x2, DRM_MODE_CONNECTOR_LVDS, true, true, DRM_MODE_CONNECTOR_LVDS, 53, -1},
        {"6", 0x7146, 0x17AF, 0x2058, 0x8, DRM_MODE_CONNECTOR_DVID, true, false, 0, 0, 0},
        {"7", 0x7142, 0x1458, 0x2134, 0x8, DRM_MODE_CONNECTOR_DVID, true, false, 0, 0, 0},
        {"8 CRT1", 0x71C5, 0x106B, 0x0080, 0x1, DRM_MODE_CONNECTOR_VGA, true, false, 0, 0, 0},
        {"8 CRT2", 0x71C5, 0x106B, 0x0080, 0x10, DRM_MODE_CONNECTOR_VGA, true, true, DRM_MODE_CONNECTOR_VGA, 0x90, 0},
        {"9 any board", 0x1234, 0, 0, 0x4, DRM_MODE_CONNECTOR_DVII, true, true, DRM_MODE_CONNECTOR_9PinDIN, 0x310F, 0},
        {"10", 0x9598, 0x1043, 0x01DA, 0x8, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_DVII, SAME, 0},
        {"11", 0x9598, 0x1043, 0x01E4, 0x8, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_DVII, SAME, 0},
        {"12", 0x95C5, 0x1043, 0x01E2, 0x8, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_DVII, SAME, 0},
        {"13 any board", 0x1234, 0, 0, 0x10, DRM_MODE_CONNECTOR_HDMIA, true, true, DRM_MODE_CONNECTOR_VGA, 0, 0},
        {"14", 0x9591, 0x1025, 0x013C, 0x8, DRM_MODE_CONNECTOR_DVII, true, false, 0, 0, 0},
        {"15 no DDC", 0x9498, 0x1682, 0x2452, 0x8, DRM_MODE_CONNECTOR_DVII, false, true, DRM_MODE_CONNECTOR_DVII, SAME, 0x93},
        {"15 TV", 0x9498, 0x1682, 0x2452, 0x4, DRM_MODE_CONNECTOR_SVIDEO, false, true, DRM_MODE_CONNECTOR_SVIDEO, SAME, -1},
        {"16 VGA", 0x9805, 0x1734, 0x11BD, 0x1, DRM_MODE_CONNECTOR_VGA, true, true, DRM_MODE_CONNECTOR_DVII, 0x3103, 0},
        {"16 DVI-D", 0x9806, 0x1734, 0x11BD, 0x8, DRM_MODE_CONNECTOR_DVID, true, true, DRM_MODE_CONNECTOR_DVII, SAME, 0},
        {"other subsystem", 0x9806, 0x1734, 0x11BE, 0x8, DRM_MODE_CONNECTOR_DVID, true, true, DRM_MODE_CONNECTOR_DVID, SAME, 0},
    };
    pci_device pdev{};
    rdev->pdev = &pdev;
    for (const quirk_case& c : cases) {
        SCOPED_TRACE(c.name);
        pdev.device = c.device;
        pdev.subsystem_vendor = c.sub_vendor;
        pdev.subsystem_device = c.sub_device;
        uint32_t type = c.type, id = 0x3101;
        atom_ddc ddc = c.ddc ? atom_ddc{true, 0x90} : atom_ddc{false, 0};
        vazodu_hpd_record hpd{VAZODU_HPD_NONE, 0, {}};
        const bool kept = vazodu_atom_connector_quirks(rdev.get(), c.device_bit, &type, &ddc, &id, &hpd);
        ASSERT_EQ(kept, c.kept);
        if (!kept)
            continue;
        EXPECT_EQ(type, c.new_type);
        EXPECT_EQ(id, c.new_id == SAME ? 0x3101u : c.new_id);
        if (c.ddc_after < 0)
            EXPECT_FALSE(ddc.valid);
        else if (c.ddc_after > 0)
            EXPECT_TRUE(ddc.valid && ddc.i2c_id == c.ddc_after);
        else
            EXPECT_EQ(ddc.valid, c.ddc);
    }
    rdev->pdev = nullptr;
}

TEST_F(AtomOutputs, SupportedDevicesMergeSharedLines)
{
    // CRT1 and DFP1 share line 0x90 (one DVI-I with DFP1's pin); LCD1 shares
    // 0x91 with CRT2 (the LCD loses the line, both stay); TV1 has no line.
    atom_rom rom;
    rom.data_table(atom::DATA_SUPPORTED_DEVICES,
                   supported_devices_table(2, 1, {{0, 1, 1, 0x90}, {3, 3, 0, 0x90}, {1, 7, 0, 0x91},
                                                  {4, 1, 2, 0x91}, {2, 5, 2, 0x00}}));
    rom.data_table(atom::DATA_GPIO_I2C_INFO, gpio_i2c_table({line(0x90), line(0x91)}));
    use(rom);
    ASSERT_TRUE(atom_outputs_from_supported_devices(rdev.get(), &out));
    ASSERT_EQ(out.connector_count, 4u);
    const atom_connector_out& dvi = out.connectors[0];
    EXPECT_EQ(dvi.devices, ATOM_DEVICE_CRT1_SUPPORT | ATOM_DEVICE_DFP1_SUPPORT);
    EXPECT_EQ(dvi.connector_type, DRM_MODE_CONNECTOR_DVII);
    EXPECT_EQ(dvi.hpd.hpd, VAZODU_HPD_1);
    EXPECT_EQ(dvi.connector_object_id, 2);
    const atom_connector_out& lcd = out.connectors[1];
    EXPECT_EQ(lcd.devices, ATOM_DEVICE_LCD1_SUPPORT);
    EXPECT_EQ(lcd.connector_id, 53u);
    EXPECT_FALSE(lcd.ddc.valid);
    EXPECT_EQ(out.connectors[2].connector_id, 50u);   // TV1
    EXPECT_EQ(out.connectors[2].connector_type, DRM_MODE_CONNECTOR_SVIDEO);
    EXPECT_EQ(out.connectors[3].devices, ATOM_DEVICE_CRT2_SUPPORT);
    EXPECT_TRUE(out.connectors[3].ddc.valid);
    EXPECT_EQ(out.encoder_count, 5u);
}

TEST_F(AtomOutputs, GpioI2cEntriesTakeTheFamilysCorrections)
{
    std::vector<gpio_i2c_line> lines(8, line(0x10));
    lines[7] = line(0, 0x1936);
    lines[4] = line(0x94, 0x1FDA);
    use(atom_rom().data_table(atom::DATA_GPIO_I2C_INFO, gpio_i2c_table(lines)), CHIP_REDWOOD);
    atom_gpio_i2c_entry e;
    ASSERT_TRUE(atom_gpio_i2c_find(rdev.get(), 0x97, &e));
    EXPECT_EQ(e.data_a_shift, 8);
    EXPECT_TRUE(atom_gpio_i2c_find(rdev.get(), 0x14, &e));
    EXPECT_FALSE(atom_gpio_i2c_find(rdev.get(), 0x94, &e));

    use(atom_rom().data_table(atom::DATA_GPIO_I2C_INFO, gpio_i2c_table(lines)), CHIP_RV610);
    EXPECT_TRUE(atom_gpio_i2c_find(rdev.get(), 0x94, &e));
    EXPECT_FALSE(atom_gpio_i2c_find(rdev.get(), 0x97, &e));
}

// Every byte of each output table set to values that make counts, offsets
// and sizes large, zero or odd: the readers stay inside the table (the image
// is exactly as long as its bytes, so the sanitizer sees a read past it) and
// every walk ends.
TEST_F(AtomOutputs, MalformedTablesAreReadOnlyInsideThemselves)
{
    const atom_rom base = [] {
        atom_rom rom = board_image(three_outputs());
        rom.data_table(atom::DATA_SUPPORTED_DEVICES, supported_devices_table(2, 2, {{0, 1, 1, 0x90}, {3, 3, 0, 0x90}}));
        return rom;
    }();
    for (uint8_t index : {atom::DATA_OBJECT_HEADER, atom::DATA_GPIO_I2C_INFO, atom::DATA_GPIO_PIN_LUT,
                          atom::DATA_SUPPORTED_DEVICES}) {
        const std::vector<uint8_t> good = base.build();
        const uint16_t start = atom_rom::data_table_offset(good, index);
        const uint16_t size = uint16_t(good[start] | good[start + 1] << 8);
        for (uint32_t at = 0; at < size; ++at) {
            for (uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
                atom_test::image img;
                img.b = good;
                img.b[start + at] = value;
                if (!parse(img, CHIP_CYPRESS))
                    continue;
                rdev->family = CHIP_CYPRESS;
                rdev->mode_info.atom_context = ctx;
                atom_outputs_free(&out);
                atom_outputs_from_object_table(rdev.get(), &out);
                EXPECT_LE(out.connector_count, 5u);
                atom_outputs_free(&out);
                atom_outputs_from_supported_devices(rdev.get(), &out);
            }
        }
    }
}

}  // namespace
