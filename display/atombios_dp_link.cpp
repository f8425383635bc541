// The DisplayPort link of ATOM boards: the lane count and rate a mode needs,
// the mode check against the sink, the panel mode, the sink's power state
// and the link training the DIG encoder runs after its transmitter is on.
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atombios_dig.h"
#include "display/atombios_dp.h"
#include "display/mode_limits.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/time.h"

namespace {

// Picks a DisplayPort link from the sink's cached capabilities, refuses modes that no such link
// carries, and trains the link. Mode checking and mode fixup go through the same search over rates
// and lane counts, and the chosen lane count and clock are kept in the connector's private data.
// Training copies that choice into one link_train, which the steps share, so the link has to be
// configured before training runs. Clock recovery comes first, channel equalization follows only
// if it succeeds, and the finishing step runs whichever way they end.
constexpr uint32_t LINK_RATES[] = {162000, 270000, 540000};
constexpr uint32_t BRIDGE_LINK_RATE = 270000;
constexpr uint32_t DP_MAX_LANES = 4;

constexpr uint32_t DP_DPCD_REV_11 = 0x11;
constexpr uint32_t DP_DPCD_REV_10 = 0x10;
constexpr uint32_t DPCD_MAX_DOWNSPREAD = 0x003;
constexpr uint8_t DP_MAX_DOWNSPREAD_0_5 = 0x01;
constexpr uint32_t DPCD_DOWNSPREAD_CTRL = 0x107;
constexpr uint8_t DP_SPREAD_AMP_0_5 = 0x10;
constexpr uint32_t DPCD_EDP_CONFIGURATION_CAP = 0x00D;
constexpr uint32_t DPCD_EDP_CONFIGURATION_SET = 0x10A;
constexpr uint8_t DP_ALTERNATE_SCRAMBLER_RESET = 0x01;
constexpr uint8_t DP_TPS3_SUPPORTED = 0x40;
constexpr uint8_t DP_ENHANCED_FRAME_CAP_BIT = 0x80;
constexpr uint8_t DP_LANE_COUNT_ENHANCED_FRAME = 0x80;

// Layout of a lane's drive byte: swing level in bits 0 and 1, its maximum flag in bit 2,
// pre-emphasis level in bits 3 and 4, its maximum flag in bit 5.
constexpr uint8_t DP_TRAIN_MAX_SWING_REACHED = 0x04;
constexpr uint8_t DP_TRAIN_MAX_PRE_EMPHASIS_REACHED = 0x20;
constexpr uint8_t DP_TRAIN_VOLTAGE_SWING_MASK = 0x03;
constexpr uint8_t DP_TRAIN_VOLTAGE_SWING_LEVEL_3 = 0x03;
constexpr uint8_t DP_TRAIN_PRE_EMPH_LEVEL_3 = 0x18;

// The encoder service's actions (table 79) and its config byte.
constexpr int DP_ACTION_TRAINING_START = 2;
constexpr int DP_ACTION_TRAINING_COMPLETE = 3;
constexpr int DP_ACTION_TRAINING_PATTERN_SEL = 4;
constexpr uint8_t DP_CONFIG_DIG2 = 0x01;
constexpr uint8_t DP_CONFIG_LINK_B = 0x04;

// Clock recovery gives up after this many rounds, however the sink's requests
// move: a sink that keeps changing them would otherwise hold the mode set.
constexpr int CR_MAX_ROUNDS = 10;
constexpr int CR_MAX_SAME_VOLTAGE = 5;
constexpr int EQ_MAX_TRIES = 5;
constexpr uint32_t TRAINING_SETTLE_US = 400;

// A null dig counts as no DP sink, so callers can pass a connector's private data unchecked.
bool is_dp_sink(const vazodu_connector_digital* dig)
{
    return dig && (dig->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT || dig->dp_sink_type == CONNECTOR_OBJECT_ID_eDP);
}

// Null when the connector has no DDC channel; the public functions test for that before they touch
// the AUX channel.
drm_dp_aux* aux_of(vazodu_connector* rc)
{
    return rc->ddc_bus ? &rc->ddc_bus->aux : nullptr;
}

void set_rx_power_state(drm_dp_aux* aux, uint8_t state)
{
    drm_dp_dpcd_writeb(aux, DP_SET_POWER, state);
    // Gives the sink 1 to 2 ms to change power state before the next AUX access.
    delay_us_range(1000, 2000);
}

// What one training run works with.
struct link_train {
    vazodu_device* rdev;
    drm_encoder* encoder;
    drm_dp_aux* aux;
    // True while the DP encoder service table is at revision 1 or its header cannot be parsed.
    bool use_dpencoder;
    uint8_t enc_id;
    bool tps3;
    // A copy of the connector's cached capabilities, so one run works from one set of values.
    uint8_t dpcd[VAZODU_DPCD_CAPS_SIZE];
    // Link rate per lane in kHz, for example 270000.
    int dp_clock;
    int dp_lane_count;
    // One drive byte per lane; loops index it up to dp_lane_count, which must therefore stay at 4
    // or below.
    uint8_t train_set[4];
    uint8_t link_status[DP_LINK_STATUS_SIZE];
};

// Chooses between the two ways to command the source: the encoder service table before CHIP_CEDAR,
// the DIG encoder table otherwise. Start, pattern selection and completion all ask here, so one
// run never mixes them.
bool before_dce4_service(const link_train& t)
{
    return t.rdev->family < CHIP_CEDAR && t.use_dpencoder;
}

// Switches the source to the pattern first and then tells the sink which one to expect.
void set_tp(link_train& t, int tp)
{
    if (before_dce4_service(t)) {
        // The service numbers the patterns from zero: pattern 1 is sent as 0 and pattern 2 as 1.
        // Pattern 3 needs CHIP_BARTS or later and so does not come this way.
        atombios_dp_encoder_service(t.rdev, DP_ACTION_TRAINING_PATTERN_SEL, t.dp_clock, t.enc_id, tp == 2 ? 1 : 0);
    } else {
        int action = 0;
        switch (tp) {
        case 1: action = ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN1; break;
        case 2: action = ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN2; break;
        case 3: action = ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN3; break;
        default: break;
        }
        atombios_dig_encoder_setup(t.encoder, action, 0);
    }
    drm_dp_dpcd_writeb(t.aux, DP_TRAINING_PATTERN_SET, uint8_t(tp));
}

// Applies the drive levels at both ends. The transmitter takes lane 0's byte for the whole link,
// which holds because get_adjust_train gives the lanes equal bytes; the sink gets one byte per
// active lane.
void update_vs_emph(link_train& t)
{
    atombios_dig_transmitter_setup(t.encoder, ATOM_TRANSMITTER_ACTION_SETUP_VSEMPH, 0, t.train_set[0]);
    drm_dp_dpcd_write(t.aux, DP_TRAINING_LANE_SET[0], t.train_set, size_t(t.dp_lane_count));
}

// Takes the highest swing and the highest pre-emphasis any active lane asks for and gives that
// pair to all lanes. If two lanes ask for swing 1 and 2 and pre-emphasis 0x00 and 0x08, each gets
// 0x0A.
void get_adjust_train(link_train& t)
{
    uint8_t v = 0, p = 0;
    for (int lane = 0; lane < t.dp_lane_count; ++lane) {
        const uint8_t lv = drm_dp_adjust_request_voltage(t.link_status, lane);
        const uint8_t lp = drm_dp_adjust_request_pre_emphasis(t.link_status, lane);
        if (lv > v)
            v = lv;
        if (lp > p)
            p = lp;
    }
    // Level 3 is the top, so the maximum flag goes with it: swing 3 becomes 0x07. Clock recovery
    // later reads this flag to see that no more swing is left.
    if (v >= DP_TRAIN_VOLTAGE_SWING_LEVEL_3)
        v |= DP_TRAIN_MAX_SWING_REACHED;
    if (p >= DP_TRAIN_PRE_EMPH_LEVEL_3)
        p |= DP_TRAIN_MAX_PRE_EMPHASIS_REACHED;
    for (uint8_t& lane : t.train_set)
        lane = uint8_t(v | p);
}

bool read_status(link_train& t)
{
    // Zero bytes count as a failure too, since the old link_status would otherwise be judged
    // again.
    if (drm_dp_dpcd_read_link_status(t.aux, t.link_status) <= 0) {
        print_log("DRM Error displayport link status failed\n");
        return false;
    }
    return true;
}

// Prepares both ends before a pattern is sent: sink power, spread, panel scrambling and rate, then
// the source's training start.
void train_init(link_train& t, drm_encoder* encoder)
{
    if (t.dpcd[0] > DP_DPCD_REV_10)
        set_rx_power_state(t.aux, DP_SET_POWER_D0);
    // Written in both cases, so a spread setting from an earlier link is cleared when the sink
    // does not support it.
    drm_dp_dpcd_writeb(t.aux, DPCD_DOWNSPREAD_CTRL, (t.dpcd[DPCD_MAX_DOWNSPREAD] & DP_MAX_DOWNSPREAD_0_5) ? DP_SPREAD_AMP_0_5 : 0);
    auto* dig = static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
    // Uses the panel mode already stored in the encoder, so that has to be decided before
    // training.
    if (dig->panel_mode == DP_PANEL_MODE_INTERNAL_DP2)
        drm_dp_dpcd_writeb(t.aux, DPCD_EDP_CONFIGURATION_SET, 1);
    if (t.dpcd[0] >= DP_DPCD_REV_11 && (t.dpcd[DP_MAX_LANE_COUNT.offset] & DP_ENHANCED_FRAME_CAP_BIT))
        drm_dp_dpcd_writeb(t.aux, DP_LANE_COUNT_SET, uint8_t(t.dp_lane_count | DP_LANE_COUNT_ENHANCED_FRAME));
    // The sink takes a code in units of 270000 kHz: 270000 is sent as 0x0A after conversion from
    // 0.27 Gb/s steps.
    drm_dp_dpcd_writeb(t.aux, DP_LINK_BW_SET, drm_dp_link_rate_to_bw_code(uint32_t(t.dp_clock)));
    if (before_dce4_service(t))
        atombios_dp_encoder_service(t.rdev, DP_ACTION_TRAINING_START, t.dp_clock, t.enc_id, 0);
    else
        atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_DP_LINK_TRAINING_START, 0);
    // Starts the sink with no pattern selected; clock_recovery then chooses pattern 1.
    drm_dp_dpcd_writeb(t.aux, DP_TRAINING_PATTERN_SET, 0);
}

// Sends pattern 1 at the lowest drive levels and raises them as the sink asks until every active
// lane reports clock lock. It fails on an unreadable status, on full swing, on a swing that stays
// the same too long, or when the rounds run out.
bool clock_recovery(link_train& t)
{
    set_tp(t, 1);
    memset(t.train_set, 0, sizeof t.train_set);
    update_vs_emph(t);
    delay_us(TRAINING_SETTLE_US);

    // No masked swing can equal 0xFF, so the first round is never counted as a repeat.
    uint8_t voltage = 0xFF;
    int same_voltage = 0;
    for (int round = 0; round < CR_MAX_ROUNDS; ++round) {
        drm_dp_clock_recovery_delay(t.dpcd);
        if (!read_status(t))
            return false;
        if (drm_dp_clock_recovery_ok(t.link_status, t.dp_lane_count))
            return true;
        // Tests the levels already sent, not the new request: full swing gets one status check
        // before the link is given up.
        bool all_max = true;
        for (int lane = 0; lane < t.dp_lane_count; ++lane)
            if (!(t.train_set[lane] & DP_TRAIN_MAX_SWING_REACHED))
                all_max = false;
        if (all_max) {
            print_log("DRM Error clock recovery reached max voltage\n");
            return false;
        }
        // Counts rounds in a row at an unchanged swing. With the swing stuck at 0, round 0 stores
        // it, rounds 1 to 5 raise the count to 5, and the last one fails.
        if ((t.train_set[0] & DP_TRAIN_VOLTAGE_SWING_MASK) == voltage) {
            if (++same_voltage == CR_MAX_SAME_VOLTAGE) {
                print_log("DRM Error clock recovery tried 5 times\n");
                return false;
            }
        } else {
            same_voltage = 0;
        }
        voltage = t.train_set[0] & DP_TRAIN_VOLTAGE_SWING_MASK;
        get_adjust_train(t);
        update_vs_emph(t);
    }
    return false;
}

// Goes on from the drive levels clock recovery settled on; train_set is not reset here.
bool channel_equalization(link_train& t)
{
    // Pattern 3 is used only when both the chip family and the sink support it.
    set_tp(t, t.tps3 ? 3 : 2);
    for (int tries = 0;; ++tries) {
        drm_dp_channel_eq_delay(t.dpcd);
        if (!read_status(t))
            return false;
        if (drm_dp_channel_eq_ok(t.link_status, t.dp_lane_count))
            return true;
        if (tries > EQ_MAX_TRIES) {
            print_log("DRM Error channel eq failed: 5 tries\n");
            return false;
        }
        get_adjust_train(t);
        update_vs_emph(t);
    }
}

// Ends training at the sink and then at the source, after failures as well, so that neither end is
// left in a training pattern.
void train_finish(link_train& t)
{
    delay_us(TRAINING_SETTLE_US);
    drm_dp_dpcd_writeb(t.aux, DP_TRAINING_PATTERN_SET, 0);
    if (before_dce4_service(t))
        atombios_dp_encoder_service(t.rdev, DP_ACTION_TRAINING_COMPLETE, t.dp_clock, t.enc_id, 0);
    else
        atombios_dig_encoder_setup(t.encoder, ATOM_ENCODER_CMD_DP_LINK_TRAINING_COMPLETE, 0);
}

}  // namespace

namespace {

// What bounds the links a sink trains: the bits a pixel takes, its lanes and
// rates, and a bridge's one rate.
struct link_bounds {
    // Three colours at the monitor's depth, for example 30 at 10 bits per colour.
    uint32_t bpp;
    // The sink's top rate per lane in kHz; the bridge path ignores it.
    uint32_t max_rate;
    uint32_t max_lanes;
    bool bridge;
};

link_bounds link_bounds_of(drm_connector* connector, const uint8_t dpcd[VAZODU_DPCD_CAPS_SIZE])
{
    // A depth of 0 means unknown and is taken as 8 bits per colour, which gives 24 bits per pixel.
    const int bpc = vazodu_connector_get_monitor_bpc(connector);
    // The field has room for 31 lanes; a link has at most four, and the
    // training state is sized for four.
    uint32_t max_lanes = DP_MAX_LANE_COUNT_MASK.get(dpcd[DP_MAX_LANE_COUNT.offset]);
    if (max_lanes > DP_MAX_LANES)
        max_lanes = DP_MAX_LANES;
    return {bpc ? uint32_t(bpc) * 3 : 24, drm_dp_bw_code_to_link_rate(dpcd[DP_MAX_LINK_RATE.offset]), max_lanes,
            vazodu_connector_dp_bridge_id(connector) == ENCODER_OBJECT_ID_NUTMEG};
}

// A mode no link the sink trains carries: the fastest one it trains (on an
// encoder without 5.4 Gb/s links, the fastest below) is the limit.
drm_mode_status refuse_past_link(drm_display_mode* mode, const link_bounds& b, bool dp12)
{
    // Lane counts go 1, 2, 4, so a sink that reports 3 lanes is limited to 2, and one that reports
    // 0 gets 0.
    uint32_t lanes = 1;
    while (lanes * 2 <= b.max_lanes)
        lanes *= 2;
    if (!b.max_lanes)
        lanes = 0;
    uint32_t rate = b.bridge ? BRIDGE_LINK_RATE : 0;
    for (uint32_t r : LINK_RATES)
        if (!b.bridge && r <= b.max_rate && (dp12 || r != LINK_RATES[2]))
            rate = r;
    // Payload is lanes times rate times 8 over bits per pixel: 4 lanes at 270000 and 24 bpp carry
    // 360000 kHz.
    return vazodu_refuse_mode(mode, vazodu_dp_link_limit(lanes, rate), lanes * rate * 8 / b.bpp);
}

}  // namespace

// Each link symbol carries 8 data bits, so the test is lanes * rate * 8 / bpp against the clock in
// kHz. For 148500 kHz at 24 bpp, 162000 gives 54000, 108000 and then 216000, so 4 lanes at 162000
// win over 2 lanes at 270000. The outputs are written only on success.
int atombios_dp_compute_link_config(drm_connector* connector, const uint8_t dpcd[VAZODU_DPCD_CAPS_SIZE],
                                    uint32_t pixel_clock, uint32_t* dp_lanes, uint32_t* dp_rate)
{
    const link_bounds b = link_bounds_of(connector, dpcd);
    const uint32_t bpp = b.bpp;
    const uint32_t max_lane_num = b.max_lanes;

    if (b.bridge) {
        for (uint32_t lanes = 1; lanes <= max_lane_num; lanes <<= 1) {
            if (lanes * BRIDGE_LINK_RATE * 8 / bpp >= pixel_clock) {
                *dp_lanes = lanes;
                *dp_rate = BRIDGE_LINK_RATE;
                return 0;
            }
        }
        return -EINVAL;
    }
    // The break relies on LINK_RATES being in ascending order.
    for (uint32_t rate : LINK_RATES) {
        if (rate > b.max_rate)
            break;
        for (uint32_t lanes = 1; lanes <= max_lane_num; lanes <<= 1) {
            if (lanes * rate * 8 / bpp >= pixel_clock) {
                *dp_lanes = lanes;
                *dp_rate = rate;
                return 0;
            }
        }
    }
    return -EINVAL;
}

// Leaves connectors without a DP sink untouched. A failed search stores zeros, which
// atombios_dp_link_train takes as nothing to train.
void atombios_dp_set_link_config(drm_connector* connector, const drm_display_mode* mode)
{
    vazodu_connector_digital* dig = to_vazodu_connector(connector)->con_priv;
    if (!is_dp_sink(dig))
        return;
    uint32_t lanes = 0, rate = 0;
    if (atombios_dp_compute_link_config(connector, dig->dpcd, uint32_t(mode->clock), &lanes, &rate) < 0) {
        dig->dp_lane_count = 0;
        dig->dp_clock = 0;
        return;
    }
    dig->dp_lane_count = int(lanes);
    dig->dp_clock = int(rate);
}

// Checks the clock against the limit for outputs without 5.4 Gb/s links, then against the links
// the sink allows.
drm_mode_status atombios_dp_mode_valid(drm_connector* connector, drm_display_mode* mode)
{
    vazodu_connector_digital* dig = to_vazodu_connector(connector)->con_priv;
    if (uint32_t(mode->clock) > mode_limits::DP11.khz && !vazodu_connector_is_dp12_capable(connector))
        return vazodu_refuse_mode(mode, mode_limits::DP11);
    if (!dig)
        return MODE_CLOCK_HIGH;
    uint32_t lanes = 0, rate = 0;
    if (atombios_dp_compute_link_config(connector, dig->dpcd, uint32_t(mode->clock), &lanes, &rate) < 0)
        return refuse_past_link(mode, link_bounds_of(connector, dig->dpcd), vazodu_connector_is_dp12_capable(connector));
    // The search knows only the sink's rates. As slower rates are tried first, getting 540000
    // means no slower link carries the mode, so an encoder without that rate has to refuse it.
    if (rate == LINK_RATES[2] && !vazodu_connector_is_dp12_capable(connector))
        return refuse_past_link(mode, link_bounds_of(connector, dig->dpcd), false);
    return MODE_OK;
}

// Reads the sink's scrambler capability over AUX. A missing channel or a failed read gives the
// external mode.
int atombios_dp_get_panel_mode(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_device* rdev = vazodu_get_device(encoder->dev);
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (rdev->family < CHIP_CEDAR || !rc->con_priv)
        return DP_PANEL_MODE_EXTERNAL_DP;
    drm_dp_aux* aux = aux_of(rc);
    const uint16_t bridge = vazodu_connector_dp_bridge_id(connector);
    uint8_t cap = 0;
    if (bridge) {
        if (!aux || drm_dp_dpcd_readb(aux, DPCD_EDP_CONFIGURATION_CAP, &cap) != 1)
            return DP_PANEL_MODE_EXTERNAL_DP;
        if (cap & DP_ALTERNATE_SCRAMBLER_RESET)
            return DP_PANEL_MODE_INTERNAL_DP2;
        // These two bridges need their own internal mode when the alternate scrambler bit is
        // clear.
        if (bridge == ENCODER_OBJECT_ID_NUTMEG || bridge == ENCODER_OBJECT_ID_TRAVIS)
            return DP_PANEL_MODE_INTERNAL_DP1;
        return DP_PANEL_MODE_EXTERNAL_DP;
    }
    if (connector->connector_type == DRM_MODE_CONNECTOR_eDP) {
        if (aux && drm_dp_dpcd_readb(aux, DPCD_EDP_CONFIGURATION_CAP, &cap) == 1
            && (cap & DP_ALTERNATE_SCRAMBLER_RESET))
            return DP_PANEL_MODE_INTERNAL_DP2;
    }
    return DP_PANEL_MODE_EXTERNAL_DP;
}

void atombios_dp_set_rx_power_state(drm_connector* connector, uint8_t power_state)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    vazodu_connector_digital* dig = rc->con_priv;
    drm_dp_aux* aux = aux_of(rc);
    // Relies on the cached revision, so the capabilities must have been read first; revision 1.0
    // sinks are skipped.
    if (!dig || !aux || dig->dpcd[0] < DP_DPCD_REV_11)
        return;
    set_rx_power_state(aux, power_state);
}

// Compares the live lane status with the configured lane count. An unreadable status returns
// false, so a sink that does not answer is not retrained.
bool atombios_dp_needs_link_train(vazodu_connector* connector)
{
    drm_dp_aux* aux = aux_of(connector);
    if (!aux || !connector->con_priv)
        return false;
    uint8_t status[DP_LINK_STATUS_SIZE];
    if (drm_dp_dpcd_read_link_status(aux, status) <= 0)
        return false;
    return !drm_dp_channel_eq_ok(status, connector->con_priv->dp_lane_count);
}

void atombios_dp_link_train(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_device* rdev = vazodu_get_device(encoder->dev);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    auto* dig = static_cast<vazodu_encoder_dig*>(re->enc_priv);
    vazodu_connector* rc = to_vazodu_connector(connector);
    vazodu_connector_digital* dig_connector = rc->con_priv;
    if (!dig || !dig_connector || !is_dp_sink(dig_connector) || !aux_of(rc))
        return;

    // Zero-initialized, so tps3 stays false unless the sink reports it below.
    link_train t{};
    t.rdev = rdev;
    t.encoder = encoder;
    t.aux = aux_of(rc);
    uint8_t frev = 0, crev = 0;
    t.use_dpencoder = true;
    if (atom_parse_cmd_header(rdev->mode_info.atom_context, atom::CMD_DP_ENCODER_SERVICE, &frev, &crev) && crev > 1)
        t.use_dpencoder = false;
    t.enc_id = 0;
    if (dig->dig_encoder)
        t.enc_id |= DP_CONFIG_DIG2;
    if (dig->linkb)
        t.enc_id |= DP_CONFIG_LINK_B;
    uint8_t max_lanes = 0;
    // Read from the sink now, not from the cached capabilities; a failed read falls back to
    // pattern 2.
    if (rdev->family >= CHIP_BARTS && drm_dp_dpcd_readb(t.aux, DP_MAX_LANE_COUNT, &max_lanes) == 1
        && (max_lanes & DP_TPS3_SUPPORTED))
        t.tps3 = true;
    memcpy(t.dpcd, dig_connector->dpcd, sizeof t.dpcd);
    t.dp_clock = dig_connector->dp_clock;
    t.dp_lane_count = dig_connector->dp_lane_count;
    // A link configuration that found nothing leaves nothing to train.
    if (t.dp_lane_count <= 0 || t.dp_lane_count > 4)
        return;

    train_init(t, encoder);
    if (!clock_recovery(t))
        print_log("DRM Error clock recovery failed\n");
    else if (!channel_equalization(t))
        print_log("DRM Error channel eq failed\n");
    train_finish(t);
}
