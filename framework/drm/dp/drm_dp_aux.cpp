/*
 * Carries DPCD accesses and I2C transfers over the DisplayPort AUX channel, using the driver's
 * transfer callback for each transaction. DPCD reads and writes share one retry loop. An I2C
 * transfer is split into an address-only message, data chunks and a closing message; each goes
 * through drm_dp_i2c_do_msg, which sorts out native and I2C replies, while the drain step repeats
 * it until a chunk is complete. Both paths hold hw_mutex from first try to last, so
 * drm_dp_aux_register must have initialised it beforehand.
 */
#include <algorithm>

#include "framework/drm/dp/drm_dp_helper.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"
#include "platform/core.h"

int32_t dp_aux_i2c_transfer_size = 16;
int32_t dp_aux_i2c_speed_khz = 10;

const i2c_algorithm drm_dp_i2c_algo = {drm_dp_i2c_xfer, nullptr, drm_dp_i2c_functionality};

namespace {

// AUX transaction time: request (sync, command, address, length) and reply
// overhead, plus 8 us per data byte.
constexpr uint32_t AUX_REQUEST_US = 66;
constexpr uint32_t AUX_REPLY_US = 42;
constexpr uint32_t AUX_US_PER_BYTE = 8;
constexpr uint32_t AUX_REPLY_TIMEOUT_US = 500;
// An i2c byte is 9 bit times; start, address and stop take 11 more.
constexpr uint32_t I2C_START_ADDR_STOP_BITS = 11;
constexpr uint32_t I2C_BITS_PER_BYTE = 9;
constexpr int I2C_MIN_RETRIES = 7;
constexpr int I2C_MAX_EXTRA_DEFERS = 7;
constexpr uint32_t DEFER_MIN_US = 500;
constexpr uint32_t DEFER_MAX_US = 600;

void defer_wait() { delay_us_range(DEFER_MIN_US, DEFER_MAX_US); }

// A sink may claim more bytes than were asked for; never more than the
// request's buffer counts.
int clamp_reply(int ret, const drm_dp_aux_msg* msg)
{
    // Callers have already returned on negative values, so the cast to an unsigned type cannot
    // turn an error into a huge count.
    return static_cast<size_t>(ret) > msg->size ? static_cast<int>(msg->size) : ret;
}

int drm_dp_dpcd_access(drm_dp_aux* aux, uint8_t request, uint32_t offset, void* buffer, size_t size)
{
    drm_dp_aux_msg msg{};
    msg.address = offset;
    msg.request = request;
    msg.buffer = buffer;
    msg.size = size;

    mutex_guard lock(aux->hw_mutex);
    for (int attempt = 0; attempt < DP_AUX_DPCD_TRIES; ++attempt) {
        int ret = aux->transfer(aux, &msg);
        if (ret < 0) {
            // A busy channel uses up one of the tries and is retried at once; a DEFER from the
            // sink waits first.
            if (ret == -EBUSY)
                continue;
            return ret;
        }
        ret = clamp_reply(ret, &msg);
        switch (msg.reply & DP_AUX_NATIVE_REPLY_MASK) {
        case DP_AUX_NATIVE_REPLY_ACK:
            // An acknowledged but short transfer is an error here, so a non-negative result always
            // equals size.
            return static_cast<size_t>(ret) < size ? -EPROTO : ret;
        case DP_AUX_NATIVE_REPLY_NACK:
            return -EIO;
        case DP_AUX_NATIVE_REPLY_DEFER:
            defer_wait();
            break;
        default:
            break;
        }
    }
    return -EIO;
}

// Ignoring the MOT bit, both 0x0 and 0x4 count as writes. Reads and requests that are already
// status updates do not match, so write_status_update leaves them unchanged.
bool is_i2c_write(uint8_t request) { return (request & ~DP_AUX_I2C_MOT) == DP_AUX_I2C_WRITE; }

// A write the sink took only in part continues as a write-status-update.
void write_status_update(drm_dp_aux_msg* msg)
{
    if (is_i2c_write(msg->request))
        msg->request = static_cast<uint8_t>(DP_AUX_I2C_WRITE_STATUS_UPDATE | (msg->request & DP_AUX_I2C_MOT));
}

// One I2C-over-AUX message; hw_mutex is held.
int drm_dp_i2c_do_msg(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    const int max_retries = drm_dp_i2c_retry_count(msg, dp_aux_i2c_speed_khz);
    int extra_defers = 0;
    // The limit grows with each I2C defer, up to 7 times: a message with 7 tries can get 14. Busy
    // results and native defers use tries without adding any.
    for (int attempt = 0; attempt < max_retries + extra_defers; ++attempt) {
        int ret = aux->transfer(aux, msg);
        if (ret < 0) {
            if (ret == -EBUSY)
                continue;
            return ret;
        }
        ret = clamp_reply(ret, msg);

        // The native reply comes first: the I2C bits are looked at only after a native ACK.
        switch (msg->reply & DP_AUX_NATIVE_REPLY_MASK) {
        case DP_AUX_NATIVE_REPLY_ACK:
            break;
        case DP_AUX_NATIVE_REPLY_NACK:
            return -EREMOTEIO;
        case DP_AUX_NATIVE_REPLY_DEFER:
            defer_wait();
            continue;
        default:
            print_log("DRM Error invalid native reply %#04x\n", msg->reply);
            return -EREMOTEIO;
        }

        switch (msg->reply & DP_AUX_I2C_REPLY_MASK) {
        case DP_AUX_I2C_REPLY_ACK:
            // On a short write the request changes in the caller's message, so the drain loop
            // sends the remaining bytes with the new code. The result may be 0, which the drain
            // loop rejects.
            if (static_cast<size_t>(ret) != msg->size)
                write_status_update(msg);
            return ret;
        case DP_AUX_I2C_REPLY_NACK:
            ++aux->i2c_nack_count;
            return -EREMOTEIO;
        case DP_AUX_I2C_REPLY_DEFER:
            ++aux->i2c_defer_count;
            if (extra_defers < I2C_MAX_EXTRA_DEFERS)
                ++extra_defers;
            defer_wait();
            write_status_update(msg);
            continue;
        default:
            print_log("DRM Error invalid I2C reply %#04x\n", msg->reply);
            return -EREMOTEIO;
        }
    }
    return -EREMOTEIO;
}

// Moves all bytes of one chunk, possibly in several shorter replies; the
// result is the shortest reply seen, which sizes the following chunks.
int drm_dp_i2c_drain_msg(drm_dp_aux* aux, drm_dp_aux_msg* orig)
{
    // Works on a copy because drm_dp_i2c_xfer still needs the full chunk size in the original to
    // advance its position.
    drm_dp_aux_msg msg = *orig;
    int shortest = static_cast<int>(msg.size);
    while (msg.size > 0) {
        const int ret = drm_dp_i2c_do_msg(aux, &msg);
        // A reply of no bytes would make no progress and keep this loop running forever.
        if (ret <= 0)
            return ret == 0 ? -EPROTO : ret;
        // For example, a 16-byte chunk answered with 4 and then 12 bytes gives 4, and the next
        // chunks ask for 4 bytes each.
        shortest = std::min(shortest, ret);
        msg.size -= static_cast<size_t>(ret);
        msg.buffer = static_cast<uint8_t*>(msg.buffer) + ret;
    }
    return shortest;
}

}  // namespace

int drm_dp_dpcd_read(drm_dp_aux* aux, uint32_t offset, void* buffer, size_t size)
{
    return drm_dp_dpcd_access(aux, DP_AUX_NATIVE_READ, offset, buffer, size);
}

int drm_dp_dpcd_write(drm_dp_aux* aux, uint32_t offset, const void* buffer, size_t size)
{
    // The const is cast away because drm_dp_aux_msg has a single buffer pointer for both
    // directions.
    return drm_dp_dpcd_access(aux, DP_AUX_NATIVE_WRITE, offset, const_cast<void*>(buffer), size);
}

int drm_dp_dpcd_read_link_status(drm_dp_aux* aux, uint8_t status[DP_LINK_STATUS_SIZE])
{
    return drm_dp_dpcd_read(aux, DP_LANE0_1_STATUS, status, DP_LINK_STATUS_SIZE);
}

int drm_dp_i2c_retry_count(const drm_dp_aux_msg* msg, int32_t speed_khz)
{
    // The option is fixed at start-up; a zero speed would divide by zero.
    const uint32_t khz = speed_khz > 0 ? static_cast<uint32_t>(speed_khz) : 1;
    const uint32_t size = static_cast<uint32_t>(msg->size);
    const uint32_t aux_time_us = AUX_REQUEST_US + AUX_REPLY_US + AUX_US_PER_BYTE * size;
    // Rounded up, as is the division below. For 16 bytes at 10 kHz, the bus needs 155 bits or
    // 15500 us and one try takes 236 + 500 = 736 us, giving 22 tries. An address-only message
    // works out at 2 and is raised to 7.
    const uint32_t i2c_time_us = ((I2C_START_ADDR_STOP_BITS + I2C_BITS_PER_BYTE * size) * 1000 + khz - 1) / khz;
    const uint32_t per_try = aux_time_us + AUX_REPLY_TIMEOUT_US;
    const int tries = static_cast<int>((i2c_time_us + per_try - 1) / per_try);
    return std::max(I2C_MIN_RETRIES, tries);
}

uint32_t drm_dp_i2c_functionality(i2c_adapter*) { return DRM_DP_I2C_FUNCTIONALITY; }

int drm_dp_i2c_xfer(i2c_adapter* adapter, i2c_msg* msgs, int num)
{
    auto* aux = static_cast<drm_dp_aux*>(adapter->algo_data);
    // The lower bound matters as much as the upper: with a chunk of 0 the data loop would never
    // advance.
    dp_aux_i2c_transfer_size = std::clamp<int32_t>(dp_aux_i2c_transfer_size, 1, DP_AUX_MAX_PAYLOAD_BYTES);

    drm_dp_aux_msg msg{};
    int err = 0;
    mutex_guard lock(aux->hw_mutex);
    for (int i = 0; i < num; ++i) {
        const uint8_t base = (msgs[i].flags & I2C_M_RD) ? DP_AUX_I2C_READ : DP_AUX_I2C_WRITE;
        msg.address = msgs[i].addr;
        msg.request = static_cast<uint8_t>(base | DP_AUX_I2C_MOT);
        msg.buffer = nullptr;
        msg.size = 0;
        // The address-only message with MOT set opens each i2c message and keeps the transaction
        // open for the data that follows.
        err = drm_dp_i2c_do_msg(aux, &msg);
        if (err < 0)
            break;

        size_t chunk = static_cast<size_t>(dp_aux_i2c_transfer_size);
        for (size_t done = 0; done < msgs[i].len; done += msg.size) {
            // Rebuilt for each chunk, since a deferred address phase may have turned the request
            // into a status update.
            msg.request = static_cast<uint8_t>(base | DP_AUX_I2C_MOT);
            msg.buffer = msgs[i].buf + done;
            msg.size = std::min<size_t>(chunk, msgs[i].len - done);
            err = drm_dp_i2c_drain_msg(aux, &msg);
            if (err < 0)
                break;
            // Later chunks of this message shrink to what the sink managed; the next message
            // starts again at the configured size.
            chunk = static_cast<size_t>(err);
        }
        if (err < 0)
            break;
    }
    if (err >= 0)
        err = num;

    // End the i2c transaction on the sink whatever happened.
    msg.request &= static_cast<uint8_t>(~DP_AUX_I2C_MOT);
    msg.buffer = nullptr;
    msg.size = 0;
    // The result is dropped so that err keeps the first failure or the message count.
    drm_dp_i2c_do_msg(aux, &msg);
    return err;
}

int drm_dp_aux_register(drm_dp_aux* aux)
{
    MutexInit(&aux->hw_mutex);
    i2c_adapter& ddc = aux->ddc;
    ddc.algo = &drm_dp_i2c_algo;
    // drm_dp_i2c_xfer gets back from the adapter to its AUX channel through this pointer. The name
    // and dev fields are read here, so they must be set before registration.
    ddc.algo_data = aux;
    ddc.class_ = I2C_CLASS_DDC;
    ddc.retries = 3;
    ddc.parent = aux->dev;
    kstrlcpy(ddc.name, aux->name ? aux->name : "aux", sizeof ddc.name);
    return 0;
}

void drm_dp_aux_unregister(drm_dp_aux*) {}
