// The GPU model's display buses on their own: the pads of a DDC line, an i2c
// router's mux, the two i2c engines and the AUX engines, driven through the
// register aperture as a small driver would and judged by what reached the
// monitors (and what the monitors answered).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/ddc_regs.h"
#include "display/dp_aux_regs.h"
#include "display/hw_i2c_regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display_buses.h"
#include "sim/host/machine.h"
#include "sim/monitor/dp_sink.h"
#include "sim/monitor/edid_eeprom.h"
#include "sim/monitor/i2c_router.h"
#include "tests/sim/display_bus_gpu.h"

namespace {

using namespace hw_i2c;
using namespace dp_aux;
using sim::gpu::aux_fault;

// The family decides which registers a test may use: the RV515 tests use the AVIVO pads and the
// display-controller engine, the RV350 test the R100-class engine, and the Tahiti tests the DCE4
// pads and the AUX engines.
constexpr uint32_t FAMILY_RV515 = 21;
constexpr uint32_t FAMILY_RV350 = 11;
constexpr uint32_t FAMILY_TAHITI = 52;
constexpr uint32_t APERTURE = sim_test::BUS_GPU_APERTURE;

// The register helpers need a mapped aperture, so boot() (or a board installed by hand, as in the
// first test) has to come before rd(), wr() and the helpers built on them.
class DisplayBuses : public ::testing::Test {
protected:
    void boot(uint32_t family)
    {
        m = std::make_unique<sim::machine>();
        const sim_test::bus_gpu g = sim_test::install_bus_gpu(*m, family);
        // Both pointers are borrowed from the machine and die with it.
        gpu = g.gpu;
        buses = g.buses;
        const uint32_t phys = g.registers;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, APERTURE, 0));
        ASSERT_NE(regs, nullptr);
    }
    // The machine goes here, before the fixture's members are destroyed: AuxEngine hands the model
    // a pointer to its own sink member, which must still exist while the model does.
    void TearDown() override { m.reset(); }

    // regs points at bytes, so a register's offset is added as a byte offset.
    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }

    // Puts a monitor on the DDC line, with tag in EDID byte 12 (the first byte of the serial
    // number) to tell its contents from another's. The checksums are redone after that edit.
    // buses->keep() takes ownership, so the returned reference stays good until the machine is
    // reset.
    sim::edid_eeprom& monitor(size_t line, uint8_t tag)
    {
        std::vector<uint8_t> edid = sim::make_test_edid(1);
        edid[12] = tag;
        sim::fix_edid_checksums(edid);
        auto& e = buses->keep(std::make_unique<sim::edid_eeprom>(edid));
        buses->line(line).attach(e);
        return e;
    }

    // One transaction of the display-controller engine; the FIFO bytes
    // (address byte first), the count and the direction as the driver gives them.
    uint32_t dc_kick(uint32_t select, std::vector<uint8_t> fifo, uint32_t count, bool receive)
    {
        // Clearing the old status and pulsing the reset put the previous transaction behind, so
        // the bits returned at the end belong to this one. The reset is released again before the
        // FIFO is filled.
        wr(DC_I2C_STATUS, DC_I2C_DONE.mask() | DC_I2C_NACK.mask() | DC_I2C_HALT.mask());
        wr(DC_I2C_RESET, DC_I2C_SOFT_RESET.mask());
        wr(DC_I2C_RESET, 0);
        // The bytes all go to one data register, which queues them in the order written.
        for (uint8_t b : fifo)
            wr(DC_I2C_DATA, b);
        // The data count leaves out the address byte, which has its own count of 1: {address,
        // offset} goes with count 1, and {address, register, value} with count 2.
        wr(DC_I2C_CONTROL2, DC_I2C_PRESCALE.make(0x1234) | DC_I2C_DATA_COUNT.make(count) | DC_I2C_ADDR_COUNT.make(1));
        wr(DC_I2C_CONTROL1, DC_I2C_START.mask() | DC_I2C_STOP.mask() | DC_I2C_EN.mask() |
                                DC_I2C_PIN_SELECT.make(select) | (receive ? DC_I2C_RECEIVE.mask() : 0));
        // GO comes last, when the FIFO and both control registers are ready. The status is read
        // straight after it without polling, because the model runs the whole transfer inside this
        // register write.
        wr(DC_I2C_STATUS, DC_I2C_GO.mask());
        return rd(DC_I2C_STATUS);
    }
    // Gives the pads to the engine, then asks the arbiter for the engine on software's behalf. The
    // answer is not checked here; it shows in DC_I2C_SW_CAN_USE.
    void dc_claim()
    {
        wr(DC_I2C_PAD_OWNER, DC_I2C_PAD_OWNER_ENGINE.mask());
        wr(DC_I2C_ARBITRATION, DC_I2C_SW_WANTS.mask());
    }
    // A random read in two transactions: a write that leaves the slave's pointer at offset, then a
    // read of count bytes from there. The low bit of the address byte is the direction, so address
    // 0x20 goes out as 0x40 and then 0x41. Both statuses are dropped; callers judge by the bytes.
    std::vector<uint8_t> dc_read(uint32_t select, uint8_t addr7, uint8_t offset, uint32_t count)
    {
        dc_kick(select, {uint8_t(addr7 << 1), offset}, 1, false);
        dc_kick(select, {uint8_t(addr7 << 1 | 1)}, count, true);
        std::vector<uint8_t> got;
        // Reading the data register repeatedly takes the received bytes out one after another.
        for (uint32_t i = 0; i < count; ++i)
            got.push_back(uint8_t(rd(DC_I2C_DATA)));
        return got;
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    sim::gpu::display_buses* buses = nullptr;
    volatile uint8_t* regs = nullptr;
};

// ---- a board's sockets ----

TEST_F(DisplayBuses, BoardSocketsAreOnTheirLinesAndAuxEngines)
{
    // This test needs a board with sockets and monitors, so it does the work of boot() itself on a
    // catalogue board.
    m = std::make_unique<sim::machine>();
    const sim::boards::board& b = *sim::boards::find_board("tahiti");
    gpu = &sim::boards::install(*m, b);
    buses = gpu->find_part<sim::gpu::display_buses>();
    ASSERT_NE(buses, nullptr);
    // The low four bits of a memory BAR are flags, not address.
    const uint32_t phys = m->find_pci(1, 0)->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
    regs = static_cast<volatile uint8_t*>(MapIoMem(phys, APERTURE, 0));
    dc_claim();

    // The loop pairs sockets with catalogue entries by index, so the counts must agree first.
    ASSERT_EQ(gpu->outputs().size(), b.outputs.size());
    int ddc_monitors = 0, sinks = 0;
    for (size_t n = 0; n < b.outputs.size(); ++n) {
        const sim::boards::board_output& o = b.outputs[n];
        const sim::gpu::display_output* socket = gpu->outputs()[n].get();
        if (socket->ddc()) {
            ++ddc_monitors;
            // The comparison reads the monitor's contents through the socket, so it has to come
            // before the unplugging below.
            EXPECT_EQ(dc_read(uint32_t(o.ddc_line), sim::DDC_ADDR, 0, 8),
                      std::vector<uint8_t>(socket->ddc()->contents().begin(), socket->ddc()->contents().begin() + 8))
                << o.name << ": its monitor answers on DDC line " << int(o.ddc_line);
            gpu->unplug_monitor(o.name);
            EXPECT_TRUE(DC_I2C_NACK.get(dc_kick(uint32_t(o.ddc_line), {sim::DDC_ADDR << 1, 0}, 1, false)))
                << o.name << ": unplugged, nobody answers";
        }
        if (socket->sink()) {
            ++sinks;
            const reg32 status = instance_reg(AUX_SW_STATUS, uint32_t(o.aux_channel));
            // The AUX channel shares its pads with the DDC line. Until they are in AUX mode a
            // request ends in a time-out.
            wr(ddc::DCE4_PADS[o.ddc_line].mask, ddc::PAD_AUX_MODE.mask());
            wr(instance_reg(AUX_CONTROL, uint32_t(o.aux_channel)), AUX_CONTROL_ENABLE);
            wr(instance_reg(AUX_SW_CONTROL, uint32_t(o.aux_channel)), AUX_SW_WR_BYTES.make(4));
            // The first data write also sets the buffer index, to 0; the writes after it follow on
            // from there.
            const uint8_t request[] = {0x90, 0x00, 0x00, 0x00};   // a native read of one byte at 0
            for (size_t i = 0; i < sizeof request; ++i)
                wr(instance_reg(AUX_SW_DATA, uint32_t(o.aux_channel)),
                   (i ? 0 : AUX_SW_INDEX_WRITE.mask()) | AUX_SW_DATA_BYTE.make(request[i]));
            // The control register is written whole, so the byte count is repeated beside GO.
            wr(instance_reg(AUX_SW_CONTROL, uint32_t(o.aux_channel)), AUX_SW_WR_BYTES.make(4) | AUX_SW_GO.mask());
            // A time-out sets DONE as well, so DONE proves an answer only together with a clear
            // time-out bit.
            EXPECT_EQ(rd(status) & (AUX_SW_DONE.mask() | AUX_SW_RX_TIMEOUT.mask()), AUX_SW_DONE.mask())
                << o.name << ": its sink answers on AUX " << int(o.aux_channel);
            // One reply header and the one byte asked for.
            EXPECT_EQ(AUX_SW_REPLY_BYTE_COUNT.get(rd(status)), 2u);
        }
    }
    // The totals keep the loop from passing without having checked a monitor or a sink.
    EXPECT_EQ(ddc_monitors, 1) << "tahiti: the HDMI monitor (the DVI socket is empty)";
    EXPECT_EQ(sinks, 1) << "tahiti: the DisplayPort sink";
}

// ---- pads ----

TEST_F(DisplayBuses, PadsDriveTheWireOnlyWhileSoftwareOwnsThem)
{
    boot(FAMILY_TAHITI);
    monitor(2, 0x11);
    const ddc::pad_regs p = ddc::DCE4_PADS[2];
    const uint32_t both = ddc::PAD_CLK.mask() | ddc::PAD_DATA.mask();
    // The level of the two lines as the pads read it, whoever is driving them.
    auto y = [&]() { return rd(p.y) & both; };
    ASSERT_EQ(y(), both) << "an idle wire floats high";

    wr(p.en, both);
    EXPECT_EQ(y(), both) << "without the MASK bits the pads are the hardware's: EN pulls nothing";
    wr(p.mask, both);
    EXPECT_EQ(y(), 0u) << "software owns the pads: an enabled driver pulls its line low";
    wr(p.mask, both | ddc::PAD_AUX_MODE.mask());
    EXPECT_EQ(y(), 0u) << "in AUX mode the pads read nothing of the wire";

    // START, then the EEPROM's address for a write bit by bit: it pulls SDA
    // low at the ninth clock.
    wr(p.mask, both);
    // Releases both lines, so the bus is idle before the START.
    wr(p.en, 0);
    // The pads can pull a line low or let it float high, so the EN bits are the inverse of the
    // wanted levels: pins(true, false) sets the DATA bit alone.
    auto pins = [&](bool scl, bool sda) {
        wr(p.en, (scl ? 0 : ddc::PAD_CLK.mask()) | (sda ? 0 : ddc::PAD_DATA.mask()));
    };
    // SDA falling while SCL is high is the START; SCL then goes low so that SDA may change.
    pins(true, false);
    pins(false, false);
    const uint8_t address = sim::DDC_ADDR << 1;
    // Most significant bit first. SDA changes while SCL is low and holds through the high phase,
    // since a change with SCL high would be a START or a STOP.
    for (int bit = 7; bit >= 0; --bit) {
        const bool b = (address >> bit) & 1;
        pins(false, b);
        pins(true, b);
        pins(false, b);
    }
    // SDA is released while SCL is still low, which leaves the line to the slave for the ninth
    // clock. A low level read after that can only be the slave's.
    pins(false, true);
    pins(true, true);
    EXPECT_FALSE(ddc::PAD_DATA.get(rd(p.y))) << "the EEPROM acknowledged its address";
}

// ---- the display-controller engine and a router ----

TEST_F(DisplayBuses, DcEngineMovesChunksAndReportsNaks)
{
    boot(FAMILY_RV515);
    sim::edid_eeprom& e = monitor(1, 0x22);
    dc_claim();
    ASSERT_TRUE(DC_I2C_SW_CAN_USE.get(rd(DC_I2C_ARBITRATION)));

    // Bytes 8 to 22, a range that takes in the tag at byte 12.
    const std::vector<uint8_t> got = dc_read(1, sim::DDC_ADDR, 8, 15);
    EXPECT_EQ(got, std::vector<uint8_t>(e.contents().begin() + 8, e.contents().begin() + 23));
    // The address byte is not part of the recorded count.
    EXPECT_EQ(buses->dc_record().last_bytes, 15u);
    EXPECT_EQ(buses->dc_record().prescale, 0x1234u);

    struct nak_case {
        const char* what;
        uint32_t select;
        uint8_t addr7;
    } cases[] = {{"no slave at the address", 1, 0x37}, {"no monitor on the selected line", 0, sim::DDC_ADDR}};
    for (const nak_case& c : cases) {
        const uint32_t status = dc_kick(c.select, {uint8_t(c.addr7 << 1), 0}, 1, false);
        // Exact equality over the low three bits: NACK and HALT are set and the third bit is
        // clear.
        EXPECT_EQ(status & 7u, DC_I2C_NACK.mask() | DC_I2C_HALT.mask()) << c.what;
    }

    // The pads taken by software, or the engine not granted: nothing reaches the wire.
    const uint32_t naks = e.address_naks();
    // Despite its name this holds the engine's NAK count, taken before the two refused kicks
    // below.
    const uint32_t starts = buses->dc_record().naks;
    // Taking the clock pad alone is enough to cut the engine off from the line.
    wr(ddc::AVIVO_PADS[1].mask, ddc::PAD_CLK.mask());
    EXPECT_TRUE(DC_I2C_NACK.get(dc_kick(1, {sim::DDC_ADDR << 1, 0}, 1, false)));
    // The pads go back to the hardware first, so the next refusal can come only from the
    // arbitration.
    wr(ddc::AVIVO_PADS[1].mask, 0);
    // Software gives up its grant before the other master takes the engine, so the new request is
    // the one refused.
    wr(DC_I2C_ARBITRATION, DC_I2C_SW_DONE.mask());
    buses->hold_dc_arbitration(true);
    wr(DC_I2C_ARBITRATION, DC_I2C_SW_WANTS.mask());
    EXPECT_FALSE(DC_I2C_SW_CAN_USE.get(rd(DC_I2C_ARBITRATION))) << "another master holds the engine";
    EXPECT_TRUE(DC_I2C_NACK.get(dc_kick(1, {sim::DDC_ADDR << 1, 0}, 1, false)));
    EXPECT_EQ(e.address_naks(), naks) << "the monitor saw none of it";
    EXPECT_EQ(buses->dc_record().naks, starts + 2);
}

// Both monitors answer at the same DDC address, so the router's output pins alone decide which
// EDID is read; byte 12 tells them apart.
TEST_F(DisplayBuses, RouterSelectsTheMonitorOnTheWire)
{
    boot(FAMILY_RV515);
    auto& router = buses->keep(std::make_unique<sim::i2c_router>(0x20));
    std::vector<uint8_t> a = sim::make_test_edid(), b = sim::make_test_edid();
    a[12] = 0xAA;
    b[12] = 0xBB;
    auto& first = buses->keep(std::make_unique<sim::edid_eeprom>(a));
    auto& second = buses->keep(std::make_unique<sim::edid_eeprom>(b));
    // Mask, then value: the first monitor is connected while the pins under mask 0x3 read 0x1, the
    // second while they read 0x2. Pins floating high read 0x3 and match neither.
    router.add_path(0x3, 0x1, first);
    router.add_path(0x3, 0x2, second);
    // The router is attached twice: as a slave, so that its own registers can be written at 0x20,
    // and as the mux that decides which monitor the line reaches.
    buses->line(0).attach(router);
    buses->line(0).attach_mux(router);
    dc_claim();

    EXPECT_TRUE(DC_I2C_NACK.get(dc_kick(0, {sim::DDC_ADDR << 1, 0}, 1, false)))
        << "at power-on the pins float high and select neither path";
    // Config 0xFC clears bits 0 and 1, which makes the two select pins outputs; the output value
    // then picks the path.
    struct step {
        uint8_t config, output, serial;
    } steps[] = {{0xFC, 0x01, 0xAA}, {0xFC, 0x02, 0xBB}};
    for (const step& s : steps) {
        dc_kick(0, {0x20 << 1, sim::i2c_router::CONFIG, s.config}, 2, false);
        dc_kick(0, {0x20 << 1, sim::i2c_router::OUTPUT, s.output}, 2, false);
        EXPECT_EQ(dc_read(0, sim::DDC_ADDR, 12, 1), std::vector<uint8_t>{s.serial});
        EXPECT_EQ(dc_read(0, 0x20, sim::i2c_router::OUTPUT, 1), std::vector<uint8_t>{s.output});
    }
}

// ---- the R100-class engine ----

TEST_F(DisplayBuses, R100EngineMovesOneByteAPinSelectsItsLine)
{
    boot(FAMILY_RV350);
    // The DVI engine's lines come first, pin select 0 to 3; the multimedia line last.
    sim::edid_eeprom& e = monitor(2, 0x33);
    // One transaction of the engine. The control word with GO is written after the FIFO and
    // cntl_1, and the status is read back from that same register, cntl_0.
    auto kick = [&](uint32_t select, std::vector<uint8_t> fifo, bool receive) {
        wr(R100_DVI_I2C.cntl_0, I2C_CLEAR_STATUS);
        for (uint8_t b : fifo)
            wr(R100_DVI_I2C.data, b);
        wr(R100_DVI_I2C.cntl_1, I2C_ONE_BYTE_CNTL_1);
        wr(R100_DVI_I2C.cntl_0, I2C_PRESCALE.make(0x2322) | I2C_DRIVE_EN.mask() | I2C_START.mask() |
                                    I2C_STOP.mask() | I2C_GO.mask() | I2C_PIN_SELECT.make(select) |
                                    (receive ? I2C_RECEIVE.mask() : 0));
        return rd(R100_DVI_I2C.cntl_0);
    };
    // Sets the EEPROM's pointer to 20, so the one-byte read that follows must return
    // contents()[20].
    EXPECT_TRUE(I2C_DONE.get(kick(2, {sim::DDC_ADDR << 1, 20}, false)));
    const uint32_t status = kick(2, {sim::DDC_ADDR << 1 | 1}, true);
    EXPECT_FALSE(I2C_GO.get(status)) << "the engine finished inside the kick";
    EXPECT_TRUE(I2C_DONE.get(status));
    EXPECT_EQ(rd(R100_DVI_I2C.data), e.contents()[20]);
    EXPECT_EQ(buses->r100_record(0).prescale, 0x2322u);

    EXPECT_EQ(kick(1, {sim::DDC_ADDR << 1, 0}, false) & 7u, I2C_NACK.mask() | I2C_HALT.mask())
        << "pin select 1 is a line without a monitor";
}

// ---- AUX ----

class AuxEngine : public DisplayBuses {
protected:
    void SetUp() override
    {
        boot(FAMILY_TAHITI);
        // The sink and the DDC line of the same number share this engine's pads. The model gets a
        // plain pointer, and the fixture keeps the sink.
        buses->connect_aux(INSTANCE, &sink, &buses->line(INSTANCE));
        wr(ddc::DCE4_PADS[INSTANCE].mask, ddc::PAD_AUX_MODE.mask());
        wr(reg(AUX_CONTROL), AUX_CONTROL_ENABLE);
    }
    // Moves a register of the first engine to the one under test.
    static reg32 reg(reg32 r) { return instance_reg(r, INSTANCE); }

    // Sends the request bytes; the status once the engine is done.
    uint32_t send(std::vector<uint8_t> bytes)
    {
        wr(reg(AUX_SW_CONTROL), AUX_SW_WR_BYTES.make(uint32_t(bytes.size())));
        for (size_t i = 0; i < bytes.size(); ++i)
            wr(reg(AUX_SW_DATA), (i == 0 ? AUX_SW_INDEX_WRITE.mask() : 0) | AUX_SW_DATA_BYTE.make(bytes[i]));
        // Acknowledges the DONE of an earlier request before GO. Without this the "never done"
        // case, which follows two finished requests, would read a stale DONE.
        wr(reg(AUX_SW_INTERRUPT_CONTROL), AUX_SW_DONE_ACK.mask());
        wr(reg(AUX_SW_CONTROL), AUX_SW_WR_BYTES.make(uint32_t(bytes.size())) | AUX_SW_GO.mask());
        return rd(reg(AUX_SW_STATUS));
    }
    // Rewinds the buffer index to 0 in read direction, then takes as many bytes as the status
    // counted. The reply header is the first of them.
    std::vector<uint8_t> received(uint32_t status)
    {
        wr(reg(AUX_SW_DATA), AUX_SW_INDEX_WRITE.mask() | AUX_SW_DATA_READ.mask());
        std::vector<uint8_t> got;
        for (uint32_t i = 0; i < AUX_SW_REPLY_BYTE_COUNT.get(status); ++i)
            got.push_back(uint8_t(AUX_SW_DATA_BYTE.get(rd(reg(AUX_SW_DATA)))));
        return got;
    }

    // Also the number of the DDC line and of its pads. As it is not 0, an access that missed its
    // instance offset would land on another engine.
    static constexpr uint32_t INSTANCE = 3;
    sim::dp_sink sink;
};

TEST_F(AuxEngine, NativeReadAndWriteReachTheSink)
{
    // A native read of DPCD 0x000, 4 bytes: header, size - 1.
    uint32_t status = send({0x90, 0x00, 0x00, 3});
    ASSERT_TRUE(AUX_SW_DONE.get(status));
    EXPECT_EQ(status & AUX_SW_RX_ERRORS, 0u);
    // The last request byte, 3, asks for 3 + 1 = 4 bytes, so five come back with the header.
    EXPECT_EQ(received(status), (std::vector<uint8_t>{0x00, sink.dpcd_byte(0u), sink.dpcd_byte(1u),
                                                      sink.dpcd_byte(2u), sink.dpcd_byte(3u)}))
        << "the reply header (ACK), then the receiver capabilities";

    // A native write of 0x01 to 0x600 (power state).
    status = send({0x80, 0x06, 0x00, 0, 0x01});
    EXPECT_EQ(received(status), std::vector<uint8_t>{0x00});
    EXPECT_EQ(sink.dpcd_byte(0x600), 0x01);
    // The recorded request is everything sent: the four header bytes and the data.
    EXPECT_EQ(buses->aux(INSTANCE).last_request, (std::vector<uint8_t>{0x80, 0x06, 0x00, 0, 0x01}));

    wr(reg(AUX_SW_INTERRUPT_CONTROL), AUX_SW_DONE_ACK.mask());
    EXPECT_FALSE(AUX_SW_DONE.get(rd(reg(AUX_SW_STATUS)))) << "the acknowledge clears done";
}

TEST_F(AuxEngine, FaultsAndAnUnpreparedEngineEndAsTheStatusSays)
{
    struct fault_case {
        const char* what;
        aux_fault fault;
        bool pads_in_aux_mode;
        uint32_t status;   // done, time-out and error bits
    } cases[] = {
        {"time-out knob", aux_fault::timeout, true, AUX_SW_DONE.mask() | AUX_SW_RX_TIMEOUT.mask()},
        {"receive error knob", aux_fault::receive_error, true, AUX_SW_DONE.mask() | AUX_SW_RX_RECV_INVALID_H.mask()},
        {"never done knob", aux_fault::never_done, true, 0},
        {"pads still on the DDC wire", aux_fault::none, false, AUX_SW_DONE.mask() | AUX_SW_RX_TIMEOUT.mask()},
    };
    // All of these bits are compared, so a case also fails on an error bit it does not list.
    const uint32_t bits = AUX_SW_DONE.mask() | AUX_SW_RX_TIMEOUT.mask() | AUX_SW_RX_ERRORS;
    for (const fault_case& c : cases) {
        // A fault stays set until the next call. The last case sets none, so its time-out comes
        // from the pads alone.
        buses->set_aux_fault(INSTANCE, c.fault);
        wr(ddc::DCE4_PADS[INSTANCE].mask, c.pads_in_aux_mode ? ddc::PAD_AUX_MODE.mask() : 0);
        EXPECT_EQ(send({0x90, 0x00, 0x00, 0}) & bits, c.status) << c.what;
    }
}

TEST_F(AuxEngine, OversizedReplyIsCountedUpToTheField)
{
    // One extra byte per reply: 15 in the size field asks for 16, the sink sends 17, and the
    // header makes 18.
    sink.long_replies(1);
    uint32_t status = send({0x90, 0x00, 0x00, 15});
    EXPECT_EQ(AUX_SW_REPLY_BYTE_COUNT.get(status), 18u) << "header and 17 bytes for 16 asked";
    // Now 1 + 16 + 20 = 37 bytes would arrive; the count stops at 31 and the overflow bit reports
    // the rest.
    sink.long_replies(20);
    status = send({0x90, 0x00, 0x00, 15});
    EXPECT_EQ(AUX_SW_REPLY_BYTE_COUNT.get(status), 31u);
    EXPECT_TRUE(AUX_SW_RX_OVERFLOW.get(status)) << "more than the engine can count overflows";
}

}  // namespace
