// The DisplayPort link of ATOM boards against the sink model on the cypress
// board's AUX engine: the link a mode needs, the mode check, and link
// training with the sink asking for drive levels, failing clock recovery or
// equalisation, repeating or changing its requests.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "display/atombios_dig.h"
#include "display/atombios_dp.h"
#include "display/atombios_i2c.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "sim/bios/display_tables.h"
#include "sim/gpu/display_buses.h"
#include "sim/monitor/dp_sink.h"
#include "tests/device/test_family.h"

namespace {

// Fixture with a loaded cypress board, a model sink on its AUX bus 1, and connector and encoder
// records filled in by hand, so that the tests can call the driver's DisplayPort functions
// directly. The records point at each other and at members of the fixture, and are valid only as
// long as it lives.
class DpLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("cypress");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        {
            // The board is already loaded here, so the sink is created and wired up under the
            // model's lock, which is released at the end of this block, before the channel is
            // looked up.
            auto lock = b->gpu().model_lock();
            buses = &sim::gpu::install_display_buses(b->gpu());
            sink = &buses->keep(std::make_unique<sim::dp_sink>());
            buses->connect_aux(1, sink, &buses->line(1));
        }
        // The id belongs to bus 1, the number the sink was connected under. The two must agree for
        // AUX transfers on this channel to reach the sink.
        chan.rec = vazodu_atom_lookup_i2c_by_id(rdev, sim::bios::ddc_i2c_id(1));
        ASSERT_TRUE(chan.rec.valid);
        chan.dev = rdev->ddev;
        chan.aux.transfer = atombios_dp_aux_transfer;
        chan.aux.dev = rdev->ddev;
        MutexInit(&chan.mutex);
        MutexInit(&chan.aux.hw_mutex);

        connector.base.dev = rdev->ddev;
        connector.base.connector_type = DRM_MODE_CONNECTOR_DisplayPort;
        connector.ddc_bus = &chan;
        connector.con_priv = &digital;
        digital.dp_sink_type = CONNECTOR_OBJECT_ID_DISPLAYPORT;

        encoder.base.dev = rdev->ddev;
        encoder.encoder_id = ENCODER_OBJECT_ID_INTERNAL_UNIPHY;
        encoder.enc_priv = &dig;
        dig.dig_encoder = 0;
    }

    // The sink's capabilities as the driver read them, and the link set for
    // a mode of `clock` kHz.
    void configure(int clock)
    {
        // ASSERT_TRUE returns from the function it stands in, so this helper has to be void. After
        // a failed read no link is configured.
        ASSERT_TRUE(atombios_dp_get_dpcd(&connector.base));
        drm_display_mode mode{};
        mode.clock = clock;
        atombios_dp_set_link_config(&connector.base, &mode);
    }

    // The log written since the last call.
    std::string new_log()
    {
        const std::string all = b->log();
        // substr throws when its start lies past the end of the string, so the start is clamped to
        // the present size. With 100 characters seen and 120 in the log, the last 20 are returned.
        const std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    sim::gpu::display_buses* buses = nullptr;
    // Owned by the buses object, which took it over in keep(). The training test points this at a
    // new sink for each row.
    sim::dp_sink* sink = nullptr;
    vazodu_i2c_channel chan{};
    vazodu_connector connector{};
    vazodu_connector_digital digital{};
    vazodu_encoder encoder{};
    vazodu_encoder_dig dig{};
    size_t seen = 0;
};

// The expected values fit 24 bits per pixel: one lane at 162000 carries 162000 * 8 / 24 = 54000
// kHz, so four carry 216000. A clock of 148500 therefore needs all four, while 50000 fits on one.
// At 270000 a lane carries 90000, and four reach 360000, enough for 250000 but not for 500000.
TEST_F(DpLink, LinkConfigurationTakesTheSlowestRateThenTheFewestLanes)
{
    struct link_case {
        uint8_t max_rate, max_lanes;
        uint32_t clock;
        int result;
        uint32_t lanes, rate;
    };
    constexpr link_case cases[] = {
        {DP_LINK_BW_2_7, 4, 148500, 0, 4, 162000},   // every lane count at 1.62 before 2.7
        {DP_LINK_BW_2_7, 4, 250000, 0, 4, 270000},
        {DP_LINK_BW_2_7, 4, 50000, 0, 1, 162000},
        {DP_LINK_BW_1_62, 2, 148500, -EINVAL, 0, 0},
        {DP_LINK_BW_5_4, 2, 250000, 0, 2, 540000},
        // A capability of eight lanes is taken as four: 500 MHz does not fit.
        {DP_LINK_BW_2_7, 8, 500000, -EINVAL, 0, 0},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.clock);
        // Bytes 0 to 2 are the DPCD revision (0x12 is 1.2), the highest link rate and the lane
        // count. The remaining capability bytes are zero.
        uint8_t dpcd[VAZODU_DPCD_CAPS_SIZE] = {0x12, c.max_rate, c.max_lanes};
        uint32_t lanes = 0, rate = 0;
        EXPECT_EQ(atombios_dp_compute_link_config(&connector.base, dpcd, c.clock, &lanes, &rate), c.result);
        // For a refused clock only the return value is checked, so the zeros in those rows are not
        // compared with anything.
        if (c.result == 0) {
            EXPECT_EQ(lanes, c.lanes);
            EXPECT_EQ(rate, c.rate);
        }
    }
}

TEST_F(DpLink, ModeCheckAgainstTheLink)
{
    ASSERT_TRUE(atombios_dp_get_dpcd(&connector.base));
    drm_display_mode mode{};
    mode.clock = 148500;
    EXPECT_EQ(atombios_dp_mode_valid(&connector.base, &mode), MODE_OK);
    mode.clock = 360000;
    EXPECT_EQ(atombios_dp_mode_valid(&connector.base, &mode), MODE_CLOCK_HIGH) << "above 340 MHz needs DP 1.2";
    // A sink of two lanes at 1.62 Gb/s carries no 1080p.
    sink->set_dpcd_byte(DP_MAX_LINK_RATE, DP_LINK_BW_1_62);
    sink->set_dpcd_byte(DP_MAX_LANE_COUNT, 2);
    // The sink's bytes have changed, so its capabilities are read again before the next check.
    ASSERT_TRUE(atombios_dp_get_dpcd(&connector.base));
    mode.clock = 148500;
    EXPECT_EQ(atombios_dp_mode_valid(&connector.base, &mode), MODE_CLOCK_HIGH);
    // 65000 lies between the 54000 kHz of one lane at 1.62 Gb/s and the 108000 of two, so this
    // mode needs both lanes.
    mode.clock = 65000;
    EXPECT_EQ(atombios_dp_mode_valid(&connector.base, &mode), MODE_OK);
}

TEST_F(DpLink, TrainingAgainstTheSink)
{
    struct training_case {
        const char* name;
        uint8_t swing, pre_emphasis;
        sim::training_fault fault;
        bool up;
        const char* message;   // in the log; NULL: no error at all
        // An upper bound, not an exact count, on how often the driver may write the drive levels
        // to this sink.
        uint32_t max_level_writes;
    };
    // A message of two lines is searched for as one string, so both lines must appear in this
    // order with nothing between them. Other log text may stand before or after.
    constexpr training_case cases[] = {
        {"levels reached after adjustment", 2, 1, sim::training_fault::none, true, nullptr, 3},
        {"levels at once", 0, 0, sim::training_fault::none, true, nullptr, 1},
        {"same request five times", 1, 0, sim::training_fault::cr_never_locks, false,
         "DRM Error clock recovery tried 5 times\nDRM Error clock recovery failed\n", 7},
        {"maximum swing asked for", 3, 0, sim::training_fault::cr_never_locks, false,
         "DRM Error clock recovery reached max voltage\nDRM Error clock recovery failed\n", 2},
        {"never equalises", 0, 0, sim::training_fault::eq_never_locks, false,
         "DRM Error channel eq failed: 5 tries\nDRM Error channel eq failed\n", 8},
        // Each request differs from the one before: only the bound on the
        // rounds stops clock recovery.
        {"requests keep changing", 0, 0, sim::training_fault::changing_requests, false,
         "DRM Error clock recovery failed\n", 11},
    };
    for (const training_case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = b->gpu().model_lock();
            // A new sink for each row starts with fresh registers and a fresh count of level
            // writes. Connecting it to bus 1 puts it in the place of the previous row's sink.
            sink = &buses->keep(std::make_unique<sim::dp_sink>());
            sink->require_levels(c.swing, c.pre_emphasis);
            sink->set_training_fault(c.fault);
            buses->connect_aux(1, sink, &buses->line(1));
        }
        // The link has to be set from the new sink's capabilities before it can be trained.
        configure(148500);
        // Drops what set-up and configuration logged, so that the searches below see only messages
        // from training.
        new_log();
        atombios_dp_link_train(&encoder.base, &connector.base);
        const std::string log = new_log();
        EXPECT_EQ(sink->link_up(), c.up);
        EXPECT_LE(sink->level_writes(), c.max_level_writes);
        EXPECT_EQ(sink->dpcd_byte(DP_TRAINING_PATTERN_SET), 0) << "the pattern is off after training";
        if (c.message)
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("DRM Error"), std::string::npos) << log;
        if (c.up) {
            EXPECT_EQ(sink->link_lanes(), 4u);
            EXPECT_EQ(sink->link_rate_khz(), 162000u);
            // Swing takes bits 0 and 1, pre-emphasis bits 3 and 4: swing 2 with pre-emphasis 1
            // gives 2 | 1 << 3 = 0x0A. The mask 0x1B below keeps just these two fields and ignores
            // the flags for a maximum reached.
            const uint8_t level = uint8_t(c.swing | c.pre_emphasis << 3);
            for (uint32_t lane = 0; lane < 4; ++lane)
                EXPECT_EQ(sink->dpcd_byte(DP_TRAINING_LANE_SET[lane]) & 0x1B, level) << lane;
            // Asked twice around the loss, so the answer must follow the sink's present state and
            // not the earlier success of training.
            EXPECT_FALSE(atombios_dp_needs_link_train(&connector));
            sink->lose_link();
            EXPECT_TRUE(atombios_dp_needs_link_train(&connector)) << "a lost link needs training again";
        }
    }
}

}  // namespace
