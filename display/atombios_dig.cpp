// The DIG blocks of ATOM boards: which front end an encoder takes, the
// BIOS's DIG encoder and transmitter commands by content revision, an eDP
// panel's power and the DIG part of the encoder dpms.
#include "display/atombios_dig.h"

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atombios_dp.h"
#include "display/atombios_encoder.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

// A 1000 us delay follows each failed poll, so an eDP panel gets about 300 ms to raise its HPD
// line.
constexpr int EDP_POWER_POLLS = 300;
// From the DCE4 display on, one DIG control table serves every block; it
// took over slot 4 of the master table.
constexpr int DIG_ENCODER_CONTROL = atom::CMD_SET_CLOCKS_RATIO;

vazodu_device* device_of(drm_encoder* encoder)
{
    return vazodu_get_device(encoder->dev);
}

// The cast is unchecked, so a caller that may meet other kinds of encoder has to ask
// vazodu_encoder_is_digital first, as atombios_pick_dig_encoder does. Callers here also test the
// result for null.
vazodu_encoder_dig* dig_of(drm_encoder* encoder)
{
    return static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
}

bool is_uniphy(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY1
        || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY2 || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY3;
}

bool is_dp_mode(int mode)
{
    return mode == ATOM_ENCODER_MODE_DP || mode == ATOM_ENCODER_MODE_DP_MST;
}

// The encoder's UNIPHY pair by id: 0 UNIPHY, 1 UNIPHY1, 2 UNIPHY2, 3 UNIPHY3;
// -1 for other ids.
int uniphy_index(uint32_t id)
{
    switch (id) {
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY: return 0;
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY1: return 1;
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY2: return 2;
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY3: return 3;
    default: return -1;
    }
}

// What the commands take from the encoder's connector.
struct connector_facts {
    drm_connector* connector = nullptr;
    int dp_clock = 0;
    int dp_lane_count = 0;
    int hpd_id = VAZODU_HPD_NONE;
    uint16_t connector_object_id = 0;
    uint32_t igp_lane_info = 0;
};

// A null connector or a missing con_priv leaves the defaults in place, so the set-up functions
// read the fields without further tests. The values are a snapshot: link rate and lane count must
// be settled before a set-up call.
connector_facts facts_of(drm_connector* connector)
{
    connector_facts f;
    f.connector = connector;
    if (!connector)
        return f;
    vazodu_connector* rc = to_vazodu_connector(connector);
    f.hpd_id = int(rc->hpd.hpd);
    f.connector_object_id = rc->connector_object_id;
    if (rc->con_priv) {
        f.dp_clock = rc->con_priv->dp_clock;
        f.dp_lane_count = rc->con_priv->dp_lane_count;
        f.igp_lane_info = rc->con_priv->igp_lane_info;
    }
    return f;
}

// The byte 0 stands for no pin, so ids move up by one: id 0 is sent as 1.
uint8_t hpd_byte(int hpd_id)
{
    return hpd_id == VAZODU_HPD_NONE ? 0 : uint8_t(hpd_id + 1);
}

// DIG control (tables 4, 74, 75), revisions 1 to 4.
struct dig_encoder_params {
    uint16_t pixel_clock;   // 10 kHz
    uint8_t config;
    uint8_t action;
    uint8_t encoder_mode;   // or the panel mode for the panel-mode set-up
    uint8_t lane_num;
    uint8_t bits_per_color;
    uint8_t hpd_id;
};
static_assert(sizeof(dig_encoder_params) == 8);

// Transmitter control (tables 76, 77, 26): revisions 1 to 4 use the first
// five bytes, revision 5 all of them.
struct transmitter_params {
    uint16_t pixel_clock;   // or the connector id (init), or lane number and lane set
    uint8_t phy_or_config;  // revisions 1-4: config; 5: PHY id
    uint8_t action;
    uint8_t lane_num;
    uint8_t connector_id;   // revision 5 from here on
    uint8_t encoder_mode;
    uint8_t config_v5;
    uint8_t dig_select;
    uint8_t dp_lane_set;
    uint8_t reserved[2];
};
static_assert(sizeof(transmitter_params) == 12);

// For DIG control revision 4. The codes do not rise with the rate: 324000 gives 3 but 540000 gives
// 2. Rates not listed, such as 162000, give 0.
int dp_link_rate_code(int dp_clock)
{
    switch (dp_clock) {
    case 540000: return 2;
    case 324000: return 3;
    case 270000: return 1;
    default: return 0;
    }
}

}  // namespace

// A front end named by fe_idx wins outright; otherwise the family decides whether the block
// follows the CRTC, the UNIPHY pair and link, or what the other encoders hold. Choices that go
// through mark() set a bit in dig_in_use, which atombios_release_dig_encoder clears; the two-block
// path at the end leaves that mask alone. The function does not store the index in the encoder,
// that is left to the caller.
int atombios_pick_dig_encoder(drm_encoder* encoder, int fe_idx)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // An MST stream's encoder carries a record of another kind.
    vazodu_encoder_dig* dig = vazodu_encoder_is_digital(encoder) ? dig_of(encoder) : nullptr;
    uint32_t& in_use = rdev->mode_info.dig_in_use;
    const int crtc_id = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->crtc_id : -1;
    const int link = dig && dig->linkb ? 1 : 0;

    // The mask holds one bit per block, not a count of users. A block already marked is logged and
    // handed out all the same.
    auto mark = [&](int index) {
        if (in_use & (1u << index))
            print_log("DRM Error chosen encoder in use %d\n", index);
        in_use |= 1u << index;
        return index;
    };

    if (fe_idx >= 0)
        return mark(fe_idx);

    // These families number the block by CRTC, so CRTC 1 takes block 1; an encoder without a CRTC
    // gets 0, unmarked.
    if (rdev->family >= CHIP_RV730 && rdev->family < CHIP_CEDAR) {
        if (crtc_id < 0) {
            print_log("DRM Error Got encoder index incorrect - returning 0\n");
            return 0;
        }
        return mark(crtc_id);
    }

    if (rdev->family >= CHIP_CEDAR) {
        const int pair = uniphy_index(re->encoder_id);
        int index = -1;
        // Where the block follows the PHY, each of the first three pairs owns two blocks and the
        // link picks one: UNIPHY1 with link B gives 1 * 2 + 1 = 3. UNIPHY3 is accepted only from
        // ARUBA on and takes block 6 for either link. Integrated chips between HEMLOCK and ARUBA
        // use the branches below, PALM by link alone, the others by CRTC.
        if (rdev->family >= CHIP_ARUBA || !(vazodu_is_igp(rdev) && rdev->family > CHIP_HEMLOCK)) {
            if (pair == 3 && rdev->family >= CHIP_ARUBA)
                index = 6;
            else if (pair >= 0 && pair < 3)
                index = pair * 2 + link;
        } else if (rdev->family == CHIP_PALM) {
            index = pair >= 0 && pair < 3 ? link : -1;
        } else {
            index = pair >= 0 && pair < 3 ? crtc_id : -1;
        }
        if (index < 0) {
            print_log("DRM Error Got encoder index incorrect - returning 0\n");
            return 0;
        }
        return mark(index);
    }

    // Earlier AVIVO: two blocks, shared by what the other digital encoders
    // hold now; the LVTMA needs the second.
    uint32_t used = 0;
    // The encoder itself is skipped so that a block it already holds does not count against it.
    for (drm_encoder* other : encoder_list(&encoder->dev->mode_config.encoder_list)) {
        if (other == encoder || !vazodu_encoder_is_digital(other))
            continue;
        vazodu_encoder_dig* od = dig_of(other);
        if (od && od->dig_encoder >= 0)
            used |= 1u << od->dig_encoder;
    }
    if (re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA) {
        if (used & 2)
            print_log("DRM Error LVDS required digital encoder 2 but it was in use - stealing\n");
        return 1;
    }
    return (used & 1) ? 1 : 0;
}

// A negative index means that no block was held, and it must not reach the shift. Clearing a bit
// that was not set changes nothing.
void atombios_release_dig_encoder(vazodu_device* rdev, int enc_idx)
{
    if (enc_idx >= 0)
        rdev->mode_info.dig_in_use &= ~(1u << enc_idx);
}

// Fills one parameter block from the encoder's mode, clock and connector and runs the DIG table
// with it. A block must have been assigned first, otherwise the call returns silently. An
// enc_override other than -1 replaces the block number in the config of revisions 2 to 4, but not
// in the choice of table.
void atombios_dig_encoder_setup_override(drm_encoder* encoder, int action, int panel_mode, int enc_override)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig || dig->dig_encoder == -1)
        return;
    const connector_facts f = facts_of(vazodu_get_connector_for_encoder(encoder));
    const int mode = atombios_get_encoder_mode(encoder);
    // Before CEDAR each of the two blocks has its own table, so the index itself names the block;
    // the shared table has to learn it from the parameters.
    const int index = rdev->family >= CHIP_CEDAR ? DIG_ENCODER_CONTROL
                      : dig->dig_encoder ? atom::CMD_DIG2_ENCODER_CONTROL
                                         : atom::CMD_DIG1_ENCODER_CONTROL;
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(rdev->mode_info.atom_context, index, &frev, &crev))
        return;

    dig_encoder_params args{};
    args.pixel_clock = uint16_t(re->pixel_clock / 10);
    args.action = uint8_t(action);
    args.encoder_mode = uint8_t(action == ATOM_ENCODER_CMD_SETUP_PANEL_MODE ? panel_mode : mode);
    if (is_dp_mode(mode))
        args.lane_num = uint8_t(f.dp_lane_count);
    else if (vazodu_dig_monitor_is_duallink(encoder, re->pixel_clock))
        args.lane_num = 8;
    else
        args.lane_num = 4;
    const int select = enc_override != -1 ? enc_override : dig->dig_encoder;

    if (frev != 1 || crev < 1 || crev > 4) {
        print_log("DRM Error Unknown table version %d, %d\n", frev, crev);
    } else if (crev == 1) {
        // Revision 1 names the transmitter in bits 3 and 4, the link in bit 2 and the 270000 rate
        // in bit 0. UNIPHY1 with link B at that DP rate gives 0x08 | 0x04 | 0x01 = 0x0D.
        switch (re->encoder_id) {
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY: args.config = 0; break;
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY1:
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA: args.config = 0x08; break;
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY2: args.config = 0x10; break;
        default: break;
        }
        if (dig->linkb)
            args.config |= 0x04;
        if (is_dp_mode(mode) && f.dp_clock == 270000)
            args.config |= 0x01;
    } else {
        // Revision 4 codes four link rates and takes the HPD pin; revisions 2 and 3 only tell
        // 270000 from the rest. Block 3 at 540000 gives revision 4 the config 0x02 | 0x30 = 0x32.
        if (crev == 4) {
            if (is_dp_mode(mode))
                args.config = uint8_t(dp_link_rate_code(f.dp_clock));
            args.hpd_id = hpd_byte(f.hpd_id);
        } else if (is_dp_mode(mode) && f.dp_clock == 270000) {
            args.config = 0x01;
        }
        args.config |= uint8_t((select & 7) << 4);
        args.bits_per_color = atombios_bpc_code(encoder);
    }
    atom_execute_table(rdev->mode_info.atom_context, index, &args);
}

void atombios_dig_encoder_setup(drm_encoder* encoder, int action, int panel_mode)
{
    atombios_dig_encoder_setup_override(encoder, action, panel_mode, -1);
}

// Runs the transmitter table that belongs to the encoder's PHY for one action. Revisions 1 to 4
// read lane_num and lane_set for SETUP_VSEMPH only; revision 5 passes lane_set on with each action
// and ignores lane_num. A non-negative fe replaces the encoder's own block, in revision 5 alone.
void atombios_dig_transmitter_setup_override(drm_encoder* encoder, int action, uint8_t lane_num, uint8_t lane_set,
                                             int fe)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig)
        return;
    int index;
    switch (re->encoder_id) {
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1: index = atom::CMD_DVO_OUTPUT_CONTROL; break;
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA: index = atom::CMD_DIG2_TRANSMITTER_CONTROL; break;
    default:
        if (!is_uniphy(re->encoder_id))
            return;
        index = atom::CMD_DIG1_TRANSMITTER_CONTROL;
        break;
    }
    int dig_encoder = dig->dig_encoder;
    // INIT may run before a block is assigned; the 0 lets it past the test that stops the other
    // actions.
    if (action == ATOM_TRANSMITTER_ACTION_INIT)
        dig_encoder = 0;
    else if (dig_encoder == -1)
        return;

    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    bool is_dp;
    if (action == ATOM_TRANSMITTER_ACTION_INIT) {
        connector = vazodu_get_connector_for_encoder_init(encoder);
        is_dp = connector && connector->connector_type == DRM_MODE_CONNECTOR_DisplayPort
             && to_vazodu_connector(connector)->con_priv
             && (to_vazodu_connector(connector)->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT
                 || to_vazodu_connector(connector)->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_eDP);
        is_dp = is_dp || (connector && connector->connector_type == DRM_MODE_CONNECTOR_eDP);
    } else {
        is_dp = is_dp_mode(atombios_get_encoder_mode(encoder));
    }
    const connector_facts f = facts_of(connector);
    const int pll_id = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->pll_id : 0;
    const bool dual = vazodu_dig_monitor_is_duallink(encoder, re->pixel_clock);
    const bool dfp = re->devices & ATOM_DEVICE_DFP_SUPPORT;
    const bool ext_clock = is_dp && rdev->clock.dp_extclk;
    const int pair = uniphy_index(re->encoder_id);

    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(rdev->mode_info.atom_context, index, &frev, &crev))
        return;
    transmitter_params args{};
    args.action = uint8_t(action);
    const uint8_t lanes = uint8_t(is_dp ? f.dp_lane_count : dual ? 8 : 4);

    if (frev == 1 && crev >= 1 && crev <= 4) {
        // The first two bytes change meaning with the action. For SETUP_VSEMPH the low byte is the
        // lane and the high byte its drive setting, so lane 1 with 0x0A gives 0x0A01. A dual-link
        // clock is halved, as each link carries half the pixels: 268500 is sent as 13425.
        if (action == ATOM_TRANSMITTER_ACTION_INIT)
            args.pixel_clock = f.connector_object_id;
        else if (action == ATOM_TRANSMITTER_ACTION_SETUP_VSEMPH)
            args.pixel_clock = uint16_t(lane_num | lane_set << 8);
        else if (is_dp)
            args.pixel_clock = uint16_t(f.dp_clock / 10);
        else if (dual)
            args.pixel_clock = uint16_t(re->pixel_clock / 20);
        else
            args.pixel_clock = uint16_t(re->pixel_clock / 10);
        if (crev >= 3)
            args.lane_num = lanes;
        uint8_t config = 0;
        if (crev == 1) {
            if (dig_encoder)
                config |= 0x08;
            if (dig->linkb)
                config |= 0x04;
            if (is_dp || (dfp && dig->coherent_mode))
                config |= 0x02;
            if (dfp && !is_dp && dual)
                config |= 0x01;
            if (vazodu_is_igp(rdev) && re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY) {
                // One bit per group of four lanes. DP or a single link takes the lowest group set,
                // coded in bits 6 and 7, so 0x4 gives 0x80. A dual link spans two groups and only
                // needs the half: 0x80 for the upper, 0 for the lower.
                const uint32_t info = f.igp_lane_info;
                if (is_dp || !dual) {
                    if (info & 0x1) config |= 0x00;
                    else if (info & 0x2) config |= 0x40;
                    else if (info & 0x4) config |= 0x80;
                    else if (info & 0x8) config |= 0xC0;
                } else if (!(info & 0x3) && (info & 0xC)) {
                    config |= 0x80;
                }
            }
        } else {
            // Revisions 2 to 4 keep the low bit of the block number in bit 3, the link in bit 2
            // and the UNIPHY pair in bits 6 and 7. In revision 3, block 1, link B, UNIPHY1, PLL 1
            // and a coherent single-link DFP give 0x08 | 0x04 | 0x40 | 0x10 | 0x02 = 0x5E.
            if (dig_encoder & 1)
                config |= 0x08;
            if (dig->linkb)
                config |= 0x04;
            if (pair >= 0 && pair < 3)
                config |= uint8_t(pair << 6);
            if (crev == 2) {
                if (is_dp)
                    config |= 0x12;
            } else {
                // The reference clock is normally the CRTC's PLL. DP on an external clock
                // overrides it with 3 in revision 4 and 2 in revision 3; DP without one keeps the
                // PLL in revision 3 but takes 2 in revision 4.
                int ref = pll_id;
                if (is_dp && ext_clock)
                    ref = crev == 4 ? 3 : 2;
                else if (is_dp && crev == 4)
                    ref = 2;
                config |= uint8_t((ref & 3) << 4);
                if (is_dp)
                    config |= 0x02;
            }
            if (!is_dp && dfp) {
                if (dig->coherent_mode)
                    config |= 0x02;
                if (dual)
                    config |= 0x01;
            }
        }
        args.phy_or_config = config;
    } else if (frev == 1 && crev == 5) {
        args.pixel_clock = uint16_t((is_dp ? f.dp_clock : int(re->pixel_clock)) / 10);
        // PHYs are numbered two to a pair: UNIPHY2 is 4 with link A and 5 with link B. UNIPHY3 is
        // 6 whatever the link.
        args.phy_or_config = uint8_t(pair == 3 ? 6 : pair * 2 + (dig->linkb ? 1 : 0));
        args.lane_num = lanes;
        args.connector_id = uint8_t(f.connector_object_id);
        args.encoder_mode = uint8_t(action == ATOM_TRANSMITTER_ACTION_INIT ? 0 : atombios_get_encoder_mode(encoder));
        // Bit 1 is coherent mode, bits 2 and 3 the clock source, bits 4 to 6 the HPD pin. DP on
        // PLL 2 without an external clock and with HPD id 0 gives 0x02 | 0x08 | 0x10 = 0x1A.
        uint8_t config = 0;
        if (is_dp || (dfp && dig->coherent_mode))
            config |= 0x02;
        config |= uint8_t(((is_dp && ext_clock) ? 3 : pll_id & 3) << 2);
        config |= uint8_t((hpd_byte(f.hpd_id) & 7) << 4);
        args.config_v5 = config;
        // A mask, not a number: block 2 is sent as 0x04.
        args.dig_select = uint8_t(1u << (fe >= 0 ? fe : dig_encoder));
        args.dp_lane_set = lane_set;
    } else {
        print_log("DRM Error Unknown table version %d, %d\n", frev, crev);
    }
    atom_execute_table(rdev->mode_info.atom_context, index, &args);
}

void atombios_dig_transmitter_setup(drm_encoder* encoder, int action, uint8_t lane_num, uint8_t lane_set)
{
    atombios_dig_transmitter_setup_override(encoder, action, lane_num, lane_set, -1);
}

// False means one thing: power-on was sent and HPD did not come up within the polls. Other
// connectors, families before CEDAR, other actions and a missing table count as success, and
// power-off is not waited for.
bool atombios_set_edp_panel_power(drm_connector* connector, int action)
{
    vazodu_device* rdev = vazodu_get_device(connector->dev);
    if (connector->connector_type != DRM_MODE_CONNECTOR_eDP || rdev->family < CHIP_CEDAR)
        return true;
    if (action != ATOM_TRANSMITTER_ACTION_POWER_ON && action != ATOM_TRANSMITTER_ACTION_POWER_OFF)
        return true;
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(rdev->mode_info.atom_context, atom::CMD_DIG1_TRANSMITTER_CONTROL, &frev, &crev))
        return true;
    transmitter_params args{};
    args.action = uint8_t(action);
    atom_execute_table(rdev->mode_info.atom_context, atom::CMD_DIG1_TRANSMITTER_CONTROL, &args);
    if (action != ATOM_TRANSMITTER_ACTION_POWER_ON)
        return true;
    const int hpd = int(to_vazodu_connector(connector)->hpd.hpd);
    for (int i = 0; i < EDP_POWER_POLLS; ++i) {
        if (rdev->asic && rdev->asic->hpd.sense && rdev->asic->hpd.sense(rdev, hpd))
            return true;
        delay_us(1000);
    }
    return false;
}

// The order of the steps matters. Switching on sets up the DIG block, powers an eDP panel, enables
// the transmitter, trains the link, starts the video and then lights the backlight. Any mode but
// ON takes the off path, which stops video and backlight before it drops the link and, last, the
// panel power.
void atombios_dig_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(encoder);
    drm_encoder* ext_encoder = vazodu_get_external_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    const int enc_mode = atombios_get_encoder_mode(encoder);
    const bool dp = is_dp_mode(enc_mode) && connector;
    const bool lcd = re->active_device & ATOM_DEVICE_LCD_SUPPORT;
    const bool dce41 = vazodu_is_igp(rdev) && rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2;
    if (!dig)
        return;

    if (mode == DRM_MODE_DPMS_ON) {
        if (dce41 || rdev->family >= CHIP_BARTS) {
            dig->panel_mode = connector ? atombios_dp_get_panel_mode(encoder, connector) : DP_PANEL_MODE_EXTERNAL_DP;
            atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_SETUP, 0);
            atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_SETUP_PANEL_MODE, dig->panel_mode);
            if (ext_encoder && vazodu_is_igp(rdev) && rdev->family > CHIP_HEMLOCK)
                atombios_external_encoder_setup(encoder, ext_encoder, EXTERNAL_ENCODER_ACTION_V3_ENCODER_SETUP);
        } else if (rdev->family >= CHIP_CEDAR) {
            atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_SETUP, 0);
        } else {
            // Before CEDAR the block takes a plain enable, and the transmitter gets a SETUP of its
            // own before the common ENABLE below.
            atombios_dig_encoder_setup(encoder, ATOM_ENABLE, 0);
            atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_SETUP, 0, 0);
        }
        // The panel needs power before the link is trained, since training talks to the sink over
        // AUX. The result is dropped, so a panel that does not report in time does not stop the
        // sequence.
        if (dp && connector->connector_type == DRM_MODE_CONNECTOR_eDP) {
            atombios_set_edp_panel_power(connector, ATOM_TRANSMITTER_ACTION_POWER_ON);
            if (to_vazodu_connector(connector)->con_priv)
                to_vazodu_connector(connector)->con_priv->edp_on = true;
        }
        atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_ENABLE, 0, 0);
        // Training needs the transmitter running, and the video stream may start only after it.
        // Families before CEDAR get no separate video command.
        if (dp) {
            atombios_dp_link_train(encoder, connector);
            if (rdev->family >= CHIP_CEDAR)
                atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_DP_VIDEO_ON, 0);
        }
        if (lcd) {
            if (atombios_has_backlight_encoder(rdev))
                atombios_set_backlight_level(re, dig->backlight_level);
            else
                atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_LCD_BLON, 0, 0);
        }
        if (ext_encoder)
            atombios_external_encoder_setup(encoder, ext_encoder, ATOM_ENABLE);
        return;
    }

    // MST streams still run over this link, so it has to stay up and the request is dropped.
    if (dig->active_mst_links)
        return;
    if (rdev->family >= CHIP_CEDAR && dp)
        atombios_dig_encoder_setup(encoder, ATOM_ENCODER_CMD_DP_VIDEO_OFF, 0);
    if (ext_encoder)
        atombios_external_encoder_setup(encoder, ext_encoder, ATOM_DISABLE);
    if (lcd)
        atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_LCD_BLOFF, 0, 0);
    // For an LCD behind a Travis bridge on families before BARTS, the sink goes to D3 only after
    // the transmitter is off; other DP sinks are told while it is still on. With dp set, exactly
    // one of the two calls runs.
    const bool late_power_down = dp && lcd && rdev->family < CHIP_BARTS
                              && vazodu_encoder_get_dp_bridge_encoder_id(encoder) == ENCODER_OBJECT_ID_TRAVIS;
    if (dp && !late_power_down)
        atombios_dp_set_rx_power_state(connector, DP_SET_POWER_D3);
    atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_DISABLE, 0, 0);
    if (rdev->family < CHIP_CEDAR)
        atombios_dig_encoder_setup(encoder, ATOM_DISABLE, 0);
    if (late_power_down)
        atombios_dp_set_rx_power_state(connector, DP_SET_POWER_D3);
    // Panel power goes last because the D3 request above has to reach a sink that is still
    // powered.
    if (dp && connector->connector_type == DRM_MODE_CONNECTOR_eDP) {
        atombios_set_edp_panel_power(connector, ATOM_TRANSMITTER_ACTION_POWER_OFF);
        if (to_vazodu_connector(connector)->con_priv)
            to_vazodu_connector(connector)->con_priv->edp_on = false;
    }
}
