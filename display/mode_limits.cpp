/*
 * Ties a refused display mode to the constant limit record behind the refusal, so that a later
 * report can name it. A refusal puts the record's address and a clock into the mode's
 * driver-private fields, and the reader hands them back. The refusal only returns its status: the
 * caller has to store that in the mode, or the reader finds nothing.
 */
#include "display/mode_limits.h"

namespace {

struct dp_link {
    uint32_t lanes, rate;
    vazodu_mode_limit limit;
};

constexpr dp_link DP_LINKS[] = {
    {1, 162000, {"a 1-lane DisplayPort link at 1.62 Gb/s", 0}},
    {2, 162000, {"a 2-lane DisplayPort link at 1.62 Gb/s", 0}},
    {4, 162000, {"a 4-lane DisplayPort link at 1.62 Gb/s", 0}},
    {1, 270000, {"a 1-lane DisplayPort link at 2.7 Gb/s", 0}},
    {2, 270000, {"a 2-lane DisplayPort link at 2.7 Gb/s", 0}},
    {4, 270000, {"a 4-lane DisplayPort link at 2.7 Gb/s", 0}},
    {1, 540000, {"a 1-lane DisplayPort link at 5.4 Gb/s", 0}},
    {2, 540000, {"a 2-lane DisplayPort link at 5.4 Gb/s", 0}},
    {4, 540000, {"a 4-lane DisplayPort link at 5.4 Gb/s", 0}},
};
// A sink whose capabilities name no link the table holds.
constexpr vazodu_mode_limit ANY_DP_LINK{"the sink's DisplayPort link", 0};

}  // namespace

const vazodu_mode_limit& vazodu_dp_link_limit(uint32_t lanes, uint32_t rate)
{
    for (const dp_link& l : DP_LINKS)
        if (l.lanes == lanes && l.rate == rate)
            return l.limit;
    return ANY_DP_LINK;
}

drm_mode_status vazodu_refuse_mode(drm_display_mode* mode, const vazodu_mode_limit& limit, uint32_t max_khz)
{
    // The limits are constants: the record points at one and keeps the clock.
    mode->private_data = const_cast<vazodu_mode_limit*>(&limit);
    // A record's own clock wins over the argument: HDMI stores 340000 whatever max_khz is, while
    // the DisplayPort link records hold 0 and store the argument.
    mode->private_flags = int32_t(limit.khz ? limit.khz : max_khz);
    return MODE_CLOCK_HIGH;
}

void vazodu_copy_refusal(drm_display_mode* to, const drm_display_mode* from)
{
    to->private_data = from->private_data;
    to->private_flags = from->private_flags;
}

const vazodu_mode_limit* vazodu_mode_refused_by(const drm_display_mode* mode, uint32_t* max_khz)
{
    // On this path max_khz stays unwritten.
    if (mode->status != MODE_CLOCK_HIGH || !mode->private_data)
        return nullptr;
    *max_khz = uint32_t(mode->private_flags);
    return static_cast<const vazodu_mode_limit*>(mode->private_data);
}
