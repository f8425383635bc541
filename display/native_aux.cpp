// DisplayPort AUX messages through the display engine's own AUX blocks, as a
// channel's drm_dp_aux transfer hook (instead of the BIOS's AUX table).
#include <algorithm>
#include "host/lib/errno.h"

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/ddc_regs.h"
#include "display/dp_aux_regs.h"
#include "display/i2c.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"

using namespace dp_aux;

namespace {

constexpr size_t MAX_PAYLOAD = 16;
constexpr uint32_t HEADER_BYTES = 3;
constexpr int DONE_WAITS = 1000;
constexpr uint32_t WAIT_MIN_US = 100;
constexpr uint32_t WAIT_MAX_US = 200;
constexpr uint32_t HPD_PIN_MASK = 7;

uint32_t instance_of(const vazodu_i2c_channel* i2c)
{
    return i2c->rec.i2c_id & 0xF;
}

}  // namespace

bool vazodu_dp_aux_native_capable(const vazodu_i2c_channel* i2c)
{
    return instance_of(i2c) < VAZODU_NATIVE_AUX_INSTANCES;
}

int vazodu_dp_aux_transfer_native(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    vazodu_i2c_channel* chan = container_of(aux, vazodu_i2c_channel, aux);
    vazodu_device* rdev = static_cast<vazodu_device*>(chan->dev->dev_private);
    if (msg->size > MAX_PAYLOAD)
        return -E2BIG;

    bool write;
    switch (msg->request & ~DP_AUX_I2C_MOT) {
    case DP_AUX_NATIVE_WRITE:
    case DP_AUX_I2C_WRITE:
        write = true;
        break;
    case DP_AUX_NATIVE_READ:
    case DP_AUX_I2C_READ:
        write = false;
        break;
    default:
        return -EINVAL;
    }
    // Only instances 0..5 have an engine; a channel past them has no registers to touch.
    if (!vazodu_dp_aux_native_capable(chan))
        return -EINVAL;
    const uint32_t instance = instance_of(chan);
    auto reg = [instance](reg32 r) { return instance_reg(r, instance); };

    const uint8_t* payload = static_cast<const uint8_t*>(msg->buffer);
    uint32_t bytes = HEADER_BYTES;
    if (msg->size)
        bytes += write ? uint32_t(msg->size) + 1 : 1;

    mutex_guard lock(chan->mutex);
    // The pads serve the AUX transceiver now.
    wreg(rdev, chan->rec.mask_clk_reg, rreg(rdev, chan->rec.mask_clk_reg) | ddc::PAD_AUX_MODE.mask());
    // The engine watches the channel's hot-plug pin; a selection left by the
    // BIOS for another pin is replaced, not merged into.
    const uint32_t control = rreg(rdev, reg(AUX_CONTROL)) & AUX_HPD_SEL.mask();
    wreg(rdev, reg(AUX_CONTROL), AUX_HPD_SEL.set(control, chan->rec.hpd & HPD_PIN_MASK) | AUX_CONTROL_ENABLE);

    wreg(rdev, reg(AUX_SW_CONTROL), AUX_SW_WR_BYTES.make(bytes));
    wreg(rdev, reg(AUX_SW_CONTROL), AUX_SW_WR_BYTES.make(bytes));

    const uint8_t header[HEADER_BYTES] = {uint8_t((msg->request << 4) | ((msg->address >> 16) & 0xF)),
                                          uint8_t(msg->address >> 8), uint8_t(msg->address)};
    for (uint32_t i = 0; i < HEADER_BYTES; ++i)
        wreg(rdev, reg(AUX_SW_DATA), (i == 0 ? AUX_SW_INDEX_WRITE.mask() : 0) | AUX_SW_DATA_BYTE.make(header[i]));
    if (msg->size) {
        wreg(rdev, reg(AUX_SW_DATA), AUX_SW_DATA_BYTE.make(uint32_t(msg->size) - 1));
        if (write)
            for (size_t i = 0; i < msg->size; ++i)
                wreg(rdev, reg(AUX_SW_DATA), AUX_SW_DATA_BYTE.make(payload[i]));
    }

    wreg(rdev, reg(AUX_SW_INTERRUPT_CONTROL), AUX_SW_DONE_ACK.mask());
    wreg(rdev, reg(AUX_SW_CONTROL), AUX_SW_WR_BYTES.make(bytes) | AUX_SW_GO.mask());

    uint32_t status = rreg(rdev, reg(AUX_SW_STATUS));
    for (int waits = 0; !AUX_SW_DONE.get(status); ++waits) {
        if (waits == DONE_WAITS) {
            print_log("DRM Error auxch hw never signalled completion, error %08x\n", status);
            return -EIO;
        }
        delay_us_range(WAIT_MIN_US, WAIT_MAX_US);
        status = rreg(rdev, reg(AUX_SW_STATUS));
    }
    if (AUX_SW_RX_TIMEOUT.get(status))
        return -ETIMEDOUT;
    if (status & AUX_SW_RX_ERRORS)
        return -EIO;

    int ret = 0;
    uint8_t reply = 0;
    const uint32_t received = AUX_SW_REPLY_BYTE_COUNT.get(status);
    if (received) {
        wreg(rdev, reg(AUX_SW_DATA), AUX_SW_INDEX_WRITE.mask() | AUX_SW_DATA_READ.mask());
        reply = uint8_t(AUX_SW_DATA_BYTE.get(rreg(rdev, reg(AUX_SW_DATA))));
        // The sink may answer more than was asked for: the message's buffer
        // takes at most its size. A write's buffer is its payload and keeps it.
        if (!write && msg->buffer) {
            const uint32_t keep = std::min<uint32_t>(received - 1, uint32_t(msg->size));
            uint8_t* buf = static_cast<uint8_t*>(msg->buffer);
            for (uint32_t i = 0; i < keep; ++i)
                buf[i] = uint8_t(AUX_SW_DATA_BYTE.get(rreg(rdev, reg(AUX_SW_DATA))));
            ret = int(keep);
        }
    }
    wreg(rdev, reg(AUX_SW_INTERRUPT_CONTROL), AUX_SW_DONE_ACK.mask());
    if (write)
        ret = int(msg->size);
    msg->reply = uint8_t(reply >> 4);
    return ret;
}
