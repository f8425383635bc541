/*
 * Runs DisplayPort multi-stream outputs: each downstream port the topology manager reports becomes
 * a connector with an encoder of its own, and all of them share the link of one physical connector
 * and its primary encoder. Probing switches the manager on, and its callbacks then add and remove
 * connectors. A mode set passes through fixup (bandwidth and link parameters), prepare (old stream
 * off, port and primary front end chosen) and commit (stream on). Streams going on or off rewrite
 * the link's slot table from the encoders marked enc_active, while active_mst_links counts the
 * running streams and decides which one trains the link.
 */
#include "display/dp_mst.h"

#include "device/vazodu.h"
#include "display/atom/output_info.h"
#include "display/atombios_dig.h"
#include "display/atombios_outputs.h"
#include "display/dp_mst_regs.h"
#include "display/fbdev.h"
#include "display/i2c.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/dp/drm_dp_helper.h"
#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/helpers/drm_probe_helper.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/time.h"

using namespace dp_mst;

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;

constexpr uint32_t DPCD_REV_MST = 0x12;
constexpr int MST_BYTES_PER_TRANSACTION = 16;
constexpr int MST_MAX_PAYLOADS = 6;
constexpr int ESI_BYTES = 8;
constexpr int ESI_ACK_ATTEMPTS = 3;
constexpr int MST_BPP = 24;
constexpr int MIN_MST_CLOCK_KHZ = 10000;
// The poll limits bound how long a stuck register can hold the caller. The front-end poll reads
// back to back, while the rate and slot-table polls wait 10 microseconds per pass, about 100 ms
// and 510 microseconds at worst.
constexpr uint32_t FE_POLL_READS = 10001;
constexpr uint32_t RATE_POLL_READS = 10001;
constexpr uint32_t SAT_POLL_WAITS = 51;

vazodu_device* device_of(drm_device* dev) { return vazodu_get_device(dev); }

// Null means the connector has no bus or its bus has no AUX channel, and callers take that as "no
// multi-stream here".
drm_dp_aux* aux_of(vazodu_connector* rc)
{
    return rc->ddc_bus && rc->ddc_bus->has_aux ? &rc->ddc_bus->aux : nullptr;
}

// Valid only for encoders made by vazodu_mst_add_connector. A primary encoder keeps a
// vazodu_encoder_dig in the same enc_priv pointer, so passing one here would misread its data.
vazodu_encoder_mst* mst_of(drm_encoder* encoder)
{
    return static_cast<vazodu_encoder_mst*>(to_vazodu_encoder(encoder)->enc_priv);
}

// Front-end numbers can be -1 for "none". This test has to come before fe_offset, which indexes
// its array unchecked.
bool valid_fe(int fe) { return fe >= 0 && fe < int(DIG_FE_COUNT); }

uint32_t fe_offset(int fe) { return DIG_FE_OFFSETS[fe]; }

void free_edid(vazodu_connector* rc)
{
    drm_edid_free(rc->edid);
    // The pointer is reset so that the next detection or the destroy path does not free the same
    // EDID again.
    rc->edid = {};
}

// ---- connector operations ----

drm_connector_status mst_detect(drm_connector* connector, bool)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    // The port belongs to the topology of the physical connector, so the question goes to that
    // connector's manager and not to one of this connector's own.
    return drm_mst_detect_port(connector, &rc->mst_port->mst_mgr, rc->port) == DRM_MST_CONNECTED
               ? connector_status_connected
               : connector_status_disconnected;
}

int mst_get_modes(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    // The connector owns its EDID, so the old one is released before a new one is fetched. If the
    // sink gives none, the property is cleared as well, and user space does not keep seeing the
    // previous monitor.
    free_edid(rc);
    rc->edid = drm_mst_get_edid(connector, &rc->mst_port->mst_mgr, rc->port);
    if (!rc->edid) {
        drm_connector_update_edid_property(connector, {});
        return 0;
    }
    drm_connector_update_edid_property(connector, rc->edid);
    const int modes = drm_add_edid_modes(connector, rc->edid);
    drm_edid_to_eld(connector, rc->edid);
    return modes;
}

drm_mode_status mst_mode_valid(drm_connector*, drm_display_mode* mode)
{
    // The clock is in kHz, so the limit is 10 MHz, and a mode of exactly 10000 is accepted.
    if (mode->clock < MIN_MST_CLOCK_KHZ)
        return MODE_CLOCK_LOW;
    if (mode->flags & DRM_MODE_FLAG_DBLCLK)
        return MODE_H_ILLEGAL;
    return MODE_OK;
}

drm_encoder* mst_best_encoder(drm_connector* connector)
{
    vazodu_encoder* e = to_vazodu_connector(connector)->mst_encoder;
    return e ? &e->base : nullptr;
}

void mst_connector_destroy(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    // The encoder was made together with this connector and serves no other, so it goes along with
    // its private record. Each object is taken off the DRM lists by its cleanup call before its
    // memory is freed.
    if (vazodu_encoder* e = rc->mst_encoder) {
        drm_encoder_cleanup(&e->base);
        kfree(e->enc_priv);
        kfree(e);
    }
    free_edid(rc);
    drm_connector_cleanup(connector);
    kfree(rc);
}

void mst_encoder_destroy(drm_encoder* encoder)
{
    drm_encoder_cleanup(encoder);
    kfree(to_vazodu_encoder(encoder));
}

// Empty because the stream is programmed as a whole in the commit step, once port and front end
// are known.
void mst_encoder_mode_set(drm_encoder*, drm_display_mode*, drm_display_mode*) {}

constexpr drm_connector_ops mst_connector_ops = {
    drm_helper_connector_dpms, nullptr, mst_detect, nullptr, drm_helper_probe_connector_modes, nullptr,
    mst_connector_destroy,     nullptr, nullptr,    nullptr, nullptr,
};
constexpr drm_connector_helper_ops mst_connector_helper_ops = {mst_get_modes, mst_mode_valid, mst_best_encoder,
                                                               nullptr};
constexpr drm_encoder_ops mst_encoder_ops = {nullptr, mst_encoder_destroy};
constexpr drm_encoder_helper_ops mst_encoder_helper_ops = {
    vazodu_mst_encoder_dpms, vazodu_mst_mode_fixup, vazodu_mst_encoder_prepare, vazodu_mst_encoder_commit,
    mst_encoder_mode_set,
};
constexpr drm_mst_callbacks mst_callbacks = {vazodu_mst_add_connector, vazodu_mst_register_connector,
                                             vazodu_mst_destroy_connector, vazodu_mst_hotplug};

}  // namespace

// ---- set-up and probing ----

int vazodu_mst_init(vazodu_connector* connector)
{
    // A connector without AUX cannot carry DisplayPort, so this reports success and leaves the
    // manager uninitialised. vazodu_mst_probe repeats the AUX test and therefore does not touch
    // such a manager.
    drm_dp_aux* aux = aux_of(connector);
    if (!aux)
        return 0;
    connector->mst_mgr.cbs = &mst_callbacks;
    return drm_mst_manager_init(&connector->mst_mgr, connector->base.dev, aux, MST_BYTES_PER_TRANSACTION,
                                MST_MAX_PAYLOADS, static_cast<int>(connector->base.base.id));
}

int vazodu_mst_probe(vazodu_connector* connector)
{
    vazodu_device* rdev = device_of(connector->base.dev);
    vazodu_connector_digital* dig = connector->con_priv;
    drm_dp_aux* aux = aux_of(connector);
    // The revision test uses the DPCD copy in the connector's private data, so that copy must be
    // read from the sink before probing. Revision 0x12 stands for DPCD 1.2, the first with
    // multi-stream.
    if (!vazodu_mst || rdev->family < CHIP_BARTS || !dig || !aux || dig->dpcd[DP_DPCD_REV.offset] < DPCD_REV_MST)
        return 0;
    // Starts at zero so that a read which fails without delivering the byte counts as a sink
    // without multi-stream.
    uint8_t cap = 0;
    if (drm_dp_dpcd_read(aux, DP_MSTM_CAP, &cap, 1)) {
        dig->is_mst = DP_MST_CAP.get(cap);
        // The manager is told in both cases, so its state follows is_mst when a multi-stream hub
        // is replaced by a plain monitor.
        drm_mst_set_mst(&connector->mst_mgr, dig->is_mst);
    }
    return dig->is_mst;
}

int vazodu_mst_check_status(vazodu_connector* connector)
{
    vazodu_connector_digital* dig = connector->con_priv;
    drm_dp_aux* aux = aux_of(connector);
    if (!dig || !dig->is_mst || !aux)
        return -EINVAL;
    uint8_t esi[16] = {};
    // A short read is treated as a lost sink: multi-stream is switched off and the caller gets
    // -EINVAL, the same answer as for a link that was not in that mode.
    if (drm_dp_dpcd_read(aux, DP_SINK_COUNT_ESI, esi, ESI_BYTES) != ESI_BYTES) {
        dig->is_mst = false;
        drm_mst_set_mst(&connector->mst_mgr, false);
        return -EINVAL;
    }
    int ret = 0;
    // A sink that keeps raising events must not hold the caller here: what
    // is left is served at its next interrupt.
    for (int round = 0; round < VAZODU_MST_MAX_ESI_ROUNDS; ++round) {
        bool handled = false;
        ret = drm_mst_hpd_irq(&connector->mst_mgr, esi, &handled);
        if (!handled)
            return 0;
        // Writing the event bytes back acknowledges them. esi[0] is the sink count and is not
        // written, hence the offset of one and the length of three. After three short writes the
        // loop carries on without an acknowledgement.
        for (int attempt = 0; attempt < ESI_ACK_ATTEMPTS; ++attempt)
            if (drm_dp_dpcd_write(aux, DP_SINK_COUNT_ESI.offset + 1, &esi[1], 3) == 3)
                break;
        // Reads again to pick up events raised while the last ones were served. Unlike the first
        // read, a failure here leaves multi-stream on and returns the last handler's result.
        if (drm_dp_dpcd_read(aux, DP_SINK_COUNT_ESI, esi, ESI_BYTES) != ESI_BYTES)
            return ret;
    }
    return ret;
}

int vazodu_mst_debugfs_init(vazodu_connector*) { return 0; }

vazodu_connector* vazodu_mst_find_connector(drm_encoder* encoder)
{
    // Matches on the current routing and not on the fixed pairing, so it returns null while no
    // connector is attached to the encoder. Prepare and DPMS use that as their sign to do nothing.
    for (drm_connector* c : connector_list(&encoder->dev->mode_config.connector_list)) {
        vazodu_connector* rc = to_vazodu_connector(c);
        if (c->encoder && rc->is_mst_connector && c->encoder == encoder)
            return rc;
    }
    return nullptr;
}

void vazodu_mst_prepare_pll(drm_crtc* crtc, drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(crtc->dev);
    vazodu_crtc* rcrtc = to_vazodu_crtc(crtc);
    drm_encoder* encoder = rcrtc->encoder;
    if (!encoder)
        return;
    if (vazodu_connector* rc = vazodu_mst_find_connector(encoder)) {
        rc->pixelclock_for_modeset = mode->clock;
        // Falls back to 8 bits per colour when the display does not state a depth.
        rcrtc->bpc = rc->base.display_info.bpc ? static_cast<int>(rc->base.display_info.bpc) : 8;
    }
    vazodu_encoder_mst* mst = mst_of(encoder);
    if (!mst || !mst->connector->con_priv)
        return;
    // The spread-spectrum entry is looked up by link clock, not pixel clock, so
    // vazodu_mst_mode_fixup must have set dp_clock before this runs.
    rcrtc->ss_enabled = vazodu_atom_get_asic_ss_info(rdev, &rcrtc->ss, ASIC_INTERNAL_SS_ON_DP,
                                                     static_cast<uint32_t>(mst->connector->con_priv->dp_clock));
}

// ---- the manager's callbacks ----

drm_connector* vazodu_mst_add_connector(drm_mst_manager* mgr, drm_mst_port* port, const char* path)
{
    // The manager is embedded in the physical connector, which is how the callback gets from one
    // to the other.
    vazodu_connector* master = container_of(mgr, vazodu_connector, mst_mgr);
    drm_device* dev = master->base.dev;
    vazodu_device* rdev = device_of(dev);

    auto* rc = kzalloc_record<vazodu_connector>();
    auto* enc = kzalloc_record<vazodu_encoder>();
    auto* mst = kzalloc_record<vazodu_encoder_mst>();
    // All three records are needed, so one failed allocation gives up the rest; kfree accepts the
    // null ones.
    if (!rc || !enc || !mst) {
        kfree(rc);
        kfree(enc);
        kfree(mst);
        return nullptr;
    }
    rc->is_mst_connector = true;
    rc->port = port;
    rc->mst_port = master;
    if (drm_connector_init(dev, &rc->base, &mst_connector_ops, DRM_MODE_CONNECTOR_DisplayPort)) {
        kfree(rc);
        kfree(enc);
        kfree(mst);
        return nullptr;
    }
    rc->base.helper_private = &mst_connector_helper_ops;

    // The primary encoder is the one the physical connector would use for itself. It may be
    // missing; mst->primary is then null and DPMS requests for this encoder have no effect.
    const drm_connector_helper_ops* master_helpers = master->base.helper_private;
    drm_encoder* primary = master_helpers && master_helpers->best_encoder
                               ? master_helpers->best_encoder(&master->base)
                               : nullptr;
    enc->base.possible_crtcs = vazodu_encoder_possible_crtcs(rdev->num_crtc);
    drm_encoder_init(dev, &enc->base, &mst_encoder_ops, DRM_MODE_ENCODER_DPMST, nullptr);
    enc->base.helper_private = &mst_encoder_helper_ops;
    mst->connector = master;
    mst->primary = primary ? to_vazodu_encoder(primary) : nullptr;
    // No front end is assigned until stream_on picks one, so until then fe must not be used as an
    // index or a shift count.
    mst->fe = -1;
    enc->is_mst_encoder = true;
    enc->enc_priv = mst;
    rc->mst_encoder = enc;

    // The path property has to be attached before its value is set, since a value can only be
    // stored for a property the object already has.
    drm_object_attach_property(&rc->base.base, dev->mode_config.path_property, 0);
    drm_object_attach_property(&rc->base.base, dev->mode_config.tile_property, 0);
    drm_connector_set_path_property(&rc->base, path);
    return &rc->base;
}

void vazodu_mst_register_connector(drm_connector* connector)
{
    drm_device* dev = connector->dev;
    // The console's connector list changes under the modeset locks, and registration, which shows
    // the connector to user space, follows once they are released.
    drm_modeset_lock_all(dev);
    vazodu_fbdev_add_connector(device_of(dev), connector);
    drm_modeset_unlock_all(dev);
    drm_connector_register(connector);
}

void vazodu_mst_destroy_connector(drm_mst_manager*, drm_connector* connector)
{
    drm_device* dev = connector->dev;
    vazodu_connector* rc = to_vazodu_connector(connector);
    // Removal from the console and from the DRM lists happens under one hold of the locks, so no
    // mode set can find the connector half removed. The memory is released only afterwards.
    drm_modeset_lock_all(dev);
    vazodu_fbdev_remove_connector(device_of(dev), connector);
    drm_connector_cleanup(connector);
    drm_modeset_unlock_all(dev);
    free_edid(rc);
    kfree(rc);
}

void vazodu_mst_hotplug(drm_mst_manager* mgr) { drm_helper_hotplug_event(mgr->dev); }

// ---- the DIG steps ----

int vazodu_mst_set_be_control(vazodu_encoder* primary, vazodu_encoder_mst* mst, int hpd, bool enable)
{
    vazodu_device* rdev = device_of(primary->base.dev);
    // Relies on primary->offset, which vazodu_mst_encoder_prepare sets when it assigns the
    // primary's front end.
    const reg32 be = DIG_BE_CNTL.at(static_cast<uint32_t>(primary->offset));
    uint32_t v = DIG_BE_MODE.set(rreg(rdev, be), DIG_BE_MODE_DP_MST);
    // The source select is a bit mask with one bit per front end, so front end 2 contributes the
    // value 4. Only this stream's bit is set or cleared, which keeps the other streams of the link
    // connected.
    const uint32_t fe_bit = DIG_FE_SOURCE_SELECT.make(1u << mst->fe);
    v = enable ? v | fe_bit : v & ~fe_bit;
    v |= DIG_HPD_SELECT.make(static_cast<uint32_t>(hpd) & 7);
    wreg(rdev, be, v);
    if (enable) {
        const reg32 fe_cntl = DIG_FE_CNTL.at(fe_offset(mst->fe));
        uint32_t reads = 0;
        bool busy = true;
        // After connecting, polls until DIG_SYMCLK_FE_ON reads clear. A timeout is only logged,
        // and the function still returns 0.
        while (busy && reads < FE_POLL_READS) {
            busy = DIG_SYMCLK_FE_ON.get(rreg(rdev, fe_cntl));
            ++reads;
        }
        if (busy)
            print_log("DRM Error timed out waiting for FE %d %d\n", primary->offset, mst->fe);
    }
    return 0;
}

int vazodu_mst_set_stream_attrib(vazodu_encoder* primary, int stream, int fe, int slots)
{
    vazodu_device* rdev = device_of(primary->base.dev);
    const uint32_t off = static_cast<uint32_t>(primary->offset);
    // Each register holds two streams, the even one in the low half and the odd one in the high
    // half. Stream 3 therefore goes to the register 4 bytes past the first, into its upper half.
    const reg32 sat = DP_MSE_SAT0.at(off + 4 * (static_cast<uint32_t>(stream) >> 1));
    const uint32_t shift = (stream & 1) * DP_MSE_SAT_STREAM_BITS;
    const uint32_t half = DP_MSE_SAT_SLOT_COUNT.make(static_cast<uint32_t>(slots))
                          | DP_MSE_SAT_SRC.make(static_cast<uint32_t>(fe));
    // Keeps the neighbouring stream's half as it is and replaces slot count and source together.
    const uint32_t v = (rreg(rdev, sat) & ~(0xFFFFu << shift)) | half << shift;
    wreg(rdev, sat, v);
    const reg32 update = DP_MSE_SAT_UPDATE.at(off);
    // The table entry takes effect only through this update request. The wait that follows gives
    // up silently after its last pass.
    wreg(rdev, update, DP_MSE_SAT_UPDATE_REQUEST);
    for (uint32_t i = 0; i < SAT_POLL_WAITS; ++i) {
        delay_us(10);
        if (!(rreg(rdev, update) & DP_MSE_SAT_UPDATE_BUSY))
            break;
    }
    return 0;
}

void vazodu_mst_update_stream_attribs(vazodu_connector* mst_conn, vazodu_encoder* primary)
{
    struct attrib {
        int fe, slots;
    } streams[VAZODU_MAX_CRTCS];
    int count = 0;
    // Entries follow the order of the connector list and not the order in which streams were
    // started. If streams sit in entries 0, 1 and 2 and the first stops, the others move down to 0
    // and 1, and the last loop clears entry 2.
    for (drm_connector* c : connector_list(&mst_conn->base.dev->mode_config.connector_list)) {
        vazodu_connector* rc = to_vazodu_connector(c);
        if (!rc->is_mst_connector || rc->mst_port != mst_conn || !rc->mst_encoder)
            continue;
        const vazodu_encoder_mst* mst = static_cast<const vazodu_encoder_mst*>(rc->mst_encoder->enc_priv);
        // Callers must set or clear enc_active before calling, as this test alone decides who
        // stays in the table. The count check keeps streams[] within bounds.
        if (!mst || !mst->enc_active || count == int(VAZODU_MAX_CRTCS))
            continue;
        streams[count++] = {mst->fe, drm_mst_get_vcpi_slots(&mst_conn->mst_mgr, rc->port)};
    }
    for (int i = 0; i < count; ++i) {
        auto& cur = mst_conn->cur_stream_attribs[i];
        // The connector remembers what was last written, so an unchanged entry costs no register
        // write and no wait.
        if (cur.fe != streams[i].fe || cur.slots != streams[i].slots) {
            vazodu_mst_set_stream_attrib(primary, i, streams[i].fe, streams[i].slots);
            cur.fe = static_cast<uint16_t>(streams[i].fe);
            cur.slots = static_cast<uint16_t>(streams[i].slots);
        }
    }
    for (int i = count; i < mst_conn->enabled_attribs; ++i) {
        vazodu_mst_set_stream_attrib(primary, i, 0, 0);
        mst_conn->cur_stream_attribs[i] = {0, 0};
    }
    mst_conn->enabled_attribs = count;
}

// ---- the MST encoder ----

namespace {

// The stream's share of the link: PBN / PBN-per-slot time slots per MTP,
// whole slots in X and the fraction in 2^-26 (rounded up) in Y.
uint32_t stream_rate(int pbn, int pbn_per_slot)
{
    // The divisor must be positive, which stream_on checks first. For 1000 PBN at 60 per slot the
    // quotient is 16.667, so X is 16 and Y is 44739243, the fraction times 2^26 rounded up.
    const uint64_t v = (uint64_t(static_cast<uint32_t>(pbn)) << 32) / static_cast<uint32_t>(pbn_per_slot);
    const uint32_t x = static_cast<uint32_t>(v >> 32);
    const uint32_t y = static_cast<uint32_t>(((v & 0xFFFFFFFFu) + 63) / 64);
    return DP_MSE_RATE_X.make(x) | DP_MSE_RATE_Y.make(y);
}

void set_stream_rate(vazodu_device* rdev, int fe, uint32_t rate)
{
    wreg(rdev, DP_MSE_RATE_CNTL.at(fe_offset(fe)), rate);
    const reg32 update = DP_MSE_RATE_UPDATE.at(fe_offset(fe));
    bool pending = true;
    for (uint32_t reads = 0; pending && reads < RATE_POLL_READS; ++reads) {
        pending = DP_MSE_RATE_UPDATE_PENDING.get(rreg(rdev, update));
        if (pending)
            delay_us(10);
    }
    if (pending)
        print_log("DRM Error timed out wait for rate cntl %d\n", fe);
}

// Steps run in a fixed order: front end and link first, then the sink's slot allocation, the
// source's slot table and rate, video on, and last the check that the new allocation took effect.
// If no front end is available the stream stays off and enc_active stays false.
void stream_on(drm_encoder* encoder, vazodu_encoder_mst* mst, vazodu_encoder* primary, vazodu_encoder_dig* dig)
{
    vazodu_device* rdev = device_of(encoder->dev);
    vazodu_connector* phys = mst->connector;
    drm_mst_manager* mgr = &phys->mst_mgr;
    // Without the link's PBN per time slot there is no rate to program.
    if (mgr->pbn_div <= 0) {
        print_log("DRM Error no PBN per time slot, MST stream left off\n");
        return;
    }

    ++dig->active_mst_links;
    if (dig->active_mst_links == 1) {
        // The first stream of the link runs on the primary's own DIG block.
        if (!valid_fe(dig->dig_encoder)) {
            print_log("DRM Error failed to get frontend for dig encoder\n");
            --dig->active_mst_links;
            return;
        }
        mst->fe = dig->dig_encoder;
        mst->fe_from_be = true;
        // The first stream brings up the shared link, so encoder, transmitter and training all run
        // here, in that order. Streams added later find the link trained and must not disturb it.
        atombios_set_mst_crtc_source(encoder, mst->fe);
        atombios_dig_encoder_setup(&primary->base, ATOM_ENCODER_CMD_SETUP, 0);
        atombios_dig_transmitter_setup_override(&primary->base, ATOM_TRANSMITTER_ACTION_ENABLE, 0, 0,
                                                dig->dig_encoder);
        atombios_dp_needs_link_train(phys);
        atombios_dp_link_train(&primary->base, &phys->base);
    } else {
        const int crtc_id = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->crtc_id : -1;
        const int fe = atombios_pick_dig_encoder(encoder, crtc_id);
        if (!valid_fe(fe)) {
            // No front end to feed: this stream stays off.
            print_log("DRM Error failed to get frontend for dig encoder\n");
            // The count goes back so that it still equals the number of running streams. Otherwise
            // a later stream could miss being the first and the link would not be trained.
            --dig->active_mst_links;
            return;
        }
        mst->fe = fe;
        mst->fe_from_be = false;
        atombios_set_mst_crtc_source(encoder, mst->fe);
    }

    int slots = 0;
    drm_mst_allocate_vcpi(mgr, mst->port, mst->pbn, &slots);
    drm_mst_update_payload_table(mgr);
    vazodu_mst_set_be_control(primary, mst, phys->hpd.hpd, true);
    // Must come before the slot-table update, which skips encoders that are not marked active.
    mst->enc_active = true;
    vazodu_mst_update_stream_attribs(phys, primary);
    set_stream_rate(rdev, mst->fe, stream_rate(mst->pbn, mgr->pbn_div));
    atombios_dig_encoder_setup_override(&primary->base, ATOM_ENCODER_CMD_DP_VIDEO_ON, 0, mst->fe);
    drm_mst_check_act_status(mgr);
    drm_mst_send_payload_allocations(mgr);
}

void stream_off(vazodu_encoder_mst* mst, vazodu_encoder* primary, vazodu_encoder_dig* dig)
{
    vazodu_device* rdev = device_of(primary->base.dev);
    vazodu_connector* phys = mst->connector;
    drm_mst_manager* mgr = &phys->mst_mgr;
    print_log("DRM Error DPMS OFF %d\n", dig->active_mst_links);
    // Prepare asks for "off" before every mode set, even for a stream that was not running.
    // Leaving here keeps active_mst_links from being lowered twice.
    if (!mst->enc_active)
        return;
    // The slots are emptied and the sink's table is updated first, and the source stops sending
    // video only after that. The allocation itself is returned once the sink has been told.
    drm_mst_reset_vcpi_slots(mgr, mst->port);
    drm_mst_update_payload_table(mgr);
    drm_mst_check_act_status(mgr);
    drm_mst_send_payload_allocations(mgr);
    drm_mst_deallocate_vcpi(mgr, mst->port);
    mst->enc_active = false;
    vazodu_mst_update_stream_attribs(phys, primary);
    vazodu_mst_set_be_control(primary, mst, phys->hpd.hpd, false);
    atombios_dig_encoder_setup_override(&primary->base, ATOM_ENCODER_CMD_DP_VIDEO_OFF, 0, mst->fe);
    // Only a front end picked for this stream is released. The one borrowed from the primary stays
    // assigned in dig_encoder for the next first stream.
    if (!mst->fe_from_be)
        atombios_release_dig_encoder(rdev, mst->fe);
    mst->fe_from_be = false;
    --dig->active_mst_links;
}

}  // namespace

void vazodu_mst_encoder_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder->dev);
    if (rdev->family < CHIP_BARTS) {
        print_log("DRM Error got mst dpms on non-DCE5\n");
        return;
    }
    // Without a routed connector there is no stream to switch. A later "on" reuses the port and
    // PBN of the last mode set, so that must have run before.
    if (!vazodu_mst_find_connector(encoder))
        return;
    vazodu_encoder_mst* mst = mst_of(encoder);
    vazodu_encoder* primary = mst ? mst->primary : nullptr;
    auto* dig = primary ? static_cast<vazodu_encoder_dig*>(primary->enc_priv) : nullptr;
    if (!dig)
        return;
    switch (mode) {
    case DRM_MODE_DPMS_ON:
        stream_on(encoder, mst, primary, dig);
        break;
    case DRM_MODE_DPMS_STANDBY:
    case DRM_MODE_DPMS_SUSPEND:
    case DRM_MODE_DPMS_OFF:
        stream_off(mst, primary, dig);
        break;
    default:
        break;
    }
}

bool vazodu_mst_mode_fixup(drm_encoder* encoder, const drm_display_mode*, drm_display_mode* adjusted_mode)
{
    vazodu_encoder_mst* mst = mst_of(encoder);
    vazodu_connector* phys = mst->connector;
    mst->pbn = drm_mst_calc_pbn(adjusted_mode->clock, MST_BPP);
    if (mst->primary)
        mst->primary->active_device = mst->primary->devices & phys->devices;
    drm_mode_set_crtcinfo(adjusted_mode, 0);
    if (vazodu_connector_digital* dig = phys->con_priv) {
        // The link runs at the sink's maximum lane count and rate, whatever the mode needs,
        // because other streams may share it. A rate code of 0x14, for example, gives 540000,
        // which is 5.4 Gb/s per lane.
        dig->dp_lane_count = DP_MAX_LANE_COUNT_MASK.get(dig->dpcd[DP_MAX_LANE_COUNT.offset]);
        dig->dp_clock = static_cast<int>(drm_dp_bw_code_to_link_rate(dig->dpcd[DP_MAX_LINK_RATE.offset]));
    }
    return true;
}

void vazodu_mst_encoder_prepare(drm_encoder* encoder)
{
    vazodu_connector* rc = vazodu_mst_find_connector(encoder);
    if (!rc)
        return;
    // The old stream is stopped before mst->port is replaced, because stream_off returns the slots
    // of the port they were allocated for.
    vazodu_mst_encoder_dpms(encoder, DRM_MODE_DPMS_OFF);
    vazodu_encoder_mst* mst = mst_of(encoder);
    mst->port = rc->port;
    vazodu_encoder* primary = mst->primary;
    auto* dig = primary ? static_cast<vazodu_encoder_dig*>(primary->enc_priv) : nullptr;
    // The primary keeps its front end across mode sets, so one is picked only while dig_encoder is
    // -1. Its register offset goes into primary->offset, which the back-end and slot-table writes
    // depend on.
    if (!dig || dig->dig_encoder != -1)
        return;
    dig->dig_encoder = atombios_pick_dig_encoder(&primary->base, -1);
    if (!valid_fe(dig->dig_encoder))
        return;
    primary->offset = static_cast<int>(fe_offset(dig->dig_encoder));
    atombios_set_mst_crtc_source(encoder, dig->dig_encoder);
}

void vazodu_mst_encoder_commit(drm_encoder* encoder) { vazodu_mst_encoder_dpms(encoder, DRM_MODE_DPMS_ON); }
