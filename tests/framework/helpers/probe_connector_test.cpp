// Probing connectors with no EDID, a good one and a corrupt one, validation
// and pruning, forced status, and output polling that notices a change.
#include <gtest/gtest.h>

#include "framework/drm/helpers/drm_probe_helper.h"
#include "framework/drm/modeset/drm_property.h"
#include "framework/edid/edid_test_fixture.h"
#include "host/mutex.h"
#include "host/workqueue.h"
#include "platform/cpu.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

// One monitor socket: detect answers from `present`, modes come over DDC.
struct test_output {
    // output_of casts the connector pointer to the whole struct, so this must remain the first
    // member.
    drm_connector connector{};
    // Tests set its image to choose the EDID that is read, or fail_with to make the transfer fail.
    ddc_eeprom bus;
    drm_connector_status present = connector_status_connected;
    int detects = 0;
};

test_output* output_of(drm_connector* c) { return reinterpret_cast<test_output*>(c); }

drm_connector_status detect(drm_connector* c, bool)
{
    output_of(c)->detects++;
    return output_of(c)->present;
}

// Reads the EDID afresh on each probe, publishes it as the connector's property and turns it into
// modes. If no usable EDID arrives, the count is 0 and the probe routine adds its fallback modes.
int get_modes(drm_connector* c)
{
    edid* e = drm_get_edid(c, &output_of(c)->bus.adapter);
    drm_connector_update_edid_property(c, e);
    int count = drm_add_edid_modes(c, e);
    // drm_get_edid hands over an allocated copy, and the property keeps its own, so this one is
    // freed here.
    kfree(e);
    return count;
}

constexpr drm_connector_ops output_ops = {
    .detect = detect,
    .fill_modes = drm_helper_probe_connector_modes,
};
constexpr drm_connector_helper_ops output_helper_ops = {.get_modes = get_modes};

// One pass of the driver thread over its queue.
void run_pending_work()
{
    for (;;) {
        work_item* w;
        {
            // Interrupts stay off only while the list is examined and an item unlinked, because a
            // timer may queue work at the same time. The inner block ends the guard before the
            // work function runs.
            irq_guard irqs;
            if (list_empty(&driver_workqueue->pending))
                return;
            w = container_of(driver_workqueue->pending.next, work_item, links);
            // Unlinked before it is called, so that the function can queue the same item again.
            list_del_init(&w->links);
        }
        w->func(w);
    }
}

int poll_changes = 0;
void output_poll_changed(drm_device*) { poll_changes++; }
constexpr drm_mode_config_ops config_ops = {.output_poll_changed = output_poll_changed};

class Probe : public drm_fixture {
protected:
    void SetUp() override
    {
        drm_fixture::SetUp();
        drm_connector_type_ids_init();
        // Created before any test starts polling, since the poll work is queued here.
        driver_workqueue = create_work_queue("vazodu");
        dev->mode_config.funcs = &config_ops;
        poll_changes = 0;
        // A new output for each test starts with no detections, an empty bus and a connected
        // monitor.
        out = std::make_unique<test_output>();
        ASSERT_EQ(drm_connector_init(dev, &out->connector, &output_ops, DRM_MODE_CONNECTOR_HDMIA), 0);
        out->connector.helper_private = &output_helper_ops;
    }
    void TearDown() override
    {
        // Polling stops before the connector is cleaned up and freed, or a late pass could walk to
        // a dead connector.
        drm_kms_helper_poll_fini(dev);
        drm_connector_cleanup(&out->connector);
        out.reset();
        drm_fixture::TearDown();
    }

    // Returns the number of modes found. The probe routine expects the mode configuration mutex to
    // be held by its caller, so it is taken here.
    int probe(uint32_t w = 8192, uint32_t h = 8192)
    {
        mutex_guard lock(dev->mode_config.mutex);
        return drm_helper_probe_connector_modes(&out->connector, w, h);
    }
    // Returns the modes in list order, which is the sorted order after a probe. The pointers
    // belong to the connector and may dangle after the next probe, so tests fetch them again.
    std::vector<drm_display_mode*> modes()
    {
        std::vector<drm_display_mode*> v;
        for (drm_display_mode* m : list_range<drm_display_mode, &drm_display_mode::head>(&out->connector.modes))
            v.push_back(m);
        return v;
    }

    std::unique_ptr<test_output> out;
};

// Builds a 256-byte EDID, a base block and one extension. Its first timing has 1920 + 280 = 2200
// pixels by 1080 + 45 = 1125 lines, which at 148500 kHz gives 60 Hz. The extension's video header
// 2 << 5 | 2 means tag 2 with two mode codes following.
bytes monitor_1080p()
{
    bytes b = base_block(1);
    put_dtd(&b[54], {148500, 1920, 280, 88, 44, 1080, 45, 4, 5});
    b[35] = 0x21;   // 640x480@60, 800x600@60
    // The checksum covers the bytes changed above, so it is recomputed last.
    fix_checksum(b.data());
    // VIC 5 (1080i) and VIC 16.
    return join(b, cea_block({2 << 5 | 2, 5, 16}));
}

TEST_F(Probe, NoEdidGivesTheFallbackModes)
{
    out->bus.fail_with = -ENXIO;
    EXPECT_EQ(probe(), 5);
    auto m = modes();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0]->hdisplay, 1024);   // largest first
    for (auto* mode : m) {
        EXPECT_LE(mode->hdisplay, 1024);
        // The bound is 61 rather than 60 because some nominal 60 Hz modes run slightly faster.
        EXPECT_LE(mode->vrefresh, 61);
    }
    EXPECT_EQ(out->connector.edid_blob_ptr, nullptr);
}

TEST_F(Probe, GoodEdidSortedPrunedAndPublished)
{
    out->bus.image = monitor_1080p();
    int count = probe(1920, 1200);
    EXPECT_GT(count, 4);
    auto m = modes();
    ASSERT_FALSE(m.empty());
    // Preferred modes sort ahead of all others, then larger areas come first. The preferred mode
    // is also the largest here, so the area check below holds from the first pair.
    EXPECT_TRUE(m[0]->type & DRM_MODE_TYPE_PREFERRED);
    EXPECT_EQ(m[0]->hdisplay, 1920);
    EXPECT_EQ(m[0]->clock, 148500);
    for (size_t i = 1; i < m.size(); i++)
        EXPECT_GE(m[i - 1]->hdisplay * m[i - 1]->vdisplay, m[i]->hdisplay * m[i]->vdisplay);
    for (auto* mode : m) {
        EXPECT_FALSE(mode->flags & DRM_MODE_FLAG_INTERLACE) << "interlace is not allowed";
        // The hardware timings were filled in as well, and a progressive mode keeps its full line
        // count.
        EXPECT_EQ(mode->crtc_vtotal, mode->vtotal);
    }
    ASSERT_NE(out->connector.edid_blob_ptr, nullptr);
    // Two blocks of 128 bytes: the extension is published along with the base block.
    EXPECT_EQ(out->connector.edid_blob_ptr->length, 256u);

    // With interlace allowed the 1080i mode stays; a smaller limit prunes 1920.
    out->connector.interlace_allowed = true;
    probe(1280, 1024);
    bool interlaced = false;
    for (auto* mode : modes()) {
        interlaced = interlaced || (mode->flags & DRM_MODE_FLAG_INTERLACE);
        EXPECT_LE(mode->hdisplay, 1280);
    }
    EXPECT_FALSE(interlaced) << "1080i is also 1920 wide";
    // With the default 8192 limits the 1080i mode returns, because every probe builds the list
    // from the EDID again.
    probe();
    interlaced = false;
    for (auto* mode : modes())
        interlaced = interlaced || (mode->flags & DRM_MODE_FLAG_INTERLACE);
    EXPECT_TRUE(interlaced);
}

TEST_F(Probe, CorruptEdidFallsBackAndCounts)
{
    out->bus.image = monitor_1080p();
    // Six of the eight header bytes are overwritten and only the last two still match, too few for
    // the header to be repaired.
    std::fill(out->bus.image.begin(), out->bus.image.begin() + 6, 0x55);   // header score 2
    EXPECT_EQ(probe(), 5);
    // Unlike a bus that does not answer, an EDID that was read but is invalid is counted, once for
    // the whole probe.
    EXPECT_EQ(out->connector.bad_edid_counter, 1);
    EXPECT_EQ(modes()[0]->hdisplay, 1024);
    EXPECT_EQ(out->connector.edid_blob_ptr, nullptr);
}

TEST_F(Probe, DisconnectedAndForced)
{
    out->bus.image = monitor_1080p();
    // Publishes an EDID first, so the null pointer after the disconnect shows that it was removed.
    probe();
    ASSERT_NE(out->connector.edid_blob_ptr, nullptr);
    out->present = connector_status_disconnected;
    EXPECT_EQ(probe(), 0);
    EXPECT_TRUE(modes().empty());
    EXPECT_EQ(out->connector.edid_blob_ptr, nullptr);

    int detects = out->detects;
    out->connector.force = DRM_FORCE_ON;
    // The socket still reports disconnected, so these modes and the connected status come from the
    // force setting alone.
    EXPECT_GT(probe(), 0);
    EXPECT_EQ(out->connector.status, connector_status_connected);
    out->connector.force = DRM_FORCE_OFF;
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(out->connector.status, connector_status_disconnected);
    EXPECT_EQ(out->detects, detects) << "a forced connector is not detected";
}

TEST_F(Probe, PollingNoticesAChange)
{
    out->connector.polled = DRM_CONNECTOR_POLL_CONNECT | DRM_CONNECTOR_POLL_DISCONNECT;
    out->present = connector_status_disconnected;
    // Matches what detect will answer, so the first pass sees no change.
    out->connector.status = connector_status_disconnected;
    drm_kms_helper_poll_init(dev);
    // The passes are called directly through this item, so the test does not wait for the poll
    // timer.
    work_item* pass = &dev->mode_config.output_poll_work.work;

    drm_output_poll_work(pass);
    EXPECT_EQ(poll_changes, 0);
    out->present = connector_status_connected;   // a monitor is plugged in
    drm_output_poll_work(pass);
    EXPECT_EQ(poll_changes, 1);
    EXPECT_EQ(out->connector.status, connector_status_connected);
    out->present = connector_status_unknown;     // detect cannot tell
    drm_output_poll_work(pass);
    // An unknown answer counts as no change: the event count stays at 1 and the recorded status
    // stays connected.
    EXPECT_EQ(poll_changes, 1);
    EXPECT_EQ(out->connector.status, connector_status_connected);

    // Connect-only polling skips a connected connector; hot-plug-only is never polled.
    int detects = out->detects;
    out->connector.polled = DRM_CONNECTOR_POLL_CONNECT;
    drm_output_poll_work(pass);
    out->connector.polled = DRM_CONNECTOR_POLL_HPD;
    // Recorded as disconnected so that being connected cannot be the reason this pass skips it. It
    // also gives the hot-plug call below a change to find.
    out->connector.status = connector_status_disconnected;
    drm_output_poll_work(pass);
    EXPECT_EQ(out->detects, detects);

    // The hot-plug interrupt path detects hot-plug connectors at once.
    out->present = connector_status_connected;
    EXPECT_TRUE(drm_helper_hpd_irq_event(dev));
    EXPECT_EQ(poll_changes, 2);
}

TEST_F(Probe, PollWorkRunsOnTheDriverQueue)
{
    out->connector.polled = DRM_CONNECTOR_POLL_CONNECT;
    out->present = connector_status_disconnected;
    out->connector.status = connector_status_disconnected;
    // The first pass is due 1000 ticks after polling starts; the clock is
    // read before the start so time spent starting counts.
    const uint32_t start = GetTimerTicks();
    drm_kms_helper_poll_init(dev);
    // Plugged in after polling starts, so only a later pass can notice it.
    out->present = connector_status_connected;
    // The unsigned difference stays right if the tick counter wraps. The limit of 1200 allows 200
    // ticks of slack after the 1000-tick period before the loop gives up.
    while (poll_changes == 0 && GetTimerTicks() - start < 1200) {
        Delay(10);
        // The test takes the place of the driver thread here: the timer only queues the work, and
        // nothing else in the test runs it.
        run_pending_work();
    }
    EXPECT_EQ(poll_changes, 1);
    EXPECT_GE(GetTimerTicks() - start, DRM_OUTPUT_POLL_PERIOD);
}

}  // namespace
