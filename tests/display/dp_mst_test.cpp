// The DisplayPort MST glue with the option on, against the MST branch model
// behind a DP connector's AUX channel: probing, ports turned into
// connectors, a stream switched on and off as the branch's payload table and
// the DIG registers of the tahiti model see it, and the interrupt service's
// bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "display/atom/atom.h"
#include "display/dp_mst.h"
#include "display/dp_mst_regs.h"
#include "display/i2c.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/dp/dp_channel_test.h"
#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "sim/bios/atom_builder.h"
#include "sim/monitor/mst_branch.h"
#include "tests/display/model_fixture.h"

namespace {

using namespace dp_mst;

// An option word set for a scope.
struct option_value {
    int& word;
    // Must stay declared after word: members are initialised in this order, and the old value is
    // copied before the constructor's body overwrites it.
    int saved;
    option_value(int& w, int v) : word(w), saved(w) { w = v; }
    // Runs on every way out of the scope, so the next row or test finds the old value again even
    // after an early return.
    ~option_value() { word = saved; }
};

// The driver's AUX channel carries the test channel in its dev pointer, put there by attach(). The
// message is passed on with that channel's own aux record in place of the driver's.
int forward_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    auto* ch = static_cast<test::sink_channel*>(aux->dev);
    return test::sink_transfer(&ch->aux, msg);
}

// Declared ahead because the helper table needs its address, while its body needs the fixture
// class that comes later.
drm_encoder* primary_of(drm_connector* connector);

constexpr drm_connector_ops phys_ops{};
constexpr drm_connector_helper_ops phys_helpers = {nullptr, nullptr, primary_of, nullptr};

// The physical DP connector's DIG encoder, on DIG block 1.
constexpr int PRIMARY_DIG = 1;
// The hot-plug pin given to the physical connector. StreamOnAndOff expects to find it again in the
// back end's control register.
constexpr int PHYS_HPD = 2;

// Fixture with a physical DP connector, its primary encoder and two CRTCs, all filled in by hand.
// A stream test adds monitors to the branch, calls discover() to get one connector per monitor,
// set_mode() to tie a connector to a CRTC and work out its bandwidth, and then commits the
// encoder.
class DpMst : public model_test::model_fixture {
protected:
    void SetUp() override { attach(branch); }

    // Kept apart from SetUp so that a derived fixture can choose the sink itself. It has to run
    // before anything that uses the device, the connector or the AUX bus.
    void attach(sim::dp_sink& sink, uint32_t family = CHIP_TAHITI)
    {
        boot("tahiti", family);
        // A new machine starts the driver's globals afresh: the option
        // goes on after it.
        vazodu_mst = 1;
        // Six CRTCs give the MST encoders the mask (1 << 6) - 1 = 0x3F, which the connector test
        // expects.
        rdev->num_crtc = 6;
        ddev.driver = &driver;
        drm_mode_config_init(&ddev);
        test::attach_channel(ch, sink, "DP-1");

        bus = kzalloc_record<vazodu_i2c_channel>();
        bus->aux.transfer = forward_transfer;
        bus->aux.dev = &ch;
        bus->aux.name = "DP-1";
        drm_dp_aux_register(&bus->aux);
        bus->has_aux = true;

        phys = kzalloc_record<vazodu_connector>();
        ASSERT_EQ(drm_connector_init(&ddev, &phys->base, &phys_ops, DRM_MODE_CONNECTOR_DisplayPort), 0);
        phys->base.helper_private = &phys_helpers;
        phys->ddc_bus = bus;
        phys->devices = ATOM_DEVICE_DFP1_SUPPORT;
        phys->hpd.hpd = PHYS_HPD;
        phys->con_priv = kzalloc_record<vazodu_connector_digital>();
        // Copies the sink's revision, link rate and lane count by hand in place of a capability
        // read. Changes to these bytes in the sink must come before attach() to show up here.
        phys->con_priv->dpcd[0] = sink.dpcd_byte(DP_DPCD_REV);
        phys->con_priv->dpcd[1] = sink.dpcd_byte(DP_MAX_LINK_RATE);
        phys->con_priv->dpcd[2] = sink.dpcd_byte(DP_MAX_LANE_COUNT);

        dig.dig_encoder = PRIMARY_DIG;
        primary.base.dev = &ddev;
        primary.devices = ATOM_DEVICE_DFP1_SUPPORT | ATOM_DEVICE_CRT1_SUPPORT;
        primary.enc_priv = &dig;
        primary.offset = static_cast<int>(DIG_FE_OFFSETS[PRIMARY_DIG]);
        // The helper hook is a plain function and gets no fixture, so the encoder is reached
        // through a static pointer, set anew for each test's fixture object.
        the_primary = &primary;

        crtc.base.dev = &ddev;
        crtc.crtc_id = 0;
        second_crtc.base.dev = &ddev;
        // Differs from PRIMARY_DIG on purpose: the second stream takes the front end numbered like
        // its CRTC, and 2 keeps it clear of front end 1, which the first stream uses.
        second_crtc.crtc_id = 2;

        // A BIOS without encoder tables: the DIG commands run nothing.
        bios = sim::bios::atom_rom().build();
        // The image is a member of the fixture, so it outlives the context parsed from it, which
        // TearDown destroys.
        rdev->mode_info.atom_context = atom_parse(nullptr, bios.data(), uint32_t(bios.size()));
        ASSERT_NE(rdev->mode_info.atom_context, nullptr);
        MutexInit(&rdev->mode_info.atom_context->mutex);
        MutexInit(&rdev->mode_info.atom_context->scratch_mutex);
    }

    void TearDown() override
    {
        // The service thread uses the connector, the bus and the device, so it is joined before
        // any of them is taken down.
        stop_interrupts();
        // TearDown also runs after a set-up that failed half way, so the device and the context
        // may be missing. The pointer is cleared to keep the base class from seeing a destroyed
        // context.
        if (rdev && rdev->mode_info.atom_context) {
            atom_destroy(rdev->mode_info.atom_context);
            rdev->mode_info.atom_context = nullptr;
        }
        // The manager is switched off only if it is still on; a failed event read has already done
        // so in one of the tests.
        if (phys && phys->mst_mgr.mst_state)
            drm_mst_set_mst(&phys->mst_mgr, false);
        model_fixture::TearDown();
    }

    // The sink's interrupt line: its events are served by the glue's
    // interrupt service.
    void start_interrupts()
    {
        irq_thread = m->spawn([this] {
            while (!stop) {
                uint8_t esi[2] = {};
                // The second byte read is the event vector; 0x30 selects bits 4 and 5, a down
                // reply or an up request waiting. A read that does not return both bytes counts as
                // no event, and the loop waits before it asks again.
                if (drm_dp_dpcd_read(&bus->aux, DP_SINK_COUNT_ESI, esi, 2) == 2 && (esi[1] & 0x30))
                    vazodu_mst_check_status(phys);
                else
                    Delay(1);
            }
        });
    }
    void stop_interrupts()
    {
        // An id of zero means no thread is running, so a test may stop the service itself and
        // TearDown can call this again without harm.
        if (irq_thread) {
            stop = true;
            m->join(irq_thread);
            irq_thread = 0;
        }
    }

    // MST on and the branch's two monitors discovered.
    void discover()
    {
        // The manager must exist before the probe, which returns 1 once MST is on.
        ASSERT_EQ(vazodu_mst_init(phys), 0);
        ASSERT_EQ(vazodu_mst_probe(phys), 1);
        // The link probe talks to the branch in sideband messages, and their replies are picked up
        // by this thread. It has to run before the probe work starts.
        start_interrupts();
        // Called directly and not left to a worker, so the connector list can be walked right
        // afterwards.
        drm_dp_mst_link_probe_work(&phys->mst_mgr.work);
        // The list also holds the physical connector, which is left out by the flag.
        for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&ddev.mode_config.connector_list))
            if (to_vazodu_connector(c)->is_mst_connector)
                streams.push_back(to_vazodu_connector(c));
        // Two streams are required, so a test adds its two monitors to the branch before it calls
        // discover().
        ASSERT_EQ(streams.size(), 2u);
    }

    // The stream's connector driven by its MST encoder on the CRTC, through
    // the helpers in mode-set order.
    drm_encoder* set_mode(vazodu_connector* rc, int clock_khz, vazodu_crtc* on = nullptr)
    {
        if (!on)
            on = &crtc;
        drm_encoder* encoder = &rc->mst_encoder->base;
        // Connector, encoder and CRTC are tied together by hand first, then fixup and prepare run
        // in that order. The stream is not yet on when this returns: a test can still change its
        // bandwidth before the commit.
        rc->base.encoder = encoder;
        encoder->crtc = &on->base;
        on->encoder = encoder;
        drm_display_mode mode{};
        mode.clock = clock_khz;
        drm_display_mode adjusted = mode;
        EXPECT_TRUE(vazodu_mst_mode_fixup(encoder, &mode, &adjusted));
        vazodu_mst_encoder_prepare(encoder);
        return encoder;
    }

    uint32_t reg(reg32 r, uint32_t offset) { return rreg(rdev.get(), r.at(offset)); }
    vazodu_encoder_mst* record(vazodu_connector* rc)
    {
        return static_cast<vazodu_encoder_mst*>(rc->mst_encoder->enc_priv);
    }

    sim::mst_branch branch;
    test::sink_channel ch;
    drm_driver driver{.features = DRIVER_MODESET};
    vazodu_i2c_channel* bus = nullptr;
    vazodu_connector* phys = nullptr;
    vazodu_encoder primary{};
    vazodu_encoder_dig dig{};
    vazodu_crtc crtc{};
    vazodu_crtc second_crtc{};
    std::vector<uint8_t> bios;
    std::vector<vazodu_connector*> streams;
    // Written by the test's thread and read by the service thread, hence atomic.
    std::atomic<bool> stop{false};
    uint32_t irq_thread = 0;

public:
    // Public because primary_of, which reads it, is not a member.
    static inline vazodu_encoder* the_primary = nullptr;
};

drm_encoder* primary_of(drm_connector*) { return &DpMst::the_primary->base; }

TEST_F(DpMst, PortsBecomeConnectorsWithMstEncoders)
{
    branch.root().add_monitor(1);
    branch.root().add_monitor(2);
    discover();
    EXPECT_TRUE(phys->con_priv->is_mst);
    EXPECT_EQ(branch.dpcd_byte(DP_MSTM_CTRL), DP_MST_CTRL_ON);

    for (vazodu_connector* rc : streams) {
        EXPECT_EQ(rc->mst_port, phys);
        EXPECT_EQ(rc->base.connector_type, uint32_t(DRM_MODE_CONNECTOR_DisplayPort));
        ASSERT_NE(rc->mst_encoder, nullptr);
        EXPECT_EQ(rc->mst_encoder->base.encoder_type, uint32_t(DRM_MODE_ENCODER_DPMST));
        EXPECT_EQ(rc->mst_encoder->base.possible_crtcs, 0x3Fu) << "six CRTCs";
        EXPECT_EQ(record(rc)->primary, &primary);
        EXPECT_EQ(rc->base.helper_private->best_encoder(&rc->base), &rc->mst_encoder->base);
        EXPECT_EQ(rc->base.funcs->detect(&rc->base, false), connector_status_connected);
        // Needs the interrupt thread from discover(), since the EDID comes back in sideband
        // replies.
        EXPECT_GT(rc->base.helper_private->get_modes(&rc->base), 0) << "the monitor's EDID over sideband";
        EXPECT_TRUE(rc->edid);
    }

    struct mode_case {
        int clock;
        uint32_t flags;
        drm_mode_status status;
    };
    // 10000 kHz is the lowest clock accepted. The last row's clock is well above that, so the
    // double-clock flag alone must cause its refusal.
    constexpr mode_case modes[] = {
        {9999, 0, MODE_CLOCK_LOW}, {10000, 0, MODE_OK}, {148500, DRM_MODE_FLAG_DBLCLK, MODE_H_ILLEGAL}};
    for (const mode_case& c : modes) {
        drm_display_mode mode{};
        mode.clock = c.clock;
        mode.flags = c.flags;
        EXPECT_EQ(streams[0]->base.helper_private->mode_valid(&streams[0]->base, &mode), c.status) << c.clock;
    }

    // A monitor unplugged behind the branch is seen by the next detect.
    {
        // The service thread may be using the branch at the same time, so the unplug and its
        // notification happen under one hold of the lock. The lock is dropped before the wait,
        // which lets the thread handle the event.
        std::lock_guard<std::recursive_mutex> l(branch.model_lock());
        branch.root().unplug(2);
        branch.notify_connection(branch.root(), 2);
    }
    // The event is handled on the other thread, so detect is asked repeatedly until it reports the
    // change or the time runs out.
    EXPECT_TRUE(m->wait_for([&] { return streams[1]->base.funcs->detect(&streams[1]->base, false)
                                          == connector_status_disconnected; }, 10'000'000'000ull));
}

TEST_F(DpMst, ProbeLeavesTheSinkAloneUnlessEverythingAllowsMst)
{
    struct probe_case {
        const char* name;
        int option;
        uint32_t family;
        uint8_t revision;
    };
    // Each row breaks one condition and leaves the other two in order, so a refusal can be put
    // down to that condition.
    const probe_case cases[] = {
        {"option off", 0, CHIP_TAHITI, 0x12},
        {"family 46", 1, CHIP_SUMO2, 0x12},
        {"DPCD revision 1.1", 1, CHIP_TAHITI, 0x11},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored at the end of each round. The family and the revision need no such care,
        // because each row writes them again.
        option_value option(vazodu_mst, c.option);
        rdev->family = c.family;
        phys->con_priv->dpcd[0] = c.revision;
        // The counter is compared before and after: a refusal must be decided from what the driver
        // already knows, without a single AUX transaction.
        const uint32_t before = branch.transactions();
        EXPECT_EQ(vazodu_mst_probe(phys), 0);
        EXPECT_EQ(branch.transactions(), before) << "nothing asked of the sink";
        EXPECT_FALSE(phys->con_priv->is_mst);
    }
}

TEST_F(DpMst, StreamOnAndOff)
{
    branch.root().add_monitor(1);
    branch.root().add_monitor(2);
    discover();
    vazodu_connector* first = streams[0];
    drm_encoder* encoder = set_mode(first, 148500);
    // At three bytes per pixel 148500 kHz is 445.5 MB/s. In units of 54/64 MB/s that is 528, and
    // with 0.6 percent added 531.2, rounded up to 532.
    EXPECT_EQ(record(first)->pbn, 532);
    EXPECT_EQ(phys->con_priv->dp_lane_count, 4);
    EXPECT_EQ(phys->con_priv->dp_clock, 270000);
    EXPECT_EQ(record(first)->port, first->port);

    const uint32_t be = DIG_FE_OFFSETS[PRIMARY_DIG];
    vazodu_mst_encoder_commit(encoder);
    EXPECT_EQ(dig.active_mst_links, 1);
    EXPECT_TRUE(record(first)->enc_active);
    EXPECT_EQ(record(first)->fe, PRIMARY_DIG) << "the first stream runs on the primary's own DIG";

    // 4 lanes at 2.7 GHz carry 20 PBN per slot: 532 PBN take 27 slots.
    auto table = branch.payload_table();
    ASSERT_EQ(table.size(), 1u);
    // Slot 0 of each transport packet holds its header, so the first payload starts at slot 1.
    EXPECT_EQ(table[0].start, 1);
    EXPECT_EQ(table[0].count, 27);
    EXPECT_EQ(branch.root().port(1)->payloads.at(table[0].id), 532);

    // The DIG back end in MST mode, feeding front end 1, on hot-plug pin 2;
    // stream 0's slot count and source; the front end's rate 532 / 20 =
    // 26.6 slots per MTP, the fraction in 2^-26 rounded up.
    const uint32_t control = reg(DIG_BE_CNTL, be);
    EXPECT_EQ(DIG_BE_MODE.get(control), DIG_BE_MODE_DP_MST);
    EXPECT_EQ(DIG_FE_SOURCE_SELECT.get(control), 1u << PRIMARY_DIG);
    EXPECT_EQ(DIG_HPD_SELECT.get(control), uint32_t(PHYS_HPD));
    // Each SAT word holds two streams, 16 bits apiece. The mask keeps stream 0, the lower half.
    EXPECT_EQ(reg(DP_MSE_SAT0, be) & 0xFFFF, DP_MSE_SAT_SLOT_COUNT.make(27) | DP_MSE_SAT_SRC.make(PRIMARY_DIG));
    const uint32_t rate = reg(DP_MSE_RATE_CNTL, DIG_FE_OFFSETS[PRIMARY_DIG]);
    EXPECT_EQ(DP_MSE_RATE_X.get(rate), 26u);
    // 0.6 * 2^26 is 40265318.4, which becomes 40265319.
    EXPECT_EQ(DP_MSE_RATE_Y.get(rate), 40265319u);

    // A second stream takes the front end of its own CRTC and a payload of
    // its own; off again, it leaves the first as it was.
    drm_encoder* second = set_mode(streams[1], 65000, &second_crtc);
    vazodu_mst_encoder_commit(second);
    EXPECT_TRUE(record(streams[1])->enc_active);
    EXPECT_EQ(record(streams[1])->fe, second_crtc.crtc_id);
    EXPECT_EQ(dig.active_mst_links, 2);
    EXPECT_EQ(branch.payload_table().size(), 2u);
    vazodu_mst_encoder_dpms(second, DRM_MODE_DPMS_OFF);
    EXPECT_EQ(dig.active_mst_links, 1);
    EXPECT_EQ(branch.payload_table().size(), 1u);
    // Bit 2 of the mask stands for the second CRTC's front end. If it stayed set, the front end
    // would still count as taken.
    EXPECT_EQ(rdev->mode_info.dig_in_use & (1u << second_crtc.crtc_id), 0u) << "its front end released";

    // Off: the payload leaves the branch, the back end stops feeding the
    // front end and stream 0's attributes are cleared.
    first->base.encoder = encoder;
    crtc.encoder = encoder;
    vazodu_mst_encoder_dpms(encoder, DRM_MODE_DPMS_OFF);
    EXPECT_FALSE(record(first)->enc_active);
    EXPECT_EQ(dig.active_mst_links, 0);
    // Checked in both places: the branch's own payload table and the bandwidth reserved on the
    // monitor's port.
    EXPECT_TRUE(branch.payload_table().empty());
    EXPECT_TRUE(branch.root().port(1)->payloads.empty());
    EXPECT_EQ(DIG_FE_SOURCE_SELECT.get(reg(DIG_BE_CNTL, be)), 0u);
    EXPECT_EQ(reg(DP_MSE_SAT0, be) & 0xFFFF, 0u);
    EXPECT_EQ(phys->enabled_attribs, 0);
}

TEST_F(DpMst, StreamRateAndAttributeWords)
{
    branch.root().add_monitor(1);
    branch.root().add_monitor(2);
    discover();
    drm_encoder* encoder = set_mode(streams[0], 148500);
    // 1000 PBN on a link of 512 PBN per slot: 1.953125 slots per MTP.
    record(streams[0])->pbn = 1000;
    phys->mst_mgr.pbn_div = 512;
    vazodu_mst_encoder_commit(encoder);
    const uint32_t rate = reg(DP_MSE_RATE_CNTL, DIG_FE_OFFSETS[PRIMARY_DIG]);
    EXPECT_EQ(DP_MSE_RATE_X.get(rate), 1u);
    // 0.953125 is 61/64, and 61/64 * 2^26 = 0x3D00000 exactly, so rounding up adds nothing here.
    EXPECT_EQ(DP_MSE_RATE_Y.get(rate), 0x3D00000u);

    // Stream 3 lives in the upper half of the second SAT word.
    const uint32_t be = DIG_FE_OFFSETS[PRIMARY_DIG];
    // The lower half belongs to stream 2. It is read before the write so that the test can show it
    // is kept.
    const uint32_t low = reg(DP_MSE_SAT0, be + 4) & 0xFFFF;
    // Stream 3 gets front end 5 and 9 slots. Stream 3 / 2 = 1 selects the word at offset 4, and
    // the remainder 1 its upper half.
    vazodu_mst_set_stream_attrib(&primary, 3, 5, 9);
    EXPECT_EQ(reg(DP_MSE_SAT0, be + 4), (DP_MSE_SAT_SLOT_COUNT.make(9) | DP_MSE_SAT_SRC.make(5)) << 16 | low);
}

TEST_F(DpMst, ZeroPbnPerSlotLeavesTheStreamOff)
{
    branch.root().add_monitor(1);
    branch.root().add_monitor(2);
    discover();
    drm_encoder* encoder = set_mode(streams[0], 148500);
    // Set after set_mode() so that only the commit meets the zero. The slot count is a division by
    // this value, so the commit has to give up before it reserves a payload or touches the back
    // end.
    phys->mst_mgr.pbn_div = 0;
    const uint32_t be = DIG_FE_OFFSETS[PRIMARY_DIG];
    // Kept to compare with the register after the refused commit, which must leave it as it was.
    const uint32_t control = reg(DIG_BE_CNTL, be);
    vazodu_mst_encoder_commit(encoder);
    EXPECT_FALSE(record(streams[0])->enc_active);
    EXPECT_EQ(dig.active_mst_links, 0);
    EXPECT_TRUE(branch.payload_table().empty());
    EXPECT_EQ(reg(DIG_BE_CNTL, be), control);
}

// ---- the interrupt service ----

// A sink that raises a new event every time the last one is acknowledged.
class noisy_sink : public sim::dp_sink {
public:
    uint32_t acks = 0;

protected:
    void dpcd_written(uint32_t address, uint32_t count) override
    {
        // The base class handles the write first. The event bit is raised after that, so the
        // acknowledgement cannot clear it again.
        dp_sink::dpcd_written(address, count);
        // True when the written range covers the event register, also as part of a longer write:
        // three bytes starting one below it count as an acknowledgement.
        if (address <= DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0.offset
            && address + count > DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0.offset) {
            ++acks;
            set_dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0, static_cast<uint8_t>(DP_DOWN_REP_MSG_RDY.mask()));
        }
    }
};

class DpMstStatus : public DpMst {
protected:
    // Left empty so that each test attaches the sink it needs, and the machine is booted once.
    void SetUp() override {}
    noisy_sink noisy;
};

TEST_F(DpMstStatus, EventRoundsAreBounded)
{
    noisy_sink& sink = noisy;
    // Raised before the sink is attached, so the very first read of the service finds an event.
    sink.set_dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0, static_cast<uint8_t>(DP_DOWN_REP_MSG_RDY.mask()));
    attach(sink);
    ASSERT_EQ(vazodu_mst_init(phys), 0);
    // No interrupt thread runs in this test, so the service is entered only by these calls and the
    // acknowledgements can be counted exactly.
    EXPECT_EQ(vazodu_mst_check_status(phys), -EINVAL) << "not in MST mode";
    // Set by hand, because this sink is a plain one and not a branch that a probe could switch to
    // MST.
    phys->con_priv->is_mst = true;
    vazodu_mst_check_status(phys);
    // One acknowledgement per round, and each raises the next event. Without the bound the service
    // would never return.
    EXPECT_EQ(sink.acks, uint32_t(VAZODU_MST_MAX_ESI_ROUNDS));
}

TEST_F(DpMstStatus, FailedEventReadLeavesMst)
{
    attach(branch);
    branch.root().add_monitor(1);
    ASSERT_EQ(vazodu_mst_init(phys), 0);
    ASSERT_EQ(vazodu_mst_probe(phys), 1);
    // Enough refusals to outlast the retries of the event read, so the service sees it fail.
    branch.nack_next(100);
    // The same error is returned when MST is not on, so the two checks below are needed to show
    // that the failed read switched it off.
    EXPECT_EQ(vazodu_mst_check_status(phys), -EINVAL);
    EXPECT_FALSE(phys->con_priv->is_mst);
    EXPECT_FALSE(phys->mst_mgr.mst_state);
}

}  // namespace
