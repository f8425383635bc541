// The GPU model's display on its own: boards' models driven through their
// register apertures as a small driver would, judged by the raster's
// counters and the interrupt ring's entries on the virtual clock, by the
// hot-plug pins as monitors come and go, and by what a capture shows.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asic/r600/regs.h"
#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display_buses.h"
#include "sim/gpu/png.h"
#include "sim/host/machine.h"
#include "tests/run_command.h"
#include "tests/sim/r600_rlc.h"

namespace {

using namespace crtc_regs;

constexpr uint64_t SECOND = 1'000'000'000ull;
constexpr uint32_t IH_RING = 0x100000;         // the interrupt ring, 1 MiB into VRAM
constexpr uint32_t IH_ENTRY_DWORDS = 4;
constexpr uint32_t R600_LAST_FAMILY = 34;

// 1024x768 at 60 Hz: 1344 x 806 pixels a frame at 65 MHz.
constexpr uint32_t H_TOTAL = 1344, V_TOTAL = 806, V_DISPLAY = 768, PIXEL_CLOCK_10KHZ = 6500;

// One CRTC of a board as a driver addresses it.
struct crtc_case {
    const char* board;
    uint32_t crtc;
    reg32 h_total, v_total, v_blank, control, pixel_clock, status, position, frame_count;
    reg32 mask;
    uint32_t mask_bits;
    reg32 vblank_status, status_word;
    uint32_t word_bits, source;
};

crtc_case avivo_crtc(const char* board, uint32_t n)
{
    using namespace avivo;
    const uint32_t o = CRTC_OFFSETS[n];
    return {board, n, CRTC_H_TOTAL.at(o), CRTC_V_TOTAL.at(o), CRTC_V_BLANK_START_END.at(o), CRTC_CONTROL.at(o),
            CRTC_PIXEL_CLOCK.at(o), CRTC_STATUS.at(o), CRTC_STATUS_POSITION.at(o), CRTC_FRAME_COUNT.at(o),
            DISP_INTERRUPT_MASK, n ? D2_VBLANK_INTERRUPT_EN.mask() : D1_VBLANK_INTERRUPT_EN.mask(),
            CRTC_VBLANK_STATUS.at(o), R600_INTERRUPT_STATUS.status,
            n ? D2_VBLANK_INTERRUPT.mask() : D1_VBLANK_INTERRUPT.mask(), n ? IH_SRC_D2 : IH_SRC_D1};
}

crtc_case dce_crtc(const char* board, uint32_t n, bool dce8)
{
    using namespace dce4;
    const uint32_t o = CRTC_OFFSETS[n];
    return {board, n, CRTC_H_TOTAL.at(o), CRTC_V_TOTAL.at(o), CRTC_V_BLANK_START_END.at(o), CRTC_CONTROL.at(o),
            CRTC_PIXEL_CLOCK.at(o), CRTC_STATUS.at(o), CRTC_STATUS_POSITION.at(o), CRTC_FRAME_COUNT.at(o),
            (dce8 ? DCE8_LB_INTERRUPT_MASK : LB_INTERRUPT_MASK).at(o), VBLANK_INTERRUPT_EN.mask(),
            (dce8 ? DCE8_CRTC_VBLANK_STATUS : CRTC_VBLANK_STATUS).at(o), DISP_INTERRUPT_STATUS[n],
            VBLANK_INTERRUPT.mask(), IH_SRC_CRTC_FIRST + n};
}

class DisplayModel : public ::testing::Test {
protected:
    void boot(const char* board_name)
    {
        m.reset();
        m = std::make_unique<sim::machine>();
        board = sim::boards::find_board(board_name);
        gpu = &sim::boards::install(*m, *board);
        fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        const int bar = board->bars == sim::boards::bar_layout::sea_islands ? 5 : 2;
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[bar].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, board->register_bytes, 0));
        ASSERT_NE(regs, nullptr);
    }
    void TearDown() override { m.reset(); }

    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }

    // The interrupt ring in VRAM, 256 entries, no write-pointer writeback.
    void ih_on()
    {
        using namespace r600;
        // The R600 generation delivers only while it masters the bus and its RLC runs.
        if (board->family <= R600_LAST_FAMILY) {
            fn->set(PCI_COMMAND.offset, 0x6, 2);
            test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); });
        } else if (const char* image = sim::gpu::evergreen_rlc_image(board->family)) {
            // The Evergreen generation's likewise, on the family's image.
            fn->set(PCI_COMMAND.offset, 0x6, 2);
            test_sim::start_r600_rlc([this](reg32 r, uint32_t v) { wr(r, v); }, image);
        }
        wr(IH_RB_BASE, IH_RING >> IH_RB_BASE_SHIFT);
        wr(IH_RB_CNTL, IH_IB_SIZE.make(10) | IH_RB_ENABLE.mask());
        wr(IH_CNTL, IH_ENABLE_INTR.mask());
    }
    uint32_t ih_entries() { return rd(r600::IH_RB_WPTR) / (4 * IH_ENTRY_DWORDS); }
    const uint32_t* ih_entry(uint32_t i) { return reinterpret_cast<const uint32_t*>(gpu->vram() + IH_RING) + i * IH_ENTRY_DWORDS; }

    void run_1024x768(const crtc_case& c)
    {
        wr(c.h_total, H_TOTAL - 1);
        wr(c.v_total, V_TOTAL - 1);
        wr(c.v_blank, BLANK_START.make(V_DISPLAY) | BLANK_END.make(0));
        wr(c.pixel_clock, PIXEL_CLOCK_10KHZ);
        wr(c.control, MASTER_EN.mask());
    }
    // The virtual time of the pixel `pixels` after the CRTC started at `start`.
    static uint64_t at_pixel(uint64_t start, uint64_t pixels)
    {
        return start + (pixels * 1000 + 64) / 65;   // 65 pixels a microsecond, rounded up past the pixel
    }

    std::unique_ptr<sim::machine> m;
    const sim::boards::board* board = nullptr;
    sim::pci_function* fn = nullptr;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
};

const crtc_case crtcs[] = {
    avivo_crtc("r600", 0), avivo_crtc("r600", 1), dce_crtc("cypress", 0, false),
    dce_crtc("cypress", 3, false), dce_crtc("bonaire", 5, true),
};

// 60 Hz CRTCs count 60 frames a virtual second and, with their vblank
// interrupts unmasked, write one ring entry per frame each; the status word
// keeps a vblank until it is acknowledged. The CRTCs of a board run together
// (one machine per board).
TEST_F(DisplayModel, SixtyHertzCrtcCountsFramesAndVblankInterrupts)
{
    for (const char* name : {"r600", "cypress", "bonaire"}) {
        SCOPED_TRACE(name);
        boot(name);
        ih_on();
        std::vector<crtc_case> running;
        std::vector<uint32_t> first;
        for (const crtc_case& c : crtcs)
            if (std::string(c.board) == name) {
                wr(c.mask, rd(c.mask) | c.mask_bits);
                run_1024x768(c);
                running.push_back(c);
                first.push_back(rd(c.frame_count));
            }
        m->advance(SECOND);
        ASSERT_EQ(ih_entries(), 60u * running.size());
        for (size_t k = 0; k < running.size(); ++k) {
            const crtc_case& c = running[k];
            SCOPED_TRACE("crtc " + std::to_string(c.crtc));
            EXPECT_EQ(rd(c.frame_count) - first[k], 60u);
            uint32_t entries = 0;
            for (uint32_t i = 0; i < ih_entries(); ++i)
                if ((ih_entry(i)[0] & 0xFF) == c.source) {
                    ++entries;
                    EXPECT_EQ(ih_entry(i)[1], 0u) << "entry " << i << ": vblank, not vline";
                }
            EXPECT_EQ(entries, 60u);
            EXPECT_EQ(rd(c.status_word) & c.word_bits, c.word_bits);
            EXPECT_EQ(rd(c.vblank_status) & VBLANK_OCCURRED.mask(), VBLANK_OCCURRED.mask());
            wr(c.vblank_status, VBLANK_ACK.mask());
            EXPECT_EQ(rd(c.status_word) & c.word_bits, 0u);
            EXPECT_EQ(rd(c.vblank_status) & VBLANK_OCCURRED.mask(), 0u);
        }

        // Masked, the frames go on counting and nothing more reaches the ring.
        for (const crtc_case& c : running)
            wr(c.mask, 0);
        m->advance(SECOND);
        for (size_t k = 0; k < running.size(); ++k)
            EXPECT_EQ(rd(running[k].frame_count) - first[k], 120u) << "crtc " << running[k].crtc;
        EXPECT_EQ(ih_entries(), 60u * running.size());
    }
}

// Position and vblank status follow the raster; a stopped CRTC holds still.
TEST_F(DisplayModel, PositionAndStatusFollowTheRaster)
{
    for (const crtc_case& c : {crtcs[0], crtcs[3]}) {
        SCOPED_TRACE(c.board);
        boot(c.board);
        EXPECT_EQ(rd(c.position), 0u);
        run_1024x768(c);
        const uint64_t start = m->now_ns();
        struct point {
            uint32_t line, pixel;
            bool vblank;
        };
        for (const point p : {point{100, 10, false}, point{767, 1343, false}, point{768, 0, true},
                              point{805, 5, true}}) {
            m->advance(at_pixel(start, uint64_t(p.line) * H_TOTAL + p.pixel) - m->now_ns());
            const uint32_t pos = rd(c.position);
            EXPECT_EQ(POSITION_LINE.get(pos), p.line);
            EXPECT_EQ(POSITION_PIXEL.get(pos), p.pixel);
            EXPECT_EQ(IN_VBLANK.get(rd(c.status)), p.vblank) << "line " << p.line;
        }
        wr(c.control, 0);
        const uint32_t frames = rd(c.frame_count), pos = rd(c.position);
        m->advance(SECOND);
        EXPECT_EQ(rd(c.frame_count), frames);
        EXPECT_EQ(rd(c.position), pos);
        EXPECT_EQ(IN_VBLANK.get(rd(c.status)), 0u);
    }
}

// One hot-plug pin of a board as a driver addresses it.
struct hpd_case {
    const char* board;
    const char* output;
    hpd::pin_regs pin;
    reg32 status_word;
    uint32_t word_bits, source, data;
};

const hpd_case hotplugs[] = {
    {"r600", "dvi", hpd::R600_PINS[0], avivo::R600_INTERRUPT_STATUS.status, 1u << 18, avivo::IH_SRC_HPD, 0},
    {"cypress", "hdmi", hpd::DCE4_PINS[0], dce4::DISP_INTERRUPT_STATUS[0], dce4::HPD_INTERRUPT.mask(),
     dce4::IH_SRC_HPD, 0},
    {"bonaire", "dp", hpd::DCE4_PINS[2], dce4::DISP_INTERRUPT_STATUS[2], dce4::HPD_INTERRUPT.mask(),
     dce4::IH_SRC_HPD, 2},
};

// The sense follows the monitor; the pin interrupts (when enabled) as the
// sense comes to match the polarity the driver set, once per change.
TEST_F(DisplayModel, HotPlugFollowsTheMonitorAndInterruptsByPolarity)
{
    for (const hpd_case& c : hotplugs) {
        SCOPED_TRACE(std::string(c.board) + " " + c.output);
        boot(c.board);
        ih_on();
        EXPECT_EQ(hpd::SENSE.get(rd(c.pin.status)), 1u) << "the board's monitor is plugged in";
        // Connected: interrupt on disconnect.
        wr(c.pin.int_control, hpd::INT_EN.mask());
        EXPECT_EQ(ih_entries(), 0u);

        ASSERT_TRUE(gpu->unplug_monitor(c.output));
        EXPECT_EQ(hpd::SENSE.get(rd(c.pin.status)), 0u);
        ASSERT_EQ(ih_entries(), 1u);
        EXPECT_EQ(ih_entry(0)[0] & 0xFF, c.source);
        EXPECT_EQ(ih_entry(0)[1], c.data);
        EXPECT_EQ(rd(c.status_word) & c.word_bits, c.word_bits);
        EXPECT_EQ(hpd::INT_STATUS.get(rd(c.pin.status)), 1u);
        wr(c.pin.int_control, hpd::INT_EN.mask() | hpd::INT_ACK.mask());
        EXPECT_EQ(rd(c.status_word) & c.word_bits, 0u);
        EXPECT_EQ(hpd::INT_STATUS.get(rd(c.pin.status)), 0u);

        // Unplugged again is no change; plugging in with the old polarity is
        // not the awaited edge either.
        gpu->unplug_monitor(c.output);
        gpu->plug_monitor(c.output, sim::boards::monitor_edid({}));
        EXPECT_EQ(ih_entries(), 1u);
        gpu->unplug_monitor(c.output);
        EXPECT_EQ(ih_entries(), 2u);

        // Disconnected: interrupt on connect.
        wr(c.pin.int_control, hpd::INT_EN.mask() | hpd::INT_POLARITY.mask() | hpd::INT_ACK.mask());
        EXPECT_EQ(ih_entries(), 2u);
        gpu->plug_monitor(c.output, sim::boards::monitor_edid({}));
        EXPECT_EQ(hpd::SENSE.get(rd(c.pin.status)), 1u);
        EXPECT_EQ(ih_entries(), 3u);

        // Disabled, the sense still follows and nothing is raised.
        wr(c.pin.int_control, hpd::INT_ACK.mask());
        gpu->unplug_monitor(c.output);
        EXPECT_EQ(hpd::SENSE.get(rd(c.pin.status)), 0u);
        EXPECT_EQ(ih_entries(), 3u);
    }
}

// Before R600 the display has no ring: a vblank or a hot-plug sets its bit
// in the status word, and the legacy controller's status shows a display
// interrupt while any is set; beside it the CP's software interrupt is
// fired and acknowledged at that status.
TEST_F(DisplayModel, PreRingDisplayReportsThroughTheLegacyStatus)
{
    constexpr reg32 GEN_INT_STATUS{0x44};
    constexpr uint32_t DISPLAY = 1u << 0, SW_INT = 1u << 25, SW_INT_FIRE = 1u << 26;
    boot("rs600");
    const crtc_case c = avivo_crtc("rs600", 1);
    EXPECT_EQ(rd(GEN_INT_STATUS), 0u);
    wr(GEN_INT_STATUS, SW_INT_FIRE);
    EXPECT_EQ(rd(GEN_INT_STATUS), SW_INT);
    wr(GEN_INT_STATUS, SW_INT);
    EXPECT_EQ(rd(GEN_INT_STATUS), 0u);

    wr(c.mask, c.mask_bits);
    run_1024x768(c);
    const uint32_t first = rd(c.frame_count);
    m->advance(SECOND);
    EXPECT_EQ(rd(c.frame_count) - first, 60u);
    EXPECT_EQ(rd(c.status_word), c.word_bits);
    EXPECT_EQ(rd(GEN_INT_STATUS), DISPLAY);
    wr(c.vblank_status, VBLANK_ACK.mask());
    EXPECT_EQ(rd(GEN_INT_STATUS), 0u);

    // Two pins only, reported in the same word.
    const hpd::pin_regs& pin = hpd::R600_PINS[0];
    wr(pin.int_control, hpd::INT_EN.mask());
    wr(c.mask, 0);
    ASSERT_TRUE(gpu->unplug_monitor("dvi"));
    EXPECT_EQ(rd(c.status_word), 1u << 18);
    EXPECT_EQ(rd(GEN_INT_STATUS), DISPLAY);
    wr(pin.int_control, hpd::INT_EN.mask() | hpd::INT_ACK.mask());
    EXPECT_EQ(rd(GEN_INT_STATUS), 0u);
}

// Families 18 to 26 drive each socket through an output block of its own,
// which shows the picture of the CRTC its source select names only while
// every enable of the block is on. A board with the blocks the catalogue's
// boards lack: an LVDS panel on LVTMA, a DVI monitor on the DVO port.
TEST_F(DisplayModel, OutputBlocksBeforeR600RouteFromTheirRegisters)
{
    using namespace sim::boards;
    using namespace avivo_out;
    constexpr uint8_t ENCODER_LVTM1 = 0x0F, ENCODER_KLDSCP_DVO1 = 0x14;
    constexpr monitor_desc PANEL{monitor_kind::panel, edid_kind::digital, "VELMOR LVDS"};
    constexpr monitor_desc DVI{monitor_kind::ddc, edid_kind::digital, "VELMOR DVI"};
    constexpr monitor_desc VGA{monitor_kind::ddc, edid_kind::analog, "VELMOR VGA"};
    static constexpr board_output outputs[] = {
        {"lvds", DRM_MODE_CONNECTOR_LVDS, connector_object(CONNECTOR_LVDS), encoder_object(ENCODER_LVTM1),
         DEVICE_LCD1, NONE, NONE, NONE, PANEL},
        {"dvo", DRM_MODE_CONNECTOR_DVID, connector_object(CONNECTOR_DVI_D), encoder_object(ENCODER_KLDSCP_DVO1),
         DEVICE_DFP2, 0, NONE, NONE, DVI},
        {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC2),
         DEVICE_CRT2, 1, NONE, NONE, VGA},
    };
    sim::boards::board custom = *find_board("rv515");
    custom.outputs = outputs;
    m = std::make_unique<sim::machine>();
    board = &custom;
    gpu = &install(*m, custom);
    fn = m->find_pci(GPU_BUS, GPU_DEVFN);
    regs = static_cast<volatile uint8_t*>(MapIoMem(fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu, custom.register_bytes, 0));
    ASSERT_NE(regs, nullptr);
    // CRTC 1 sends 1024x768, CRTC 0 the same timing with an 800x600 viewport.
    for (uint32_t n : {0u, 1u}) {
        run_1024x768(avivo_crtc("rv515", n));
        wr(avivo::VIEWPORT_SIZE.at(avivo::CRTC_OFFSETS[n]), n ? VIEWPORT_X.make(1024) | VIEWPORT_Y.make(768)
                                                              : VIEWPORT_X.make(800) | VIEWPORT_Y.make(600));
    }

    struct write {
        reg32 reg;
        uint32_t value;
    };
    struct block_case {
        const char* output;
        std::vector<write> on;        // every enable of the block, the CRTC last
        const char* kind;
    };
    const block_case cases[] = {
        {"lvds",
         {{TMDS_CNTL.at(LVTMA), TMDS_ENABLE.mask() | TMDS_LVDS.mask()},
          {TMDS_TRANSMITTER_CONTROL.at(LVTMA), TMDS_PLL_ENABLE.mask()},
          {TMDS_TRANSMITTER_ENABLE.at(LVTMA), TMDS_LINK0_LANES},
          {TMDS_SOURCE_SELECT.at(LVTMA), 1}},
         "lvds"},
        {"dvo",
         {{PORT_ENABLE.at(DVOA), PORT_ON.mask() | PORT_OUTPUT.mask()}, {PORT_SOURCE_SELECT.at(DVOA), 1}},
         "dvi"},
        {"vga", {{dac_reg(DAC_ENABLE, 1), DAC_ON.mask()}, {dac_reg(DAC_SOURCE_SELECT, 1), 1}},
         "vga"},
    };
    for (const block_case& k : cases) {
        SCOPED_TRACE(k.output);
        // The DACs' colour lines start powered down.
        wr(dac_reg(DAC_POWERDOWN, 1), std::string(k.output) == "vga" ? 0 : DAC_POWERDOWN_ALL);
        for (const write& w : k.on)
            wr(w.reg, w.value);
        EXPECT_EQ(gpu->monitor_signal(k.output), std::string("1024x768@60 ") + k.kind + " crtc 1");
        // Any one enable off (but the source select) darkens the socket.
        for (size_t i = 0; i + 1 < k.on.size(); ++i) {
            wr(k.on[i].reg, 0);
            EXPECT_EQ(gpu->monitor_signal(k.output), "no signal") << i;
            wr(k.on[i].reg, k.on[i].value);
        }
        wr(k.on.back().reg, 0);
        EXPECT_EQ(gpu->monitor_signal(k.output), std::string("800x600@60 ") + k.kind + " crtc 0");
        for (const write& w : k.on)
            wr(w.reg, 0);
    }
    // A dual link needs both links' lanes.
    wr(TMDS_CNTL.at(LVTMA), TMDS_ENABLE.mask() | TMDS_DUAL_LINK.mask());
    wr(TMDS_TRANSMITTER_CONTROL.at(LVTMA), TMDS_PLL_ENABLE.mask());
    wr(TMDS_TRANSMITTER_ENABLE.at(LVTMA), TMDS_LINK0_LANES);
    EXPECT_EQ(gpu->monitor_signal("lvds"), "no signal");
    wr(TMDS_TRANSMITTER_ENABLE.at(LVTMA), TMDS_LINK0_LANES | TMDS_LINK1_LANES);
    EXPECT_EQ(gpu->monitor_signal("lvds"), "800x600@60 dvi crtc 0");
}

TEST_F(DisplayModel, EmptySocketSensesNothing)
{
    boot("cypress");
    EXPECT_EQ(hpd::SENSE.get(rd(hpd::DCE4_PINS[2].status)), 0u) << "dvi";
    EXPECT_FALSE(gpu->monitor_plugged("dvi"));
    EXPECT_EQ(gpu->ddc_monitor(2), nullptr);
    EXPECT_NE(gpu->ddc_monitor(0), nullptr) << "hdmi";
    EXPECT_NE(gpu->aux_sink(1), nullptr) << "dp";
    EXPECT_FALSE(gpu->plug_monitor("nosuch", {}));
}

// The board's monitors sit on the display buses: a DDC monitor answers on its
// socket's line while plugged in, a DisplayPort sink is fresh for each plug.
TEST_F(DisplayModel, MonitorsAreOnTheBoardsBuses)
{
    boot("cypress");
    auto* buses = gpu->find_part<sim::gpu::display_buses>();
    ASSERT_NE(buses, nullptr);
    auto edid_header = [&](size_t line) {
        std::vector<uint8_t> bytes;
        auto lock = gpu->model_lock();
        sim::gpu::ddc_line& l = buses->line(line);
        if (!l.start(sim::DDC_ADDR, false) || !l.write_byte(0) || !l.start(sim::DDC_ADDR, true))
            return bytes;
        for (int i = 0; i < 8; ++i)
            bytes.push_back(l.read_byte());
        l.stop();
        return bytes;
    };
    const std::vector<uint8_t> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(edid_header(0), header) << "hdmi";
    EXPECT_TRUE(edid_header(2).empty()) << "the empty dvi socket";
    gpu->unplug_monitor("hdmi");
    EXPECT_TRUE(edid_header(0).empty());
    gpu->plug_monitor("dvi", sim::boards::monitor_edid({}));
    EXPECT_EQ(edid_header(2), header);

    sim::dp_sink* first = gpu->aux_sink(1);
    ASSERT_NE(first, nullptr);
    first->set_dpcd_byte(0x100, 0x0A);   // a link rate the source set
    gpu->unplug_monitor("dp");
    EXPECT_EQ(gpu->aux_sink(1), nullptr);
    gpu->plug_monitor("dp", sim::boards::monitor_edid({}));
    ASSERT_NE(gpu->aux_sink(1), nullptr);
    EXPECT_EQ(gpu->aux_sink(1)->dpcd_byte(0x100), 0u) << "a new sink starts untrained";
}

// ---- capture ----

// Little surfaces in VRAM scanned out through the LUT, with a cursor on top.
class Capture : public DisplayModel {
protected:
    static constexpr uint32_t SURFACE = 0x200000;
    static constexpr uint32_t CURSOR = 0x300000;

    void surface(uint32_t crtc, uint32_t control, uint32_t pitch_pixels, uint32_t width, uint32_t height)
    {
        using namespace dce4;
        const uint32_t o = CRTC_OFFSETS[crtc];
        wr(CRTC_CONTROL.at(o), MASTER_EN.mask());
        wr(GRPH_CONTROL.at(o), control);
        wr(GRPH_PRIMARY_SURFACE_ADDRESS_HIGH.at(o), 0);
        wr(GRPH_PRIMARY_SURFACE_ADDRESS.at(o), SURFACE);
        wr(GRPH_PITCH.at(o), pitch_pixels);
        wr(GRPH_X_END.at(o), width);
        wr(GRPH_Y_END.at(o), height);
        wr(VIEWPORT_START.at(o), 0);
        wr(VIEWPORT_SIZE.at(o), VIEWPORT_X.make(width) | VIEWPORT_Y.make(height));
        wr(GRPH_ENABLE.at(o), SURFACE_ENABLE.mask());
    }
    // Each LUT entry i = (255 - i) in every channel, 10 bits.
    void inverted_lut(uint32_t crtc)
    {
        using namespace dce4;
        const uint32_t o = CRTC_OFFSETS[crtc];
        wr(DC_LUT_WRITE_EN_MASK.at(o), 7);
        wr(DC_LUT_RW_INDEX.at(o), 0);
        for (uint32_t i = 0; i < LUT_ENTRIES; ++i) {
            const uint32_t v = (255 - i) << 2;
            wr(DC_LUT_30_COLOR.at(o), LUT_RED.make(v) | LUT_GREEN.make(v) | LUT_BLUE.make(v));
        }
    }
    void poke(uint32_t address, std::initializer_list<uint8_t> bytes)
    {
        std::memcpy(gpu->vram() + address, std::data(bytes), bytes.size());
    }
};

TEST_F(Capture, NothingScannedOutWithoutAnEnabledSurface)
{
    boot("cypress");
    EXPECT_FALSE(gpu->capture());
    wr(dce4::CRTC_CONTROL, MASTER_EN.mask());
    EXPECT_FALSE(gpu->capture()) << "a running CRTC without its surface";
}

// One pixel of each format the engine scans out, through an inverted LUT
// (and around it for the 10-bit formats with the bypass set).
TEST_F(Capture, PixelFormatsThroughTheLut)
{
    struct format_case {
        const char* name;
        uint32_t depth, format;
        bool bypass;
        std::vector<uint8_t> pixel;   // in memory order
        uint8_t r, g, b;
    };
    const format_case cases[] = {
        {"C8", DEPTH_8BPP, FORMAT_INDEXED, false, {0x10}, 0xEF, 0xEF, 0xEF},
        {"XR15", DEPTH_16BPP, FORMAT_ARGB1555, false, {0x1F, 0x7C}, 0x00, 0xFF, 0x00},       // red full, blue full
        {"RG16", DEPTH_16BPP, FORMAT_RGB565, false, {0xE0, 0x07}, 0xFF, 0x00, 0xFF},         // green full
        {"XR12", DEPTH_16BPP, FORMAT_ARGB4444, false, {0x00, 0x0F}, 0x00, 0xFF, 0xFF},       // red full
        {"BX15", DEPTH_16BPP, FORMAT_BGRA5551, false, {0x00, 0xF8}, 0xFF, 0xFF, 0x00},       // blue full
        {"XR24", DEPTH_32BPP, FORMAT_ARGB8888, false, {0x01, 0x02, 0x03, 0xFF}, 0xFC, 0xFD, 0xFE},
        {"XR30 bypass", DEPTH_32BPP, FORMAT_ARGB2101010, true, {0xFF, 0x03, 0x00, 0x00}, 0x00, 0x00, 0xFF},
        {"BX30 bypass", DEPTH_32BPP, FORMAT_BGRA1010102, true, {0xFC, 0x0F, 0x00, 0x00}, 0xFF, 0x00, 0x00},
    };
    boot("cypress");
    inverted_lut(0);
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(gpu->vram() + SURFACE, c.pixel.data(), c.pixel.size());
        wr(dce4::GRPH_LUT_SEL, LUT_BYPASS.make(c.bypass));
        surface(0, GRPH_DEPTH.make(c.depth) | GRPH_FORMAT.make(c.format), 16, 1, 1);
        const auto image = gpu->capture();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->rgb, (std::vector<uint8_t>{c.r, c.g, c.b}));
    }
}

// The cursor shows its registers as they were when last unlocked: a move made
// while CUR_UPDATE holds the lock appears only when it is released.
TEST_F(Capture, CursorMovesWhenUnlocked)
{
    using namespace dce4;
    boot("cypress");
    surface(0, GRPH_DEPTH.make(DEPTH_32BPP) | GRPH_FORMAT.make(FORMAT_ARGB8888), 8, 4, 3);
    poke(CURSOR, {0xFF, 0xFF, 0xFF, 0xFF});
    wr(CUR_SURFACE_ADDRESS.at(0), CURSOR);
    wr(CUR_SIZE.at(0), 0);
    wr(CUR_POSITION.at(0), CUR_X.make(1) | CUR_Y.make(1));
    wr(CUR_CONTROL.at(0), CUR_EN.mask() | CUR_MODE.make(CUR_MODE_ARGB));
    auto white_at = [&](uint32_t x, uint32_t y) {
        const auto image = gpu->capture();
        const size_t i = (size_t(y) * image->width + x) * 3;
        return image && image->rgb[i] == 0xFF && image->rgb[i + 1] == 0xFF && image->rgb[i + 2] == 0xFF;
    };
    ASSERT_TRUE(white_at(1, 1));

    wr(CUR_UPDATE.at(0), CUR_UPDATE_LOCK.mask());
    wr(CUR_POSITION.at(0), CUR_X.make(3) | CUR_Y.make(2));
    EXPECT_TRUE(white_at(1, 1));
    EXPECT_FALSE(white_at(3, 2));
    wr(CUR_UPDATE.at(0), 0);
    EXPECT_FALSE(white_at(1, 1));
    EXPECT_TRUE(white_at(3, 2));
}

// A 4x3 window of a wider 32 bpp surface on the second CRTC, its cursor
// (hot spot inside the image, partly off screen, one opaque and one half
// transparent pixel) blended on top, equals the picture worked out by hand.
TEST_F(Capture, SurfaceWithCursorEqualsItsReference)
{
    using namespace dce4;
    boot("tahiti");
    const uint32_t crtc = 1, o = CRTC_OFFSETS[crtc];
    const uint32_t pitch = 8;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)   // B, G, R, X
            poke(SURFACE + (y * pitch + x) * 4, {uint8_t(x * 10), uint8_t(y * 20), uint8_t(x * 10 + y), 0});
    poke(SURFACE + 4 * 4, {0xAA, 0xAA, 0xAA, 0});   // beyond the window: not shown
    inverted_lut(crtc);
    surface(crtc, GRPH_DEPTH.make(DEPTH_32BPP) | GRPH_FORMAT.make(FORMAT_ARGB8888), pitch, 4, 3);
    // A 2x2 cursor drawn from (2, 1) - (1, 1) = (1, 0): row 0 opaque white
    // then half-transparent black, row 1 transparent.
    poke(CURSOR, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80});
    poke(CURSOR + CURSOR_PITCH * 4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    wr(CUR_SURFACE_ADDRESS_HIGH.at(o), 0);
    wr(CUR_SURFACE_ADDRESS.at(o), CURSOR);
    wr(CUR_SIZE.at(o), CUR_WIDTH_M1.make(1) | CUR_HEIGHT_M1.make(1));
    wr(CUR_POSITION.at(o), CUR_X.make(2) | CUR_Y.make(1));
    wr(CUR_HOT_SPOT.at(o), CUR_X.make(1) | CUR_Y.make(1));
    wr(CUR_CONTROL.at(o), CUR_EN.mask() | CUR_MODE.make(CUR_MODE_ARGB));

    // Surface pixel (x, y) = R x*10+y, G y*20, B x*10; the LUT inverts.
    std::vector<uint8_t> reference;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            reference.insert(reference.end(),
                             {uint8_t(255 - (x * 10 + y)), uint8_t(255 - y * 20), uint8_t(255 - x * 10)});
    reference[(0 * 4 + 1) * 3 + 0] = reference[(0 * 4 + 1) * 3 + 1] = reference[(0 * 4 + 1) * 3 + 2] = 0xFF;
    for (int k = 0; k < 3; ++k) {
        uint8_t& v = reference[(0 * 4 + 2) * 3 + k];
        v = uint8_t((v * (255 - 0x80) + 127) / 255);
    }

    const auto image = gpu->capture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->crtc, crtc);
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 3u);
    EXPECT_EQ(image->rgb, reference);

    // As a PNG file it reads back the same.
    const std::string path = ::testing::TempDir() + "capture.png";
    ASSERT_TRUE(sim::gpu::write_png(path, *image));
    sim::gpu::scanout_image back;
    ASSERT_TRUE(sim::gpu::read_png(path, &back));
    EXPECT_EQ(back.width, 4u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.rgb, reference);
}

// The catalogue's monitors carry EDIDs that an independent decoder accepts,
// offering 1024x768, 800x600 and 640x480 at 60 Hz.
TEST(BoardMonitors, EdidsOfferTheThreeModes)
{
    for (sim::boards::edid_kind kind : {sim::boards::edid_kind::digital, sim::boards::edid_kind::analog}) {
        const std::vector<uint8_t> edid = sim::boards::monitor_edid({sim::boards::monitor_kind::ddc, kind, "VELMOR TEST"});
        const std::string path = ::testing::TempDir() + "monitor.edid";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), edid.size());
        int status = 0;
        const std::string out = run_command("edid-decode --check " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        for (const char* mode : {"640x480    59.940476 Hz", "800x600    60.316541 Hz", "1024x768    60.003840 Hz",
                                 "VELMOR TEST", kind == sim::boards::edid_kind::digital ? "Digital display" : "Analog display"})
            EXPECT_NE(out.find(mode), std::string::npos) << mode << "\n" << out;
    }
}

}  // namespace
