/*
 * Simulates the receiving end of a DisplayPort link. Requests enter through aux_transfer, which
 * may refuse them by preset counters and otherwise sends them to the register array or to the DDC
 * side as I2C. A register write that touches the training range makes the sink judge the link at
 * once and leave the outcome in status registers, which the source reads back and link_up checks
 * later. The registers, the I2C state and the counters are used under one lock, which aux_transfer
 * takes for its helpers.
 */
#include "sim/monitor/dp_sink.h"

#include <algorithm>

namespace sim {

namespace {
// Registers where writing 1 clears a bit rather than storing it.
constexpr reg8 WRITE_ONE_TO_CLEAR[] = {DP_DEVICE_SERVICE_IRQ_VECTOR, DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0,
                                       DP_PAYLOAD_TABLE_UPDATE_STATUS};
// A status byte covers two lanes with four bits each: lanes 0 and 1 in the first, 2 and 3 in the
// second.
constexpr reg8 LANE_STATUS[] = {DP_LANE0_1_STATUS, DP_LANE2_3_STATUS};
constexpr uint32_t LANES_PER_STATUS_BYTE = 2;
}  // namespace

// Fills in the capabilities the source reads before training and starts the sink powered up. The
// configured swing and pre-emphasis are the levels train will demand.
dp_sink::dp_sink(const dp_sink_config& config) : dpcd_(DPCD_SIZE, 0), ddc_(config.edid)
{
    set_dpcd_byte(DP_DPCD_REV, config.revision);
    set_dpcd_byte(DP_MAX_LINK_RATE, config.max_link_rate);
    set_dpcd_byte(DP_MAX_LANE_COUNT, static_cast<uint8_t>(DP_MAX_LANE_COUNT_MASK.make(config.max_lanes)
                                                          | DP_ENHANCED_FRAME_CAP.make(config.enhanced_framing)));
    set_dpcd_byte(DP_SINK_COUNT, 1);
    set_dpcd_byte(DP_SET_POWER, DP_SET_POWER_D0);
    swing_ = config.swing;
    pre_emphasis_ = config.pre_emphasis;
}

// Preset refusals come before any decoding, with defers used up ahead of nacks: 2 defers and 1
// nack refuse the first three requests. Refused requests are counted as transactions too.
aux_reply dp_sink::aux_transfer(const aux_request& request)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++transactions_;
    if (defer_left_) {
        --defer_left_;
        return {DP_AUX_NATIVE_REPLY_DEFER, {}};
    }
    if (nack_left_) {
        --nack_left_;
        return {DP_AUX_NATIVE_REPLY_NACK, {}};
    }
    // Native reads carry this bit as well, so the one test separates both native kinds from I2C.
    if (request.request & DP_AUX_NATIVE_WRITE)
        return native(request);
    return i2c(request);
}

aux_reply dp_sink::native(const aux_request& request)
{
    aux_reply reply;
    if (request.request == DP_AUX_NATIVE_READ) {
        uint32_t n = std::min(request.size, DP_AUX_MAX_PAYLOAD_BYTES);
        if (short_reply_)
            n = std::min(n, short_reply_);
        // Added after the limits, so a reply can be made longer than was asked for: size 16, a
        // short limit of 4 and 1 extra give 5 bytes. A short limit of 0 means none.
        n += long_reply_;
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(dpcd_byte(request.address + i));
        return reply;
    }
    // An oversized write is refused before a byte is stored, so it has no partial effect.
    if (request.request != DP_AUX_NATIVE_WRITE || request.data.size() > DP_AUX_MAX_PAYLOAD_BYTES)
        return {DP_AUX_NATIVE_REPLY_NACK, {}};
    for (size_t i = 0; i < request.data.size(); ++i)
        write_dpcd_byte(request.address + static_cast<uint32_t>(i), request.data[i]);
    // Runs once the whole block is stored, so a write carrying the pattern and the lane levels
    // together is judged on the new values of both.
    dpcd_written(request.address, static_cast<uint32_t>(request.data.size()));
    return reply;
}

void dp_sink::write_dpcd_byte(uint32_t address, uint8_t value)
{
    // Bytes beyond the register array are dropped, while the request is still acknowledged.
    if (address >= dpcd_.size())
        return;
    if (std::find(std::begin(WRITE_ONE_TO_CLEAR), std::end(WRITE_ONE_TO_CLEAR), reg8{address}) !=
        std::end(WRITE_ONE_TO_CLEAR))
        dpcd_[address] &= static_cast<uint8_t>(~value);
    else
        dpcd_[address] = value;
}

void dp_sink::dpcd_written(uint32_t address, uint32_t count)
{
    const uint32_t first = DP_TRAINING_PATTERN_SET.offset;
    const uint32_t last = DP_TRAINING_LANE_SET.end();
    // Tests whether two half-open ranges overlap. If first were 10 and last 15, two bytes written
    // at 9 would reach the range and one byte would not.
    if (address < last && first < address + count) {
        // Counts writes that reach the lane levels, once per write and not per byte; a write of
        // the pattern alone trains without being counted.
        if (address + count > DP_TRAINING_LANE_SET.offset && address < last)
            ++level_writes_;
        train();
    }
}

// The lowest rate is accepted from any sink, the higher ones only up to the advertised maximum.
// The lane count must be 1, 2 or 4 and within the maximum, so 3 is refused.
bool dp_sink::link_config_ok() const
{
    const uint32_t lanes = DP_LANE_COUNT_MASK.get(dpcd_byte(DP_LANE_COUNT_SET));
    const uint32_t max_lanes = DP_MAX_LANE_COUNT_MASK.get(dpcd_byte(DP_MAX_LANE_COUNT));
    const uint8_t bw = dpcd_byte(DP_LINK_BW_SET);
    const bool rate_ok = bw == DP_LINK_BW_1_62 || (bw == DP_LINK_BW_2_7 && dpcd_byte(DP_MAX_LINK_RATE) >= DP_LINK_BW_2_7)
                      || (bw == DP_LINK_BW_5_4 && dpcd_byte(DP_MAX_LINK_RATE) >= DP_LINK_BW_5_4);
    return (lanes == 1 || lanes == 2 || lanes == 4) && lanes <= max_lanes && rate_ok;
}

void dp_sink::set_lane_bits(uint32_t lanes, uint8_t bits)
{
    // Cleared first because the loop only adds bits; lanes no longer in use would otherwise keep
    // old ones.
    for (reg8 status : LANE_STATUS)
        set_dpcd_byte(status, 0);
    for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane) {
        const reg8 status = LANE_STATUS[lane / LANES_PER_STATUS_BYTE];
        // Lane 3 lands in the second byte, shifted by 4, beside lane 2 in the low half.
        set_dpcd_byte(status, static_cast<uint8_t>(dpcd_byte(status) | bits << ((lane & 1) * 4)));
    }
}

void dp_sink::request(uint8_t swing, uint8_t pre_emphasis)
{
    const uint8_t lane = static_cast<uint8_t>(DP_ADJUST_VOLTAGE_SWING.make(swing) | DP_ADJUST_PRE_EMPHASIS.make(pre_emphasis));
    // Both lanes of a pair get the same request, one in each half: 0x06 becomes 0x66.
    const uint8_t pair = static_cast<uint8_t>(lane | lane << 4);
    set_dpcd_byte(DP_ADJUST_REQUEST_LANE0_1, pair);
    set_dpcd_byte(DP_ADJUST_REQUEST_LANE2_3, pair);
}

// The receiver looks at the pattern and at the levels each lane is driven
// with: clock recovery needs the swing it asks for on every lane,
// equalisation the pre-emphasis as well.
void dp_sink::train()
{
    const uint8_t pattern = static_cast<uint8_t>(DP_TRAINING_PATTERN_MASK.get(dpcd_byte(DP_TRAINING_PATTERN_SET)));
    // Pattern 0 ends training, and the status bits stay as they were for link_up to read.
    if (pattern == 0)
        return;
    const uint32_t lanes = DP_LANE_COUNT_MASK.get(dpcd_byte(DP_LANE_COUNT_SET));
    // Starts at the top level so that the weakest lane decides: swings of 2, 1, 2, 2 give 1, which
    // fails a sink that wants 2.
    uint8_t min_swing = 3, min_pre = 3;
    for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane) {
        const uint8_t set = dpcd_byte(DP_TRAINING_LANE_SET[lane]);
        min_swing = std::min<uint8_t>(min_swing, static_cast<uint8_t>(DP_TRAIN_VOLTAGE_SWING.get(set)));
        min_pre = std::min<uint8_t>(min_pre, static_cast<uint8_t>(DP_TRAIN_PRE_EMPHASIS.get(set)));
    }
    const bool config_ok = link_config_ok();
    bool cr = config_ok && min_swing >= swing_ && fault_ != training_fault::cr_never_locks
           && fault_ != training_fault::changing_requests;
    // Equalisation builds on clock recovery and needs pattern 2 or higher, so pattern 1 cannot
    // report it however strong the levels are.
    bool eq = cr && pattern >= 2 && min_pre >= pre_emphasis_ && fault_ != training_fault::eq_never_locks;

    if (fault_ == training_fault::changing_requests) {
        // Between swing 1 and 2, never the maximum: the source never sees
        // the same request twice or a reason to stop.
        changing_swing_ = changing_swing_ == 1 ? 2 : 1;
        request(changing_swing_, 0);
    } else {
        request(swing_, pre_emphasis_);
    }
    set_lane_bits(lanes, eq ? DP_CHANNEL_EQ_BITS : cr ? static_cast<uint8_t>(DP_LANE_CR_DONE.mask()) : 0);
    set_dpcd_byte(DP_LANE_ALIGN_STATUS_UPDATED, static_cast<uint8_t>(DP_INTERLANE_ALIGN_DONE.make(eq)));
}

// Holds only when training has been switched off, the configuration is valid, the lanes are
// aligned and equalised, and the sink is in D0.
bool dp_sink::link_up() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (DP_TRAINING_PATTERN_MASK.get(dpcd_byte(DP_TRAINING_PATTERN_SET)) != 0 || !link_config_ok())
        return false;
    if (!DP_INTERLANE_ALIGN_DONE.get(dpcd_byte(DP_LANE_ALIGN_STATUS_UPDATED)))
        return false;
    // link_config_ok has limited this to 1, 2 or 4, so the index into LANE_STATUS stays in range.
    const uint32_t lanes = link_lanes();
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        const uint8_t bits = static_cast<uint8_t>(dpcd_byte(LANE_STATUS[lane / LANES_PER_STATUS_BYTE]) >> ((lane & 1) * 4));
        if ((bits & DP_CHANNEL_EQ_BITS) != DP_CHANNEL_EQ_BITS)
            return false;
    }
    return DP_SET_POWER_MASK.get(dpcd_byte(DP_SET_POWER)) == DP_SET_POWER_D0;
}

uint32_t dp_sink::link_lanes() const
{
    return DP_LANE_COUNT_MASK.get(dpcd_byte(DP_LANE_COUNT_SET));
}

uint32_t dp_sink::link_rate_khz() const
{
    // The register counts in steps of 27000 kHz: a value of 10 gives 270000.
    return dpcd_byte(DP_LINK_BW_SET) * 27000u;
}

// Clears the status but leaves the source's settings alone, so link_up turns false until the
// source trains again.
void dp_sink::lose_link()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (reg8 status : LANE_STATUS)
            set_dpcd_byte(status, 0);
        set_dpcd_byte(DP_LANE_ALIGN_STATUS_UPDATED, 0);
    }
    // Called with this function's hold on the lock released, so the handler may have another
    // thread read the status over AUX.
    if (hpd_pulse_)
        hpd_pulse_();
}

void dp_sink::end_i2c()
{
    // A stop goes out only for an open transaction, so calling this twice does no harm.
    if (i2c_open_)
        ddc_.stop();
    i2c_open_ = false;
}

aux_reply dp_sink::i2c(const aux_request& request)
{
    if (i2c_defer_left_) {
        --i2c_defer_left_;
        return {DP_AUX_I2C_REPLY_DEFER, {}};
    }
    // The MOT flag says more of the transaction will follow; it is removed here so that the kind
    // can be compared by itself.
    const uint8_t kind = request.request & static_cast<uint8_t>(~DP_AUX_I2C_MOT);
    const bool mot = request.request & DP_AUX_I2C_MOT;
    const uint8_t addr = static_cast<uint8_t>(request.address & 0x7F);
    aux_reply reply;

    if (kind == DP_AUX_I2C_WRITE_STATUS_UPDATE) {
        // Every byte was taken at once; nothing is pending.
        if (!mot)
            end_i2c();
        return reply;
    }
    const bool read = kind == DP_AUX_I2C_READ;
    if (kind != DP_AUX_I2C_WRITE && !read)
        return {DP_AUX_NATIVE_REPLY_NACK, {}};

    // A new address or direction starts (or restarts) the i2c transaction.
    if (!i2c_open_ || addr != i2c_addr_ || read != i2c_read_) {
        // The state is set before the start so that, if the address is refused, end_i2c sees an
        // open transaction and sends the stop.
        i2c_open_ = true;
        i2c_addr_ = addr;
        i2c_read_ = read;
        if (!ddc_.start(addr, read)) {
            end_i2c();
            return {DP_AUX_I2C_REPLY_NACK, {}};
        }
    }

    if (read) {
        uint32_t n = std::min(request.size, DP_AUX_MAX_PAYLOAD_BYTES);
        // A limit of 0 means none; otherwise the source gets fewer bytes than it asked for and has
        // to request the rest.
        if (i2c_reply_limit_)
            n = std::min(n, i2c_reply_limit_);
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(ddc_.read_byte());
    } else {
        for (uint8_t byte : request.data) {
            if (!ddc_.write_byte(byte)) {
                // A refused byte closes the transaction even with MOT set, so the next request has
                // to start afresh.
                end_i2c();
                return {DP_AUX_I2C_REPLY_NACK, {}};
            }
        }
    }
    // With MOT set the transaction stays open, and a following request with the same address and
    // direction carries on without a new start. This lets a long read be made in several small
    // requests.
    if (!mot)
        end_i2c();
    return reply;
}

}  // namespace sim
