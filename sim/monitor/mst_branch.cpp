/*
 * Simulates an MST hub: it takes sideband messages written into DPCD mailboxes, runs them against
 * a tree of nodes and ports, and hands back replies and notifications. A native write reaches
 * dpcd_written, which passes mailbox bytes to mailbox_written; chunks are joined there and go
 * through message_in and handle. Answers are cut up by queue_out, and pump loads one chunk at a
 * time, the next following when the source clears the ready bit. The payload registers drive a
 * separate time slot table. The notify methods and trigger_act take the model's lock themselves,
 * as they can be called outside an AUX transfer.
 */
#include "sim/monitor/mst_branch.h"

#include <algorithm>

#include "host/lib/byte_reader.h"

namespace sim {

namespace sideband {

namespace {
// Polynomial division of `bits` message bits (most significant first) with
// `width` zero bits appended; poly includes the top term.
uint32_t poly_remainder(const uint8_t* data, size_t bits, unsigned width, uint32_t poly)
{
    // After each step reg is below 1 << width, because the polynomial's top term cancels the bit
    // that reached it. crc4 of the single nibble 1 goes 1, 2, 4, 8, 16, and 16 ^ 0x13 gives 3.
    uint32_t reg = 0;
    for (size_t i = 0; i < bits + width; ++i) {
        const uint32_t bit = i < bits ? (data[i >> 3] >> (7 - (i & 7))) & 1u : 0u;
        reg = (reg << 1) | bit;
        if (reg & (1u << width))
            reg ^= poly;
    }
    return reg;
}
}  // namespace

uint8_t crc4(const uint8_t* data, size_t nibbles) { return static_cast<uint8_t>(poly_remainder(data, nibbles * 4, 4, 0x13)); }

uint8_t crc8(const uint8_t* data, size_t bytes) { return static_cast<uint8_t>(poly_remainder(data, bytes * 8, 8, 0x1D5)); }

std::vector<uint8_t> encode_header(const header& h)
{
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((h.lct << 4) | (h.lcr & 0xF)));
    // The address holds lct - 1 port nibbles, so lct / 2 bytes are enough: lct 3 needs two nibbles
    // in one byte, lct 4 three nibbles in two.
    for (int i = 0; i < h.lct / 2; ++i)
        out.push_back(h.rad[i]);
    out.push_back(static_cast<uint8_t>((h.broadcast ? 0x80 : 0) | (h.path_msg ? 0x40 : 0) | (h.msg_len & 0x3F)));
    out.push_back(static_cast<uint8_t>((h.somt ? 0x80 : 0) | (h.eomt ? 0x40 : 0) | ((h.seqno & 1) << 4)));
    // The checksum covers each header nibble but the last, which is still 0 and receives it: five
    // nibbles for a three-byte header.
    out.back() |= crc4(out.data(), out.size() * 2 - 1);
    return out;
}

std::vector<std::vector<uint8_t>> make_chunks(header h, const std::vector<uint8_t>& body)
{
    std::vector<std::vector<uint8_t>> chunks;
    const size_t room = DP_SIDEBAND_CHUNK_MAX - 1 - (3 + h.lct / 2);
    size_t offset = 0;
    // The loop runs at least once, so an empty message still gives one chunk, with msg_len 1 for
    // its checksum and both somt and eomt set.
    do {
        const size_t len = std::min(room, body.size() - offset);
        h.msg_len = static_cast<uint8_t>(len + 1);
        h.somt = offset == 0;
        h.eomt = offset + len == body.size();
        std::vector<uint8_t> chunk = encode_header(h);
        chunk.insert(chunk.end(), body.begin() + offset, body.begin() + offset + len);
        chunk.push_back(crc8(body.data() + offset, len));
        chunks.push_back(std::move(chunk));
        offset += len;
    } while (offset < body.size());
    return chunks;
}

}  // namespace sideband

namespace {
constexpr uint8_t NAK_REASON_BAD_PARAM = 4;
constexpr uint8_t NO_STOP_BIT = 0x20;
constexpr uint8_t DPCD_REVISION = 0x12;
constexpr uint32_t MAILBOX_SIZE = DP_SIDEBAND_MSG_DOWN_REQ.count;

bool overlaps(uint32_t address, uint32_t count, uint32_t base, uint32_t size)
{
    return address < base + size && base < address + count;
}

// Even hops sit in the high nibble: 0x21 means port 2, then port 1.
uint8_t rad_nibble(const std::array<uint8_t, 8>& rad, int i) { return (rad[i / 2] >> ((i % 2) ? 0 : 4)) & 0xF; }

void put_guid(std::vector<uint8_t>& out, const std::array<uint8_t, 16>& guid)
{
    out.insert(out.end(), guid.begin(), guid.end());
}

}  // namespace

uint8_t mst_port::pdt() const
{
    if (input)
        return DP_PEER_DEVICE_SOURCE_OR_SST;
    if (branch)
        return DP_PEER_DEVICE_MST_BRANCHING;
    return monitor ? DP_PEER_DEVICE_SST_SINK : DP_PEER_DEVICE_NONE;
}

uint16_t mst_port::available_pbn() const
{
    uint32_t used = 0;
    for (const auto& [id, pbn] : payloads)
        used += pbn;
    // Clamped so that payloads above the total give 0 and do not wrap: 1000 in full with 600 and
    // 300 taken leaves 100, with 600 taken twice leaves 0.
    return static_cast<uint16_t>(used >= full_pbn ? 0 : full_pbn - used);
}

mst_port* mst_node::port(uint8_t number)
{
    for (auto& p : ports)
        if (p.number == number)
            return &p;
    return nullptr;
}

dp_sink& mst_node::add_monitor(uint8_t number, std::vector<uint8_t> edid)
{
    mst_port* p = port(number);
    if (!p) {
        ports.emplace_back();
        p = &ports.back();
        p->number = number;
    }
    dp_sink_config config;
    config.edid = std::move(edid);
    // A port has either a monitor or a branch, so the other is dropped. The returned sink belongs
    // to the port and dies when the port is refilled or unplugged.
    p->branch.reset();
    p->monitor = std::make_unique<dp_sink>(config);
    return *p->monitor;
}

mst_node& mst_node::add_branch(uint8_t number)
{
    mst_port* p = port(number);
    if (!p) {
        ports.emplace_back();
        p = &ports.back();
        p->number = number;
    }
    p->monitor.reset();
    p->branch = std::make_unique<mst_node>();
    auto& child = *p->branch;
    child.guid = guid;
    // Siblings get different GUIDs from their port numbers: under a root whose last byte is 0xBF,
    // port 1 yields 0xBF + 0x10 + 1 = 0xD0.
    child.guid[15] = static_cast<uint8_t>(child.guid[15] + 0x10 + number);
    child.ports.emplace_back();
    child.ports.back().input = true;
    return child;
}

void mst_node::unplug(uint8_t number)
{
    if (mst_port* p = port(number)) {
        p->monitor.reset();
        p->branch.reset();
        p->payloads.clear();
    }
}

mst_branch::mst_branch(const dp_sink_config& config) : dp_sink(config)
{
    set_dpcd_byte(DP_MSTM_CAP, static_cast<uint8_t>(DP_MST_CAP.mask()));
    for (uint8_t i = 0; i < 16; ++i)
        root_.guid[i] = static_cast<uint8_t>(0xB0 + i);
    root_.ports.emplace_back();
    root_.ports.back().input = true;
}

void mst_branch::dpcd_written(uint32_t address, uint32_t count)
{
    dp_sink::dpcd_written(address, count);
    if (overlaps(address, count, DP_SIDEBAND_MSG_DOWN_REQ.offset, MAILBOX_SIZE))
        mailbox_written(DP_SIDEBAND_MSG_DOWN_REQ.offset, address, count, down_filled_, down_in_, false);
    if (overlaps(address, count, DP_SIDEBAND_MSG_UP_REP.offset, MAILBOX_SIZE))
        mailbox_written(DP_SIDEBAND_MSG_UP_REP.offset, address, count, up_rep_filled_, up_rep_in_, true);
    if (overlaps(address, count, DP_PAYLOAD_ALLOCATE_TIME_SLOT_COUNT.offset, 1))
        payload_write();
    if (overlaps(address, count, DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0.offset, 1)) {
        // The source clears a ready bit once it has read that chunk.
        for (outbox* box : {&down_rep_, &up_req_}) {
            if (box->loaded && !(dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0) & box->ready_bit)) {
                box->loaded = false;
                pump(*box);
            }
        }
    }
}

void mst_branch::mailbox_written(uint32_t base, uint32_t address, uint32_t count, uint32_t& filled,
                                 std::array<assembly, 2>& in, bool up)
{
    const uint32_t from = address > base ? address - base : 0;
    const uint32_t to = std::min(address + count - base, MAILBOX_SIZE);
    if (from == 0)
        filled = 0;   // a chunk starts at the mailbox's first byte
    // A chunk may arrive over several writes; this end mark relies on their coming in ascending
    // order without gaps.
    filled = std::max(filled, to);

    const uint8_t* bytes = &dpcd_[base];
    if (bytes[0] == 0)
        return;
    sideband::header h;
    h.lct = bytes[0] >> 4;
    h.lcr = bytes[0] & 0xF;
    const uint32_t hdrlen = 3 + h.lct / 2;
    if (filled < hdrlen)
        return;
    if (sideband::crc4(bytes, hdrlen * 2 - 1) != (bytes[hdrlen - 1] & 0xF)) {
        ++bad_chunks_;
        filled = 0;
        return;
    }
    for (uint32_t i = 0; i < h.lct / 2u; ++i)
        h.rad[i] = bytes[1 + i];
    h.broadcast = bytes[hdrlen - 2] & 0x80;
    h.path_msg = bytes[hdrlen - 2] & 0x40;
    h.msg_len = bytes[hdrlen - 2] & 0x3F;
    h.somt = bytes[hdrlen - 1] & 0x80;
    h.eomt = bytes[hdrlen - 1] & 0x40;
    h.seqno = (bytes[hdrlen - 1] >> 4) & 1;
    const uint32_t total = hdrlen + h.msg_len;
    if (h.msg_len == 0 || total > DP_SIDEBAND_CHUNK_MAX) {
        ++bad_chunks_;
        filled = 0;
        return;
    }
    if (filled < total)
        return;
    // Reset before the body check, so that a good and a bad chunk alike leave the mailbox ready
    // for the next.
    filled = 0;
    const uint32_t body_len = h.msg_len - 1u;
    if (sideband::crc8(bytes + hdrlen, body_len) != bytes[hdrlen + body_len]) {
        ++bad_chunks_;
        return;
    }

    // One assembly per sequence number lets two messages arrive interleaved. A new first chunk
    // discards what an unfinished message with that number had gathered.
    assembly& a = in[h.seqno];
    if (h.somt) {
        a.first = h;
        a.body.clear();
        a.open = true;
    } else if (!a.open) {
        ++bad_chunks_;
        return;
    }
    a.body.insert(a.body.end(), bytes + hdrlen, bytes + hdrlen + body_len);
    if (h.eomt) {
        a.open = false;
        message_in(a.first, a.body, up);
    }
}

void mst_branch::message_in(const sideband::header& h, const std::vector<uint8_t>& body, bool up)
{
    if (body.empty())
        return;
    if (up) {
        up_replies_.push_back(body[0]);
        return;
    }
    // Counted before the silent_ test, so requests() also sees what went unanswered.
    ++requests_[static_cast<uint8_t>(DP_SIDEBAND_REQ_TYPE.get(body[0]))];
    if (silent_)
        return;

    mst_node* node = &root_;
    // The walk makes lct - 1 hops: lct 1 is the root itself, and lct 3 with a first address byte
    // of 0x21 is the node on port 1 of the node on the root's port 2.
    for (int i = 0; node && i + 1 < h.lct; ++i) {
        mst_port* p = node->port(rad_nibble(h.rad, i));
        node = p ? p->branch.get() : nullptr;
    }
    if (!node)
        return;   // nobody at that address: the request is lost
    std::vector<uint8_t> reply = handle(*node, body);
    if (oversize_next_) {
        reply.resize(300, 0xEE);
        oversize_next_ = false;
    }
    // The reply keeps the request's address and sequence number, which is how the source matches
    // it; make_chunks sets the length and the start and end flags anew for each chunk.
    sideband::header rh = h;
    rh.lcr = static_cast<uint8_t>(h.lct - 1);
    rh.broadcast = false;
    queue_out(down_rep_, rh, reply);
}

std::vector<uint8_t> mst_branch::handle(mst_node& node, const std::vector<uint8_t>& body)
{
    // Bytes past the request's end read as 0.
    const byte_reader req(body.data(), body.size());
    const auto type = static_cast<uint8_t>(DP_SIDEBAND_REQ_TYPE.get(req.u8(0)));
    std::vector<uint8_t> out{type};
    auto nak = [&] {
        std::vector<uint8_t> n{static_cast<uint8_t>(DP_SIDEBAND_REPLY_NAK_BIT.mask() | type)};
        put_guid(n, node.guid);
        n.push_back(NAK_REASON_BAD_PARAM);
        n.push_back(0);
        return n;
    };

    if (type == DP_LINK_ADDRESS) {
        put_guid(out, node.guid);
        out.push_back(static_cast<uint8_t>(node.ports.size()));
        // An input port takes 2 bytes, the others 20 (two flag bytes, revision, 16 of GUID, stream
        // counts), so an empty port still sends a zero GUID to keep the reader in step.
        for (const auto& p : node.ports) {
            const uint8_t pdt = p.pdt();
            out.push_back(static_cast<uint8_t>((p.input ? 0x80 : 0) | (pdt << 4) | p.number));
            out.push_back(static_cast<uint8_t>((pdt == DP_PEER_DEVICE_MST_BRANCHING || p.input ? 0x80 : 0) |
                                               (pdt != DP_PEER_DEVICE_NONE ? 0x40 : 0)));
            if (p.input)
                continue;
            out.push_back(pdt != DP_PEER_DEVICE_NONE ? DPCD_REVISION : 0);
            if (p.branch)
                put_guid(out, p.branch->guid);
            else
                out.insert(out.end(), 16, 0);
            out.push_back(0x11);   // one stream, one sink
        }
        return out;
    }

    const uint8_t port_number = req.u8(1) >> 4;
    mst_port* p = node.port(port_number);
    if (!p || p->input)
        return nak();

    switch (type) {
    case DP_ENUM_PATH_RESOURCES: {
        const uint16_t avail = p->available_pbn();
        out.insert(out.end(), {static_cast<uint8_t>(port_number << 4), static_cast<uint8_t>(p->full_pbn >> 8),
                               static_cast<uint8_t>(p->full_pbn), static_cast<uint8_t>(avail >> 8),
                               static_cast<uint8_t>(avail)});
        return out;
    }
    case DP_ALLOCATE_PAYLOAD: {
        const uint8_t vcpi = req.u8(2) & 0x7F;
        const uint16_t pbn = req.be16(3);
        // A PBN of 0 frees the entry; another value replaces what the id had, so repeating a
        // request does not add up.
        if (pbn)
            p->payloads[vcpi] = pbn;
        else
            p->payloads.erase(vcpi);
        out.insert(out.end(), {static_cast<uint8_t>(port_number << 4), vcpi, static_cast<uint8_t>(pbn >> 8),
                               static_cast<uint8_t>(pbn)});
        return out;
    }
    case DP_QUERY_PAYLOAD: {
        const auto it = p->payloads.find(req.u8(2) & 0x7F);
        const uint16_t pbn = it == p->payloads.end() ? 0 : it->second;
        out.insert(out.end(), {static_cast<uint8_t>(port_number << 4), static_cast<uint8_t>(pbn >> 8),
                               static_cast<uint8_t>(pbn)});
        return out;
    }
    case DP_REMOTE_DPCD_READ:
    case DP_REMOTE_DPCD_WRITE: {
        // A 20-bit address whose top 4 bits share a byte with the port: 0x2F 0x12 0x34 is port 2,
        // address 0xF1234.
        const uint32_t address = ((req.u8(1) & 0xFu) << 16) | (req.u8(2) << 8) | req.u8(3);
        const uint8_t n = req.u8(4);
        if (!p->monitor && !p->branch)
            return nak();
        auto read = [&](uint32_t a) -> uint8_t {
            if (p->monitor)
                return p->monitor->dpcd_byte(a);
            return a < p->branch->dpcd.size() ? p->branch->dpcd[a] : 0;
        };
        auto write = [&](uint32_t a, uint8_t v) {
            if (p->monitor)
                p->monitor->set_dpcd_byte(a, v);
            else if (a < p->branch->dpcd.size())
                p->branch->dpcd[a] = v;
        };
        out.push_back(port_number);
        if (type == DP_REMOTE_DPCD_WRITE) {
            for (uint32_t i = 0; i < n; ++i)
                write(address + i, req.u8(5 + i));
            const uint32_t guid = DP_GUID.offset;
            // The GUID takes effect once a single write covers it whole; the branch's
            // DP_LINK_ADDRESS and NAK replies then report it. A partial write changes just the
            // DPCD bytes.
            if (p->branch && address <= guid && address + n >= guid + DP_GUID_LEN)
                std::copy_n(p->branch->dpcd.begin() + guid, DP_GUID_LEN, p->branch->guid.begin());
            return out;
        }
        out.push_back(n);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(read(address + i));
        return out;
    }
    case DP_REMOTE_I2C_READ: {
        if (!p->monitor)
            return nak();
        edid_eeprom& ddc = p->monitor->ddc();
        const uint8_t transactions = req.u8(1) & 0x3;
        size_t i = 2;
        // Each write is an address, a count, that many bytes and a flag byte, so i moves by count
        // + 3: after one write of a single offset byte the final read's address is at index 6.
        for (uint8_t t = 0; t < transactions; ++t) {
            const uint8_t addr = req.u8(i) & 0x7F;
            const uint8_t n = req.u8(i + 1);
            i += 2;
            if (!ddc.start(addr, false)) {
                ddc.stop();
                return nak();
            }
            for (uint8_t k = 0; k < n; ++k)
                ddc.write_byte(req.u8(i + k));
            i += n;
            // With the no-stop bit set, the next start acts as a repeated START, which is how
            // segment, offset and read form one transaction.
            if (!(req.u8(i) & NO_STOP_BIT))
                ddc.stop();
            ++i;
        }
        const uint8_t addr = req.u8(i) & 0x7F;
        const uint8_t n = req.u8(i + 1);
        if (!ddc.start(addr, true)) {
            ddc.stop();
            return nak();
        }
        out.push_back(port_number);
        out.push_back(n);
        for (uint8_t k = 0; k < n; ++k)
            out.push_back(ddc.read_byte());
        ddc.stop();
        return out;
    }
    default:
        return nak();
    }
}

void mst_branch::queue_out(outbox& box, const sideband::header& h, const std::vector<uint8_t>& body)
{
    auto chunks = sideband::make_chunks(h, body);
    // Inverting the last byte of the first chunk spoils its body checksum while the header
    // checksum still holds, so the source sees a damaged body behind a valid header. The knob
    // serves one reply.
    if (&box == &down_rep_ && corrupt_crc_next_) {
        chunks.front().back() ^= 0xFF;
        corrupt_crc_next_ = false;
    }
    for (auto& c : chunks)
        box.chunks.push_back(std::move(c));
    pump(box);
}

void mst_branch::pump(outbox& box)
{
    // The mailbox holds one chunk at a time. While one is loaded the rest wait, and dpcd_written
    // calls back here once its ready bit is cleared.
    if (box.loaded || box.chunks.empty())
        return;
    const auto& chunk = box.chunks.front();
    std::fill_n(dpcd_.begin() + box.mailbox, DP_SIDEBAND_CHUNK_MAX, 0);
    std::copy(chunk.begin(), chunk.end(), dpcd_.begin() + box.mailbox);
    box.chunks.pop_front();
    box.loaded = true;
    // Raised after the bytes are in place, and ORed so that the other mailbox's pending bit
    // survives.
    set_dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0,
                  static_cast<uint8_t>(dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0) | box.ready_bit));
}

void mst_branch::notify_connection(mst_node& node, uint8_t port)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    mst_port* p = node.port(port);
    if (!p)
        return;
    const uint8_t pdt = p->pdt();
    std::vector<uint8_t> body{DP_CONNECTION_STATUS_NOTIFY, static_cast<uint8_t>(port << 4)};
    put_guid(body, node.guid);
    // 0x20 says something is attached, 0x10 that it is a branch, 0x08 that this is an input port;
    // the low bits hold the device type.
    body.push_back(static_cast<uint8_t>((pdt != DP_PEER_DEVICE_NONE ? 0x20 : 0) |
                                        (pdt == DP_PEER_DEVICE_MST_BRANCHING ? 0x10 : 0) | (p->input ? 0x08 : 0) |
                                        pdt));
    sideband::header h;
    h.broadcast = true;
    h.seqno = up_seqno_;
    up_seqno_ ^= 1;
    queue_out(up_req_, h, body);
}

void mst_branch::notify_resources(mst_node& node, uint8_t port)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    mst_port* p = node.port(port);
    if (!p)
        return;
    const uint16_t avail = p->available_pbn();
    std::vector<uint8_t> body{DP_RESOURCE_STATUS_NOTIFY, static_cast<uint8_t>(port << 4)};
    put_guid(body, node.guid);
    body.push_back(static_cast<uint8_t>(avail >> 8));
    body.push_back(static_cast<uint8_t>(avail));
    sideband::header h;
    h.broadcast = true;
    h.seqno = up_seqno_;
    // The sequence bit is shared with notify_connection, so successive up requests of either kind
    // alternate between 0 and 1.
    up_seqno_ ^= 1;
    queue_out(up_req_, h, body);
}

// Runs when the count register is written, so the id must be stored by then, in the same write or
// an earlier one. Count 0 deletes an entry, and id 0 clears the table.
void mst_branch::payload_write()
{
    const uint8_t id = dpcd_byte(DP_PAYLOAD_ALLOCATE_SET) & 0x7F;
    const uint8_t count = dpcd_byte(DP_PAYLOAD_ALLOCATE_TIME_SLOT_COUNT) & 0x3F;
    auto it = std::find_if(table_.begin(), table_.end(), [id](const payload_entry& e) { return e.id == id; });
    if (id == 0) {
        table_.clear();
    } else if (count == 0) {
        if (it != table_.end())
            table_.erase(it);   // the later entries move down
    } else {
        // The entry's own old count is left out, so a resize is judged by what the table would
        // hold afterwards.
        uint32_t used = 0;
        for (const auto& e : table_)
            used += e.id == id ? 0 : e.count;
        if (used + count > DP_PAYLOAD_TABLE.count)
            return;   // does not fit: the table stays and is not marked updated
        if (it != table_.end())
            it->count = count;
        else
            table_.push_back({id, 0, count});
    }
    // Entries are packed from slot 1, since slot 0 carries the packet header. Counts 10 and 20
    // start at 1 and 11; when the first goes, the second moves to 1.
    uint8_t next = 1;
    for (auto& e : table_) {
        e.start = next;
        next = static_cast<uint8_t>(next + e.count);
    }
    const auto owners = slots();
    // The register table begins with slot 1, so index and slot differ by one; free slots are
    // written as 0.
    for (uint32_t slot = 1; slot < owners.size(); ++slot)
        set_dpcd_byte(DP_PAYLOAD_TABLE[slot - 1], owners[slot]);
    set_dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS,
                  static_cast<uint8_t>(dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS) | DP_PAYLOAD_TABLE_UPDATED.mask()));
}

void mst_branch::trigger_act()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    set_dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS,
                  static_cast<uint8_t>(dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS) | DP_PAYLOAD_ACT_HANDLED.mask()));
}

std::vector<payload_entry> mst_branch::payload_table() const { return table_; }

std::array<uint8_t, 64> mst_branch::slots() const
{
    std::array<uint8_t, 64> owners{};
    // Slots no entry covers stay 0, and the bound keeps an entry from writing past slot 63.
    for (const auto& e : table_)
        for (uint32_t s = e.start; s < uint32_t(e.start) + e.count && s < owners.size(); ++s)
            owners[s] = e.id;
    return owners;
}

uint32_t mst_branch::requests(uint8_t type) const
{
    const auto it = requests_.find(type);
    return it == requests_.end() ? 0 : it->second;
}

}  // namespace sim
