// An AUX channel wired to a sink model, as a GPU's AUX engine would wire it:
// one request out, one reply back. The hook returns the byte count the sink
// claimed, as a hardware length register would, and copies no more than the
// request's buffer holds.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/drm/dp/drm_dp_helper.h"
#include "sim/monitor/dp_sink.h"

namespace test {

struct aux_write_record {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct sink_channel {
    drm_dp_aux aux{};   // first: the hook finds the channel from it
    sim::dp_sink* sink = nullptr;
    std::vector<size_t> i2c_read_sizes;
    // Native writes, kept between start_recording and stop_recording. The
    // MST work thread writes while a test thread starts and stops, so the
    // record has its lock.
    std::mutex record_lock;
    std::vector<aux_write_record> native_writes;
    bool record_writes = false;

    void start_recording()
    {
        std::lock_guard<std::mutex> l(record_lock);
        native_writes.clear();
        record_writes = true;
    }
    std::vector<aux_write_record> stop_recording()
    {
        std::lock_guard<std::mutex> l(record_lock);
        record_writes = false;
        return std::move(native_writes);
    }
};

inline bool aux_is_write(uint8_t request)
{
    return request == DP_AUX_NATIVE_WRITE || (request & ~DP_AUX_I2C_MOT) == DP_AUX_I2C_WRITE;
}

inline int sink_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    auto* ch = reinterpret_cast<sink_channel*>(aux);
    sim::aux_request req;
    req.request = msg->request;
    req.address = msg->address;
    const bool write = aux_is_write(msg->request);
    const auto* bytes = static_cast<const uint8_t*>(msg->buffer);
    if (write && bytes)
        req.data.assign(bytes, bytes + msg->size);
    else
        req.size = static_cast<uint32_t>(msg->size);
    if ((msg->request & ~DP_AUX_I2C_MOT) == DP_AUX_I2C_READ && msg->size)
        ch->i2c_read_sizes.push_back(msg->size);
    if (msg->request == DP_AUX_NATIVE_WRITE) {
        std::lock_guard<std::mutex> l(ch->record_lock);
        if (ch->record_writes)
            ch->native_writes.push_back({msg->address, req.data});
    }

    const sim::aux_reply reply = ch->sink->aux_transfer(req);
    msg->reply = reply.reply;
    if (write)
        return static_cast<int>(msg->size);
    const size_t n = std::min(reply.data.size(), msg->size);
    if (n)
        memcpy(msg->buffer, reply.data.data(), n);
    return static_cast<int>(reply.data.size());
}

inline void attach_channel(sink_channel& ch, sim::dp_sink& sink, const char* name)
{
    ch.sink = &sink;
    ch.aux.transfer = sink_transfer;
    ch.aux.name = name;
    drm_dp_aux_register(&ch.aux);
}

}  // namespace test
