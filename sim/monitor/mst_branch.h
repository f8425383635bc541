// An MST branch device: a DisplayPort sink whose DPCD carries the sideband
// mailboxes. Down requests arrive in 16-byte pieces at 0x1000 and are checked
// (header CRC-4, body CRC-8), assembled per sequence number (two transactions
// may be outstanding) and routed by their relative address through the tree
// of branches behind it; replies and up requests (connection and resource
// notifications) leave through 0x1400 and 0x1600 chunk by chunk, each chunk
// announced in the ESI vector and taken back when the source clears its bit.
// The branch keeps the 64-slot payload table: deleting an entry shifts the
// later ones down.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "sim/monitor/dp_sink.h"

namespace sim {

// Message ids, peer device types and sizes are in framework/drm/dp/drm_dp_regs.h.
namespace sideband {
uint8_t crc4(const uint8_t* data, size_t nibbles);
uint8_t crc8(const uint8_t* data, size_t bytes);

struct header {
    uint8_t lct = 1;
    uint8_t lcr = 0;
    std::array<uint8_t, 8> rad{};
    bool broadcast = false;
    bool path_msg = false;
    uint8_t msg_len = 0;
    bool somt = false;
    bool eomt = false;
    uint8_t seqno = 0;
};
// Header bytes for the header (CRC filled in).
std::vector<uint8_t> encode_header(const header& h);
// Splits a message body into chunks of at most 48 bytes under the header.
std::vector<std::vector<uint8_t>> make_chunks(header h, const std::vector<uint8_t>& body);
}  // namespace sideband

struct mst_node;

struct mst_port {
    uint8_t number = 0;
    bool input = false;
    std::unique_ptr<dp_sink> monitor;     // an SST sink
    std::unique_ptr<mst_node> branch;     // or a further branch
    uint16_t full_pbn = 2560;
    std::map<uint8_t, uint16_t> payloads; // VCPI id -> PBN allocated through this port

    uint8_t pdt() const;
    uint16_t available_pbn() const;
};

struct mst_node {
    std::array<uint8_t, 16> guid{};
    std::vector<mst_port> ports;          // port 0 is the input port
    std::vector<uint8_t> dpcd = std::vector<uint8_t>(0x100, 0);   // reached by REMOTE_DPCD_*

    mst_port* port(uint8_t number);
    // Adds (or replaces) a monitor on an output port.
    dp_sink& add_monitor(uint8_t number, std::vector<uint8_t> edid = make_test_edid(1));
    mst_node& add_branch(uint8_t number);
    void unplug(uint8_t number);
};

struct payload_entry {
    uint8_t id;
    uint8_t start;
    uint8_t count;
};

class mst_branch : public dp_sink {
public:
    explicit mst_branch(const dp_sink_config& config = {});

    mst_node& root() { return root_; }

    // Sends CONNECTION_STATUS_NOTIFY for the port of `node` (after a change
    // made with add_monitor/add_branch/unplug).
    void notify_connection(mst_node& node, uint8_t port);
    void notify_resources(mst_node& node, uint8_t port);

    // The encoder's ACT sequence went through.
    void trigger_act();

    // ---- inspection ----
    std::vector<payload_entry> payload_table() const;
    // VCPI id owning each of the 64 slots (slot 0 is the MTP header).
    std::array<uint8_t, 64> slots() const;
    uint32_t requests(uint8_t type) const;
    const std::vector<uint8_t>& up_replies() const { return up_replies_; }
    uint32_t bad_chunks() const { return bad_chunks_; }

    // ---- fault knobs ----
    // The next down reply grows past a message's 256 bytes.
    void oversize_next_reply() { oversize_next_ = true; }
    // The next down reply's first chunk carries a wrong body CRC.
    void corrupt_next_reply_crc() { corrupt_crc_next_ = true; }
    // Requests are taken but never answered.
    void stop_replying(bool stop) { silent_ = stop; }

protected:
    void dpcd_written(uint32_t address, uint32_t count) override;

private:
    struct assembly {
        sideband::header first;
        std::vector<uint8_t> body;
        bool open = false;
    };
    struct outbox {
        uint32_t mailbox;
        uint8_t ready_bit;
        std::deque<std::vector<uint8_t>> chunks;
        bool loaded = false;
    };

    void mailbox_written(uint32_t base, uint32_t address, uint32_t count, uint32_t& filled,
                         std::array<assembly, 2>& in, bool up);
    void message_in(const sideband::header& h, const std::vector<uint8_t>& body, bool up);
    std::vector<uint8_t> handle(mst_node& node, const std::vector<uint8_t>& req);
    void queue_out(outbox& box, const sideband::header& h, const std::vector<uint8_t>& body);
    void pump(outbox& box);
    void payload_write();

    mst_node root_;
    uint32_t down_filled_ = 0;
    uint32_t up_rep_filled_ = 0;
    std::array<assembly, 2> down_in_{};
    std::array<assembly, 2> up_rep_in_{};
    outbox down_rep_{DP_SIDEBAND_MSG_DOWN_REP.offset, static_cast<uint8_t>(DP_DOWN_REP_MSG_RDY.mask()), {}, false};
    outbox up_req_{DP_SIDEBAND_MSG_UP_REQ.offset, static_cast<uint8_t>(DP_UP_REQ_MSG_RDY.mask()), {}, false};
    std::vector<payload_entry> table_;
    std::map<uint8_t, uint32_t> requests_;
    std::vector<uint8_t> up_replies_;
    uint8_t up_seqno_ = 0;
    uint32_t bad_chunks_ = 0;
    bool oversize_next_ = false;
    bool corrupt_crc_next_ = false;
    bool silent_ = false;
};

}  // namespace sim
