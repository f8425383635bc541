// The board BIOS's bus tables on the GPU model: DDC reads through command
// table 54 on the display-controller i2c engine, AUX transactions through
// table 78 on the AUX engines (cypress), and the encoder service's sink type.
// The driver side is the ATOM i2c algorithm and the table-78 AUX hook; what
// they return is checked against what the monitors hold and the engines did.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "display/atombios_dp.h"
#include "display/atom/atom.h"
#include "display/atombios_i2c.h"
#include "display/ddc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/display_tables.h"
#include "sim/boards/board.h"
#include "sim/gpu/display_buses.h"
#include "sim/monitor/dp_sink.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/device/test_family.h"

namespace {

class AtomBusTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("cypress");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        auto lock = b->gpu().model_lock();
        buses = &sim::gpu::install_display_buses(b->gpu());
        monitor = &buses->keep(std::make_unique<sim::edid_eeprom>(edid));
        buses->line(0).attach(*monitor);
        sink = &buses->keep(std::make_unique<sim::dp_sink>());
        buses->connect_aux(1, sink, &buses->line(1));
    }
    // A channel of the board's bus `i2c_id` as the BIOS describes it.
    vazodu_i2c_channel* channel(uint8_t i2c_id, uint32_t hpd = 0)
    {
        auto c = std::make_unique<vazodu_i2c_channel>();
        c->rec = vazodu_atom_lookup_i2c_by_id(rdev, i2c_id);
        EXPECT_TRUE(c->rec.valid);
        c->rec.hpd = hpd;
        c->dev = rdev->ddev;
        c->adapter.algo = &atombios_i2c_algorithm;
        c->aux.transfer = atombios_dp_aux_transfer;
        MutexInit(&c->mutex);
        MutexInit(&c->aux.hw_mutex);
        channels.push_back(std::move(c));
        return channels.back().get();
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    sim::gpu::display_buses* buses = nullptr;
    const std::vector<uint8_t> edid = sim::make_test_edid();
    sim::edid_eeprom* monitor = nullptr;
    sim::dp_sink* sink = nullptr;
    std::vector<std::unique_ptr<vazodu_i2c_channel>> channels;
};

TEST_F(AtomBusTables, DdcReadThroughTable54)
{
    vazodu_i2c_channel* c = channel(sim::bios::ddc_i2c_id(0));
    uint8_t offset = 0;
    std::vector<uint8_t> block(128, 0xEE);
    i2c_msg msgs[] = {{0x50, 0, 1, &offset}, {0x50, I2C_M_RD, 128, block.data()}};
    ASSERT_EQ(atombios_i2c_xfer(&c->adapter, msgs, 2), 2);
    EXPECT_EQ(block, std::vector<uint8_t>(edid.begin(), edid.begin() + 128));
    // The engine moved the 128 bytes in transactions of at most 15.
    EXPECT_EQ(buses->dc_record().transactions, 1u + 9u);

    // A longer read goes to the table as 255 and the rest; both reach the
    // EEPROM's bytes in order.
    std::vector<uint8_t> two(256 + 44);
    msgs[1] = {0x50, I2C_M_RD, uint16_t(two.size()), two.data()};
    ASSERT_EQ(atombios_i2c_xfer(&c->adapter, msgs, 2), 2);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 128), block);

    // A probe: the EEPROM answers, an empty address does not.
    i2c_msg probe{0x50, 0, 0, nullptr};
    EXPECT_EQ(atombios_i2c_xfer(&c->adapter, &probe, 1), 1);
    probe.addr = 0x37;
    EXPECT_EQ(atombios_i2c_xfer(&c->adapter, &probe, 1), -EIO);
    // A line with nothing on it, and a write the table cannot carry.
    vazodu_i2c_channel* empty = channel(sim::bios::ddc_i2c_id(2));
    EXPECT_EQ(atombios_i2c_xfer(&empty->adapter, msgs, 2), -EIO);
    uint8_t four[4] = {};
    EXPECT_EQ(atombios_i2c_transaction(c, 0x50, 0, four, 4), -EINVAL);
    // Held by another master, the engine is not used.
    buses->hold_dc_arbitration(true);
    EXPECT_EQ(atombios_i2c_xfer(&c->adapter, msgs, 2), -EIO);
}

TEST_F(AtomBusTables, AuxThroughTable78)
{
    vazodu_i2c_channel* c = channel(sim::bios::ddc_i2c_id(1), 1);
    uint8_t caps[15] = {};
    ASSERT_EQ(drm_dp_dpcd_read(&c->aux, DP_DPCD_REV.offset, caps, sizeof caps), int(sizeof caps));
    for (uint32_t i = 0; i < sizeof caps; ++i)
        EXPECT_EQ(caps[i], sink->dpcd_byte(i)) << "DPCD byte " << i;
    EXPECT_EQ(caps[0], 0x12);

    // A native write lands in the sink; the engine saw the header as the
    // wire carries it.
    uint8_t rate = DP_LINK_BW_1_62;
    drm_dp_aux_msg write{DP_LINK_BW_SET.offset, DP_AUX_NATIVE_WRITE, 0, &rate, 1};
    ASSERT_EQ(atombios_dp_aux_transfer(&c->aux, &write), 1);
    EXPECT_EQ(write.reply, DP_AUX_NATIVE_REPLY_ACK);
    EXPECT_EQ(sink->dpcd_byte(DP_LINK_BW_SET), DP_LINK_BW_1_62);
    EXPECT_EQ(buses->aux(1).last_request, (std::vector<uint8_t>{0x80, 0x01, 0x00, 0x00, DP_LINK_BW_1_62}));

    // Oversized messages never reach the engine.
    uint8_t big[16] = {};
    const uint32_t before = buses->aux(1).transactions;
    drm_dp_aux_msg too_long{0x200, DP_AUX_NATIVE_WRITE, 0, big, 13};
    EXPECT_EQ(atombios_dp_aux_transfer(&c->aux, &too_long), -E2BIG);
    EXPECT_EQ(buses->aux(1).transactions, before);
    drm_dp_aux_msg sixteen{0, DP_AUX_NATIVE_READ, 0, big, 16};
    EXPECT_EQ(atombios_dp_aux_transfer(&c->aux, &sixteen), 16);

    struct fault_case {
        sim::gpu::aux_fault fault;
        int result;
    };
    for (const fault_case& f : {fault_case{sim::gpu::aux_fault::timeout, -ETIMEDOUT},
                                fault_case{sim::gpu::aux_fault::receive_error, -EIO},
                                fault_case{sim::gpu::aux_fault::never_done, -ETIMEDOUT}}) {
        buses->set_aux_fault(1, f.fault);
        drm_dp_aux_msg read{0, DP_AUX_NATIVE_READ, 0, caps, 1};
        EXPECT_EQ(atombios_dp_aux_transfer(&c->aux, &read), f.result) << int(f.fault);
    }
}

// The device keeps sixteen channels: entries past them get none, an entry
// without a clock register gets none, and a DCE4 board's uncorrected eighth
// entry becomes bus 0x97.
TEST_F(AtomBusTables, I2cInitRegistersTheUsableEntriesOfItsSlots)
{
    const sim::boards::board& info = *sim::boards::find_board("cypress");
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(info);
    std::vector<sim::bios::gpio_i2c_line> lines(18);
    for (size_t i = 0; i < lines.size(); ++i) {
        const ddc::pad_regs& p = ddc::DCE4_PADS[i % 7];
        sim::bios::gpio_i2c_line& l = lines[i];
        l.clk_mask_reg = l.data_mask_reg = uint16_t(p.mask.offset / 4);
        l.clk_a_reg = l.data_a_reg = uint16_t(p.a.offset / 4);
        l.clk_en_reg = l.data_en_reg = uint16_t(p.en.offset / 4);
        l.clk_y_reg = l.data_y_reg = uint16_t(p.y.offset / 4);
        l.data_mask_shift = l.data_a_shift = l.data_en_shift = l.data_y_shift = 8;
        l.i2c_id = uint8_t(0x10 + i);
    }
    lines[3].clk_mask_reg = 0;
    lines[7].clk_mask_reg = 0x1936;
    lines[7].i2c_id = 0;
    rom.data_table(atom::DATA_GPIO_I2C_INFO, sim::bios::gpio_i2c_table(lines));
    std::vector<uint8_t> image = rom.build();

    atom_interp_context* board_ctx = rdev->mode_info.atom_context;
    atom_interp_context* ctx = atom_parse(rdev->mode_info.atom_card_info, image.data(), uint32_t(image.size()));
    ASSERT_NE(ctx, nullptr);
    MutexInit(&ctx->mutex);
    MutexInit(&ctx->scratch_mutex);
    ctx->family = rdev->family;
    rdev->mode_info.atom_context = ctx;
    vazodu_i2c_fini(rdev);
    vazodu_atom_i2c_init(rdev);
    for (uint32_t i = 0; i < VAZODU_MAX_I2C_BUS; ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            EXPECT_EQ(rdev->i2c_bus[i], nullptr);
            continue;
        }
        ASSERT_NE(rdev->i2c_bus[i], nullptr);
        const uint32_t id = i == 7 ? 0x97 : 0x10 + i;
        EXPECT_EQ(rdev->i2c_bus[i]->rec.i2c_id, id);
        char name[8];
        std::snprintf(name, sizeof name, "0x%x", id);
        EXPECT_NE(std::strstr(rdev->i2c_bus[i]->adapter.name, name), nullptr) << rdev->i2c_bus[i]->adapter.name;
    }
    vazodu_i2c_fini(rdev);
    rdev->mode_info.atom_context = board_ctx;
    atom_destroy(ctx);
}

TEST_F(AtomBusTables, SinkTypeFollowsTheHotPlugSense)
{
    const uint8_t dp = sim::bios::ddc_i2c_id(1), hdmi = sim::bios::ddc_i2c_id(0);
    EXPECT_EQ(atombios_dp_encoder_service(rdev, 1, 0, dp, 0), 19) << "the board's DP monitor";
    EXPECT_EQ(atombios_dp_encoder_service(rdev, 1, 0, hdmi, 0), 0) << "not a DP output";
    ASSERT_TRUE(b->gpu().unplug_monitor("dp"));
    EXPECT_EQ(atombios_dp_encoder_service(rdev, 1, 0, dp, 0), 0) << "nothing sensed";
    EXPECT_EQ(atombios_dp_encoder_service(rdev, 2, 0, dp, 0), 0) << "another action";
}

}  // namespace
