#include "sim/monitor/dp_sink.h"

#include <algorithm>

namespace sim {

namespace {
// Registers where writing 1 clears a bit rather than storing it.
constexpr uint32_t WRITE_ONE_TO_CLEAR[] = {dpcd::DEVICE_SERVICE_IRQ_VECTOR, dpcd::ESI0,
                                          dpcd::PAYLOAD_TABLE_UPDATE_STATUS};
constexpr uint8_t ENHANCED_FRAME_CAP = 0x80;
constexpr uint8_t LANE_COUNT_MASK = 0x1F;
constexpr uint8_t CHANNEL_EQ_BITS = 0x7;   // clock recovery, equalisation, symbol lock
constexpr uint8_t CR_DONE = 0x1;
constexpr uint8_t INTERLANE_ALIGN_DONE = 0x1;
constexpr uint8_t POWER_D0 = 0x1;
constexpr uint32_t LINK_STATUS_LANE_BYTES = 2;
}  // namespace

dp_sink::dp_sink(const dp_sink_config& config) : dpcd_(dpcd::SIZE, 0), ddc_(config.edid)
{
    dpcd_[dpcd::REV] = config.revision;
    dpcd_[dpcd::MAX_LINK_RATE] = config.max_link_rate;
    dpcd_[dpcd::MAX_LANE_COUNT] =
        static_cast<uint8_t>(config.max_lanes | (config.enhanced_framing ? ENHANCED_FRAME_CAP : 0));
    dpcd_[dpcd::SINK_COUNT] = 1;
    dpcd_[dpcd::SET_POWER] = POWER_D0;
}

aux_reply dp_sink::aux_transfer(const aux_request& request)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++transactions_;
    if (defer_left_) {
        --defer_left_;
        return {aux::DEFER, {}};
    }
    if (nack_left_) {
        --nack_left_;
        return {aux::NACK, {}};
    }
    if (request.request & aux::NATIVE_WRITE)
        return native(request);
    return i2c(request);
}

aux_reply dp_sink::native(const aux_request& request)
{
    aux_reply reply;
    if (request.request == aux::NATIVE_READ) {
        uint32_t n = std::min(request.size, aux::MAX_PAYLOAD);
        if (short_reply_)
            n = std::min(n, short_reply_);
        n += long_reply_;
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(dpcd_byte(request.address + i));
        return reply;
    }
    if (request.request != aux::NATIVE_WRITE || request.data.size() > aux::MAX_PAYLOAD)
        return {aux::NACK, {}};
    for (size_t i = 0; i < request.data.size(); ++i)
        write_dpcd_byte(request.address + static_cast<uint32_t>(i), request.data[i]);
    dpcd_written(request.address, static_cast<uint32_t>(request.data.size()));
    return reply;
}

void dp_sink::write_dpcd_byte(uint32_t address, uint8_t value)
{
    if (address >= dpcd_.size())
        return;
    if (std::find(std::begin(WRITE_ONE_TO_CLEAR), std::end(WRITE_ONE_TO_CLEAR), address) !=
        std::end(WRITE_ONE_TO_CLEAR))
        dpcd_[address] &= static_cast<uint8_t>(~value);
    else
        dpcd_[address] = value;
}

void dp_sink::dpcd_written(uint32_t address, uint32_t count)
{
    if (address <= dpcd::TRAINING_PATTERN_SET && dpcd::TRAINING_PATTERN_SET < address + count)
        train(dpcd_[dpcd::TRAINING_PATTERN_SET] & 0x3);
}

// Training always succeeds: pattern 1 locks the clock, patterns 2 and 3
// equalise and align every configured lane.
void dp_sink::train(uint8_t pattern)
{
    const uint32_t lanes = dpcd_[dpcd::LANE_COUNT_SET] & LANE_COUNT_MASK;
    uint8_t bits = 0;
    if (pattern == 1)
        bits = CR_DONE;
    else if (pattern >= 2)
        bits = CHANNEL_EQ_BITS;
    if (pattern == 0)
        return;
    for (uint32_t i = 0; i < LINK_STATUS_LANE_BYTES; ++i)
        dpcd_[dpcd::LANE0_1_STATUS + i] = 0;
    for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane)
        dpcd_[dpcd::LANE0_1_STATUS + lane / 2] |= static_cast<uint8_t>(bits << ((lane & 1) * 4));
    dpcd_[dpcd::LANE_ALIGN_STATUS_UPDATED] = pattern >= 2 ? INTERLANE_ALIGN_DONE : 0;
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
        return {aux::I2C_DEFER, {}};
    }
    const uint8_t kind = request.request & static_cast<uint8_t>(~aux::I2C_MOT);
    const bool mot = request.request & aux::I2C_MOT;
    const uint8_t addr = static_cast<uint8_t>(request.address & 0x7F);
    aux_reply reply;

    if (kind == aux::I2C_WRITE_STATUS_UPDATE) {
        // Every byte was taken at once; nothing is pending.
        if (!mot)
            end_i2c();
        return reply;
    }
    const bool read = kind == aux::I2C_READ;
    if (kind != aux::I2C_WRITE && !read)
        return {aux::NACK, {}};

    // A new address or direction starts (or restarts) the i2c transaction.
    if (!i2c_open_ || addr != i2c_addr_ || read != i2c_read_) {
        i2c_open_ = true;
        i2c_addr_ = addr;
        i2c_read_ = read;
        if (!ddc_.start(addr, read)) {
            end_i2c();
            return {aux::I2C_NACK, {}};
        }
    }

    if (read) {
        uint32_t n = std::min(request.size, aux::MAX_PAYLOAD);
        if (i2c_reply_limit_)
            n = std::min(n, i2c_reply_limit_);
        for (uint32_t i = 0; i < n; ++i)
            reply.data.push_back(ddc_.read_byte());
    } else {
        for (uint8_t byte : request.data) {
            if (!ddc_.write_byte(byte)) {
                end_i2c();
                return {aux::I2C_NACK, {}};
            }
        }
    }
    if (!mot)
        end_i2c();
    return reply;
}

}  // namespace sim
