// DPCD and I2C-over-AUX replies through the AUX helper. The fuzzer plays a
// hostile sink behind a sound AUX engine: each transaction takes its reply
// code, the byte count the sink claims (which may exceed what was asked) and
// its data from the input; the engine copies no more than the request's
// buffer holds, as hardware with a FIFO of that size would.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/drm/dp/drm_dp_helper.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/i2c/i2c_core.h"
#include "fuzz/support/edid_connector.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

struct fuzz_channel {
    drm_dp_aux aux{};   // first: the hook finds the channel from it
    FuzzedDataProvider* input = nullptr;
};

int fuzz_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    FuzzedDataProvider& in = *reinterpret_cast<fuzz_channel*>(aux)->input;
    if (in.remaining_bytes() == 0)
        return -ETIMEDOUT;   // a sink that stopped answering
    const uint8_t reply = in.ConsumeIntegral<uint8_t>();
    if (reply == 0xFF)
        return -EBUSY;
    msg->reply = reply & (DP_AUX_NATIVE_REPLY_MASK | DP_AUX_I2C_REPLY_MASK);
    const size_t claimed = in.ConsumeIntegralInRange<size_t>(0, 20);
    const bool read = msg->request == DP_AUX_NATIVE_READ || (msg->request & ~DP_AUX_I2C_MOT) == DP_AUX_I2C_READ;
    if (read && msg->buffer) {
        const size_t n = std::min(claimed, msg->size);
        const auto bytes = in.ConsumeBytes<uint8_t>(n);
        if (!bytes.empty())
            std::memcpy(msg->buffer, bytes.data(), bytes.size());
    }
    return static_cast<int>(claimed);
}

fuzz_channel& channel()
{
    static fuzz_channel* ch = [] {
        fuzz::edid_device();
        auto* c = new fuzz_channel;
        c->aux.name = "DP-fuzz";
        c->aux.transfer = fuzz_transfer;
        drm_dp_aux_register(&c->aux);
        return c;
    }();
    return *ch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_channel& ch = channel();
    fuzz::run_checked("dp_aux", [&] {
        FuzzedDataProvider in(data, size);
        ch.input = &in;
        const uint8_t which = in.ConsumeIntegral<uint8_t>() % 5;
        switch (which) {
        case 0: {
            uint8_t buf[DP_AUX_MAX_PAYLOAD_BYTES];
            const uint32_t offset = in.ConsumeIntegral<uint32_t>() & 0xFFFFF;
            const size_t n = in.ConsumeIntegralInRange<size_t>(1, sizeof buf);
            drm_dp_dpcd_read(&ch.aux, offset, buf, n);
            break;
        }
        case 1: {
            drm_dp_link link;
            if (drm_dp_link_probe(&ch.aux, &link) == 0) {
                drm_dp_link_power_up(&ch.aux, &link);
                drm_dp_link_configure(&ch.aux, &link);
                drm_dp_link_power_down(&ch.aux, &link);
            }
            break;
        }
        case 2: {
            uint8_t status[DP_LINK_STATUS_SIZE];
            if (drm_dp_dpcd_read_link_status(&ch.aux, status) == DP_LINK_STATUS_SIZE) {
                const int lanes = in.ConsumeIntegralInRange<int>(1, 4);
                drm_dp_channel_eq_ok(status, lanes);
                drm_dp_clock_recovery_ok(status, lanes);
                for (int lane = 0; lane < lanes; ++lane) {
                    drm_dp_adjust_request_voltage(status, lane);
                    drm_dp_adjust_request_pre_emphasis(status, lane);
                }
            }
            break;
        }
        case 3: {
            uint8_t caps[DP_RECEIVER_CAP_SIZE];
            if (drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, caps, sizeof caps) == DP_RECEIVER_CAP_SIZE) {
                drm_dp_clock_recovery_delay(caps);
                drm_dp_channel_eq_delay(caps);
            }
            break;
        }
        default: {
            // The EDID through I2C-over-AUX, with the segment pointer.
            fuzz::edid_connector c;
            if (edid_view e = drm_get_edid(c.get(), &ch.aux.ddc)) {
                drm_add_edid_modes(c.get(), e);
                drm_edid_free(e);
            }
            break;
        }
        }
        ch.input = nullptr;
    });
    return 0;
}
