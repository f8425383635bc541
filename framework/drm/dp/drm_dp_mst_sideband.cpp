// Sideband messages: encoding, decoding, the down queue with the two transmit
// slots of each branch, the receive records and the wait for a reply.
#include <algorithm>

#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/irq/drm_irq_wait.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

// Turns requests into sideband chunks written to the DPCD mailboxes, and turns the chunks read
// back into message bodies for the reply and up-request parsers. A down message is encoded into
// its tx record, queued by drm_dp_queue_down_tx, given one of its branch's two transmit slots and
// sent chunk by chunk. Its sender then sleeps in drm_dp_mst_wait_tx_reply until the state shows a
// reply or a failure. Incoming chunks gather in one record per direction through
// drm_dp_get_one_sb_msg. The code here changes the queue, the slots and the sequence numbers under
// qlock, so process_single_down_tx_qlock must be entered with it held.
constexpr uint8_t CRC4_POLY = 0x13;    // x^4 + x + 1
constexpr uint16_t CRC8_POLY = 0x1D5;  // x^8 + x^7 + x^6 + x^4 + x^2 + 1
constexpr uint8_t NAK_BIT = 0x80;
constexpr uint8_t REQ_TYPE_MASK = 0x7F;
// Counted over the whole chunk and not per piece, so a chunk is tried at most six times.
constexpr int CHUNK_WRITE_RESTARTS = 5;

// The result never exceeds DP_AUX_MAX_PAYLOAD_BYTES, which lets callers read one piece into a
// stack buffer of that size. The manager's limit must not be zero, because the transfer loops
// advance by this amount.
uint32_t mailbox_piece(const drm_mst_manager* mgr)
{
    return std::min<uint32_t>(DP_AUX_MAX_PAYLOAD_BYTES, static_cast<uint32_t>(mgr->max_dpcd_transaction_bytes));
}

// Reads untrusted message bytes; every read is checked against the length.
class msg_reader {
public:
    msg_reader(const uint8_t* p, size_t len) : p_(p), len_(len) {}
    bool u8(uint8_t& v)
    {
        if (idx_ >= len_)
            return false;
        v = p_[idx_++];
        return true;
    }
    bool u16be(uint16_t& v)
    {
        uint8_t hi, lo;
        if (!u8(hi) || !u8(lo))
            return false;
        v = static_cast<uint16_t>((hi << 8) | lo);
        return true;
    }
    // All or nothing: a request for more than is left copies nothing and leaves the position
    // alone. The subtraction cannot wrap because idx_ never passes len_.
    bool bytes(uint8_t* out, size_t n)
    {
        if (n > len_ - idx_)
            return false;
        memcpy(out, p_ + idx_, n);
        idx_ += n;
        return true;
    }

private:
    const uint8_t* p_;
    size_t len_;
    size_t idx_ = 0;
};

// Builds a message body; refuses to grow past one message.
class msg_writer {
public:
    explicit msg_writer(uint8_t* p) : p_(p) {}
    // The length keeps counting after the buffer is full while the bytes are dropped. That lets
    // the encoder write without checking each step and ask ok() once at the end.
    void u8(uint8_t v)
    {
        if (len_ < DP_SIDEBAND_MSG_MAX)
            p_[len_] = v;
        ++len_;
    }
    void bytes(const uint8_t* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u8(b[i]);
    }
    // A body of exactly DP_SIDEBAND_MSG_MAX bytes is still accepted.
    bool ok() const { return len_ <= DP_SIDEBAND_MSG_MAX; }
    size_t len() const { return len_; }

private:
    uint8_t* p_;
    size_t len_ = 0;
};

bool is_broadcast(uint8_t req_type)
{
    return req_type == DP_CONNECTION_STATUS_NOTIFY || req_type == DP_RESOURCE_STATUS_NOTIFY;
}

// Relies on the caller having zeroed the reply, since nports is counted up from zero here.
bool parse_link_address(msg_reader& r, drm_mst_sideband_reply* reply)
{
    auto& la = reply->u.link_addr;
    uint8_t count;
    if (!r.bytes(la.guid, DP_GUID_LEN) || !r.u8(count))
        return false;
    // Four bits give at most 15 entries, which keeps the loop inside the DP_MST_MAX_PORTS array.
    count &= 0xF;
    // A short reply keeps the ports that arrived complete.
    for (uint8_t i = 0; i < count; ++i) {
        // Filled as a local and copied only when complete, so an entry cut off halfway never shows
        // up in the reply.
        drm_mst_link_addr_port port{};
        uint8_t a, b;
        if (!r.u8(a) || !r.u8(b))
            break;
        port.input_port = a & 0x80;
        port.peer_device_type = (a >> 4) & 0x7;
        port.port_number = a & 0xF;
        port.mcs = b & 0x80;
        port.ddps = b & 0x40;
        // Input ports have no further fields: their entry is 2 bytes long, while an output port's
        // takes 20 (2 + revision + 16 GUID bytes + streams). Reading the extra fields for an input
        // port would shift every entry after it.
        if (!port.input_port) {
            uint8_t streams;
            port.legacy_device_plug_status = b & 0x20;
            if (!r.u8(port.dpcd_revision) || !r.bytes(port.peer_guid, DP_GUID_LEN) || !r.u8(streams))
                break;
            port.num_sdp_streams = streams >> 4;
            port.num_sdp_stream_sinks = streams & 0xF;
        }
        la.ports[la.nports++] = port;
    }
    return true;
}

bool parse_remote_read(msg_reader& r, drm_mst_sideband_reply* reply)
{
    auto& rr = reply->u.remote_read;
    uint8_t port;
    if (!r.u8(port) || !r.u8(rr.num_bytes))
        return false;
    // The port sits in the low nibble here, unlike the path and payload replies, which carry it in
    // the high one.
    rr.port_number = port & 0xF;
    // The count is one byte, so at most 255 bytes go into the 256-byte array; a count larger than
    // the rest of the message fails the parse.
    return r.bytes(rr.bytes, rr.num_bytes);
}

void wake_waiters(drm_mst_manager* mgr);

}  // namespace

// ---- CRCs ----

namespace {
// Remainder of the message bits (most significant first) followed by `width`
// zero bits, divided by the generator (its top term included).
uint32_t crc_remainder(const uint8_t* data, size_t num_bits, unsigned width, uint32_t generator)
{
    uint32_t remainder = 0;
    for (size_t bit = 0; bit < num_bits + width; ++bit) {
        // The range test comes first so that the appended zero bits never read past the data.
        const bool in = bit < num_bits && ((data[bit / 8] >> (7 - bit % 8)) & 1);
        remainder = (remainder << 1) | in;
        if (remainder & (1u << width))
            remainder ^= generator;
    }
    return remainder;
}
}  // namespace

// Counts in nibbles because the checksum shares the last header byte with the flags, so the
// covered data ends in the middle of a byte.
uint8_t drm_dp_msg_header_crc4(const uint8_t* data, size_t num_nibbles)
{
    return static_cast<uint8_t>(crc_remainder(data, num_nibbles * 4, 4, CRC4_POLY));
}

uint8_t drm_dp_msg_data_crc8(const uint8_t* data, size_t num_bytes)
{
    return static_cast<uint8_t>(crc_remainder(data, num_bytes * 8, 8, CRC8_POLY));
}

// ---- headers ----

int drm_dp_encode_sideband_msg_hdr(const drm_mst_sideband_hdr* hdr, uint8_t* buf)
{
    int idx = 0;
    buf[idx++] = static_cast<uint8_t>((hdr->lct << 4) | (hdr->lcr & 0xF));
    // Each address byte covers two links; the largest link count, 15, uses 7 of the 8 bytes.
    for (int i = 0; i < hdr->lct / 2; ++i)
        buf[idx++] = hdr->rad[i];
    buf[idx++] = static_cast<uint8_t>((hdr->broadcast << 7) | (hdr->path_msg << 6) | (hdr->msg_len & 0x3F));
    buf[idx] = static_cast<uint8_t>((hdr->somt << 7) | (hdr->eomt << 6) | ((hdr->seqno & 1) << 4));
    // Must come after the flags are stored, as their nibble is part of the checksum. The low
    // nibble is still zero at this point, so the OR places the CRC there.
    buf[idx] |= drm_dp_msg_header_crc4(buf, static_cast<size_t>(idx) * 2 + 1);
    return idx + 1;
}

// Neither hdr nor hdrlen is written unless the header is accepted, so they may be used only after
// a true result.
bool drm_dp_decode_sideband_msg_hdr(drm_mst_sideband_hdr* hdr, const uint8_t* buf, size_t buflen, uint8_t* hdrlen)
{
    if (buflen == 0 || buf[0] == 0)
        return false;
    const uint8_t lct = buf[0] >> 4;
    // The length follows from the first byte alone, so it is compared with the buffer before any
    // later byte is touched.
    const size_t len = 3 + lct / 2;
    if (len > buflen)
        return false;
    if (drm_dp_msg_header_crc4(buf, len * 2 - 1) != (buf[len - 1] & 0xF))
        return false;
    *hdr = {};
    hdr->lct = lct;
    hdr->lcr = buf[0] & 0xF;
    for (size_t i = 0; i < lct / 2u; ++i)
        hdr->rad[i] = buf[1 + i];
    const uint8_t b1 = buf[len - 2];
    const uint8_t b2 = buf[len - 1];
    hdr->broadcast = b1 & 0x80;
    hdr->path_msg = b1 & 0x40;
    hdr->msg_len = b1 & 0x3F;
    hdr->somt = b2 & 0x80;
    hdr->eomt = b2 & 0x40;
    hdr->seqno = (b2 >> 4) & 1;
    *hdrlen = static_cast<uint8_t>(len);
    return true;
}

// ---- requests ----

int drm_dp_encode_sideband_req(const drm_mst_sideband_req* req, drm_mst_sideband_tx* tx)
{
    msg_writer w(tx->msg);
    w.u8(req->req_type & REQ_TYPE_MASK);
    switch (req->req_type) {
    case DP_LINK_ADDRESS:
        break;
    case DP_ENUM_PATH_RESOURCES:
        w.u8(static_cast<uint8_t>(req->u.port_num.port_number << 4));
        break;
    case DP_ALLOCATE_PAYLOAD: {
        const auto& a = req->u.allocate_payload;
        // Capped at the size of the sdp_stream_sink array, which the loop below indexes.
        const uint8_t streams = std::min<uint8_t>(a.number_sdp_streams, 8);
        w.u8(static_cast<uint8_t>((a.port_number << 4) | (streams & 0xF)));
        w.u8(a.vcpi & 0x7F);
        w.u8(static_cast<uint8_t>(a.pbn >> 8));
        w.u8(static_cast<uint8_t>(a.pbn));
        // Packs two sinks into a byte, the earlier one in the high nibble. Three streams with
        // sinks 1, 2 and 3 become 0x12 0x30, the last low nibble staying zero.
        for (uint8_t i = 0; i < streams; i += 2) {
            uint8_t b = static_cast<uint8_t>(a.sdp_stream_sink[i] << 4);
            if (i + 1 < streams)
                b |= a.sdp_stream_sink[i + 1] & 0xF;
            w.u8(b);
        }
        break;
    }
    case DP_QUERY_PAYLOAD:
        w.u8(static_cast<uint8_t>(req->u.query_payload.port_number << 4));
        w.u8(req->u.query_payload.vcpi & 0x7F);
        break;
    case DP_REMOTE_DPCD_READ:
    case DP_REMOTE_DPCD_WRITE: {
        const auto& d = req->u.dpcd;
        // The 20-bit address shares its top nibble with the port byte: port 2 and address 0x12345
        // give 0x21 0x23 0x45.
        w.u8(static_cast<uint8_t>((d.port_number << 4) | ((d.dpcd_address >> 16) & 0xF)));
        w.u8(static_cast<uint8_t>(d.dpcd_address >> 8));
        w.u8(static_cast<uint8_t>(d.dpcd_address));
        w.u8(d.num_bytes);
        if (req->req_type == DP_REMOTE_DPCD_WRITE)
            w.bytes(d.bytes, d.num_bytes);
        break;
    }
    case DP_REMOTE_I2C_READ: {
        const auto& r = req->u.i2c_read;
        // The count travels in two bits, so 4 would be sent as 0; it is refused instead.
        if (r.num_transactions >= DP_REMOTE_I2C_MAX_TRANSACTIONS)
            return -EINVAL;
        w.u8(static_cast<uint8_t>((r.port_number << 4) | (r.num_transactions & 0x3)));
        for (uint8_t i = 0; i < r.num_transactions; ++i) {
            const auto& t = r.transactions[i];
            w.u8(t.i2c_dev_id & 0x7F);
            w.u8(t.num_bytes);
            w.bytes(t.bytes, t.num_bytes);
            w.u8(static_cast<uint8_t>(((t.no_stop_bit & 1) << 5) | (t.i2c_transaction_delay & 0xF)));
        }
        w.u8(r.read_i2c_device_id & 0x7F);
        w.u8(r.num_bytes_read);
        break;
    }
    case DP_REMOTE_I2C_WRITE: {
        const auto& r = req->u.i2c_write;
        w.u8(static_cast<uint8_t>(r.port_number << 4));
        w.u8(r.write_i2c_device_id & 0x7F);
        w.u8(r.num_bytes);
        w.bytes(r.bytes, r.num_bytes);
        break;
    }
    default:
        return -EINVAL;
    }
    // Byte counts go up to 255, but a DPCD write has 5 bytes ahead of its data, so 251 data bytes
    // fill a message and 252 are refused here.
    if (!w.ok())
        return -EINVAL;
    tx->cur_len = static_cast<uint16_t>(w.len());
    return 0;
}

// ---- replies ----

bool drm_dp_sideband_parse_reply(const uint8_t* msg, size_t len, drm_mst_sideband_reply* reply)
{
    // Clears the whole union first; parse_link_address counts its ports from this zero, and ports
    // missing from a short reply stay zero.
    memset(reply, 0, sizeof *reply);
    msg_reader r(msg, len);
    uint8_t b0;
    if (!r.u8(b0))
        return false;
    reply->reply_type = (b0 & NAK_BIT) ? DP_SIDEBAND_REPLY_NAK : DP_SIDEBAND_REPLY_ACK;
    reply->req_type = b0 & REQ_TYPE_MASK;
    // A NAK has the same layout for every request type, so it is handled before the type is looked
    // at.
    if (reply->reply_type == DP_SIDEBAND_REPLY_NAK)
        return r.bytes(reply->u.nak.guid, DP_GUID_LEN) && r.u8(reply->u.nak.reason) && r.u8(reply->u.nak.nak_data);

    uint8_t port;
    switch (reply->req_type) {
    case DP_LINK_ADDRESS:
        return parse_link_address(r, reply);
    case DP_ENUM_PATH_RESOURCES:
        if (!r.u8(port))
            return false;
        reply->u.path_resources.port_number = port >> 4;
        return r.u16be(reply->u.path_resources.full_payload_bw_number) &&
               r.u16be(reply->u.path_resources.avail_payload_bw_number);
    case DP_ALLOCATE_PAYLOAD:
        if (!r.u8(port))
            return false;
        reply->u.allocate_payload.port_number = port >> 4;
        return r.u8(reply->u.allocate_payload.vcpi) && r.u16be(reply->u.allocate_payload.allocated_pbn);
    case DP_QUERY_PAYLOAD:
        if (!r.u8(port))
            return false;
        reply->u.query_payload.port_number = port >> 4;
        r.u16be(reply->u.query_payload.allocated_pbn);
        return true;
    case DP_REMOTE_DPCD_READ:
    case DP_REMOTE_I2C_READ:
        return parse_remote_read(r, reply);
    case DP_REMOTE_DPCD_WRITE:
        if (!r.u8(port))
            return false;
        reply->u.port_ack.port_number = port & 0xF;
        return true;
    default:
        print_log("DRM Error Got unknown reply 0x%02x\n", reply->req_type);
        return false;
    }
}

// Only the two notifications are understood; another type is logged and refused, with req_type
// already filled in.
bool drm_dp_sideband_parse_req(const uint8_t* msg, size_t len, drm_mst_sideband_up_req* req)
{
    memset(req, 0, sizeof *req);
    msg_reader r(msg, len);
    uint8_t b0, port, flags;
    if (!r.u8(b0))
        return false;
    req->req_type = b0 & REQ_TYPE_MASK;
    switch (req->req_type) {
    case DP_CONNECTION_STATUS_NOTIFY: {
        auto& c = req->u.conn_stat;
        if (!r.u8(port) || !r.bytes(c.guid, DP_GUID_LEN) || !r.u8(flags))
            return false;
        c.port_number = port >> 4;
        c.legacy_device_plug_status = flags & 0x40;
        c.displayport_device_plug_status = flags & 0x20;
        c.message_capability_status = flags & 0x10;
        c.input_port = flags & 0x08;
        c.peer_device_type = flags & 0x7;
        return true;
    }
    case DP_RESOURCE_STATUS_NOTIFY: {
        auto& s = req->u.resource_stat;
        if (!r.u8(port) || !r.bytes(s.guid, DP_GUID_LEN) || !r.u16be(s.available_pbn))
            return false;
        s.port_number = port >> 4;
        return true;
    }
    default:
        print_log("DRM Error Got unknown request 0x%02x\n", req->req_type);
        return false;
    }
}

// ---- transmission ----

namespace {

// Writes one chunk to the mailbox in transaction-sized pieces; a piece the
// sink refused restarts the chunk a few times.
int send_sideband_chunk(drm_mst_manager* mgr, bool up, const uint8_t* chunk, uint32_t total)
{
    const uint32_t base = up ? DP_SIDEBAND_MSG_UP_REP_BASE : DP_SIDEBAND_MSG_DOWN_REQ_BASE;
    const uint32_t piece = mailbox_piece(mgr);
    int restarts = 0;
    uint32_t offset = 0;
    while (offset < total) {
        const uint32_t n = std::min(piece, total - offset);
        const int ret = drm_dp_dpcd_write(mgr->aux, base + offset, chunk + offset, n);
        if (ret == static_cast<int>(n)) {
            offset += n;
            continue;
        }
        // The whole chunk is written again from its first byte, not just the refused piece. Other
        // errors and short writes end the attempt at once.
        if (ret == -EIO && restarts < CHUNK_WRITE_RESTARTS) {
            ++restarts;
            offset = 0;
            continue;
        }
        return -EIO;
    }
    return 0;
}

// 1 when the whole message is out, 0 when more chunks remain, else an error.
int process_single_tx(drm_mst_manager* mgr, drm_mst_sideband_tx* tx, bool up)
{
    drm_mst_branch* mstb = tx->dst;
    // Only fresh messages get their sequence number reset. An up reply enters in START_SEND with
    // its number already chosen and so passes by the slot code.
    if (tx->state == DRM_MST_TX_QUEUED) {
        tx->seqno = -1;
        tx->state = DRM_MST_TX_START_SEND;
    }
    if (tx->seqno == -1) {
        // The message keeps seqno -1 here, so the next step tries for a slot again before anything
        // has been sent.
        if (mstb->tx_slots[0] && mstb->tx_slots[1])
            return -EAGAIN;
        // With both slots free the numbers alternate, so a new message does not reuse the one just
        // finished with. With one slot taken the other is the only choice: slot 0 busy gives seqno
        // 1.
        if (!mstb->tx_slots[0] && !mstb->tx_slots[1]) {
            tx->seqno = mstb->last_seqno;
            mstb->last_seqno ^= 1;
        } else {
            tx->seqno = mstb->tx_slots[0] ? 1 : 0;
        }
        mstb->tx_slots[tx->seqno] = tx;
    }

    drm_mst_sideband_hdr hdr{};
    hdr.broadcast = is_broadcast(tx->msg[0] & REQ_TYPE_MASK);
    hdr.path_msg = tx->path_msg;
    hdr.lct = mstb->lct;
    // The first hop is already covered by the link itself, so a message to the primary branch with
    // lct 1 goes out with lcr 0.
    hdr.lcr = static_cast<uint8_t>(mstb->lct - 1);
    memcpy(hdr.rad, mstb->rad, sizeof hdr.rad);
    hdr.seqno = static_cast<uint8_t>(tx->seqno);

    const uint32_t hdrlen = 3 + mstb->lct / 2u;
    // One byte is kept for the body CRC. With lct 1 the header takes 3 bytes and leaves 44, so a
    // 100-byte message goes out as 44, 44 and 12; with lct 15 only 37 fit.
    const uint32_t room = DP_SIDEBAND_CHUNK_MAX - 1 - hdrlen;
    const uint32_t remaining = tx->cur_len - tx->cur_offset;
    const uint32_t len = std::min(remaining, room);
    // Counts the CRC byte as well. The largest value, 45, fits the six-bit field.
    hdr.msg_len = static_cast<uint8_t>(len + 1);
    hdr.somt = tx->cur_offset == 0;
    hdr.eomt = len == remaining;

    const int idx = drm_dp_encode_sideband_msg_hdr(&hdr, tx->chunk);
    memcpy(tx->chunk + idx, tx->msg + tx->cur_offset, len);
    // The CRC covers this chunk's piece of the body only, not the header or earlier chunks.
    tx->chunk[idx + len] = drm_dp_msg_data_crc8(tx->chunk + idx, len);
    const int ret = send_sideband_chunk(mgr, up, tx->chunk, idx + len + 1);
    if (ret < 0)
        return ret;
    tx->cur_offset = static_cast<uint16_t>(tx->cur_offset + len);
    if (tx->cur_offset == tx->cur_len) {
        tx->state = DRM_MST_TX_SENT;
        return 1;
    }
    return 0;
}

// Clears the slot only if it still points at this message, so a number now used by another message
// is left alone. The range test also covers messages that never got a slot and still have seqno
// -1.
void free_slot(drm_mst_sideband_tx* tx)
{
    if (tx->seqno >= 0 && tx->seqno <= 1 && tx->dst && tx->dst->tx_slots[tx->seqno] == tx)
        tx->dst->tx_slots[tx->seqno] = nullptr;
}

void wake_waiters(drm_mst_manager* mgr)
{
    // Waiters link themselves with interrupts off, so the list is walked the same way to keep it
    // stable.
    irq_guard irqs;
    for (auto* w : list_range<drm_event_waiter, &drm_event_waiter::links>(&mgr->tx_waitq))
        drm_event_waiter_raise(w);
}

}  // namespace

// The queue mutex is held. A message goes out whole (chunk after chunk); the
// next message waits for the next step.
void process_single_down_tx_qlock(drm_mst_manager* mgr)
{
    if (list_empty(&mgr->tx_msg_downq)) {
        mgr->tx_down_in_progress = false;
        return;
    }
    mgr->tx_down_in_progress = true;
    auto* tx = container_of(mgr->tx_msg_downq.next, drm_mst_sideband_tx, next);
    int ret;
    // Chunks of two down messages never interleave, because the mutex stays held until this one is
    // out or has failed.
    do {
        ret = process_single_tx(mgr, tx, false);
    } while (ret == 0);

    if (ret == 1) {
        // From here the message is reachable only through its branch's slot, so its memory must
        // stay valid until a reply is taken or the wait gives up.
        list_del_init(&tx->next);   // it waits in its slot for the reply
    } else if (ret != -EAGAIN) {
        // Unlinks the message and frees its slot before the state changes, since the unlocked
        // condition in drm_dp_mst_wait_tx_reply may see the new state at once. With -EAGAIN none
        // of this happens and the message stays first in the queue.
        list_del_init(&tx->next);
        free_slot(tx);
        tx->state = DRM_MST_TX_TIMEOUT;
        wake_waiters(mgr);
    }
    if (list_empty(&mgr->tx_msg_downq))
        mgr->tx_down_in_progress = false;
}

// The queue links the caller's record and does not copy it, so it must stay alive until the wait
// is over. It has to arrive in state QUEUED with cur_offset 0, otherwise no slot is chosen or the
// first chunk lacks its start flag.
void drm_dp_queue_down_tx(drm_mst_manager* mgr, drm_mst_sideband_tx* tx)
{
    mutex_guard lock(mgr->qlock);
    list_add_tail(&tx->next, &mgr->tx_msg_downq);
    // When the flag is set the message is only appended and left to a later step, such as the one
    // drm_dp_tx_work makes.
    if (!mgr->tx_down_in_progress)
        process_single_down_tx_qlock(mgr);
}

void drm_dp_tx_work(work_item* work)
{
    drm_mst_manager* mgr = container_of(work, drm_mst_manager, tx_work);
    mutex_guard lock(mgr->qlock);
    if (!list_empty(&mgr->tx_msg_downq))
        process_single_down_tx_qlock(mgr);
}

// Returns 1 when a reply was taken and -EIO when sending failed or time ran out.
int drm_dp_mst_wait_tx_reply(drm_mst_branch* mstb, drm_mst_sideband_tx* tx)
{
    drm_mst_manager* mgr = mstb->mgr;
    drm_wait_on_queue(&mgr->tx_waitq, DP_MST_REPLY_TIMEOUT_TICKS,
                      [tx] { return tx->state == DRM_MST_TX_RX || tx->state == DRM_MST_TX_TIMEOUT; });

    // The condition above ran without the mutex, so the state is read again under it; a reply that
    // arrived just after the timeout still counts.
    mutex_guard lock(mgr->qlock);
    if (tx->state == DRM_MST_TX_RX)
        return 1;
    if (tx->state == DRM_MST_TX_TIMEOUT)
        return -EIO;
    // Removes what still refers to the message, so that its owner can release it. Sending runs
    // entirely under the mutex, so START_SEND seen here means a message that found both slots
    // busy: it is still queued. A SENT one has left the queue but holds a slot.
    if (tx->state == DRM_MST_TX_QUEUED || tx->state == DRM_MST_TX_START_SEND)
        list_del_init(&tx->next);
    if (tx->state == DRM_MST_TX_START_SEND || tx->state == DRM_MST_TX_SENT)
        free_slot(tx);
    tx->state = DRM_MST_TX_TIMEOUT;
    return -EIO;
}

// Sends synchronously and waits for no answer, which is why the record can be freed before
// returning. The seqno must be the 0 or 1 of the request being answered: -1 would make
// process_single_tx put this short-lived record into a slot.
int drm_dp_send_up_ack_reply(drm_mst_manager* mgr, drm_mst_branch* mstb, uint8_t req_type, int seqno)
{
    auto* tx = kzalloc_record<drm_mst_sideband_tx>();
    if (!tx)
        return -ENOMEM;
    list_init(&tx->next);
    tx->dst = mstb;
    tx->seqno = seqno;
    tx->state = DRM_MST_TX_START_SEND;   // up replies take no transmit slot
    // The body is the request type alone; its clear top bit marks the reply as an ACK.
    tx->msg[0] = req_type & REQ_TYPE_MASK;
    tx->cur_len = 1;
    int ret;
    {
        mutex_guard lock(mgr->qlock);
        do {
            ret = process_single_tx(mgr, tx, true);
        } while (ret == 0);
    }
    kfree(tx);
    return ret < 0 ? ret : 0;
}

// ---- reception ----

namespace {
void dump_failed_header(const uint8_t* bytes, uint32_t len)
{
    // Three characters per byte plus the terminator; each print overwrites the terminator of the
    // one before.
    char line[3 * DP_AUX_MAX_PAYLOAD_BYTES + 1] = {};
    for (uint32_t i = 0; i < len && i < DP_AUX_MAX_PAYLOAD_BYTES; ++i)
        ksnprintf(line + 3 * i, sizeof line - 3 * i, "%02x ", bytes[i]);
    print_log("<7>failed hdr: %s\n", line);
}

// Also drops have_somt, so after a refused chunk the rest of that message is ignored until a new
// start arrives.
void clear_rx(drm_mst_sideband_rx* rx) { memset(rx, 0, sizeof *rx); }
}  // namespace

// Takes one chunk per call, and true means only that this chunk was added. The message is complete
// once have_eomt is set, and the record must then be cleared before the next message, because a
// start is refused while have_somt is set.
bool drm_dp_get_one_sb_msg(drm_mst_manager* mgr, bool up)
{
    drm_mst_sideband_rx* rx = up ? &mgr->up_req_recv : &mgr->down_rep_recv;
    const uint32_t base = up ? DP_SIDEBAND_MSG_UP_REQ_BASE : DP_SIDEBAND_MSG_DOWN_REP_BASE;
    const uint32_t piece = mailbox_piece(mgr);

    uint8_t first[DP_AUX_MAX_PAYLOAD_BYTES];
    // A failed read here leaves the record as it was, so chunks collected earlier are kept.
    if (drm_dp_dpcd_read(mgr->aux, base, first, piece) != static_cast<int>(piece))
        return false;

    drm_mst_sideband_hdr hdr;
    uint8_t hdrlen = 0;
    if (!drm_dp_decode_sideband_msg_hdr(&hdr, first, piece, &hdrlen)) {
        dump_failed_header(first, piece);
        return false;
    }
    if (hdr.somt && rx->have_somt)
        return false;
    if (!hdr.somt && !rx->have_somt)
        return false;   // a continuation without its start
    // The chunk must fit its record and carry at least its CRC byte.
    const uint32_t total = hdrlen + static_cast<uint32_t>(hdr.msg_len);
    // The length field can say up to 63, more than the record holds, and the size has to be known
    // good before any copy. A length of 0 would make body_len below wrap around.
    if (hdr.msg_len == 0 || total > DP_SIDEBAND_CHUNK_MAX) {
        print_log("DRM Error sideband chunk of %u bytes refused\n", total);
        clear_rx(rx);
        return false;
    }
    if (hdr.somt) {
        rx->initial_hdr = hdr;
        rx->have_somt = true;
    }
    if (hdr.eomt)
        rx->have_eomt = true;

    rx->curchunk_len = hdr.msg_len;
    rx->curchunk_hdrlen = hdrlen;
    // The first read may bring more than the chunk: of a 16-byte piece holding a 5-byte chunk,
    // only 5 bytes are kept. A 48-byte chunk needs two more such reads.
    const uint32_t have = std::min(piece, total);
    memcpy(rx->chunk, first, have);
    rx->curchunk_idx = static_cast<uint8_t>(have);
    while (rx->curchunk_idx < total) {
        const uint32_t n = std::min(piece, total - rx->curchunk_idx);
        if (drm_dp_dpcd_read(mgr->aux, base + rx->curchunk_idx, rx->chunk + rx->curchunk_idx, n) !=
            static_cast<int>(n)) {
            clear_rx(rx);
            return false;
        }
        rx->curchunk_idx = static_cast<uint8_t>(rx->curchunk_idx + n);
    }

    const uint8_t* body = rx->chunk + hdrlen;
    // msg_len includes the CRC byte, which sits directly after the body at this index.
    const uint32_t body_len = hdr.msg_len - 1u;
    if (drm_dp_msg_data_crc8(body, body_len) != body[body_len]) {
        print_log("DRM Error sideband body CRC mismatch\n");
        clear_rx(rx);
        return false;
    }
    // Each chunk is bounded on its own, but their number is not, so the sum is checked before the
    // body is appended.
    if (rx->curlen + body_len > DP_SIDEBAND_MSG_MAX) {
        print_log("DRM Error sideband message longer than %u bytes refused\n", DP_SIDEBAND_MSG_MAX);
        clear_rx(rx);
        return false;
    }
    memcpy(rx->msg + rx->curlen, body, body_len);
    rx->curlen = static_cast<uint16_t>(rx->curlen + body_len);
    return true;
}

// Used by the topology code when a reply has been taken into its message.
void drm_dp_mst_wake_reply_waiters(drm_mst_manager* mgr) { wake_waiters(mgr); }
