// The hardware i2c engines (vazodu_hw_i2c set) on the GPU model: probes,
// chunking, acknowledge failures, arbitration, pin selection and the engine
// clock's prescale, judged by what the model's engines did on the wire.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "display/hw_i2c_regs.h"
#include "tests/display/bus_fixture.h"

namespace {

using namespace bus_test;
using namespace hw_i2c;

// Sends i2c messages through two kinds of engine in the GPU model, one moving up to fifteen bytes
// per transaction and one moving a single byte, and compares return codes, logs and the model's
// own records. hw_channel builds a device, turns the option on and creates the channel; a monitor
// is then attached to a model line, and read_edid or probe sends messages through the adapter.
// Lines, counters and log belong to the device just made, so monitors and held arbitration are set
// up after hw_channel and before the transfer. The last two tests call the transfer and prescale
// functions directly.
class HwI2c : public bus_fixture {
protected:
    // A device of the family with the option on, and a channel for the record.
    vazodu_i2c_channel* hw_channel(uint32_t family, const vazodu_i2c_bus_record& rec)
    {
        // The device has to exist before its clock can be set, and the option has to be on before
        // the channel is created, since creation picks the transport. With the option off the
        // adapter would get the bit-banging algorithm and no engine would run.
        make(family);
        vazodu_hw_i2c = 1;
        rdev->current_sclk = SCLK;
        vazodu_i2c_channel* i2c = channel(rec);
        EXPECT_NE(i2c, nullptr);
        return i2c;
    }
    int probe(vazodu_i2c_channel* i2c, uint16_t addr)
    {
        // A write of zero bytes puts just the address on the wire, so the acknowledge is the whole
        // answer. i2c_transfer returns the number of messages done: 1 when a device answers, a
        // negative errno otherwise.
        i2c_msg msg = {addr, 0, 0, nullptr};
        return i2c_transfer(&i2c->adapter, &msg, 1);
    }
    static constexpr uint32_t SCLK = 50000;   // 500 MHz in 10 kHz units
};

TEST_F(HwI2c, DisplayControllerEngineReadsInChunksOfFifteen)
{
    vazodu_i2c_channel* i2c = hw_channel(CHIP_RV515, pad_record(ddc::AVIVO_PADS[1], 0x91));
    ASSERT_EQ(i2c->adapter.algo, &vazodu_hw_i2c_algorithm);
    sim::edid_eeprom& e = monitor(1, tagged_edid(0x61));

    std::vector<uint8_t> got;
    ASSERT_EQ(read_edid(&i2c->adapter, got, 128), 2);
    EXPECT_EQ(got, std::vector<uint8_t>(e.contents().begin(), e.contents().begin() + 128));
    EXPECT_EQ(buses->dc_record().transactions, 1u + 9u) << "the offset, then 8 x 15 + 8 bytes";

    // The count keeps growing over the life of the device, so the second read is measured as a
    // difference. Its 31 bytes leave a remainder of 1, which shows that the last chunk is cut to
    // size.
    const uint32_t before = buses->dc_record().transactions;
    ASSERT_EQ(read_edid(&i2c->adapter, got, 31), 2);
    EXPECT_EQ(buses->dc_record().transactions - before, 1u + 3u) << "15, 15 and 1";
    EXPECT_EQ(buses->dc_record().last_bytes, 1u);
    EXPECT_EQ(buses->dc_record().prescale, vazodu_get_i2c_prescale(rdev.get()));

    // Everything handed back: the BIOS's busy flag, the engine, the pad owner.
    EXPECT_FALSE(HW_I2C_BUSY.get(gpu->get(HW_I2C_BIOS_SCRATCH_6)));
    EXPECT_FALSE(DC_I2C_SW_CAN_USE.get(gpu->get(DC_I2C_ARBITRATION)));
    EXPECT_FALSE(DC_I2C_PAD_OWNER_ENGINE.get(gpu->get(DC_I2C_PAD_OWNER)));
}

TEST_F(HwI2c, DisplayControllerEngineProbesAndFails)
{
    struct probe_case {
        const char* what;
        const ddc::pad_regs* pads;
        bool held;           // another master holds the engine
        int result;
        const char* log;
    } cases[] = {
        {"a monitor answers", &ddc::AVIVO_PADS[1], false, 1, ""},
        {"nobody at the address", &ddc::AVIVO_PADS[0], false, -EIO, ""},
        {"the engine is not granted", &ddc::AVIVO_PADS[1], true, -EBUSY, "DRM Error failed to get i2c bus\n"},
        {"the VGA line has no pin select", &ddc::AVIVO_PADS[3], false, -EINVAL,
         "DRM Error gpio not supported with hw i2c\n"},
    };
    for (const probe_case& c : cases) {
        vazodu_i2c_channel* i2c = hw_channel(CHIP_RV530, pad_record(*c.pads, 0x90));
        monitor(1, tagged_edid(0x62));
        buses->hold_dc_arbitration(c.held);
        EXPECT_EQ(probe(i2c, 0x50), c.result) << c.what;
        EXPECT_EQ(m->board(), c.log) << c.what;
        EXPECT_FALSE(HW_I2C_BUSY.get(gpu->get(HW_I2C_BIOS_SCRATCH_6))) << c.what << ": the finish ran";
    }
}

TEST_F(HwI2c, R100EngineMovesOneBytePerTransactionOnTheSelectedPin)
{
    struct pin_case {
        uint32_t family;
        uint32_t gpio;      // the record's mask clock register
        int line;           // the model's line of the pin select (-1: refused)
        int result;
    } cases[] = {
        {CHIP_RV350, ddc::LEGACY_GPIO_DVI_DDC.offset, 1, 2},
        {CHIP_RV350, ddc::LEGACY_GPIO_MONID.offset, 2, 2},
        {CHIP_R300, ddc::LEGACY_GPIO_DVI_DDC.offset, 2, 2},
        {CHIP_RV250, ddc::LEGACY_GPIO_VGA_DDC.offset, 1, 2},
        {CHIP_RV350, ddc::LEGACY_GPIO_CRT2_DDC.offset, -1, -EINVAL},
        {CHIP_R100, ddc::LEGACY_GPIO_VGA_DDC.offset, -1, -EINVAL},
    };
    for (const pin_case& c : cases) {
        // The mask clock register is the one register filled in, because the engine path derives
        // its pin select from it.
        vazodu_i2c_bus_record rec{};
        rec.hw_capable = true;
        rec.mask_clk_reg = c.gpio;
        vazodu_i2c_channel* i2c = hw_channel(c.family, rec);
        sim::edid_eeprom* e = c.line >= 0 ? &monitor(size_t(c.line), tagged_edid(0x63)) : nullptr;
        std::vector<uint8_t> got;
        EXPECT_EQ(read_edid(&i2c->adapter, got, 8), c.result) << "family " << c.family << " gpio 0x" << std::hex
                                                               << c.gpio;
        if (e) {
            EXPECT_EQ(got, std::vector<uint8_t>(e->contents().begin(), e->contents().begin() + 8));
            EXPECT_EQ(buses->r100_record(0).transactions, 1u + 8u) << "one transaction per byte";
            EXPECT_EQ(buses->r100_record(0).prescale, vazodu_get_i2c_prescale(rdev.get()));
        } else {
            // A refused pin is caught before the engine starts, hence the zero count.
            EXPECT_EQ(m->board(), "DRM Error gpio not supported with hw i2c\n");
            EXPECT_EQ(buses->r100_record(0).transactions, 0u);
        }
    }
}

TEST_F(HwI2c, R100EngineNakAndTheMultimediaBus)
{
    vazodu_i2c_bus_record rec{};
    rec.hw_capable = true;
    rec.mask_clk_reg = ddc::LEGACY_GPIO_DVI_DDC.offset;
    vazodu_i2c_channel* i2c = hw_channel(CHIP_RV350, rec);
    EXPECT_EQ(probe(i2c, 0x50), -EIO) << "nobody on pin select 1";
    monitor(1, tagged_edid(0x64));
    EXPECT_EQ(probe(i2c, 0x50), 1);

    // RV515's multimedia bus runs on the R100-class engine at its own registers.
    vazodu_i2c_bus_record mm{};
    // The flag alone is enough here: the record names no registers and is not marked hw-capable.
    // The monitor goes on the model's last line, which is where this bus comes out.
    mm.mm_i2c = true;
    i2c = hw_channel(CHIP_RV515, mm);
    sim::edid_eeprom& e = monitor(buses->line_count() - 1, tagged_edid(0x65));
    std::vector<uint8_t> got;
    ASSERT_EQ(read_edid(&i2c->adapter, got, 4), 2);
    EXPECT_EQ(got, std::vector<uint8_t>(e.contents().begin(), e.contents().begin() + 4));
    // One transaction for the offset and four for the data bytes. The zero for the other engine
    // matters because RV515's ordinary hw-capable buses do run on it.
    EXPECT_EQ(buses->r100_record(0).transactions, 5u);
    EXPECT_EQ(buses->dc_record().transactions, 0u);
}

TEST_F(HwI2c, FamiliesWithoutAnEngine)
{
    // The transfer function is called directly, since channel creation would not choose it for
    // such families. A result of 0 means no message was transferred and is not an error code; PALM
    // gets a real error and a log line.
    struct family_case {
        uint32_t family;
        int result;
        const char* log;
    } cases[] = {
        {CHIP_RS690, 0, ""},
        {CHIP_R600, 0, ""},
        {CHIP_HEMLOCK, 0, ""},
        {CHIP_PALM, -EIO, "DRM Error i2c: unhandled vazodu chip\n"},
    };
    for (const family_case& c : cases) {
        make(c.family);
        const vazodu_i2c_bus_record rec = pad_record(ddc::DCE4_PADS[0], 0x90);
        vazodu_i2c_channel* i2c = vazodu_i2c_create(&ddev, &rec, "x");
        ASSERT_NE(i2c, nullptr);
        i2c_msg msg = {0x50, 0, 0, nullptr};
        EXPECT_EQ(vazodu_hw_i2c_xfer(&i2c->adapter, &msg, 1), c.result) << "family " << c.family;
        EXPECT_EQ(m->board(), c.log) << "family " << c.family;
        vazodu_i2c_destroy(i2c);
    }
}

TEST_F(HwI2c, PrescaleFollowsTheEngineClock)
{
    // Where a loop value is searched, the high byte is loop - 1 and the low byte loop - 2: loop 36
    // gives 0x23 and 0x22, loop 1 gives 0 and a -1 that wraps to 0xFF, and a search that ends at
    // 255 gives 0xFE and 0xFD. The other formulas use integer division: RV380 at 30000 has 300000
    // / 51200 = 5, so 6 * 256 + 128 = 1664.
    struct prescale_case {
        uint32_t family;
        uint32_t sclk;
        uint32_t prescale;
    } cases[] = {
        {CHIP_R300, 30000, 0x2322},                          // nm 1250, loop 36
        {CHIP_R100, 0, 0x00FF},                              // loop 1
        {CHIP_RV350, 20000000, 0xFEFD},                      // no loop value qualifies
        {CHIP_RV380, 30000, (300000 / 51200 + 1) * 256 + 128},
        {CHIP_RV515, 50000, (500000 / 51200 + 1) * 256 + 128},
        {CHIP_R520, 30000, (127 << 8) + 300000 / 25400},
        {CHIP_RS690, 30000, 0},
        {CHIP_CYPRESS, 30000, 0},
    };
    for (const prescale_case& c : cases) {
        make(c.family);
        rdev->current_sclk = c.sclk;
        EXPECT_EQ(vazodu_get_i2c_prescale(rdev.get()), c.prescale) << "family " << c.family << " sclk " << c.sclk;
    }
    make(CHIP_TAHITI);
    EXPECT_EQ(vazodu_get_i2c_prescale(rdev.get()), 0u);
    EXPECT_EQ(m->board(), "DRM Error i2c: unhandled vazodu chip\n");
}

}  // namespace
