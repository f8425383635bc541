#include "sim/monitor/dp_sink.h"

#include <algorithm>

namespace sim {

namespace {
// Registers where writing 1 clears a bit rather than storing it.
constexpr reg8 WRITE_ONE_TO_CLEAR[] = {DP_DEVICE_SERVICE_IRQ_VECTOR, DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0,
                                       DP_PAYLOAD_TABLE_UPDATE_STATUS};
constexpr reg8 LANE_STATUS[] = {DP_LANE0_1_STATUS, DP_LANE2_3_STATUS};
constexpr uint32_t LANES_PER_STATUS_BYTE = 2;
}  // namespace

dp_sink::dp_sink(const dp_sink_config& config) : dpcd_(DPCD_SIZE, 0), ddc_(config.edid)
{
    set_dpcd_byte(DP_DPCD_REV, config.revision);
    set_dpcd_byte(DP_MAX_LINK_RATE, config.max_link_rate);
    set_dpcd_byte(DP_MAX_LANE_COUNT, static_cast<uint8_t>(DP_MAX_LANE_COUNT_MASK.make(config.max_lanes)
                                                          | DP_ENHANCED_FRAME_CAP.make(config.enhanced_framing)));
    set_dpcd_byte(DP_SINK_COUNT, 1);
    set_dpcd_byte(DP_SET_POWER, DP_SET_POWER_D0);
}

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
        n += long_reply_;
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(dpcd_byte(request.address + i));
        return reply;
    }
    if (request.request != DP_AUX_NATIVE_WRITE || request.data.size() > DP_AUX_MAX_PAYLOAD_BYTES)
        return {DP_AUX_NATIVE_REPLY_NACK, {}};
    for (size_t i = 0; i < request.data.size(); ++i)
        write_dpcd_byte(request.address + static_cast<uint32_t>(i), request.data[i]);
    dpcd_written(request.address, static_cast<uint32_t>(request.data.size()));
    return reply;
}

void dp_sink::write_dpcd_byte(uint32_t address, uint8_t value)
{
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
    const uint32_t pattern_set = DP_TRAINING_PATTERN_SET.offset;
    if (address <= pattern_set && pattern_set < address + count)
        train(static_cast<uint8_t>(DP_TRAINING_PATTERN_MASK.get(dpcd_byte(DP_TRAINING_PATTERN_SET))));
}

// Training always succeeds: pattern 1 locks the clock, patterns 2 and 3
// equalise and align every configured lane.
void dp_sink::train(uint8_t pattern)
{
    const uint32_t lanes = DP_LANE_COUNT_MASK.get(dpcd_byte(DP_LANE_COUNT_SET));
    uint8_t bits = 0;
    if (pattern == 1)
        bits = static_cast<uint8_t>(DP_LANE_CR_DONE.mask());
    else if (pattern >= 2)
        bits = DP_CHANNEL_EQ_BITS;
    if (pattern == 0)
        return;
    for (reg8 status : LANE_STATUS)
        set_dpcd_byte(status, 0);
    for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane) {
        const reg8 status = LANE_STATUS[lane / LANES_PER_STATUS_BYTE];
        set_dpcd_byte(status, static_cast<uint8_t>(dpcd_byte(status) | bits << ((lane & 1) * 4)));
    }
    set_dpcd_byte(DP_LANE_ALIGN_STATUS_UPDATED, static_cast<uint8_t>(DP_INTERLANE_ALIGN_DONE.make(pattern >= 2)));
}

void dp_sink::end_i2c()
{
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
        if (i2c_reply_limit_)
            n = std::min(n, i2c_reply_limit_);
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(ddc_.read_byte());
    } else {
        for (uint8_t byte : request.data) {
            if (!ddc_.write_byte(byte)) {
                end_i2c();
                return {DP_AUX_I2C_REPLY_NACK, {}};
            }
        }
    }
    if (!mot)
        end_i2c();
    return reply;
}

}  // namespace sim
