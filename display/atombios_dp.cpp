/*
 * Carries DisplayPort AUX traffic through the ATOM BIOS and builds the sink queries on top of it.
 * atombios_dp_aux_init hooks a transfer function into the connector's DDC channel and registers
 * it; from then on the DRM helpers' DPCD and I2C-over-AUX requests arrive as messages.
 * atombios_dp_aux_transfer packs such a message into the AUX wire header, and
 * atombios_dp_aux_transaction passes it to the BIOS through the shared scratch buffer under two
 * locks. Reading the capabilities takes this route through the helpers, while the sink-type query
 * runs a BIOS table of its own.
 */
#include "display/atombios_dp.h"

#include <cstddef>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/i2c.h"
#include "display/vazodu_mode.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/mutex.h"

namespace {

// Table 78's block. The request and the reply live in the firmware scratch
// buffer at the offsets the block names.
struct aux_channel_params {
    uint16_t request_offset;
    uint16_t reply_offset;
    uint8_t channel_id;
    uint8_t delay_or_status;   // in: delay; out: reply status
    uint8_t reply_length;      // out
    uint8_t hpd_id;            // DCE4 on
};
static_assert(sizeof(aux_channel_params) == 8);
constexpr uint16_t AUX_REQUEST_OFFSET = 4;
constexpr uint16_t AUX_REPLY_OFFSET = 20;
constexpr uint32_t AUX_REPLY_MAX = 16;
constexpr uint8_t AUX_STATUS_TIMEOUT = 1;
constexpr uint8_t AUX_STATUS_FLAGS = 2;
constexpr uint8_t AUX_STATUS_BUSY = 3;

constexpr uint32_t AUX_HEADER_BYTES = 4;
constexpr uint32_t AUX_MAX_WRITE = 12;   // a 4-byte header and a payload in 16 bytes
// Announced in the length nibble when a message has no payload; all four header bytes are still
// handed over.
constexpr uint8_t AUX_BARE_ADDRESS_LENGTH = 3;

// Table 79's block.
struct dp_encoder_service_params {
    uint16_t link_clock;   // 10 kHz
    uint8_t config;        // or the i2c id of a sink-type query
    uint8_t action;
    uint8_t status;
    uint8_t lane_num;
    uint8_t pad[2];
};
static_assert(sizeof(dp_encoder_service_params) == 8);
constexpr int ATOM_DP_ACTION_GET_SINK_TYPE = 1;

constexpr int DPCD_READ_TRIES = 7;
constexpr uint32_t DP_DOWNSTREAM_PORT_COUNT = 0x007;
constexpr uint8_t DP_OUI_SUPPORT = 0x80;
constexpr uint32_t DP_SINK_OUI = 0x400;
constexpr uint32_t DP_BRANCH_OUI = 0x500;

// Steps back from the embedded member to the channel around it, so the pointer must be the aux of
// a vazodu_i2c_channel.
vazodu_i2c_channel* channel_of_aux(drm_dp_aux* aux)
{
    return reinterpret_cast<vazodu_i2c_channel*>(reinterpret_cast<uint8_t*>(aux) -
                                                 offsetof(vazodu_i2c_channel, aux));
}

}  // namespace

// Returns the number of reply bytes, cut to recv_size, or a negative errno. *ack is written only
// once the table has run, so callers should preset it.
int atombios_dp_aux_transaction(vazodu_i2c_channel* chan, const uint8_t* send, int send_bytes, uint8_t* recv,
                                int recv_size, uint8_t delay, uint8_t* ack)
{
    vazodu_device* rdev = vazodu_get_device(chan->dev);
    atom_interp_context* ctx = atom_context_of(rdev);
    mutex_guard bus(chan->mutex);
    // Taken after the channel's mutex; keep that order. It must stay held until the reply is
    // copied out, because other users of the scratch buffer could overwrite request or reply.
    mutex_guard scratch(ctx->scratch_mutex);

    // The scratch buffer carries the request and the reply; one too small
    // for them (its size comes from the image) cannot carry this transfer.
    const int need = AUX_REPLY_OFFSET + AUX_REPLY_MAX;
    if (!ctx->scratch || ctx->scratch_size_bytes < need || send_bytes < 0 ||
        send_bytes > int(AUX_REPLY_OFFSET - AUX_REQUEST_OFFSET))
        return -EIO;
    uint8_t* base = reinterpret_cast<uint8_t*>(ctx->scratch);
    memcpy(base + AUX_REQUEST_OFFSET, send, size_t(send_bytes));

    aux_channel_params args{};
    args.request_offset = AUX_REQUEST_OFFSET;
    args.reply_offset = AUX_REPLY_OFFSET;
    args.channel_id = chan->rec.i2c_id;
    args.delay_or_status = delay / 10;
    if (rdev->family >= CHIP_CEDAR)
        args.hpd_id = uint8_t(chan->rec.hpd);

    // The variant for callers that already own scratch_mutex, as this one does.
    if (atom_execute_table_scratch_held(ctx, atom::CMD_PROCESS_AUX_CHANNEL_TRANSACTION, &args, sizeof args))
        return -EIO;
    *ack = args.delay_or_status;
    if (args.delay_or_status == AUX_STATUS_TIMEOUT)
        return -ETIMEDOUT;
    if (args.delay_or_status == AUX_STATUS_FLAGS || args.delay_or_status == AUX_STATUS_BUSY)
        return -EIO;
    int received = args.reply_length;
    if (received > int(AUX_REPLY_MAX))
        received = AUX_REPLY_MAX;
    // The length comes from the BIOS, so it is cut twice: to the 16 bytes the buffer reserves and
    // to the caller's room. A write passes recv_size 0 and so gets 0 back.
    if (received > recv_size)
        received = recv_size;
    if (recv && recv_size > 0)
        memcpy(recv, base + AUX_REPLY_OFFSET, size_t(received));
    return received;
}

int atombios_dp_aux_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    vazodu_i2c_channel* chan = channel_of_aux(aux);
    if (msg->size > DP_AUX_MAX_PAYLOAD_BYTES)
        return -E2BIG;

    // The header holds 20 address bits, low byte first, with the request in the top nibble of the
    // third byte. The fourth has the payload size less one below and the announced length above. A
    // native read (9) of 6 bytes at 0x00202 becomes 02 02 90 45.
    uint8_t tx[AUX_HEADER_BYTES + DP_AUX_MAX_PAYLOAD_BYTES];
    tx[0] = uint8_t(msg->address);
    tx[1] = uint8_t(msg->address >> 8);
    tx[2] = uint8_t(msg->request << 4 | ((msg->address >> 16) & 0xF));
    tx[3] = msg->size ? uint8_t(msg->size - 1) : 0;

    uint8_t ack = 0;
    int ret;
    switch (msg->request & ~DP_AUX_I2C_MOT) {
    case DP_AUX_NATIVE_WRITE:
    case DP_AUX_I2C_WRITE:
    case DP_AUX_I2C_WRITE_STATUS_UPDATE: {
        // The length nibble counts the bytes sent; 16 does not fit it and
        // leaves it 0.
        if (msg->size > AUX_MAX_WRITE)
            return -E2BIG;
        const uint32_t tx_size = AUX_HEADER_BYTES + uint32_t(msg->size);
        tx[3] |= msg->size ? uint8_t(tx_size << 4) : uint8_t(AUX_BARE_ADDRESS_LENGTH << 4);
        if (msg->size)
            memcpy(tx + AUX_HEADER_BYTES, msg->buffer, msg->size);
        ret = atombios_dp_aux_transaction(chan, tx, int(tx_size), nullptr, 0, 0, &ack);
        // The transaction counts reply bytes, which is 0 for a write, while the caller expects the
        // payload size.
        if (ret >= 0)
            ret = int(msg->size);
        break;
    }
    case DP_AUX_NATIVE_READ:
    case DP_AUX_I2C_READ:
        tx[3] |= msg->size ? uint8_t(AUX_HEADER_BYTES << 4) : uint8_t(AUX_BARE_ADDRESS_LENGTH << 4);
        ret = atombios_dp_aux_transaction(chan, tx, AUX_HEADER_BYTES, static_cast<uint8_t*>(msg->buffer),
                                          int(msg->size), 0, &ack);
        break;
    default:
        return -EINVAL;
    }
    // The reply code sits in the upper nibble of the status. After an error msg->reply keeps its
    // old value.
    if (ret >= 0)
        msg->reply = ack >> 4;
    return ret;
}

// Does nothing without a DDC channel. The HPD id is copied because the transaction passes it to
// the BIOS from CEDAR on, and the transfer hook must be set before registration makes the channel
// usable.
void atombios_dp_aux_init(drm_connector* connector)
{
    vazodu_connector* c = to_vazodu_connector(connector);
    vazodu_i2c_channel* chan = c->ddc_bus;
    if (!chan)
        return;
    vazodu_device* rdev = vazodu_get_device(connector->dev);
    chan->rec.hpd = uint32_t(c->hpd.hpd);
    chan->aux.name = chan->adapter.name;
    chan->aux.dev = connector->dev;
    // The native engine from the DCE5 display on, when the option asks for
    // it and the channel has an engine of its own.
    if (rdev->family >= CHIP_BARTS && vazodu_native_aux && vazodu_dp_aux_native_capable(chan))
        chan->aux.transfer = vazodu_dp_aux_transfer_native;
    else
        chan->aux.transfer = atombios_dp_aux_transfer;
    chan->has_aux = drm_dp_aux_register(&chan->aux) == 0;
}

// The table reports through the block it was given, so status is read back after the run. It stays
// 0 if the table does not write it.
uint8_t atombios_dp_encoder_service(vazodu_device* rdev, int action, int dp_clock, uint8_t ucconfig, uint8_t lane_num)
{
    dp_encoder_service_params args{};
    args.link_clock = uint16_t(dp_clock / 10);
    args.config = ucconfig;
    args.action = uint8_t(action);
    args.lane_num = lane_num;
    atom_execute_table(atom_context_of(rdev), atom::CMD_DP_ENCODER_SERVICE, &args, sizeof args);
    return args.status;
}

uint8_t atombios_dp_get_sink_type(drm_connector* connector)
{
    vazodu_connector* c = to_vazodu_connector(connector);
    if (!c->ddc_bus)
        return 0;
    return atombios_dp_encoder_service(vazodu_get_device(connector->dev), ATOM_DP_ACTION_GET_SINK_TYPE, 0,
                                       c->ddc_bus->rec.i2c_id, 0);
}

// Retries until one read delivers the whole block and copies it only then, so a short read does
// not leave a mixture in dig->dpcd. After the last failed try only byte 0, the revision, is
// cleared; the other bytes keep what they held.
bool atombios_dp_get_dpcd(drm_connector* connector)
{
    vazodu_connector* c = to_vazodu_connector(connector);
    vazodu_connector_digital* dig = c->con_priv;
    if (!dig || !c->ddc_bus)
        return false;
    drm_dp_aux* aux = &c->ddc_bus->aux;
    uint8_t caps[VAZODU_DPCD_CAPS_SIZE];
    for (int attempt = 0; attempt < DPCD_READ_TRIES; ++attempt) {
        if (drm_dp_dpcd_read(aux, DP_DPCD_REV.offset, caps, sizeof caps) != int(sizeof caps))
            continue;
        memcpy(dig->dpcd, caps, sizeof caps);
        if (caps[DP_DOWNSTREAM_PORT_COUNT] & DP_OUI_SUPPORT) {
            // The OUIs are read as the sink expects, but not kept.
            uint8_t oui[3];
            drm_dp_dpcd_read(aux, DP_SINK_OUI, oui, sizeof oui);
            drm_dp_dpcd_read(aux, DP_BRANCH_OUI, oui, sizeof oui);
        }
        return true;
    }
    dig->dpcd[0] = 0;
    return false;
}
