// DisplayPort multi-stream transport: sideband messages (header with CRC-4,
// body with CRC-8, chunks of at most 48 bytes) relayed through the DPCD
// mailboxes, the topology of branches and ports discovered with them, and the
// bandwidth bookkeeping (PBN, VCPI, time slots, the sink's payload table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/dp/drm_dp_helper.h"
#include "host/workqueue.h"
#include "platform/core.h"

struct drm_device;
struct drm_connector;
struct edid;
struct drm_mst_manager;
struct drm_mst_branch;
struct drm_mst_port;

// ---- wire format ----
inline constexpr uint32_t DP_SIDEBAND_MSG_MAX = 256;     // one message body
inline constexpr uint32_t DP_SIDEBAND_CHUNK_MAX = 48;    // header + body piece + CRC
inline constexpr uint32_t DP_SIDEBAND_MAX_LCT = 15;      // the link count is four bits
inline constexpr uint32_t DP_SIDEBAND_RAD_BYTES = 8;
inline constexpr uint32_t DP_GUID_LEN = 16;
inline constexpr uint32_t DP_MST_MAX_PORTS = 16;
inline constexpr uint32_t DP_MST_MAX_SLOTS = 63;          // time slots of a frame after the header slot
inline constexpr uint32_t DP_MST_MAX_PAYLOADS = 31;
inline constexpr uint32_t DP_MST_TOTAL_PBN = 2560;
inline constexpr uint32_t DP_MST_REPLY_TIMEOUT_TICKS = 400;

enum : uint8_t {
    DP_LINK_ADDRESS = 0x01,
    DP_CONNECTION_STATUS_NOTIFY = 0x02,
    DP_ENUM_PATH_RESOURCES = 0x10,
    DP_ALLOCATE_PAYLOAD = 0x11,
    DP_QUERY_PAYLOAD = 0x12,
    DP_RESOURCE_STATUS_NOTIFY = 0x13,
    DP_REMOTE_DPCD_READ = 0x20,
    DP_REMOTE_DPCD_WRITE = 0x21,
    DP_REMOTE_I2C_READ = 0x22,
    DP_REMOTE_I2C_WRITE = 0x23,
};

enum : uint8_t {
    DP_SIDEBAND_REPLY_ACK = 0,
    DP_SIDEBAND_REPLY_NAK = 1,
};

enum : uint8_t {
    DP_PEER_DEVICE_NONE = 0,
    DP_PEER_DEVICE_SOURCE_OR_SST = 1,
    DP_PEER_DEVICE_MST_BRANCHING = 2,
    DP_PEER_DEVICE_SST_SINK = 3,
    DP_PEER_DEVICE_DP_LEGACY_CONV = 4,
};

// MSTM_CTRL values.
enum : uint8_t {
    DP_MST_CTRL_OFF = 0,
    DP_MST_CTRL_SUSPENDED = DP_MST_EN | DP_UPSTREAM_IS_SRC,
    DP_MST_CTRL_ON = DP_MST_EN | DP_UP_REQ_EN | DP_UPSTREAM_IS_SRC,
};

struct drm_mst_sideband_hdr {
    uint8_t lct;
    uint8_t lcr;
    uint8_t rad[DP_SIDEBAND_RAD_BYTES];
    bool broadcast;
    bool path_msg;
    uint8_t msg_len;   // body bytes of this chunk, CRC included
    bool somt;
    bool eomt;
    uint8_t seqno;
};

// ---- requests ----
inline constexpr uint32_t DP_REMOTE_I2C_MAX_TRANSACTIONS = 4;

struct drm_mst_i2c_transaction {
    uint8_t i2c_dev_id;
    uint8_t num_bytes;
    const uint8_t* bytes;
    uint8_t no_stop_bit;
    uint8_t i2c_transaction_delay;
};

struct drm_mst_sideband_req {
    uint8_t req_type;
    union {
        struct {
            uint8_t port_number;
        } port_num;
        struct {
            uint8_t port_number;
            uint8_t number_sdp_streams;
            uint8_t vcpi;
            uint16_t pbn;
            uint8_t sdp_stream_sink[8];
        } allocate_payload;
        struct {
            uint8_t port_number;
            uint8_t vcpi;
        } query_payload;
        struct {
            uint8_t port_number;
            uint32_t dpcd_address;
            uint8_t num_bytes;
            const uint8_t* bytes;   // writes only
        } dpcd;
        struct {
            uint8_t port_number;
            uint8_t num_transactions;   // write transactions before the read, 0 to 3
            drm_mst_i2c_transaction transactions[DP_REMOTE_I2C_MAX_TRANSACTIONS];
            uint8_t read_i2c_device_id;
            uint8_t num_bytes_read;
        } i2c_read;
        struct {
            uint8_t port_number;
            uint8_t write_i2c_device_id;
            uint8_t num_bytes;
            const uint8_t* bytes;
        } i2c_write;
    } u;
};

// ---- replies and up requests ----
struct drm_mst_link_addr_port {
    bool input_port;
    uint8_t peer_device_type;
    uint8_t port_number;
    bool mcs;
    bool ddps;
    bool legacy_device_plug_status;
    uint8_t dpcd_revision;
    uint8_t peer_guid[DP_GUID_LEN];
    uint8_t num_sdp_streams;
    uint8_t num_sdp_stream_sinks;
};

struct drm_mst_sideband_reply {
    uint8_t reply_type;   // DP_SIDEBAND_REPLY_ACK or _NAK
    uint8_t req_type;
    union {
        struct {
            uint8_t guid[DP_GUID_LEN];
            uint8_t reason;
            uint8_t nak_data;
        } nak;
        struct {
            uint8_t guid[DP_GUID_LEN];
            uint8_t nports;
            drm_mst_link_addr_port ports[DP_MST_MAX_PORTS];
        } link_addr;
        struct {
            uint8_t port_number;
            uint16_t full_payload_bw_number;
            uint16_t avail_payload_bw_number;
        } path_resources;
        struct {
            uint8_t port_number;
            uint8_t vcpi;
            uint16_t allocated_pbn;
        } allocate_payload;
        struct {
            uint8_t port_number;
            uint16_t allocated_pbn;
        } query_payload;
        struct {
            uint8_t port_number;
            uint8_t num_bytes;
            uint8_t bytes[DP_SIDEBAND_MSG_MAX];
        } remote_read;   // REMOTE_DPCD_READ and REMOTE_I2C_READ
        struct {
            uint8_t port_number;
        } port_ack;      // QUERY_PAYLOAD port, REMOTE_DPCD_WRITE
    } u;
};

struct drm_mst_sideband_up_req {
    uint8_t req_type;
    union {
        struct {
            uint8_t port_number;
            uint8_t guid[DP_GUID_LEN];
            bool legacy_device_plug_status;
            bool displayport_device_plug_status;
            bool message_capability_status;
            bool input_port;
            uint8_t peer_device_type;
        } conn_stat;
        struct {
            uint8_t port_number;
            uint8_t guid[DP_GUID_LEN];
            uint16_t available_pbn;
        } resource_stat;
    } u;
};

// ---- messages in flight ----
enum : int {
    DRM_MST_TX_QUEUED = 0,
    DRM_MST_TX_START_SEND = 1,
    DRM_MST_TX_SENT = 2,
    DRM_MST_TX_RX = 3,
    DRM_MST_TX_TIMEOUT = 4,
};

struct drm_mst_sideband_tx {
    uint8_t msg[DP_SIDEBAND_MSG_MAX];
    uint8_t chunk[DP_SIDEBAND_CHUNK_MAX];
    uint16_t cur_offset;
    uint16_t cur_len;
    drm_mst_branch* dst;
    list_links next;
    int seqno;
    volatile int state;
    bool path_msg;
    drm_mst_sideband_reply reply;
};

struct drm_mst_sideband_rx {
    uint8_t chunk[DP_SIDEBAND_CHUNK_MAX];
    uint8_t msg[DP_SIDEBAND_MSG_MAX];
    uint8_t curchunk_len;
    uint8_t curchunk_idx;
    uint8_t curchunk_hdrlen;
    uint16_t curlen;
    bool have_somt;
    bool have_eomt;
    drm_mst_sideband_hdr initial_hdr;
};

// ---- topology ----
struct drm_mst_vcpi {
    int vcpi;   // 0: none
    int pbn;
    int aligned_pbn;
    int num_slots;
};

enum : int {
    DP_PAYLOAD_NONE = 0,
    DP_PAYLOAD_LOCAL = 1,
    DP_PAYLOAD_REMOTE = 2,
    DP_PAYLOAD_DELETE_LOCAL = 3,
};

struct drm_mst_payload {
    int payload_state;
    int start_slot;
    int num_slots;
    int vcpi;
};

struct drm_mst_callbacks {
    drm_connector* (*add_connector)(drm_mst_manager* mgr, drm_mst_port* port, const char* path);
    void (*register_connector)(drm_connector* connector);
    void (*destroy_connector)(drm_mst_manager* mgr, drm_connector* connector);
    void (*hotplug)(drm_mst_manager* mgr);
};

struct drm_mst_branch {
    int refcount;
    uint8_t rad[DP_SIDEBAND_RAD_BYTES];
    uint8_t lct;
    list_links ports;
    drm_mst_port* port_parent;   // none for the primary branch
    drm_mst_manager* mgr;
    drm_mst_sideband_tx* tx_slots[2];
    int last_seqno;
    bool link_address_sent;
    uint8_t guid[DP_GUID_LEN];
};

struct drm_mst_port {
    int refcount;
    uint8_t port_num;
    bool input;
    bool mcs;
    bool ddps;
    uint8_t pdt;
    bool ldps;
    uint8_t dpcd_rev;
    uint8_t num_sdp_streams;
    uint8_t num_sdp_stream_sinks;
    uint16_t available_pbn;
    list_links next;
    drm_mst_branch* mstb;   // the child branch when pdt is a branch
    drm_dp_aux aux;         // "DPMST": its ddc adapter carries I2C over sideband
    drm_mst_branch* parent;
    drm_mst_vcpi vcpi;
    drm_connector* connector;
    drm_mst_manager* mgr;
    edid* cached_edid;
    bool has_audio;
};

struct drm_mst_manager {
    drm_device* dev;
    int max_dpcd_transaction_bytes;
    drm_dp_aux* aux;
    int max_payloads;
    int conn_base_id;
    drm_mst_sideband_rx down_rep_recv;
    drm_mst_sideband_rx up_req_recv;
    const drm_mst_callbacks* cbs;
    host_mutex lock;          // topology: branch and port lists, mst_primary, mst_state
    bool mst_state;
    drm_mst_branch* mst_primary;
    uint8_t dpcd[DP_RECEIVER_CAP_SIZE];
    uint8_t sink_count;
    int pbn_div;
    int total_slots;
    int avail_slots;
    int total_pbn;
    host_mutex qlock;         // down queue, transmit slots, in-progress flag
    list_links tx_msg_downq;
    bool tx_down_in_progress;
    host_mutex payload_lock;  // payloads, proposed VCPIs and the masks
    drm_mst_vcpi** proposed_vcpis;
    drm_mst_payload* payloads;
    uint32_t payload_mask;
    uint32_t vcpi_mask;
    list_links tx_waitq;      // reply waiters, linked with interrupts off
    work_item work;           // link probe
    work_item tx_work;        // continue the down queue
    list_links destroy_connector_list;
    host_mutex destroy_connector_lock;
};

// ---- sideband messages ----
uint8_t drm_dp_msg_header_crc4(const uint8_t* data, size_t num_nibbles);
uint8_t drm_dp_msg_data_crc8(const uint8_t* data, size_t num_bytes);
// Header bytes written; the header is 3 + lct / 2 bytes.
int drm_dp_encode_sideband_msg_hdr(const drm_mst_sideband_hdr* hdr, uint8_t* buf);
// false when the bytes hold no valid header (zero first byte, too short, CRC).
bool drm_dp_decode_sideband_msg_hdr(drm_mst_sideband_hdr* hdr, const uint8_t* buf, size_t buflen, uint8_t* hdrlen);
// Fills tx->msg and cur_len; -EINVAL when the request does not fit a message.
int drm_dp_encode_sideband_req(const drm_mst_sideband_req* req, drm_mst_sideband_tx* tx);
// Decoders work on a complete message body of `len` bytes.
bool drm_dp_sideband_parse_reply(const uint8_t* msg, size_t len, drm_mst_sideband_reply* reply);
bool drm_dp_sideband_parse_req(const uint8_t* msg, size_t len, drm_mst_sideband_up_req* req);

void drm_dp_queue_down_tx(drm_mst_manager* mgr, drm_mst_sideband_tx* tx);
int drm_dp_mst_wait_tx_reply(drm_mst_branch* mstb, drm_mst_sideband_tx* tx);
int drm_dp_send_up_ack_reply(drm_mst_manager* mgr, drm_mst_branch* mstb, uint8_t req_type, int seqno);
bool drm_dp_get_one_sb_msg(drm_mst_manager* mgr, bool up);
void drm_dp_tx_work(work_item* work);
void drm_dp_mst_wake_reply_waiters(drm_mst_manager* mgr);
// One queue step: send the next chunk of the first queued message.
void process_single_down_tx_qlock(drm_mst_manager* mgr);

// ---- manager ----
int drm_mst_manager_init(drm_mst_manager* mgr, drm_device* dev, drm_dp_aux* aux, int max_dpcd_transaction_bytes,
                         int max_payloads, int conn_base_id);
void drm_mst_manager_destroy(drm_mst_manager* mgr);
int drm_mst_set_mst(drm_mst_manager* mgr, bool mst_state);
void drm_mst_manager_suspend(drm_mst_manager* mgr);
int drm_mst_manager_resume(drm_mst_manager* mgr);
int drm_mst_hpd_irq(drm_mst_manager* mgr, const uint8_t* esi, bool* handled);
void drm_mst_dump_topology(drm_mst_manager* mgr);
void drm_dp_mst_link_probe_work(work_item* work);
// Hands the connectors of removed ports to destroy_connector and frees the ports.
void drm_mst_destroy_connectors(drm_mst_manager* mgr);

// ---- ports ----
enum : int {
    DRM_MST_CONNECTED = 1,
    DRM_MST_DISCONNECTED = 2,
};
int drm_mst_detect_port(drm_connector* connector, drm_mst_manager* mgr, drm_mst_port* port);
edid* drm_mst_get_edid(drm_connector* connector, drm_mst_manager* mgr, drm_mst_port* port);
bool drm_mst_port_has_audio(drm_mst_manager* mgr, drm_mst_port* port);
int drm_mst_i2c_xfer(i2c_adapter* adapter, i2c_msg* msgs, int num);
inline constexpr uint32_t DRM_MST_I2C_FUNCTIONALITY = DRM_DP_I2C_FUNCTIONALITY;
int drm_dp_send_dpcd_write(drm_mst_manager* mgr, drm_mst_port* port, uint32_t offset, uint8_t size,
                           const uint8_t* bytes);
int drm_dp_send_link_address(drm_mst_manager* mgr, drm_mst_branch* mstb);
int drm_dp_send_enum_path_resources(drm_mst_manager* mgr, drm_mst_branch* mstb, drm_mst_port* port);
int drm_dp_payload_send_msg(drm_mst_manager* mgr, drm_mst_port* port, int id, int pbn);

// ---- bandwidth ----
int drm_mst_calc_pbn(int clock_khz, int bpp);
int drm_mst_find_vcpi_slots(drm_mst_manager* mgr, int pbn);
bool drm_mst_allocate_vcpi(drm_mst_manager* mgr, drm_mst_port* port, int pbn, int* slots);
int drm_mst_get_vcpi_slots(drm_mst_manager* mgr, drm_mst_port* port);
void drm_mst_reset_vcpi_slots(drm_mst_manager* mgr, drm_mst_port* port);
void drm_mst_deallocate_vcpi(drm_mst_manager* mgr, drm_mst_port* port);
int drm_mst_update_payload_table(drm_mst_manager* mgr);
int drm_mst_send_payload_allocations(drm_mst_manager* mgr);
int drm_mst_check_act_status(drm_mst_manager* mgr);

// ---- references (the topology lock orders lookups) ----
void drm_mst_get_branch(drm_mst_branch* mstb);
void drm_mst_put_branch(drm_mst_branch* mstb);
void drm_mst_get_port(drm_mst_port* port);
void drm_mst_put_port(drm_mst_port* port);
// With a reference taken, or NULL when the object left the topology.
drm_mst_branch* drm_mst_get_validated_branch(drm_mst_manager* mgr, drm_mst_branch* mstb);
drm_mst_port* drm_mst_get_validated_port(drm_mst_manager* mgr, drm_mst_port* port);
