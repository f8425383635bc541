/*
 * Interprets DPCD data for link training and sets up the sink's link. The status helpers work on
 * the six bytes that drm_dp_dpcd_read_link_status reads from 0x202 on, so their indexes are
 * offsets from that address. drm_dp_link_probe fills a drm_dp_link from the sink's capabilities,
 * and the power and configure functions act on that structure, so probing comes first.
 */
#include "framework/drm/dp/drm_dp_helper.h"

#include "host/lib/string.h"
#include "host/time.h"
#include "platform/core.h"

namespace {

// Works out as byte 2 of the status block; the adjust requests below start at byte 4.
constexpr uint32_t LINK_STATUS_ALIGN_INDEX = DP_LANE_ALIGN_STATUS_UPDATED - DP_LANE0_1_STATUS;
constexpr uint32_t ADJUST_REQUEST_INDEX = DP_ADJUST_REQUEST_LANE0_1 - DP_LANE0_1_STATUS;
constexpr uint32_t CR_DELAY_DEFAULT_US = 100;
constexpr uint32_t EQ_DELAY_DEFAULT_US = 400;
constexpr uint32_t TRAINING_INTERVAL_UNIT_US = 4000;
constexpr uint32_t POWER_UP_MIN_US = 1000;
constexpr uint32_t POWER_UP_MAX_US = 2000;
constexpr uint8_t FIRST_REVISION_WITH_POWER = 0x11;

struct rate_code {
    uint32_t khz;
    uint8_t code;
};
constexpr rate_code RATE_CODES[] = {{270000, DP_LINK_BW_2_7}, {540000, DP_LINK_BW_5_4}};
constexpr uint32_t RATE_DEFAULT_KHZ = 162000;

uint8_t lane_status(const uint8_t* status, int lane)
{
    // Each byte holds two lanes, the even one in the low half: lane 3 is the high four bits of
    // byte 1.
    return static_cast<uint8_t>((status[lane >> 1] >> ((lane & 1) * 4)) & 0xF);
}

uint8_t adjust_request(const uint8_t* status, int lane)
{
    return static_cast<uint8_t>((status[ADJUST_REQUEST_INDEX + (lane >> 1)] >> ((lane & 1) * 4)) & 0xF);
}

void training_delay(const uint8_t* dpcd, uint32_t default_us)
{
    const uint8_t interval = dpcd[DP_TRAINING_AUX_RD_INTERVAL];
    // Zero selects the caller's default; a value of 2 waits 8000 us.
    delay_us(interval ? interval * TRAINING_INTERVAL_UNIT_US : default_us);
}

}  // namespace

bool drm_dp_channel_eq_ok(const uint8_t status[DP_LINK_STATUS_SIZE], int lane_count)
{
    // Lanes must be aligned with each other as well as equalised one by one, so a missing align
    // bit fails the check whatever the lanes report.
    if (!(status[LINK_STATUS_ALIGN_INDEX] & DP_INTERLANE_ALIGN_DONE))
        return false;
    for (int lane = 0; lane < lane_count; ++lane)
        if ((lane_status(status, lane) & DP_CHANNEL_EQ_BITS) != DP_CHANNEL_EQ_BITS)
            return false;
    return true;
}

bool drm_dp_clock_recovery_ok(const uint8_t status[DP_LINK_STATUS_SIZE], int lane_count)
{
    for (int lane = 0; lane < lane_count; ++lane)
        if (!(lane_status(status, lane) & DP_LANE_CR_DONE))
            return false;
    return true;
}

uint8_t drm_dp_adjust_request_voltage(const uint8_t status[DP_LINK_STATUS_SIZE], int lane)
{
    return adjust_request(status, lane) & 0x3;
}

uint8_t drm_dp_adjust_request_pre_emphasis(const uint8_t status[DP_LINK_STATUS_SIZE], int lane)
{
    // The request sits in bits 2-3 of the lane's half byte and moves to bits 3-4, so it can be
    // combined with the voltage value. A half byte of 0x9 gives voltage 1 and pre-emphasis 0x10.
    return static_cast<uint8_t>(((adjust_request(status, lane) >> 2) & 0x3) << DP_TRAIN_PRE_EMPHASIS_SHIFT);
}

void drm_dp_clock_recovery_delay(const uint8_t dpcd[DP_RECEIVER_CAP_SIZE])
{
    training_delay(dpcd, CR_DELAY_DEFAULT_US);
}

void drm_dp_channel_eq_delay(const uint8_t dpcd[DP_RECEIVER_CAP_SIZE])
{
    training_delay(dpcd, EQ_DELAY_DEFAULT_US);
}

uint8_t drm_dp_link_rate_to_bw_code(uint32_t link_rate)
{
    for (const auto& r : RATE_CODES)
        if (r.khz == link_rate)
            return r.code;
    // Any rate missing from the table falls back to the lowest code, matching the 162000 kHz
    // default in the other direction.
    return DP_LINK_BW_1_62;
}

uint32_t drm_dp_bw_code_to_link_rate(uint8_t link_bw)
{
    for (const auto& r : RATE_CODES)
        if (r.code == link_bw)
            return r.khz;
    return RATE_DEFAULT_KHZ;
}

int drm_dp_link_probe(drm_dp_aux* aux, drm_dp_link* link)
{
    // After a failed read the link stays all zero, and revision 0 makes the power functions do
    // nothing.
    memset(link, 0, sizeof *link);
    uint8_t values[3];
    const int err = drm_dp_dpcd_read(aux, DP_DPCD_REV, values, sizeof values);
    if (err < 0)
        return err;
    link->revision = values[0];
    link->rate = drm_dp_bw_code_to_link_rate(values[1]);
    // A byte of 0x84, for example, means 4 lanes plus enhanced framing.
    link->num_lanes = values[2] & DP_MAX_LANE_COUNT_MASK;
    if (values[2] & DP_ENHANCED_FRAME_CAP)
        link->capabilities |= DP_LINK_CAP_ENHANCED_FRAMING;
    return 0;
}

namespace {
int set_power_state(drm_dp_aux* aux, const drm_dp_link* link, uint8_t state)
{
    // Returns 0 when the sink is too old for power control and 1 after a write, so that power-up
    // waits only if the state was really written.
    if (link->revision < FIRST_REVISION_WITH_POWER)
        return 0;
    uint8_t value;
    int err = drm_dp_dpcd_readb(aux, DP_SET_POWER, &value);
    if (err < 0)
        return err;
    // Only the two power bits are replaced; the others go back as they were read.
    value = static_cast<uint8_t>((value & ~DP_SET_POWER_MASK) | state);
    err = drm_dp_dpcd_writeb(aux, DP_SET_POWER, value);
    return err < 0 ? err : 1;
}
}  // namespace

int drm_dp_link_power_up(drm_dp_aux* aux, drm_dp_link* link)
{
    const int err = set_power_state(aux, link, DP_SET_POWER_D0);
    if (err <= 0)
        return err;
    // The sink needs up to 1 ms to leave D3.
    delay_us_range(POWER_UP_MIN_US, POWER_UP_MAX_US);
    return 0;
}

int drm_dp_link_power_down(drm_dp_aux* aux, drm_dp_link* link)
{
    const int err = set_power_state(aux, link, DP_SET_POWER_D3);
    return err < 0 ? err : 0;
}

int drm_dp_link_configure(drm_dp_aux* aux, drm_dp_link* link)
{
    // Rate and lane count registers are adjacent, so one write sets both. Four lanes with enhanced
    // framing are sent as 0x84.
    uint8_t values[2];
    values[0] = drm_dp_link_rate_to_bw_code(link->rate);
    values[1] = static_cast<uint8_t>(link->num_lanes);
    if (link->capabilities & DP_LINK_CAP_ENHANCED_FRAMING)
        values[1] |= DP_LANE_COUNT_ENHANCED_FRAME_EN;
    const int err = drm_dp_dpcd_write(aux, DP_LINK_BW_SET, values, sizeof values);
    return err < 0 ? err : 0;
}
