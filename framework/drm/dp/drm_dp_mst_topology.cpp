// The MST topology manager: switching MST on and off, discovery of branches
// and ports, connectors for output ports, the sink's interrupts, I2C over
// sideband, and the bandwidth bookkeeping (PBN, VCPI, time slots, payload
// table, ACT).
#include <algorithm>
#include <bit>

#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/core.h"

namespace {

// Polls times interval bound the wait in write_payload_table: 20 reads with 10 ms after each give
// the sink about 200 ms.
constexpr int PAYLOAD_TABLE_POLLS = 20;
constexpr uint32_t PAYLOAD_TABLE_POLL_MS = 10;
// drm_mst_check_act_status waits far less: 30 reads with 100 us after each, about 3 ms plus the
// time of the reads themselves.
constexpr int ACT_POLLS = 30;
constexpr uint32_t ACT_POLL_US = 100;
constexpr uint8_t FIRST_LOGICAL_PORT = 8;   // ports from here are internal sinks with a fixed EDID
constexpr uint32_t PATH_MAX_LEN = 64;

// What one time slot carries on one lane, in PBN. drm_mst_set_mst multiplies it by the lane count
// to get pbn_div: four lanes at DP_LINK_BW_2_7 give 4 * 5 = 20 PBN per slot.
struct pbn_rate {
    uint8_t link_rate_code;
    int pbn_per_lane;
};
// A link rate code missing from this table leaves pbn_div at 0, and drm_mst_set_mst then refuses
// to switch MST on.
constexpr pbn_rate PBN_PER_LANE[] = {{DP_LINK_BW_1_62, 3}, {DP_LINK_BW_2_7, 5}, {DP_LINK_BW_5_4, 10}};

// A video mode (clock in kHz, bits per pixel) with the PBN that drm_mst_calc_pbn must return for
// it; drm_mst_manager_init runs through these.
struct pbn_check {
    int clock;
    int bpp;
    int pbn;
};
constexpr pbn_check PBN_SELF_TEST[] = {{154000, 30, 689}, {234000, 30, 1047}, {297000, 24, 1063}};

// Shared by the ports' adapters. It holds no state of its own: drm_mst_i2c_xfer finds its port
// again through the adapter's algo_data.
const i2c_algorithm drm_mst_i2c_algo = {drm_mst_i2c_xfer, nullptr, drm_dp_i2c_functionality};

// Replacement GUIDs must differ even when two branches ask in the same tick.
uint32_t guid_serial;

// Discovery sends requests and waits for replies, so it is handed to the work queue. While no
// queue exists the call does nothing.
void schedule_link_probe(drm_mst_manager* mgr)
{
    if (driver_workqueue)
        queue_work_item(driver_workqueue, &mgr->work);
}

// A relative address packs two port numbers into each byte, the earlier hop in the high nibble.
// With rad = {0x12, 0x30}, hops 0, 1 and 2 are ports 1, 2 and 3.
uint8_t rad_nibble(const uint8_t* rad, int i) { return (rad[i / 2] >> ((i % 2) ? 0 : 4)) & 0xF; }

// Counterpart of rad_nibble. The other half of the byte is kept, because it may hold the hop
// before this one.
void set_rad_nibble(uint8_t* rad, int i, uint8_t value)
{
    if (i % 2)
        rad[i / 2] = static_cast<uint8_t>((rad[i / 2] & 0xF0) | (value & 0xF));
    else
        rad[i / 2] = static_cast<uint8_t>((rad[i / 2] & 0x0F) | (value << 4));
}

// Builds a branch that is not linked anywhere yet. The caller sets mgr and port_parent and stores
// the pointer; the initial reference then belongs to that pointer (mst_primary or a port's mstb).
// rad is null for the primary branch, which is reached without any hop.
drm_mst_branch* add_branch(uint8_t lct, const uint8_t* rad)
{
    auto* mstb = kzalloc_record<drm_mst_branch>();
    if (!mstb)
        return nullptr;
    mstb->refcount = 1;
    mstb->lct = lct;
    if (rad)
        memcpy(mstb->rad, rad, sizeof mstb->rad);
    list_init(&mstb->ports);
    return mstb;
}

// ---- topology searches (the topology lock is held) ----

bool branch_in_tree(drm_mst_branch* root, const drm_mst_branch* target)
{
    if (root == target)
        return true;
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&root->ports))
        if (port->mstb && branch_in_tree(port->mstb, target))
            return true;
    return false;
}

// Like branch_in_tree, the target is compared by address and not read. Ports of a branch are
// checked before descending into the branch behind each one.
bool port_in_tree(drm_mst_branch* root, const drm_mst_port* target)
{
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&root->ports)) {
        if (port == target)
            return true;
        if (port->mstb && port_in_tree(port->mstb, target))
            return true;
    }
    return false;
}

// Finds the sender of a broadcast message, which names itself by GUID instead of by route.
// check_mstb_guid fills the field compared here.
drm_mst_branch* branch_by_guid(drm_mst_branch* root, const uint8_t* guid)
{
    if (memcmp(root->guid, guid, DP_GUID_LEN) == 0)
        return root;
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&root->ports))
        if (port->mstb)
            if (auto* found = branch_by_guid(port->mstb, guid))
                return found;
    return nullptr;
}

drm_mst_port* port_by_number(drm_mst_branch* mstb, uint8_t number)
{
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&mstb->ports))
        if (port->port_num == number)
            return port;
    return nullptr;
}

// Follows the route from the primary branch, one hop per link beyond the first. With lct 3 and
// rad[0] = 0x12 it goes through port 1 of the primary and then port 2 of the branch found there;
// lct 1 is the primary itself. A missing port or a port without a branch ends the walk with null.
// The caller owns a reference on the result.
drm_mst_branch* get_branch_by_lct_rad(drm_mst_manager* mgr, uint8_t lct, const uint8_t* rad)
{
    mutex_guard lock(mgr->lock);
    drm_mst_branch* mstb = mgr->mst_primary;
    for (int i = 0; mstb && i + 1 < lct; ++i) {
        drm_mst_port* port = port_by_number(mstb, rad_nibble(rad, i));
        mstb = port ? port->mstb : nullptr;
    }
    if (mstb)
        drm_mst_get_branch(mstb);
    return mstb;
}

// Takes the reference before the lock is released, so the branch cannot be freed between the
// search and its use. The caller must put it.
drm_mst_branch* get_branch_by_guid(drm_mst_manager* mgr, const uint8_t* guid)
{
    mutex_guard lock(mgr->lock);
    drm_mst_branch* mstb = mgr->mst_primary ? branch_by_guid(mgr->mst_primary, guid) : nullptr;
    if (mstb)
        drm_mst_get_branch(mstb);
    return mstb;
}

// ---- sending requests ----

drm_mst_sideband_tx* alloc_tx()
{
    auto* tx = kzalloc_record<drm_mst_sideband_tx>();
    if (tx)
        list_init(&tx->next);
    return tx;
}

// Sends a request and waits for its reply; the caller frees *out.
int send_and_wait(drm_mst_manager* mgr, drm_mst_branch* mstb, const drm_mst_sideband_req& req,
                  drm_mst_sideband_tx** out)
{
    *out = nullptr;
    drm_mst_sideband_tx* tx = alloc_tx();
    if (!tx)
        return -ENOMEM;
    int ret = drm_dp_encode_sideband_req(&req, tx);
    if (ret < 0) {
        kfree(tx);
        return ret;
    }
    // The request must know its destination before it is queued, since sending may start at once.
    tx->dst = mstb;
    drm_dp_queue_down_tx(mgr, tx);
    ret = drm_dp_mst_wait_tx_reply(mstb, tx);
    *out = tx;
    return ret;
}

// Writes one entry of the sink's payload table (stream id, first slot, slot count) and waits until
// the sink reports it as taken. Zero slots removes the stream. Returns 0, the error of a failed
// transfer, or -EINVAL if the sink did not confirm in time.
int write_payload_table(drm_mst_manager* mgr, int id, int start_slot, int num_slots)
{
    // The status bit is cleared by writing a one to it. Without this, the bit left from the
    // previous update would end the poll below before the sink had handled this entry.
    drm_dp_dpcd_writeb(mgr->aux, DP_PAYLOAD_TABLE_UPDATE_STATUS, DP_PAYLOAD_TABLE_UPDATED);
    const uint8_t entry[3] = {static_cast<uint8_t>(id), static_cast<uint8_t>(start_slot),
                              static_cast<uint8_t>(num_slots)};
    int ret = drm_dp_dpcd_write(mgr->aux, DP_PAYLOAD_ALLOCATE_SET, entry, sizeof entry);
    if (ret != static_cast<int>(sizeof entry))
        return ret < 0 ? ret : -EIO;
    for (int poll = 0; poll < PAYLOAD_TABLE_POLLS; ++poll) {
        uint8_t status;
        ret = drm_dp_dpcd_readb(mgr->aux, DP_PAYLOAD_TABLE_UPDATE_STATUS, &status);
        if (ret < 0)
            return ret;
        if (status & DP_PAYLOAD_TABLE_UPDATED)
            return 0;
        sleep_ms(PAYLOAD_TABLE_POLL_MS);
    }
    return -EINVAL;
}

// Stores the GUID a branch reported, or makes one up if it reported only zeros, and writes that
// back to the device so that later notifications carry the same value that branch_by_guid looks
// for.
void check_mstb_guid(drm_mst_manager* mgr, drm_mst_branch* mstb, const uint8_t* guid)
{
    memcpy(mstb->guid, guid, DP_GUID_LEN);
    if (find_byte_not_equal(guid, 0, DP_GUID_LEN))
        return;
    const uint64_t ticks = tick_count64;
    const uint32_t serial = ++guid_serial;
    // Layout of a made-up GUID: bytes 0 to 7 are the tick count, 8 to 11 the serial, and 12 to 15
    // the first four bytes of the tick count again. The serial is what separates two GUIDs made in
    // one tick.
    memcpy(mstb->guid, &ticks, sizeof ticks);
    memcpy(mstb->guid + 8, &serial, sizeof serial);
    memcpy(mstb->guid + 12, &ticks, 4);
    // The primary branch has no parent port and its DPCD is reached directly over AUX. A deeper
    // branch is written with a remote DPCD write through the port it hangs on.
    if (!mstb->port_parent)
        drm_dp_dpcd_write(mgr->aux, DP_GUID, mstb->guid, DP_GUID_LEN);
    else
        drm_dp_send_dpcd_write(mgr, mstb->port_parent, DP_GUID, DP_GUID_LEN, mstb->guid);
}

// ---- ports ----

void teardown_pdt(drm_mst_port* port)
{
    drm_mst_branch* child;
    {
        mutex_guard lock(port->mgr->lock);
        child = port->mstb;
        port->mstb = nullptr;
        // Somebody else may still hold the child, and it can then outlive this port; the back
        // pointer must not be left behind.
        if (child)
            child->port_parent = nullptr;
    }
    // Done after the lock is released, because dropping the last reference runs destroy_branch,
    // which takes mgr->lock itself.
    if (child)
        drm_mst_put_branch(child);
}

// true when a new child branch needs LINK_ADDRESS.
bool setup_pdt(drm_mst_port* port)
{
    drm_mst_manager* mgr = port->mgr;
    if (port->pdt == DP_PEER_DEVICE_MST_BRANCHING) {
        drm_mst_branch* parent = port->parent;
        // A child would have a link count one higher than its parent, and DP_SIDEBAND_MAX_LCT is
        // the longest route accepted. The limit also bounds the recursion of discovery.
        if (parent->lct >= DP_SIDEBAND_MAX_LCT) {
            print_log("DRM Error MST topology deeper than %u links ignored\n", DP_SIDEBAND_MAX_LCT);
            return false;
        }
        drm_mst_branch* child = add_branch(static_cast<uint8_t>(parent->lct + 1), parent->rad);
        if (!child)
            return false;
        // The child's route is the parent's plus this port. Port 3 of the primary (lct 1) is
        // written at hop 0, giving rad[0] = 0x30; port 2 of that child (lct 2) goes to hop 1,
        // giving 0x32.
        set_rad_nibble(child->rad, parent->lct - 1, port->port_num);
        child->mgr = mgr;
        child->port_parent = port;
        mutex_guard lock(mgr->lock);
        port->mstb = child;
        return true;
    }
    if (port->pdt == DP_PEER_DEVICE_SST_SINK || port->pdt == DP_PEER_DEVICE_DP_LEGACY_CONV) {
        i2c_adapter& ddc = port->aux.ddc;
        ddc.algo = &drm_mst_i2c_algo;
        // drm_mst_i2c_xfer gets from this pointer back to the port with container_of, so it has to
        // be the aux embedded in this very port.
        ddc.algo_data = &port->aux;
        ddc.class_ = I2C_CLASS_DDC;
        ddc.retries = 3;
        ddc.parent = mgr->dev;
        kstrlcpy(ddc.name, "DPMST", sizeof ddc.name);
    }
    return false;
}

// Makes the connector's path from the base id, the hops to the branch and the port number. Base id
// 35, a branch behind port 1 of the primary, and port 8 there give "mst:35-1-8". Each step checks
// len first, so a truncated path stops growing instead of making the remaining size wrap around.
void build_path(const drm_mst_branch* mstb, const drm_mst_port* port, int base_id, char* path)
{
    size_t len = static_cast<size_t>(ksnprintf(path, PATH_MAX_LEN, "mst:%d", base_id));
    for (int i = 0; i + 1 < mstb->lct && len < PATH_MAX_LEN; ++i)
        len += static_cast<size_t>(ksnprintf(path + len, PATH_MAX_LEN - len, "-%d", rad_nibble(mstb->rad, i)));
    if (len < PATH_MAX_LEN)
        ksnprintf(path + len, PATH_MAX_LEN - len, "-%d", port->port_num);
}

// Takes over one port entry of a LINK_ADDRESS reply, for a new port as well as one already known.
// A known port gets a temporary reference that is dropped at the end; a new one lives on the
// reference of the branch's list.
void add_port(drm_mst_manager* mgr, drm_mst_branch* mstb, const drm_mst_link_addr_port& msg)
{
    drm_mst_port* port;
    {
        mutex_guard lock(mgr->lock);
        port = port_by_number(mstb, msg.port_number);
        if (port)
            drm_mst_get_port(port);
    }
    const bool created = !port;
    if (created) {
        port = kzalloc_record<drm_mst_port>();
        if (!port)
            return;
        port->refcount = 1;   // the branch's list holds it
        port->parent = mstb;
        port->port_num = msg.port_number;
        port->mgr = mgr;
        port->aux.name = "DPMST";
        port->aux.dev = mgr->dev;
        MutexInit(&port->aux.hw_mutex);
        list_init(&port->next);
    }
    // A fresh record is zeroed, so a new port that is plugged in counts as a change from unplugged
    // and goes through the same steps below as a known port that was just connected.
    const uint8_t old_pdt = port->pdt;
    const bool old_ddps = port->ddps;
    port->input = msg.input_port;
    port->pdt = msg.peer_device_type;
    port->mcs = msg.mcs;
    port->ddps = msg.ddps;
    port->ldps = msg.legacy_device_plug_status;
    port->dpcd_rev = msg.dpcd_revision;
    port->num_sdp_streams = msg.num_sdp_streams;
    port->num_sdp_stream_sinks = msg.num_sdp_stream_sinks;
    // The port has to be in the list before anything is sent to a branch behind it:
    // handle_down_rep finds the branch of a reply by walking these lists, and would drop the reply
    // otherwise.
    if (created) {
        mutex_guard lock(mgr->lock);
        list_add_tail(&port->next, &mstb->ports);
    }

    if (old_ddps != port->ddps) {
        if (port->ddps) {
            if (!port->input)
                drm_dp_send_enum_path_resources(mgr, mstb, port);
        } else {
            // Zero also serves as the mark for unknown bandwidth: check_and_send_link_address asks
            // for the path resources of a plugged output port while this is 0.
            port->available_pbn = 0;
        }
    }
    if (old_pdt != port->pdt && !port->input) {
        teardown_pdt(port);
        // This descends into the new branch at once: its LINK_ADDRESS reply calls add_port for its
        // own ports, so a whole subtree is discovered depth first. setup_pdt's depth limit ends
        // it.
        if (setup_pdt(port) && port->mstb)
            drm_dp_send_link_address(mgr, port->mstb);
    }

    // Connectors are made once, when an output port first appears. Later changes of the same port
    // keep its connector.
    if (created && !port->input) {
        char path[PATH_MAX_LEN];
        build_path(mstb, port, mgr->conn_base_id, path);
        port->connector = mgr->cbs && mgr->cbs->add_connector ? mgr->cbs->add_connector(mgr, port, path) : nullptr;
        // Without a connector the port is of no use to the driver. It is unlinked first, and the
        // put then gives up the list's reference, which was the one made at creation.
        if (!port->connector) {
            {
                mutex_guard lock(mgr->lock);
                list_del_init(&port->next);
            }
            drm_mst_put_port(port);
            return;
        }
        // The EDID is read and the tile property set before the connector is registered below.
        // drm_mst_get_edid later hands out copies of this cached EDID instead of reading it again.
        if (port->port_num >= FIRST_LOGICAL_PORT) {
            port->cached_edid = drm_get_edid(port->connector, &port->aux.ddc);
            drm_connector_set_tile_property(port->connector);
        }
        if (mgr->cbs->register_connector)
            mgr->cbs->register_connector(port->connector);
    }
    if (!created)
        drm_mst_put_port(port);
}

// Applies a connection status notification to a known port; an unknown port number is ignored. It
// runs from the sink's interrupt, so it just updates the records and leaves any request that needs
// a reply to the probe work.
void update_port(drm_mst_manager* mgr, drm_mst_branch* mstb, const drm_mst_sideband_up_req& req)
{
    const auto& c = req.u.conn_stat;
    drm_mst_port* port;
    {
        mutex_guard lock(mgr->lock);
        port = port_by_number(mstb, c.port_number);
        if (!port)
            return;
        drm_mst_get_port(port);
    }
    const uint8_t old_pdt = port->pdt;
    const bool old_ddps = port->ddps;
    port->pdt = c.peer_device_type;
    port->mcs = c.message_capability_status;
    port->ddps = c.displayport_device_plug_status;
    port->ldps = c.legacy_device_plug_status;
    port->input = c.input_port;

    bool probe = false;
    if (old_ddps != port->ddps) {
        // The probe finds available_pbn still at 0 for a port that was unplugged before, and then
        // asks for its path resources.
        if (port->ddps)
            probe = true;
        else
            port->available_pbn = 0;
    }
    // The new branch's LINK_ADDRESS goes out from the probe work: an
    // interrupt cannot wait for a reply that only the next interrupt brings.
    if (old_pdt != port->pdt && !port->input) {
        teardown_pdt(port);
        if (setup_pdt(port))
            probe = true;
    }
    drm_mst_put_port(port);
    if (probe)
        schedule_link_probe(mgr);
}

// Walks the tree and fills in what is missing: LINK_ADDRESS for a branch that has not answered one
// yet, path resources for a plugged output port without known bandwidth. What is already known is
// not asked again, so running it repeatedly is cheap.
void check_and_send_link_address(drm_mst_manager* mgr, drm_mst_branch* mstb)
{
    if (!mstb->link_address_sent)
        drm_dp_send_link_address(mgr, mstb);
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&mstb->ports)) {
        if (port->input || !port->ddps)
            continue;
        if (!port->available_pbn)
            drm_dp_send_enum_path_resources(mgr, mstb, port);
        if (port->mstb) {
            // The child is looked up again under the lock and gets a reference, because an
            // interrupt may detach it while this walk waits for replies.
            drm_mst_branch* child = drm_mst_get_validated_branch(mgr, port->mstb);
            if (child) {
                check_and_send_link_address(mgr, child);
                drm_mst_put_branch(child);
            }
        }
    }
}

// ---- interrupts ----

void handle_down_rep(drm_mst_manager* mgr)
{
    drm_mst_sideband_rx* rx = &mgr->down_rep_recv;
    // A reply can arrive in several pieces. Until the end-of-message mark is seen the buffer is
    // left as it is, and the next interrupt adds to it.
    if (!drm_dp_get_one_sb_msg(mgr, false) || !rx->have_eomt)
        return;
    // Copied because the receive buffer is wiped before the function is done, and it must be wiped
    // on every path after a complete message, or the next reply would be appended to this one.
    const drm_mst_sideband_hdr hdr = rx->initial_hdr;
    drm_mst_branch* mstb = get_branch_by_lct_rad(mgr, hdr.lct, hdr.rad);
    if (!mstb) {
        print_log("DRM Error failed to lookup MSTB with lct %d, rad %02x\n", hdr.lct, hdr.rad[0]);
        memset(rx, 0, sizeof *rx);
        return;
    }
    {
        mutex_guard lock(mgr->qlock);
        drm_mst_sideband_tx* tx = mstb->tx_slots[hdr.seqno];
        // An empty slot means nobody waits for this reply any more; it is then discarded. A reply
        // that cannot be parsed ends the request as a timeout rather than leaving the sender
        // asleep.
        if (tx) {
            const bool ok = drm_dp_sideband_parse_reply(rx->msg, rx->curlen, &tx->reply);
            tx->state = ok ? DRM_MST_TX_RX : DRM_MST_TX_TIMEOUT;
            mstb->tx_slots[hdr.seqno] = nullptr;
        }
        memset(rx, 0, sizeof *rx);
    }
    drm_dp_mst_wake_reply_waiters(mgr);
    drm_mst_put_branch(mstb);
}

// Handles a message the sink sends on its own. A complete one is copied out, the buffer is
// cleared, the request is acknowledged, and a connection status change is applied to the port
// records before the driver hears of it.
void handle_up_req(drm_mst_manager* mgr)
{
    drm_mst_sideband_rx* rx = &mgr->up_req_recv;
    if (!drm_dp_get_one_sb_msg(mgr, true) || !rx->have_eomt)
        return;
    const drm_mst_sideband_hdr hdr = rx->initial_hdr;
    drm_mst_branch* mstb = nullptr;
    // A broadcast carries no usable route to its sender. For it mstb stays null here, and the GUID
    // in the notification identifies the branch further down.
    if (!hdr.broadcast) {
        mstb = get_branch_by_lct_rad(mgr, hdr.lct, hdr.rad);
        if (!mstb) {
            print_log("DRM Error failed to lookup MSTB with lct %d, rad %02x\n", hdr.lct, hdr.rad[0]);
            memset(rx, 0, sizeof *rx);
            return;
        }
    }
    drm_mst_sideband_up_req req;
    const bool ok = drm_dp_sideband_parse_req(rx->msg, rx->curlen, &req);
    memset(rx, 0, sizeof *rx);
    if (ok) {
        drm_mst_branch* primary = nullptr;
        {
            mutex_guard lock(mgr->lock);
            primary = mgr->mst_primary;
            if (primary)
                drm_mst_get_branch(primary);
        }
        // The acknowledgement goes to the primary branch whatever branch sent the request, and is
        // sent for each request type that parsed, also those not acted on below. The sequence
        // number must be that of the request.
        if (primary) {
            drm_dp_send_up_ack_reply(mgr, primary, req.req_type, hdr.seqno);
            drm_mst_put_branch(primary);
        }
        if (req.req_type == DP_CONNECTION_STATUS_NOTIFY) {
            if (!mstb)
                mstb = get_branch_by_guid(mgr, req.u.conn_stat.guid);
            if (mstb) {
                update_port(mgr, mstb, req);
                if (mgr->cbs && mgr->cbs->hotplug)
                    mgr->cbs->hotplug(mgr);
            }
        }
    }
    if (mstb)
        drm_mst_put_branch(mstb);
}

// Runs when the last reference is gone. The ports lose the list's reference, which may in turn
// destroy the branches behind them, so dropping the primary branch takes down the whole tree
// unless somebody still holds a part of it.
void destroy_branch(drm_mst_branch* mstb)
{
    drm_mst_manager* mgr = mstb->mgr;
    for (auto* port : list_range<drm_mst_port, &drm_mst_port::next>(&mstb->ports)) {
        if (mgr) {
            mutex_guard lock(mgr->lock);
            list_del_init(&port->next);
        } else {
            list_del_init(&port->next);
        }
        drm_mst_put_port(port);
    }
    if (mgr) {
        {
            mutex_guard lock(mgr->qlock);
            // Requests still in flight to this branch will get no answer, since handle_down_rep
            // can no longer find it. Marking them as timed out and waking the waiters lets their
            // senders return.
            for (auto*& slot : mstb->tx_slots) {
                if (slot) {
                    slot->state = DRM_MST_TX_TIMEOUT;
                    slot = nullptr;
                }
            }
        }
        drm_dp_mst_wake_reply_waiters(mgr);
    }
    kfree(mstb);
}

// Runs when the last reference is gone. A port without a connector is freed here; one with a
// connector is queued for drm_mst_destroy_connectors, which calls the driver and frees the record
// afterwards.
void destroy_port(drm_mst_port* port)
{
    drm_mst_manager* mgr = port->mgr;
    teardown_pdt(port);
    if (!port->input && port->connector) {
        port->vcpi.num_slots = 0;
        kfree(port->cached_edid);
        port->cached_edid = nullptr;
        mutex_guard lock(mgr->destroy_connector_lock);
        // The queue reuses the link that held the port in its branch's list, so the port must have
        // been unlinked from there before its last reference is dropped.
        list_add_tail(&port->next, &mgr->destroy_connector_list);
        return;
    }
    kfree(port);
}

}  // namespace

// ---- references ----

void drm_mst_get_branch(drm_mst_branch* mstb) { __atomic_add_fetch(&mstb->refcount, 1, __ATOMIC_SEQ_CST); }

// The last put runs destroy_branch, which takes mgr->lock and mgr->qlock. A caller that holds
// mgr->lock must be sure another reference remains, as drm_mst_manager_resume can be, where
// mst_primary still holds one.
void drm_mst_put_branch(drm_mst_branch* mstb)
{
    if (__atomic_sub_fetch(&mstb->refcount, 1, __ATOMIC_SEQ_CST) == 0)
        destroy_branch(mstb);
}

void drm_mst_get_port(drm_mst_port* port) { __atomic_add_fetch(&port->refcount, 1, __ATOMIC_SEQ_CST); }

// The last put detaches the child branch under mgr->lock, so the same rule holds as for
// drm_mst_put_branch.
void drm_mst_put_port(drm_mst_port* port)
{
    if (__atomic_sub_fetch(&port->refcount, 1, __ATOMIC_SEQ_CST) == 0)
        destroy_port(port);
}

// Turns a pointer that may be stale into a counted reference, or null if the branch is no longer
// in the tree. With MST off there is no primary branch and the lookup fails for any pointer. The
// search and the reference share one lock hold, so the branch cannot go away in between.
drm_mst_branch* drm_mst_get_validated_branch(drm_mst_manager* mgr, drm_mst_branch* mstb)
{
    mutex_guard lock(mgr->lock);
    if (!mgr->mst_primary || !mstb || !branch_in_tree(mgr->mst_primary, mstb))
        return nullptr;
    drm_mst_get_branch(mstb);
    return mstb;
}

// The driver's entry points pass their port through here first, because a driver may keep a port
// pointer after the port has been unplugged. A non-null result must be put.
drm_mst_port* drm_mst_get_validated_port(drm_mst_manager* mgr, drm_mst_port* port)
{
    mutex_guard lock(mgr->lock);
    if (!mgr->mst_primary || !port || !port_in_tree(mgr->mst_primary, port))
        return nullptr;
    drm_mst_get_port(port);
    return port;
}

// ---- requests ----

int drm_dp_send_link_address(drm_mst_manager* mgr, drm_mst_branch* mstb)
{
    // Set before sending, so that a probe running during the wait does not ask a second time.
    // Failure clears it again below, and the next probe retries.
    mstb->link_address_sent = true;
    drm_mst_sideband_req req{};
    req.req_type = DP_LINK_ADDRESS;
    drm_mst_sideband_tx* tx;
    int ret = send_and_wait(mgr, mstb, req, &tx);
    if (ret > 0 && tx->reply.reply_type == DP_SIDEBAND_REPLY_NAK)
        ret = -EIO;
    if (ret > 0) {
        const auto& la = tx->reply.u.link_addr;
        check_mstb_guid(mgr, mstb, la.guid);
        for (uint8_t i = 0; i < la.nports; ++i)
            add_port(mgr, mstb, la.ports[i]);
        // The driver is told once the ports of this branch are in the tree, not after each of
        // them.
        if (mgr->cbs && mgr->cbs->hotplug)
            mgr->cbs->hotplug(mgr);
        ret = 0;
    } else {
        mstb->link_address_sent = false;
    }
    kfree(tx);
    return ret;
}

// Fetches the bandwidth available on the path to one port and stores it in available_pbn. A NAK
// gives -EIO; a reply about another port is logged and leaves the stored value alone.
int drm_dp_send_enum_path_resources(drm_mst_manager* mgr, drm_mst_branch* mstb, drm_mst_port* port)
{
    drm_mst_sideband_req req{};
    req.req_type = DP_ENUM_PATH_RESOURCES;
    req.u.port_num.port_number = port->port_num;
    drm_mst_sideband_tx* tx;
    int ret = send_and_wait(mgr, mstb, req, &tx);
    if (ret > 0) {
        ret = 0;
        if (tx->reply.reply_type == DP_SIDEBAND_REPLY_NAK)
            ret = -EIO;
        else if (tx->reply.u.path_resources.port_number != port->port_num)
            print_log("DRM Error got incorrect port in response\n");
        else
            port->available_pbn = tx->reply.u.path_resources.avail_payload_bw_number;
    }
    kfree(tx);
    return ret;
}

int drm_dp_send_dpcd_write(drm_mst_manager* mgr, drm_mst_port* port, uint32_t offset, uint8_t size,
                           const uint8_t* bytes)
{
    // Sending needs the branch to stay alive until the reply is in, so its reference is held
    // across send_and_wait and dropped after the reply has been read.
    drm_mst_branch* mstb = drm_mst_get_validated_branch(mgr, port->parent);
    if (!mstb)
        return -EINVAL;
    drm_mst_sideband_req req{};
    req.req_type = DP_REMOTE_DPCD_WRITE;
    req.u.dpcd.port_number = port->port_num;
    req.u.dpcd.dpcd_address = offset;
    req.u.dpcd.num_bytes = size;
    req.u.dpcd.bytes = bytes;
    drm_mst_sideband_tx* tx;
    int ret = send_and_wait(mgr, mstb, req, &tx);
    if (ret > 0)
        ret = tx->reply.reply_type == DP_SIDEBAND_REPLY_NAK ? -EIO : 0;
    kfree(tx);
    drm_mst_put_branch(mstb);
    return ret;
}

// Tells the branches along the path to reserve pbn for stream id at this port; a pbn of 0 releases
// it. References on both the port and its branch are held until the reply has been evaluated.
int drm_dp_payload_send_msg(drm_mst_manager* mgr, drm_mst_port* port, int id, int pbn)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return -EINVAL;
    // A validated port hangs in the tree, so its branch does too.
    drm_mst_branch* mstb = drm_mst_get_validated_branch(mgr, port->parent);
    if (!mstb) {
        drm_mst_put_port(port);
        return -EINVAL;
    }
    drm_mst_sideband_req req{};
    req.req_type = DP_ALLOCATE_PAYLOAD;
    auto& a = req.u.allocate_payload;
    a.port_number = port->port_num;
    a.vcpi = static_cast<uint8_t>(id);
    a.pbn = static_cast<uint16_t>(pbn);
    // Audio streams are mapped one to one onto the sinks with the same index: three streams give
    // the sinks 0, 1 and 2. The count is capped at 8.
    a.number_sdp_streams = std::min<uint8_t>(port->num_sdp_streams, 8);
    for (uint8_t i = 0; i < a.number_sdp_streams; ++i)
        a.sdp_stream_sink[i] = i;
    drm_mst_sideband_tx* tx;
    int ret = send_and_wait(mgr, mstb, req, &tx);
    if (ret > 0)
        ret = tx->reply.reply_type == DP_SIDEBAND_REPLY_NAK ? -EINVAL : 0;
    kfree(tx);
    drm_mst_put_branch(mstb);
    drm_mst_put_port(port);
    return ret;
}

// ---- manager ----

int drm_mst_calc_pbn(int clock_khz, int bpp)
{
    // 64/54 MBps per PBN unit with the 0.6 % margin of the standard (1006/1000).
    const uint64_t numerator = static_cast<uint64_t>(clock_khz) * static_cast<uint64_t>(bpp) * 64 * 1006;
    // The 8 turns bits into bytes, one 1000 turns kB/s into MB/s, and the other belongs to the
    // margin of 1006/1000.
    const uint64_t denominator = 8ull * 54 * 1000 * 1000;
    return static_cast<int>((numerator + denominator - 1) / denominator);
}

int drm_mst_manager_init(drm_mst_manager* mgr, drm_device* dev, drm_dp_aux* aux, int max_dpcd_transaction_bytes,
                         int max_payloads, int conn_base_id)
{
    MutexInit(&mgr->lock);
    MutexInit(&mgr->qlock);
    MutexInit(&mgr->payload_lock);
    MutexInit(&mgr->destroy_connector_lock);
    list_init(&mgr->tx_msg_downq);
    list_init(&mgr->tx_waitq);
    list_init(&mgr->destroy_connector_list);
    init_work_item(&mgr->work, drm_dp_mst_link_probe_work);
    init_work_item(&mgr->tx_work, drm_dp_tx_work);
    mgr->dev = dev;
    mgr->aux = aux;
    mgr->max_dpcd_transaction_bytes = max_dpcd_transaction_bytes;
    mgr->max_payloads = max_payloads;
    mgr->conn_base_id = conn_base_id;
    // Payload numbers are bits in 32-bit masks, with payload i at bit i + 1, so the count has to
    // be bounded before the masks are used.
    if (max_payloads > static_cast<int>(DP_MST_MAX_PAYLOADS) || max_payloads <= 0)
        return -EINVAL;
    mgr->payloads = static_cast<drm_mst_payload*>(kcalloc(max_payloads, sizeof(drm_mst_payload)));
    mgr->proposed_vcpis = static_cast<drm_mst_vcpi**>(kcalloc(max_payloads, sizeof(drm_mst_vcpi*)));
    if (!mgr->payloads || !mgr->proposed_vcpis) {
        kfree(mgr->payloads);
        kfree(mgr->proposed_vcpis);
        mgr->payloads = nullptr;
        mgr->proposed_vcpis = nullptr;
        return -ENOMEM;
    }
    // Bit 0 stands for no payload and stays set, which makes the first free bit found by
    // drm_mst_allocate_vcpi at least 1.
    mgr->payload_mask = 1;
    // A wrong result is logged and stops the test, but does not make initialisation fail.
    for (const auto& t : PBN_SELF_TEST) {
        const int pbn = drm_mst_calc_pbn(t.clock, t.bpp);
        if (pbn != t.pbn) {
            print_log("DRM Error PBN calculation test failed - clock %d, bpp %d, expected PBN %d, actual PBN %d.\n",
                      t.clock, t.bpp, t.pbn, pbn);
            print_log("DRM Error MST PBN self-test failed\n");
            break;
        }
    }
    return 0;
}

// Frees the payload arrays and does not touch the branch tree. MST has to be switched off before
// this, because drm_mst_set_mst(false) clears these arrays and writes to the sink through
// mgr->aux.
void drm_mst_manager_destroy(drm_mst_manager* mgr)
{
    {
        mutex_guard lock(mgr->payload_lock);
        kfree(mgr->payloads);
        kfree(mgr->proposed_vcpis);
        mgr->payloads = nullptr;
        mgr->proposed_vcpis = nullptr;
    }
    mgr->dev = nullptr;
    mgr->aux = nullptr;
}

// Switches MST on or off; asking for the current state does nothing. On: read the capabilities,
// derive the slot arithmetic, create the primary branch, enable the sink and start discovery. Off:
// detach the tree, disable the sink and forget all payloads.
int drm_mst_set_mst(drm_mst_manager* mgr, bool mst_state)
{
    drm_mst_branch* old_primary = nullptr;
    int ret = 0;
    {
        mutex_guard lock(mgr->lock);
        if (mst_state == mgr->mst_state)
            return 0;
        mgr->mst_state = mst_state;
        if (mst_state) {
            ret = drm_dp_dpcd_read(mgr->aux, DP_DPCD_REV, mgr->dpcd, DP_RECEIVER_CAP_SIZE);
            if (ret != static_cast<int>(DP_RECEIVER_CAP_SIZE)) {
                // The state is taken back on failure; otherwise the next attempt would match the
                // test above and return 0 without doing anything.
                mgr->mst_state = false;
                return ret < 0 ? ret : -EIO;
            }
            const int lanes = mgr->dpcd[DP_MAX_LANE_COUNT] & DP_MAX_LANE_COUNT_MASK;
            mgr->pbn_div = 0;
            for (const auto& r : PBN_PER_LANE)
                if (r.link_rate_code == mgr->dpcd[DP_MAX_LINK_RATE])
                    mgr->pbn_div = lanes * r.pbn_per_lane;
            // Zero means an unlisted link rate or no lanes. It must not go further, because the
            // slot count below divides by it.
            if (mgr->pbn_div == 0) {
                mgr->mst_state = false;
                return -EINVAL;
            }
            mgr->total_pbn = DP_MST_TOTAL_PBN;
            // A frame has 63 slots for payloads, however wide the link.
            mgr->total_slots = std::min<int>((mgr->total_pbn + mgr->pbn_div - 1) / mgr->pbn_div, DP_MST_MAX_SLOTS);
            mgr->avail_slots = mgr->total_slots;

            drm_mst_branch* primary = add_branch(1, nullptr);
            if (!primary) {
                mgr->mst_state = false;
                return -ENOMEM;
            }
            primary->mgr = mgr;
            mgr->mst_primary = primary;
            ret = drm_dp_dpcd_writeb(mgr->aux, DP_MSTM_CTRL, DP_MST_CTRL_ON);
            if (ret < 0)
                return ret;
            // Id 0 over the whole range of slots clears the sink's table, so streams left from an
            // earlier use do not occupy slots.
            write_payload_table(mgr, 0, 0, DP_MST_MAX_SLOTS);
            ret = 0;
        } else {
            old_primary = mgr->mst_primary;
            mgr->mst_primary = nullptr;
            drm_dp_dpcd_writeb(mgr->aux, DP_MSTM_CTRL, DP_MST_CTRL_OFF);
            mutex_guard payloads(mgr->payload_lock);
            memset(mgr->payloads, 0, mgr->max_payloads * sizeof(drm_mst_payload));
            // These pointers lead into the port records. They have to be gone before the tree is
            // released below, which may free those ports.
            memset(mgr->proposed_vcpis, 0, mgr->max_payloads * sizeof(drm_mst_vcpi*));
            mgr->payload_mask = 1;
            mgr->vcpi_mask = 0;
        }
    }
    // The work takes mgr->lock itself and finds the primary branch created above.
    if (mst_state)
        schedule_link_probe(mgr);
    // Dropped after the lock is released, since destroying the tree takes the same lock for each
    // port.
    if (old_primary)
        drm_mst_put_branch(old_primary);
    return ret;
}

void drm_mst_manager_suspend(drm_mst_manager* mgr)
{
    mutex_guard lock(mgr->lock);
    drm_dp_dpcd_writeb(mgr->aux, DP_MSTM_CTRL, DP_MST_CTRL_SUSPENDED);
}

// Brings the sink back into MST mode after a suspend and checks that it still answers. Returns -1
// if MST was off or the sink cannot be read or written, which tells the driver the old topology is
// no longer usable.
int drm_mst_manager_resume(drm_mst_manager* mgr)
{
    drm_mst_branch* primary;
    {
        mutex_guard lock(mgr->lock);
        primary = mgr->mst_primary;
        if (!primary)
            return -1;
        drm_mst_get_branch(primary);
        if (drm_dp_dpcd_read(mgr->aux, DP_DPCD_REV, mgr->dpcd, DP_RECEIVER_CAP_SIZE) !=
                static_cast<int>(DP_RECEIVER_CAP_SIZE) ||
            drm_dp_dpcd_writeb(mgr->aux, DP_MSTM_CTRL, DP_MST_CTRL_ON) < 0) {
            drm_mst_put_branch(primary);
            return -1;
        }
    }
    uint8_t guid[DP_GUID_LEN];
    // A device that lost its GUID reports zeros here; check_mstb_guid then gives it a new one and
    // updates the primary branch to match.
    int ret = drm_dp_dpcd_read(mgr->aux, DP_GUID, guid, sizeof guid);
    if (ret == static_cast<int>(sizeof guid))
        check_mstb_guid(mgr, primary, guid);
    drm_mst_put_branch(primary);
    return ret == static_cast<int>(sizeof guid) ? 0 : -1;
}

// Entry for the sink's interrupt, with esi as the status bytes read by the driver: byte 0 holds
// the sink count, byte 1 the message flags. *handled is set to true when something was found and
// is not cleared, so the caller must initialise it.
int drm_mst_hpd_irq(drm_mst_manager* mgr, const uint8_t* esi, bool* handled)
{
    const uint8_t sink_count = esi[0] & 0x3F;
    if (sink_count != mgr->sink_count) {
        mgr->sink_count = sink_count;
        *handled = true;
    }
    if (esi[1] & DP_DOWN_REP_MSG_RDY) {
        handle_down_rep(mgr);
        *handled = true;
    }
    if (esi[1] & DP_UP_REQ_MSG_RDY) {
        handle_up_req(mgr);
        *handled = true;
    }
    // A reply frees a transmit slot: queued requests go on.
    drm_dp_tx_work(&mgr->tx_work);
    return 0;
}

void drm_mst_dump_topology(drm_mst_manager* mgr) { mutex_guard lock(mgr->lock); }

// The deferred half of the topology code. It completes discovery from the primary branch down,
// holding a reference in case MST is switched off meanwhile, and then disposes of the ports queued
// by destroy_port.
void drm_dp_mst_link_probe_work(work_item* work)
{
    drm_mst_manager* mgr = container_of(work, drm_mst_manager, work);
    drm_mst_branch* mstb;
    {
        mutex_guard lock(mgr->lock);
        mstb = mgr->mst_primary;
        if (mstb)
            drm_mst_get_branch(mstb);
    }
    if (mstb) {
        check_and_send_link_address(mgr, mstb);
        drm_mst_put_branch(mstb);
    }
    drm_mst_destroy_connectors(mgr);
}

// Takes one port at a time off the queue and releases the lock before calling the driver, so the
// callback may lead to further ports being queued; the loop ends when the queue is empty. The port
// is freed after the callback, which still uses its connector.
void drm_mst_destroy_connectors(drm_mst_manager* mgr)
{
    for (;;) {
        drm_mst_port* port;
        {
            mutex_guard lock(mgr->destroy_connector_lock);
            if (list_empty(&mgr->destroy_connector_list))
                return;
            port = container_of(mgr->destroy_connector_list.next, drm_mst_port, next);
            list_del_init(&port->next);
        }
        if (mgr->cbs && mgr->cbs->destroy_connector)
            mgr->cbs->destroy_connector(mgr, port->connector);
        kfree(port);
    }
}

// ---- ports ----

int drm_mst_detect_port(drm_connector* connector, drm_mst_manager* mgr, drm_mst_port* port)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return DRM_MST_DISCONNECTED;
    int status = DRM_MST_DISCONNECTED;
    if (port->ddps) {
        if (port->pdt == DP_PEER_DEVICE_SST_SINK) {
            status = DRM_MST_CONNECTED;
            if (port->port_num >= FIRST_LOGICAL_PORT && !port->cached_edid)
                port->cached_edid = drm_get_edid(connector, &port->aux.ddc);
        } else if (port->pdt == DP_PEER_DEVICE_DP_LEGACY_CONV && port->ldps) {
            status = DRM_MST_CONNECTED;
        }
    }
    drm_mst_put_port(port);
    return status;
}

// Returns an EDID the caller owns: a duplicate of the cached one, or one freshly read over
// sideband I2C. It also records whether the monitor has audio, which drm_mst_port_has_audio
// reports later; a failed read sets that to false.
edid* drm_mst_get_edid(drm_connector* connector, drm_mst_manager* mgr, drm_mst_port* port)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return nullptr;
    edid* result;
    if (port->cached_edid) {
        result = drm_edid_duplicate(port->cached_edid);
    } else {
        result = drm_get_edid(connector, &port->aux.ddc);
        drm_connector_set_tile_property(connector);
    }
    port->has_audio = result && drm_detect_monitor_audio(result);
    drm_mst_put_port(port);
    return result;
}

bool drm_mst_port_has_audio(drm_mst_manager* mgr, drm_mst_port* port)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return false;
    const bool audio = port->has_audio;
    drm_mst_put_port(port);
    return audio;
}

// Carries an I2C transfer to a remote port as one REMOTE_I2C_READ request: the last message is the
// read, those before it are sent as the leading transactions. An EDID read of one offset byte and
// 128 data bytes becomes one transaction and num_bytes_read = 128. Returns num on success, as the
// I2C core expects.
int drm_mst_i2c_xfer(i2c_adapter* adapter, i2c_msg* msgs, int num)
{
    auto* aux = static_cast<drm_dp_aux*>(adapter->algo_data);
    drm_mst_port* port = container_of(aux, drm_mst_port, aux);
    drm_mst_manager* mgr = port->mgr;
    drm_mst_branch* mstb = drm_mst_get_validated_branch(mgr, port->parent);
    if (!mstb)
        return -EREMOTEIO;

    int ret = -EIO;
    // The test of num comes first, because msgs[num - 1] exists just for num of at least 1.
    const bool shape_ok = num >= 1 && num <= static_cast<int>(DP_REMOTE_I2C_MAX_TRANSACTIONS) &&
                          (msgs[num - 1].flags & I2C_M_RD);
    bool sizes_ok = shape_ok;
    // Lengths travel in a single byte. A longer message is refused here, as the casts below would
    // silently shorten it.
    for (int i = 0; sizes_ok && i < num; ++i)
        sizes_ok = msgs[i].len <= UINT8_MAX;
    if (sizes_ok) {
        drm_mst_sideband_req req{};
        req.req_type = DP_REMOTE_I2C_READ;
        auto& r = req.u.i2c_read;
        r.port_number = port->port_num;
        r.num_transactions = static_cast<uint8_t>(num - 1);
        for (int i = 0; i < num - 1; ++i) {
            r.transactions[i].i2c_dev_id = static_cast<uint8_t>(msgs[i].addr);
            r.transactions[i].num_bytes = static_cast<uint8_t>(msgs[i].len);
            r.transactions[i].bytes = msgs[i].buf;
        }
        r.read_i2c_device_id = static_cast<uint8_t>(msgs[num - 1].addr);
        r.num_bytes_read = static_cast<uint8_t>(msgs[num - 1].len);

        drm_mst_sideband_tx* tx;
        ret = send_and_wait(mgr, mstb, req, &tx);
        if (ret > 0) {
            const auto& reply = tx->reply;
            if (reply.reply_type == DP_SIDEBAND_REPLY_NAK) {
                // A NAK from the far side gives the same error as a vanished branch; a reply of
                // the wrong length gives -EIO and leaves the caller's buffer untouched.
                ret = -EREMOTEIO;
            } else if (reply.u.remote_read.num_bytes != msgs[num - 1].len) {
                ret = -EIO;
            } else {
                memcpy(msgs[num - 1].buf, reply.u.remote_read.bytes, msgs[num - 1].len);
                ret = num;
            }
        }
        kfree(tx);
    }
    drm_mst_put_branch(mstb);
    return ret;
}

// ---- bandwidth ----

int drm_mst_find_vcpi_slots(drm_mst_manager* mgr, int pbn)
{
    if (mgr->pbn_div <= 0)
        return -ENOSPC;
    const int slots = (pbn + mgr->pbn_div - 1) / mgr->pbn_div;
    return slots > mgr->avail_slots ? -ENOSPC : slots;
}

// Reserves a stream id and a payload entry for a port, in the manager's records alone;
// drm_mst_update_payload_table brings it to the sink. A port that already has an id succeeds just
// for the same pbn. *slots is written on success and otherwise left alone.
bool drm_mst_allocate_vcpi(drm_mst_manager* mgr, drm_mst_port* port, int pbn, int* slots)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return false;
    bool ok = false;
    if (port->vcpi.vcpi > 0) {
        // A second id for the same port would leave the first one behind.
        ok = port->vcpi.pbn == pbn;
        if (ok)
            *slots = port->vcpi.num_slots;
        drm_mst_put_port(port);
        return ok;
    }
    const int num_slots = drm_mst_find_vcpi_slots(mgr, pbn);
    if (num_slots >= 0) {
        mutex_guard lock(mgr->payload_lock);
        // The number of trailing ones is the index of the lowest free bit. With payload_mask
        // 0b0111 and vcpi_mask 0b001, p is 3 and v is 1: the port gets entry 2 of proposed_vcpis
        // and stream id 2.
        const int p = std::countr_one(mgr->payload_mask);   // bit 0 is always set
        const int v = std::countr_one(mgr->vcpi_mask);
        if (p <= mgr->max_payloads && v < mgr->max_payloads) {
            mgr->payload_mask |= 1u << p;
            mgr->vcpi_mask |= 1u << v;
            // Ids start at 1, because 0 in this field means that the port has none.
            port->vcpi.vcpi = v + 1;
            port->vcpi.pbn = pbn;
            // The bandwidth actually occupied by whole slots: 35 slots of 20 PBN are 700 for a
            // request of 689.
            port->vcpi.aligned_pbn = num_slots * mgr->pbn_div;
            port->vcpi.num_slots = num_slots;
            // The table points into the port rather than copying, so a later change of num_slots
            // is seen by the next drm_mst_update_payload_table.
            mgr->proposed_vcpis[p - 1] = &port->vcpi;
            *slots = num_slots;
            ok = true;
        }
    }
    drm_mst_put_port(port);
    return ok;
}

int drm_mst_get_vcpi_slots(drm_mst_manager* mgr, drm_mst_port* port)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return 0;
    const int slots = port->vcpi.num_slots;
    drm_mst_put_port(port);
    return slots;
}

// Keeps the id and the table entry. The next drm_mst_update_payload_table sees a request for zero
// slots and removes the stream from the sink; drm_mst_deallocate_vcpi then frees the id.
void drm_mst_reset_vcpi_slots(drm_mst_manager*, drm_mst_port* port) { port->vcpi.num_slots = 0; }

void drm_mst_deallocate_vcpi(drm_mst_manager* mgr, drm_mst_port* port)
{
    port = drm_mst_get_validated_port(mgr, port);
    if (!port)
        return;
    {
        mutex_guard lock(mgr->payload_lock);
        const int id = port->vcpi.vcpi;
        if (id > 0) {
            mgr->vcpi_mask &= ~(1u << (id - 1));
            // The entry is searched by id, because removals in drm_mst_update_payload_table move
            // entries down and the index from allocation may no longer be right.
            for (int i = 0; i < mgr->max_payloads; ++i) {
                if (mgr->proposed_vcpis[i] && mgr->proposed_vcpis[i]->vcpi == id) {
                    mgr->proposed_vcpis[i] = nullptr;
                    mgr->payload_mask &= ~(1u << (i + 1));
                }
            }
        }
        port->vcpi = {};
    }
    drm_mst_put_port(port);
}

// Compares what the ports want (proposed_vcpis) with what the sink was last told (payloads),
// writes the differences to the sink's table, then closes the gaps left by removed streams. New
// entries end up as DP_PAYLOAD_LOCAL, ready for drm_mst_send_payload_allocations.
int drm_mst_update_payload_table(drm_mst_manager* mgr)
{
    mutex_guard lock(mgr->payload_lock);
    // Slot 0 of a frame holds its header, so streams are packed from slot 1. Requests for 10, 0
    // and 5 slots get the start slots 1, 11 and 11.
    int next_slot = 1;
    for (int i = 0; i < mgr->max_payloads; ++i) {
        drm_mst_vcpi* vcpi = mgr->proposed_vcpis[i];
        drm_mst_port* port = nullptr;
        int req_slots = 0;
        int req_id = 0;
        if (vcpi) {
            // container_of just computes the port's address. The vcpi is read after the port has
            // been found in the tree, and the reference keeps it valid for the rest of this round.
            port = drm_mst_get_validated_port(mgr, container_of(vcpi, drm_mst_port, vcpi));
            if (!port)
                return -EINVAL;
            req_slots = vcpi->num_slots;
            req_id = vcpi->vcpi;
        }
        drm_mst_payload& payload = mgr->payloads[i];
        payload.start_slot = next_slot;
        if (payload.num_slots != req_slots) {
            if (req_slots) {
                const int ret = write_payload_table(mgr, req_id, payload.start_slot, req_slots);
                payload.num_slots = req_slots;
                payload.vcpi = req_id;
                payload.payload_state = ret == 0 ? DP_PAYLOAD_LOCAL : DP_PAYLOAD_NONE;
            } else if (payload.num_slots) {
                // The sink forgets the stream; the record keeps its id and
                // start slot for the table write even when the port is gone.
                if (port)
                    drm_dp_payload_send_msg(mgr, port, payload.vcpi, 0);
                write_payload_table(mgr, payload.vcpi, payload.start_slot, 0);
                payload.payload_state = DP_PAYLOAD_DELETE_LOCAL;
                payload.start_slot = 0;
            }
        }
        next_slot += req_slots;
        if (port)
            drm_mst_put_port(port);
    }

    // Entries marked for deletion are removed by moving the later ones down, with payloads and
    // proposed_vcpis kept in step. If entry 0 is deleted and entry 1 is in use, entry 1 moves to
    // 0, bit 1 of payload_mask is set for it, and bit 2 then follows whatever entry 2 held. The
    // last entry has no successor and is cleared separately.
    const int last = mgr->max_payloads - 1;
    for (int i = 0; i < mgr->max_payloads;) {
        if (mgr->payloads[i].payload_state != DP_PAYLOAD_DELETE_LOCAL) {
            ++i;
            continue;
        }
        // The index is looked at again: the entry moved into it may be deleted too.
        for (int j = i; j < last; ++j) {
            mgr->payloads[j] = mgr->payloads[j + 1];
            mgr->proposed_vcpis[j] = mgr->proposed_vcpis[j + 1];
            if (mgr->proposed_vcpis[j] && mgr->proposed_vcpis[j]->num_slots)
                mgr->payload_mask |= 1u << (j + 1);
            else
                mgr->payload_mask &= ~(1u << (j + 1));
        }
        mgr->payloads[last] = {};
        mgr->proposed_vcpis[last] = nullptr;
        mgr->payload_mask &= ~(1u << mgr->max_payloads);
    }
    return 0;
}

// Second step after drm_mst_update_payload_table: reserves bandwidth along the path for streams
// the sink already has in its table. Entries done become DP_PAYLOAD_REMOTE and are skipped later;
// a failure ends the loop and leaves its entry as it was, so another call tries it again.
int drm_mst_send_payload_allocations(drm_mst_manager* mgr)
{
    mutex_guard lock(mgr->payload_lock);
    for (int i = 0; i < mgr->max_payloads; ++i) {
        drm_mst_vcpi* vcpi = mgr->proposed_vcpis[i];
        if (!vcpi)
            continue;
        drm_mst_payload& payload = mgr->payloads[i];
        if (payload.payload_state == DP_PAYLOAD_LOCAL) {
            drm_mst_port* port = container_of(vcpi, drm_mst_port, vcpi);
            const int ret = drm_dp_payload_send_msg(mgr, port, payload.vcpi, vcpi->pbn);
            if (ret)
                return ret;
            payload.payload_state = DP_PAYLOAD_REMOTE;
        } else if (payload.payload_state == DP_PAYLOAD_DELETE_LOCAL) {
            payload.payload_state = DP_PAYLOAD_NONE;
        }
    }
    return 0;
}

// Polls until the sink reports that it has seen the allocation change trigger and switched to the
// new table. Returns 0, a read error, or -EINVAL when the time is up.
int drm_mst_check_act_status(drm_mst_manager* mgr)
{
    for (int poll = 0; poll < ACT_POLLS; ++poll) {
        uint8_t status;
        const int ret = drm_dp_dpcd_readb(mgr->aux, DP_PAYLOAD_TABLE_UPDATE_STATUS, &status);
        if (ret < 0)
            return ret;
        if (status & DP_PAYLOAD_ACT_HANDLED)
            return 0;
        delay_us(ACT_POLL_US);
    }
    return -EINVAL;
}
