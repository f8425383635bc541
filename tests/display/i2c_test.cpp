// The display's i2c channels on the GPU model: which transport a bus gets,
// the channel table, EDID read by bit-banging the pads, the DDC probe and
// router selection, judged by what reached the monitors and routers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "display/atombios_i2c.h"
#include "display/hw_i2c_regs.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "display/vazodu_mode.h"
#include "framework/drm/i2c/i2c_algo_bit.h"
#include "sim/monitor/i2c_router.h"
#include "tests/display/bus_fixture.h"

namespace {

using namespace bus_test;

// Creates i2c channels from bus records and checks the transport chosen, the lookup table and what
// simulated monitors and routers see when pads are bit-banged. The record's registers decide which
// model line is driven, and a tag in each EDID tells which monitor replied. I2cChannels tests call
// make first and set the option before creating a channel, because the algorithm is already in the
// adapter when creation returns. Routers prepares a connector with two channels, so that a select
// written on the router's line changes who answers on the DDC line. Channels made directly with
// vazodu_i2c_create are destroyed by the test itself.
class I2cChannels : public bus_fixture {};

TEST_F(I2cChannels, TransportFollowsTheOptionTheRecordAndTheFamily)
{
    // The option overrides the record: with it off, a hw-capable bus falls back to bit-banging,
    // while a multimedia bus gets no channel at all, even if marked hw-capable. With it on, the
    // family picks between an engine, the BIOS's command and bit-banging. The adapter name says
    // "hw bus" for both the engine and the BIOS's command, so the algorithm pointer is needed to
    // tell them apart.
    struct transport_case {
        const char* what;
        uint32_t family;
        int option;
        bool hw_capable, mm;
        const char* name;               // NULL: no channel
        const i2c_algorithm* algo;
    } cases[] = {
        {"option off: bit-banged", CHIP_RV515, 0, true, false, "Vazodu i2c bit bus ddc", &i2c_bit_algo},
        {"option off: no multimedia bus", CHIP_RV515, 0, true, true, nullptr, nullptr},
        {"display-controller engine", CHIP_RV515, 1, true, false, "Vazodu i2c hw bus ddc", &vazodu_hw_i2c_algorithm},
        {"multimedia engine", CHIP_RV515, 1, false, true, "Vazodu i2c hw bus ddc", &vazodu_hw_i2c_algorithm},
        {"not hw-capable", CHIP_RV515, 1, false, false, "Vazodu i2c bit bus ddc", &i2c_bit_algo},
        {"no engine on RS690", CHIP_RS690, 1, true, false, "Vazodu i2c bit bus ddc", &i2c_bit_algo},
        {"no engine on R600", CHIP_R600, 1, true, false, "Vazodu i2c bit bus ddc", &i2c_bit_algo},
        {"the BIOS's command from RV620", CHIP_RV620, 1, true, false, "Vazodu i2c hw bus ddc", &atombios_i2c_algorithm},
        {"the BIOS's command on TAHITI", CHIP_TAHITI, 1, true, false, "Vazodu i2c hw bus ddc", &atombios_i2c_algorithm},
    };
    for (const transport_case& c : cases) {
        make(c.family);
        vazodu_hw_i2c = c.option;
        vazodu_i2c_bus_record rec = pad_record(ddc::AVIVO_PADS[0], 0x90, c.hw_capable);
        rec.mm_i2c = c.mm;
        vazodu_i2c_channel* i2c = vazodu_i2c_create(&ddev, &rec, "ddc");
        // No channel is the expected result here, so the row ends before the checks and the
        // destroy that need one.
        if (!c.name) {
            EXPECT_EQ(i2c, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(i2c, nullptr) << c.what;
        EXPECT_STREQ(i2c->adapter.name, c.name) << c.what;
        EXPECT_EQ(i2c->adapter.algo, c.algo) << c.what;
        EXPECT_EQ(i2c->adapter.class_, I2C_CLASS_DDC) << c.what;
        vazodu_i2c_destroy(i2c);
    }
}

TEST_F(I2cChannels, TableHoldsSixteenAndLooksUpByIdOnly)
{
    make(CHIP_TAHITI);
    // Seventeen adds for sixteen slots. Pads repeat every seven and ids every eight, so slots 3
    // and 11 share id 0x93 but not their pads.
    for (uint8_t i = 0; i < VAZODU_MAX_I2C_BUS + 1; ++i) {
        vazodu_i2c_bus_record rec = pad_record(ddc::DCE4_PADS[i % 7], uint8_t(0x90 + i % 8));
        vazodu_i2c_add(rdev.get(), &rec, "bus");
    }
    for (vazodu_i2c_channel* slot : rdev->i2c_bus)
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(m->board().find("DRM Error"), std::string::npos) << "a seventeenth bus is dropped quietly";

    // Ids repeat every eight slots: the first match wins, whatever the registers.
    vazodu_i2c_bus_record other = pad_record(ddc::DCE4_PADS[6], 0x93);
    // The record carries the pads of index 6, while slot 3 was added with index 3. Finding slot 3
    // shows that the id decides and that the search stops before slot 11.
    EXPECT_EQ(vazodu_i2c_lookup(rdev.get(), &other), rdev->i2c_bus[3]);
    // The ids added run from 0x90 to 0x97, so this one matches no slot.
    other.i2c_id = 0x77;
    EXPECT_EQ(vazodu_i2c_lookup(rdev.get(), &other), nullptr);
}

TEST_F(I2cChannels, EdidThroughThePadsAndThePadsGoBack)
{
    make(CHIP_TAHITI);
    sim::edid_eeprom& e = monitor(1, tagged_edid(0x51));
    // Pads left in AUX mode do not carry i2c. The switch back happens just for a hw-capable
    // record, so the third row's read has to fail.
    struct pad_case {
        const char* what;
        bool hw_capable;
        bool left_in_aux_mode;   // an AUX transfer left the pads switched
        bool reads;
    } cases[] = {
        {"plain", true, false, true},
        {"taken back from AUX", true, true, true},
        {"a bus that is not hw-capable keeps the AUX switch", false, true, false},
    };
    const ddc::pad_regs p = ddc::DCE4_PADS[1];
    for (const pad_case& c : cases) {
        vazodu_i2c_bus_record rec = pad_record(p, 0x91, c.hw_capable);
        vazodu_i2c_channel* i2c = vazodu_i2c_create(&ddev, &rec, "dp");
        ASSERT_NE(i2c, nullptr);
        // Set after the channel exists and right before the read, so that clearing the AUX switch
        // can be credited to the transfer itself.
        gpu->set(p.mask, c.left_in_aux_mode ? ddc::PAD_AUX_MODE.mask() : 0);
        std::vector<uint8_t> got;
        const int r = read_edid(&i2c->adapter, got, 256);
        if (c.reads) {
            EXPECT_EQ(r, 2) << c.what;
            EXPECT_EQ(got, e.contents()) << c.what;
        } else {
            EXPECT_LT(r, 0) << c.what;
        }
        // Checked for the failing row too: the clock and data mask bits must be released whether
        // or not the read worked.
        EXPECT_EQ(gpu->get(p.mask) & (ddc::PAD_CLK.mask() | ddc::PAD_DATA.mask()), 0u)
            << c.what << ": the pins are the hardware's again";
        vazodu_i2c_destroy(i2c);
    }
}

TEST_F(I2cChannels, DdcProbeWantsSixHeaderBytes)
{
    make(CHIP_TAHITI);
    sim::edid_eeprom& e = monitor(0, tagged_edid(0x52));
    vazodu_i2c_channel* i2c = channel(pad_record(ddc::DCE4_PADS[0], 0x90));
    ASSERT_NE(i2c, nullptr);
    // An EDID starts with eight fixed bytes, 00, six times FF, 00. Spoiling two leaves six good
    // ones, which is still enough; spoiling three leaves five and the probe says no.
    struct probe_case {
        int spoiled;   // header bytes changed, from the second on
        bool found;
    } cases[] = {{0, true}, {2, true}, {3, false}};
    for (const probe_case& c : cases) {
        std::vector<uint8_t> edid = tagged_edid(0x52);
        for (int i = 0; i < c.spoiled; ++i)
            edid[1 + i] = 0x42;
        e.set_contents(edid);
        EXPECT_EQ(vazodu_ddc_probe_channel(i2c, false), c.found) << c.spoiled << " bytes spoiled";
    }
    // The EDID is still in the device, but it no longer acknowledges its address, so the probe
    // fails on the transfer and not on the header.
    e.attach(false);
    EXPECT_FALSE(vazodu_ddc_probe_channel(i2c, false)) << "nobody answers";
}

// A connector whose DDC line passes a mux that a router on another line switches.
class Routers : public bus_fixture {
protected:
    void SetUp() override
    {
        make(CHIP_TAHITI);
        router = &buses->keep(std::make_unique<sim::i2c_router>(ROUTER_ADDR));
        first = &buses->keep(std::make_unique<sim::edid_eeprom>(tagged_edid(0xA1)));
        second = &buses->keep(std::make_unique<sim::edid_eeprom>(tagged_edid(0xA2)));
        router->add_path(0x0C, 0x04, *first);
        router->add_path(0x0C, 0x08, *second);
        buses->line(4).attach(*router);
        buses->line(5).attach_mux(*router);

        connector = std::make_unique<vazodu_connector>();
        connector->ddc_bus = channel(pad_record(ddc::DCE4_PADS[5], 0x95), "ddc");
        connector->router_bus = channel(pad_record(ddc::DCE4_PADS[4], 0x94), "router");
        ASSERT_NE(connector->ddc_bus, nullptr);
        ASSERT_NE(connector->router_bus, nullptr);
        vazodu_router_record& r = connector->router;
        r.i2c_addr = ROUTER_ADDR;
        r.ddc_valid = true;
        r.ddc_mux_control_pin = 0x0C;
        r.ddc_mux_state = 0x04;
        r.cd_valid = true;
        r.cd_mux_control_pin = 0x0C;
        r.cd_mux_state = 0x08;
    }
    uint8_t serial()
    {
        // Sixteen bytes are enough to cover byte 12, the start of the EDID serial number, where
        // the tag sits. A failed read gives 0, so the tags have to be nonzero for the result to be
        // clear.
        std::vector<uint8_t> got;
        return read_edid(&connector->ddc_bus->adapter, got, 16) == 2 ? got[12] : 0;
    }

    static constexpr uint8_t ROUTER_ADDR = 0x20;
    sim::i2c_router* router = nullptr;
    sim::edid_eeprom* first = nullptr;
    sim::edid_eeprom* second = nullptr;
    std::unique_ptr<vazodu_connector> connector;
};

TEST_F(Routers, ProbeSelectsTheDdcPathAndCdSelectsTheOther)
{
    EXPECT_EQ(serial(), 0) << "at power-on the mux selects neither path";
    // The probe sets the mux itself before it reads, which is why it succeeds where the plain read
    // just above got no answer.
    EXPECT_TRUE(vazodu_ddc_probe(connector.get(), false));
    EXPECT_EQ(router->reg_value(sim::i2c_router::CONFIG), 0xF3) << "only the control pins became outputs";
    // The select keeps the other pins' bits: 0xFF without 0x0C is 0xF3, and adding state 0x04
    // gives 0xF7.
    EXPECT_EQ(router->reg_value(sim::i2c_router::OUTPUT), 0xF7);
    EXPECT_EQ(serial(), 0xA1);

    vazodu_router_select_cd_port(connector.get());
    EXPECT_EQ(serial(), 0xA2);

    connector->router.ddc_valid = false;
    // The mux stands on the other path now, so a select that ignored the flag would have to write.
    // Comparing write counts shows that nothing was sent.
    const uint32_t writes = router->writes();
    vazodu_router_select_ddc_port(connector.get());
    EXPECT_EQ(router->writes(), writes) << "a mux that is not valid is left alone";
}

TEST_F(Routers, FailedReadWritesNothing)
{
    // Selecting is a read, a change of the masked bits and a write back. With the read refused
    // there is no value to change, and writing a made-up one would disturb pins outside the mask.
    router->nak_reads(true);
    vazodu_router_select_ddc_port(connector.get());
    vazodu_router_select_cd_port(connector.get());
    EXPECT_EQ(router->writes(), 0u) << "a byte that was never read is not written back";
    EXPECT_EQ(router->reg_value(sim::i2c_router::CONFIG), 0xFF);
}

// The legacy BIOS's DDC kinds, bit-banged through the records its readers
// make: each reaches the monitor on its own line (a GPIO register or one of
// the two pad sets) and no other, and hands its pins back.
TEST_F(I2cChannels, LegacyDdcKindsReachTheirLines)
{
    struct line_case {
        uint8_t kind;
        size_t line;
        reg32 mask;
    } cases[] = {
        {combios::DDC_VGA, 0, ddc::LEGACY_GPIO_VGA_DDC},
        {combios::DDC_DVI, 1, ddc::LEGACY_GPIO_DVI_DDC},
        {combios::DDC_MONID, 2, ddc::LEGACY_GPIO_MONID},
        {combios::DDC_CRT2, 3, ddc::LEGACY_GPIO_CRT2_DDC},
        {combios::DDC_LCD, sim::gpu::LEGACY_LCD_PAD_LINE, ddc::LEGACY_LCD_PADS.mask},
        {combios::DDC_GPIO, sim::gpu::LEGACY_MDGPIO_LINE, ddc::LEGACY_MDGPIO_PADS.mask},
    };
    make(CHIP_R100);
    std::vector<sim::edid_eeprom*> monitors;
    // All six monitors are present at once, each tagged with 0x60 plus its line. A channel that
    // drove the wrong pins would still read an EDID, but with another tag, so the comparison would
    // catch it. The list is filled in the order of the cases, so index i pairs the two.
    for (const line_case& c : cases)
        monitors.push_back(&monitor(c.line, tagged_edid(uint8_t(0x60 + c.line), 0)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const line_case& c = cases[i];
        const vazodu_i2c_bus_record rec = vazodu_combios_i2c_record_for_ddc(CHIP_R100, c.kind, 0, 0);
        vazodu_i2c_channel* i2c = vazodu_i2c_create(&ddev, &rec, "legacy");
        ASSERT_NE(i2c, nullptr);
        std::vector<uint8_t> got;
        EXPECT_EQ(read_edid(&i2c->adapter, got, 128), 2) << "kind " << int(c.kind);
        EXPECT_EQ(got, monitors[i]->contents()) << "kind " << int(c.kind) << ": its own line's monitor";
        // The record's own masks are used because the clock and data bits need not be the same for
        // each kind.
        EXPECT_EQ(gpu->get(c.mask) & (rec.mask_clk_mask | rec.mask_data_mask), 0u) << "kind " << int(c.kind);
        vazodu_i2c_destroy(i2c);
    }
}

TEST_F(I2cChannels, LegacyBitBangingParksTheDviEngineAwayFromItsPins)
{
    // The expected select depends on both the family and the register being bit-banged: on R300
    // the DVI pins send the engine to 0 and the VGA pins send it to 2.
    struct park_case {
        uint32_t family;
        uint32_t a_clk_reg;
        uint32_t pin_select;
    } cases[] = {
        {CHIP_R300, ddc::LEGACY_GPIO_DVI_DDC.offset, 0},
        {CHIP_R300, ddc::LEGACY_GPIO_VGA_DDC.offset, 2},
        {CHIP_RV350, ddc::LEGACY_GPIO_MONID.offset, 0},
        {CHIP_R200, ddc::LEGACY_GPIO_CRT2_DDC.offset, 0},
    };
    for (const park_case& c : cases) {
        make(c.family);
        vazodu_i2c_bus_record rec{};
        rec.hw_capable = true;
        // These GPIO lines keep mask, output, enable and input in one register, so every field of
        // the record gets the same offset.
        rec.mask_clk_reg = rec.mask_data_reg = rec.a_clk_reg = rec.a_data_reg = c.a_clk_reg;
        rec.en_clk_reg = rec.en_data_reg = rec.y_clk_reg = rec.y_data_reg = c.a_clk_reg;
        vazodu_i2c_channel* i2c = vazodu_i2c_create(&ddev, &rec, "legacy");
        ASSERT_NE(i2c, nullptr);
        // Starting from 1, a value no row expects, makes the move visible in each of them.
        gpu->set(hw_i2c::R100_DVI_I2C.cntl_0, hw_i2c::I2C_PIN_SELECT.make(1));
        // No message is needed, since the parking is part of preparing the transfer. The select is
        // read after post_xfer, so the check also shows that finishing does not put the old value
        // back.
        ASSERT_EQ(vazodu_i2c_pre_xfer(&i2c->adapter), 0);
        vazodu_i2c_post_xfer(&i2c->adapter);
        EXPECT_EQ(hw_i2c::I2C_PIN_SELECT.get(gpu->get(hw_i2c::R100_DVI_I2C.cntl_0)), c.pin_select)
            << "family " << c.family << ", GPIO 0x" << std::hex << c.a_clk_reg;
        vazodu_i2c_destroy(i2c);
    }
}

}  // namespace
