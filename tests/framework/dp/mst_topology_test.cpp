// MST sideband messages, discovery and payloads against the branch model.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "framework/dp/dp_channel_test.h"
#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/list.h"
#include "sim/host/machine.h"
#include "sim/monitor/mst_branch.h"

namespace {

// ---- wire vectors ----

std::vector<uint8_t> link_address_chunk(uint8_t seqno)
{
    // Builds a complete one-chunk message. msg_len counts the body CRC as well, so the single
    // request byte gives 2. With lct 1 the header is three bytes: 0x10, the length, and a byte
    // with the start and end flags, seqno and a 4-bit CRC, which is 0xCB for seqno 0 and 0xD8 for
    // seqno 1.
    drm_mst_sideband_hdr hdr{};
    hdr.lct = 1;
    hdr.msg_len = 2;
    hdr.somt = hdr.eomt = true;
    hdr.seqno = seqno;
    uint8_t buf[DP_SIDEBAND_CHUNK_MAX];
    const int len = drm_dp_encode_sideband_msg_hdr(&hdr, buf);
    buf[len] = DP_LINK_ADDRESS;
    buf[len + 1] = drm_dp_msg_data_crc8(buf + len, 1);
    return {buf, buf + len + 2};
}

TEST(MstSideband, LinkAddressHeaderAndCrcs)
{
    EXPECT_EQ(link_address_chunk(0), (std::vector<uint8_t>{0x10, 0x02, 0xCB, 0x01, 0xD5}));
    EXPECT_EQ(link_address_chunk(1), (std::vector<uint8_t>{0x10, 0x02, 0xD8, 0x01, 0xD5}));

    // The model's independent CRCs agree.
    const uint8_t hdr[] = {0x10, 0x02, 0xC0};
    // The CRC covers five nibbles, 1, 0, 0, 2 and C; the sixth is the place of the CRC itself,
    // which turns 0xC0 into 0xCB.
    EXPECT_EQ(sim::sideband::crc4(hdr, 5), 0xB);

    // Decoding rejects a header whose CRC does not match.
    drm_mst_sideband_hdr out;
    uint8_t hdrlen;
    const uint8_t good[] = {0x10, 0x02, 0xCB};
    const uint8_t bad[] = {0x10, 0x02, 0xCA};
    EXPECT_TRUE(drm_dp_decode_sideband_msg_hdr(&out, good, sizeof good, &hdrlen));
    EXPECT_EQ(hdrlen, 3);
    EXPECT_TRUE(out.somt && out.eomt);
    EXPECT_FALSE(drm_dp_decode_sideband_msg_hdr(&out, bad, sizeof bad, &hdrlen));
}

TEST(MstSideband, RequestEncodings)
{
    drm_mst_sideband_tx tx{};
    drm_mst_sideband_req req{};
    req.req_type = DP_ALLOCATE_PAYLOAD;
    // Port 3 and the count of 3 streams share the byte 0x33. The PBN goes out high byte first, 532
    // being 0x0214, and the stream sinks are packed two to a byte, so 0, 1, 2 become 0x01 and
    // 0x20.
    req.u.allocate_payload = {3, 3, 2, 532, {0, 1, 2}};
    ASSERT_EQ(drm_dp_encode_sideband_req(&req, &tx), 0);
    EXPECT_EQ(std::vector<uint8_t>(tx.msg, tx.msg + tx.cur_len),
              (std::vector<uint8_t>{0x11, 0x33, 0x02, 0x02, 0x14, 0x01, 0x20}));

    req = {};
    req.req_type = DP_REMOTE_DPCD_WRITE;
    const uint8_t data[2] = {0xAA, 0xBB};
    // The top four bits of the 20-bit address share a byte with the port, so port 2 and 0x12345
    // give 0x21, 0x23, 0x45. Encoding starts the message afresh, which lets one tx serve for both
    // requests.
    req.u.dpcd = {2, 0x12345, 2, data};
    ASSERT_EQ(drm_dp_encode_sideband_req(&req, &tx), 0);
    EXPECT_EQ(std::vector<uint8_t>(tx.msg, tx.msg + tx.cur_len),
              (std::vector<uint8_t>{0x21, 0x21, 0x23, 0x45, 0x02, 0xAA, 0xBB}));

    // A message never grows past 256 bytes.
    static uint8_t big[255];
    // Five bytes go in front of the data, so 255 data bytes would need 260.
    req.u.dpcd = {2, 0x100, 255, big};
    EXPECT_EQ(drm_dp_encode_sideband_req(&req, &tx), -EINVAL);
}

// A reply is taken only when every field it carries arrived: one cut short by
// any number of bytes is refused (a QUERY_PAYLOAD reply without its PBN was
// once reported as a success).
TEST(MstSideband, RepliesCutShortAreRefused)
{
    struct reply_case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A refusal sets the top bit of the request type and carries the GUID, then two more bytes.
    std::vector<uint8_t> nak{0x80 | DP_ENUM_PATH_RESOURCES};
    nak.resize(1 + DP_GUID_LEN, 0x5A);
    nak.insert(nak.end(), {4, 0});
    const reply_case cases[] = {
        {"enum path resources", {DP_ENUM_PATH_RESOURCES, 0x10, 0x0A, 0x00, 0x05, 0x00}},
        {"allocate payload", {DP_ALLOCATE_PAYLOAD, 0x10, 1, 0x01, 0x2C}},
        {"query payload", {DP_QUERY_PAYLOAD, 0x10, 0x01, 0x2C}},
        {"remote dpcd read", {DP_REMOTE_DPCD_READ, 0x01, 2, 0xAA, 0xBB}},
        {"remote dpcd write", {DP_REMOTE_DPCD_WRITE, 0x01}},
        {"nak", nak},
    };
    for (const reply_case& c : cases) {
        drm_mst_sideband_reply reply;
        EXPECT_TRUE(drm_dp_sideband_parse_reply(c.bytes.data(), c.bytes.size(), &reply)) << c.name;
        // Every length from empty to one byte short is tried; the full length has just been
        // accepted, so only the cut can cause the refusal.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut)
            EXPECT_FALSE(drm_dp_sideband_parse_reply(c.bytes.data(), cut, &reply)) << c.name << " cut to " << cut;
    }

    drm_mst_sideband_reply reply;
    const uint8_t query[] = {DP_QUERY_PAYLOAD, 0x10, 0x01, 0x2C};
    ASSERT_TRUE(drm_dp_sideband_parse_reply(query, sizeof query, &reply));
    EXPECT_EQ(reply.u.query_payload.port_number, 1);
    EXPECT_EQ(reply.u.query_payload.allocated_pbn, 300);
}

TEST(MstBandwidth, PbnValues)
{
    struct pbn_case {
        int clock, bpp, pbn;
    };
    // One PBN is 54/64 MB/s, and 0.6 percent is added before rounding up. For 148500 kHz at 24
    // bpp, 445.5 MB/s is 528 PBN, with the margin 531.2, hence 532.
    constexpr pbn_case cases[] = {{154000, 30, 689}, {234000, 30, 1047}, {297000, 24, 1063}, {148500, 24, 532}};
    for (const auto& c : cases)
        EXPECT_EQ(drm_mst_calc_pbn(c.clock, c.bpp), c.pbn) << c.clock << "/" << c.bpp;
}

// ---- the topology against the model ----

struct connector_log {
    std::vector<std::string> paths;
    // Owns the connectors for the whole test. The manager gets raw pointers, which stay valid when
    // this vector grows because only the unique_ptrs move; destroy_connector merely counts and
    // frees nothing.
    std::vector<std::unique_ptr<drm_connector>> connectors;
    int registered = 0;
    int destroyed = 0;
    // Atomic because a test polls it while another thread handles the notification.
    std::atomic<int> hotplugs{0};
};
connector_log* log_sink;

drm_connector* add_connector(drm_mst_manager*, drm_mst_port*, const char* path)
{
    log_sink->paths.emplace_back(path);
    log_sink->connectors.push_back(std::make_unique<drm_connector>());
    return log_sink->connectors.back().get();
}
void register_connector(drm_connector*) { ++log_sink->registered; }
void destroy_connector(drm_mst_manager*, drm_connector*) { ++log_sink->destroyed; }
void hotplug(drm_mst_manager*) { ++log_sink->hotplugs; }
constexpr drm_mst_callbacks callbacks = {add_connector, register_connector, destroy_connector, hotplug};

// Connects the manager to a branch model through the AUX channel hook. Requests leave from the
// test thread, while irq_thread plays the interrupt handler that hands replies and up requests to
// the manager. The root starts with monitors on ports 1 and 2; tests that want a deeper tree add
// the nodes before they call discover.
class MstTopology : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_sink = &log;
        test::attach_channel(ch, branch, "DP-mst");
        mgr.cbs = &callbacks;
        // The final 5 is the base id that appears in the connector paths, as in mst:5-1.
        ASSERT_EQ(drm_mst_manager_init(&mgr, nullptr, &ch.aux, 16, 6, 5), 0);
        branch.root().add_monitor(1, sim::make_test_edid(1));
        branch.root().add_monitor(2, sim::make_test_edid(2));
        // The sink's interrupt line: whoever handles the short pulse reads
        // the ESI bytes, lets the manager handle them and acknowledges.
        irq_thread = machine.spawn([this] {
            while (!stop) {
                uint8_t esi[2];
                // Only the two message bits, 0x30, matter here. They are acknowledged only when
                // the manager reports them handled; otherwise the next round offers them again.
                if (drm_dp_dpcd_read(&ch.aux, DP_SINK_COUNT_ESI, esi, 2) == 2 && (esi[1] & 0x30)) {
                    bool handled = false;
                    drm_mst_hpd_irq(&mgr, esi, &handled);
                    if (handled)
                        drm_dp_dpcd_writeb(&ch.aux, DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0, esi[1] & 0x30);
                } else {
                    Delay(1);
                }
            }
        });
    }

    void TearDown() override
    {
        // The thread has to be gone before the manager is taken apart, since it calls into it.
        // After that the topology is dropped, then the connectors, and the manager itself last.
        stop = true;
        machine.join(irq_thread);
        drm_mst_set_mst(&mgr, false);
        drm_mst_destroy_connectors(&mgr);
        drm_mst_manager_destroy(&mgr);
    }

    void discover()
    {
        ASSERT_EQ(drm_mst_set_mst(&mgr, true), 0);
        // The probe work is called directly, so the walk has been done on this thread by the time
        // discover returns.
        drm_dp_mst_link_probe_work(&mgr.work);
    }

    drm_mst_port* port(drm_mst_branch* mstb, uint8_t number)
    {
        // Gives a borrowed pointer, with no reference taken, or null when the branch lists no such
        // port.
        for (auto* p : list_range<drm_mst_port, &drm_mst_port::next>(&mstb->ports))
            if (p->port_num == number)
                return p;
        return nullptr;
    }

    sim::machine machine;
    sim::mst_branch branch;
    test::sink_channel ch;
    drm_mst_manager mgr{};
    connector_log log;
    std::atomic<bool> stop{false};
    uint32_t irq_thread = 0;
};

TEST_F(MstTopology, InitialisationLimitsAndSlots)
{
    drm_mst_manager other{};
    EXPECT_EQ(drm_mst_manager_init(&other, nullptr, &ch.aux, 16, 32, 1), -EINVAL);
    EXPECT_EQ(machine.board().find("PBN"), std::string::npos);

    ASSERT_EQ(drm_mst_set_mst(&mgr, true), 0);
    EXPECT_EQ(branch.dpcd_byte(DP_MSTM_CTRL), DP_MST_CTRL_ON);
    // 4 lanes at 2.7 GHz: 20 PBN per slot; the frame has 63 slots, not 128.
    EXPECT_EQ(mgr.pbn_div, 20);
    EXPECT_EQ(mgr.total_slots, 63);
    // 532 PBN at 20 a slot is 26.6, rounded up to 27. One PBN above 63 * 20 needs a 64th slot and
    // is refused.
    EXPECT_EQ(drm_mst_find_vcpi_slots(&mgr, 532), 27);
    EXPECT_EQ(drm_mst_find_vcpi_slots(&mgr, 63 * 20 + 1), -ENOSPC);

    drm_mst_manager_suspend(&mgr);
    EXPECT_EQ(branch.dpcd_byte(DP_MSTM_CTRL), DP_MST_CTRL_SUSPENDED);
    EXPECT_EQ(drm_mst_manager_resume(&mgr), 0);
    EXPECT_EQ(branch.dpcd_byte(DP_MSTM_CTRL), DP_MST_CTRL_ON);

    ASSERT_EQ(drm_mst_set_mst(&mgr, false), 0);
    EXPECT_EQ(branch.dpcd_byte(DP_MSTM_CTRL), DP_MST_CTRL_OFF);
    EXPECT_EQ(mgr.mst_primary, nullptr);
    // Bit 0 of payload_mask is reserved, so an empty mask reads 1, not 0.
    EXPECT_EQ(mgr.payload_mask, 1u);
    EXPECT_EQ(drm_mst_manager_resume(&mgr), -ENODEV) << "no topology to resume";
}

TEST_F(MstTopology, DiscoversTwoMonitorsAndReadsTheirEdid)
{
    discover();
    drm_mst_branch* primary = mgr.mst_primary;
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->link_address_sent);
    EXPECT_EQ(log.paths, (std::vector<std::string>{"mst:5-1", "mst:5-2"}));
    EXPECT_EQ(log.registered, 2);
    EXPECT_GE(log.hotplugs.load(), 1);

    for (uint8_t n : {1, 2}) {
        drm_mst_port* p = port(primary, n);
        ASSERT_NE(p, nullptr) << int(n);
        EXPECT_EQ(p->pdt, DP_PEER_DEVICE_SST_SINK);
        EXPECT_EQ(p->available_pbn, 2560) << int(n);
        EXPECT_EQ(drm_mst_detect_port(p->connector, &mgr, p), DRM_MST_CONNECTED);

        // EDID over REMOTE_I2C_READ: offset write then 128 bytes.
        const auto& edid = branch.root().port(n)->monitor->ddc().contents();
        // Two blocks at most: the offset is a single byte and no segment is written here, so 128
        // is the last block start it can name.
        for (uint8_t block = 0; block < edid.size() / 128 && block < 2; ++block) {
            uint8_t offset = static_cast<uint8_t>(block * 128);
            uint8_t buf[128] = {};
            i2c_msg msgs[] = {{0x50, 0, 1, &offset}, {0x50, I2C_M_RD, 128, buf}};
            EXPECT_EQ(i2c_transfer(&p->aux.ddc, msgs, 2), 2);
            EXPECT_EQ(memcmp(buf, edid.data() + block * 128, 128), 0) << int(n) << "/" << int(block);
        }
    }
    // The last message must be a read, and there are at most four.
    uint8_t b[6] = {};
    i2c_msg six[6];
    for (auto& m : six)
        m = {0x50, I2C_M_RD, 1, b};
    EXPECT_EQ(i2c_transfer(&port(primary, 1)->aux.ddc, six, 6), -EIO);
    i2c_msg write_last{0x50, 0, 1, b};
    EXPECT_EQ(i2c_transfer(&port(primary, 1)->aux.ddc, &write_last, 1), -EIO);
}

TEST_F(MstTopology, NestedBranchesGetPathsAndDistinctGuids)
{
    auto& a = branch.root().add_branch(3);
    auto& b = a.add_branch(2);
    b.add_monitor(3);
    // All-zero GUIDs make the manager assign its own during discovery, so they have to be cleared
    // before it runs.
    a.guid = {};
    b.guid = {};
    discover();

    // The monitors on the root come first. Below port 3 the deepest port is logged first and its
    // parents after it, so the order follows the walk and is not sorted.
    EXPECT_EQ(log.paths, (std::vector<std::string>{"mst:5-1", "mst:5-2", "mst:5-3-2-3", "mst:5-3-2", "mst:5-3"}));
    drm_mst_branch* ba = port(mgr.mst_primary, 3)->mstb;
    ASSERT_NE(ba, nullptr);
    drm_mst_branch* bb = port(ba, 2)->mstb;
    ASSERT_NE(bb, nullptr);
    // The root has lct 1 and each level adds one. The address packs one port per nibble from the
    // high end: port 3 at the root, then port 2, gives 0x32.
    EXPECT_EQ(bb->lct, 3);
    EXPECT_EQ(bb->rad[0], 0x32);
    // Zero GUIDs were replaced, differently, and written back to the branches.
    const std::array<uint8_t, 16> zero{};
    EXPECT_NE(memcmp(ba->guid, zero.data(), 16), 0);
    EXPECT_NE(memcmp(ba->guid, bb->guid, 16), 0);
    EXPECT_EQ(memcmp(a.guid.data(), ba->guid, 16), 0);
    EXPECT_EQ(memcmp(b.guid.data(), bb->guid, 16), 0);
}

TEST_F(MstTopology, DepthStopsAtFifteenLinks)
{
    sim::mst_node* node = &branch.root();
    // The root is link 1, so fifteen nested branches reach to link 16, one more than the manager
    // follows.
    for (int depth = 1; depth <= 15; ++depth)
        node = &node->add_branch(1);
    discover();

    drm_mst_branch* mstb = mgr.mst_primary;
    int lct = 1;
    while (port(mstb, 1) && port(mstb, 1)->mstb) {
        mstb = port(mstb, 1)->mstb;
        ++lct;
        EXPECT_EQ(mstb->lct, lct);
    }
    EXPECT_EQ(lct, 15);
    // The deepest branch reports a further branch, which is not followed.
    ASSERT_NE(port(mstb, 1), nullptr);
    // The last port keeps its branching type although no branch object was built behind it, which
    // is what ended the loop above.
    EXPECT_EQ(port(mstb, 1)->pdt, DP_PEER_DEVICE_MST_BRANCHING);
}

TEST_F(MstTopology, PayloadsAllocateAndDeleteWithTheTableShift)
{
    discover();
    drm_mst_port* p1 = port(mgr.mst_primary, 1);
    drm_mst_port* p2 = port(mgr.mst_primary, 2);
    int slots1 = 0, slots2 = 0;
    ASSERT_TRUE(drm_mst_allocate_vcpi(&mgr, p1, 532, &slots1));
    ASSERT_TRUE(drm_mst_allocate_vcpi(&mgr, p2, 300, &slots2));
    EXPECT_EQ(slots1, 27);
    EXPECT_EQ(slots2, 15);
    EXPECT_EQ(p1->vcpi.vcpi, 1);
    EXPECT_EQ(p2->vcpi.vcpi, 2);
    EXPECT_EQ(mgr.payload_mask, 0x7u);
    // Same PBN again: the same slots; another PBN while allocated: refused.
    EXPECT_TRUE(drm_mst_allocate_vcpi(&mgr, p1, 532, &slots1));
    EXPECT_FALSE(drm_mst_allocate_vcpi(&mgr, p1, 600, &slots1));

    ASSERT_EQ(drm_mst_update_payload_table(&mgr), 0);
    auto table = branch.payload_table();
    ASSERT_EQ(table.size(), 2u);
    // Payloads start at slot 1, so the first takes 27 slots from there and the second follows
    // directly at 28.
    EXPECT_EQ((std::array<int, 3>{table[0].id, table[0].start, table[0].count}), (std::array<int, 3>{1, 1, 27}));
    EXPECT_EQ((std::array<int, 3>{table[1].id, table[1].start, table[1].count}), (std::array<int, 3>{2, 28, 15}));
    EXPECT_EQ(drm_mst_check_act_status(&mgr), -EINVAL);   // no ACT yet
    // An allocation takes two steps: the update writes the table to the branch, then this call
    // passes each port its PBN. The state is DP_PAYLOAD_REMOTE once both are done.
    ASSERT_EQ(drm_mst_send_payload_allocations(&mgr), 0);
    branch.trigger_act();
    EXPECT_EQ(drm_mst_check_act_status(&mgr), 0);
    EXPECT_EQ(mgr.payloads[0].payload_state, DP_PAYLOAD_REMOTE);
    EXPECT_EQ(branch.root().port(1)->payloads.at(1), 532);
    EXPECT_EQ(branch.root().port(2)->payloads.at(2), 300);

    // The first stream goes: slots reset, table updated, then the VCPI freed.
    drm_mst_reset_vcpi_slots(&mgr, p1);
    ASSERT_EQ(drm_mst_update_payload_table(&mgr), 0);
    drm_mst_deallocate_vcpi(&mgr, p1);
    EXPECT_TRUE(branch.root().port(1)->payloads.empty());
    table = branch.payload_table();
    ASSERT_EQ(table.size(), 1u);
    // Removing the first payload closes the gap: the second moves from slot 28 to 1 and fills
    // slots 1 to 15, leaving 16 free. Its entry also moves down to payloads[0].
    EXPECT_EQ((std::array<int, 3>{table[0].id, table[0].start, table[0].count}), (std::array<int, 3>{2, 1, 15}));
    EXPECT_EQ(branch.slots()[1], 2);
    EXPECT_EQ(branch.slots()[16], 0);
    EXPECT_EQ(mgr.payloads[0].vcpi, 2);
    EXPECT_EQ(mgr.payloads[0].start_slot, 1);
    EXPECT_EQ(mgr.payloads[1].num_slots, 0);
    // The masks number their bits differently: payload_mask has the reserved bit 0 plus bit 1 for
    // the one payload left, while vcpi_mask starts with VCPI 1 in bit 0, so VCPI 2 is bit 1.
    EXPECT_EQ(mgr.payload_mask, 0x3u);
    EXPECT_EQ(mgr.vcpi_mask, 0x2u);

    // A VCPI freed before the update still leaves the sink's table.
    drm_mst_deallocate_vcpi(&mgr, p2);
    ASSERT_EQ(drm_mst_update_payload_table(&mgr), 0);
    EXPECT_TRUE(branch.payload_table().empty());
    EXPECT_EQ(mgr.payloads[0].num_slots, 0);
    EXPECT_EQ(mgr.payload_mask, 0x1u);
}

TEST_F(MstTopology, MalformedRepliesAreRefused)
{
    ASSERT_EQ(drm_mst_set_mst(&mgr, true), 0);
    struct fault_case {
        const char* name;
        void (sim::mst_branch::*knob)();
        const char* message;
    };
    const fault_case cases[] = {
        {"oversized", &sim::mst_branch::oversize_next_reply, "longer than 256 bytes refused"},
        {"body crc", &sim::mst_branch::corrupt_next_reply_crc, "body CRC mismatch"},
    };
    for (const auto& c : cases) {
        machine.clear_board();
        (branch.*c.knob)();
        EXPECT_EQ(drm_dp_send_link_address(&mgr, mgr.mst_primary), -EIO) << c.name;
        EXPECT_FALSE(mgr.mst_primary->link_address_sent) << c.name;
        EXPECT_NE(machine.board().find(c.message), std::string::npos) << c.name;
        // Both transmit slots are free again after a failure. A slot that stayed taken would hold
        // up later requests.
        EXPECT_EQ(mgr.mst_primary->tx_slots[0], nullptr) << c.name;
        EXPECT_EQ(mgr.mst_primary->tx_slots[1], nullptr) << c.name;
    }
    // The branch answers again afterwards.
    EXPECT_EQ(drm_dp_send_link_address(&mgr, mgr.mst_primary), 0);
    // Two paths in total: the failed attempts added no connectors, and the good one added each
    // port once.
    EXPECT_EQ(log.paths.size(), 2u);
}

TEST_F(MstTopology, ChunkHeadersThatOverrunTheRecordAreDropped)
{
    ASSERT_EQ(drm_mst_set_mst(&mgr, true), 0);
    // A header claiming 63 body bytes: 66 bytes of chunk in a 48-byte record.
    drm_mst_sideband_hdr hdr{};
    hdr.lct = 1;
    hdr.msg_len = 63;
    hdr.somt = hdr.eomt = true;
    uint8_t bytes[16] = {};
    drm_dp_encode_sideband_msg_hdr(&hdr, bytes);
    {
        // irq_thread polls the same model, so the lock keeps it from seeing a half-written header.
        std::lock_guard<std::recursive_mutex> guard(branch.model_lock());
        for (uint32_t i = 0; i < sizeof bytes; ++i)
            branch.set_dpcd_byte(DP_SIDEBAND_MSG_DOWN_REP.offset + i, bytes[i]);
    }
    EXPECT_FALSE(drm_dp_get_one_sb_msg(&mgr, false));
    // A dropped chunk must leave the record empty, or the next message would be joined to its
    // remains.
    EXPECT_FALSE(mgr.down_rep_recv.have_somt);
    EXPECT_EQ(mgr.down_rep_recv.curlen, 0);

    // A broken header CRC is dumped and dropped.
    {
        std::lock_guard<std::recursive_mutex> guard(branch.model_lock());
        // The third byte ends in the CRC nibble, so flipping its lowest bit breaks the match.
        branch.set_dpcd_byte(DP_SIDEBAND_MSG_DOWN_REP.offset + 2, bytes[2] ^ 0x1);
    }
    EXPECT_FALSE(drm_dp_get_one_sb_msg(&mgr, false));
    EXPECT_NE(machine.board().find("failed hdr"), std::string::npos);
}

TEST_F(MstTopology, LongRequestsGoOutInChunks)
{
    auto& a = branch.root().add_branch(1);
    a.add_branch(2);
    discover();
    drm_mst_branch* deep = port(port(mgr.mst_primary, 1)->mstb, 2)->mstb;
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(deep->lct, 3);

    // REMOTE_DPCD_WRITE of 95 bytes: a body of 100 bytes behind a 4-byte header.
    static uint8_t data[95];
    drm_mst_sideband_req req{};
    req.req_type = DP_REMOTE_DPCD_WRITE;
    req.u.dpcd = {0, 0x40, sizeof data, data};
    auto* tx = static_cast<drm_mst_sideband_tx*>(calloc(1, sizeof(drm_mst_sideband_tx)));
    list_init(&tx->next);
    ASSERT_EQ(drm_dp_encode_sideband_req(&req, tx), 0);
    ASSERT_EQ(tx->cur_len, 100);
    tx->dst = deep;
    ch.start_recording();
    drm_dp_queue_down_tx(&mgr, tx);
    EXPECT_EQ(drm_dp_mst_wait_tx_reply(deep, tx), 1);
    const std::vector<test::aux_write_record> writes = ch.stop_recording();
    // The test owns tx, but the manager may use it until the wait returns; freeing it earlier
    // would leave the queue or a slot with a dead pointer.
    free(tx);

    std::vector<int> bodies;
    std::vector<uint8_t> flags;
    for (const auto& w : writes) {
        // A chunk goes out in several AUX writes at rising addresses. Only the write at the start
        // of the request area holds a header, so the rest are skipped.
        if (w.address != DP_SIDEBAND_MSG_DOWN_REQ.offset)
            continue;
        // At lct 3 the header has an address byte at index 1, which puts the length in byte 2 and
        // the flags in byte 3. One is taken off for the body CRC.
        bodies.push_back((w.bytes[2] & 0x3F) - 1);
        flags.push_back(w.bytes[3] & 0xC0);
    }
    // A 48-byte chunk less 4 of header and 1 of CRC leaves 43 body bytes: 43 + 43 + 14 = 100. The
    // flags are 0x80 for the start and 0x40 for the end, with neither on the middle chunk.
    EXPECT_EQ(bodies, (std::vector<int>{43, 43, 14}));
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x80, 0x00, 0x40}));
}

TEST_F(MstTopology, ThirdRequestWaitsForAFreeSlot)
{
    ASSERT_EQ(drm_mst_set_mst(&mgr, true), 0);
    // With replies held back, the first two requests keep both slots of the branch occupied.
    branch.stop_replying(true);
    drm_mst_sideband_tx* txs[3];
    for (auto*& tx : txs) {
        tx = static_cast<drm_mst_sideband_tx*>(calloc(1, sizeof(drm_mst_sideband_tx)));
        list_init(&tx->next);
        drm_mst_sideband_req req{};
        req.req_type = DP_ENUM_PATH_RESOURCES;
        req.u.port_num.port_number = 1;
        ASSERT_EQ(drm_dp_encode_sideband_req(&req, tx), 0);
        tx->dst = mgr.mst_primary;
        drm_dp_queue_down_tx(&mgr, tx);
    }
    EXPECT_EQ(branch.requests(DP_ENUM_PATH_RESOURCES), 2u);
    // The third has been picked up but finds no slot, so it stays in the queue.
    EXPECT_EQ(txs[2]->state, DRM_MST_TX_START_SEND);
    EXPECT_FALSE(list_empty(&mgr.tx_msg_downq));

    // No reply within 400 ticks: the first fails and gives its slot back.
    const uint32_t start = GetTimerTicks();
    EXPECT_EQ(drm_dp_mst_wait_tx_reply(mgr.mst_primary, txs[0]), -EIO);
    EXPECT_GE(GetTimerTicks() - start, DP_MST_REPLY_TIMEOUT_TICKS);
    branch.stop_replying(false);
    // Runs the sender by hand: the slot given back by the first request now takes the third, which
    // the model answers.
    drm_dp_tx_work(&mgr.tx_work);
    EXPECT_EQ(branch.requests(DP_ENUM_PATH_RESOURCES), 3u);
    EXPECT_EQ(drm_dp_mst_wait_tx_reply(mgr.mst_primary, txs[2]), 1);
    EXPECT_EQ(txs[2]->reply.u.path_resources.avail_payload_bw_number, 2560);
    // This request arrived while replies were off and is not answered later, so it times out as
    // well.
    EXPECT_EQ(drm_dp_mst_wait_tx_reply(mgr.mst_primary, txs[1]), -EIO);
    for (auto* tx : txs)
        free(tx);
}

TEST_F(MstTopology, ConnectionNotificationUpdatesThePort)
{
    discover();
    drm_mst_port* p2 = port(mgr.mst_primary, 2);
    const int hotplugs = log.hotplugs;
    {
        std::lock_guard<std::recursive_mutex> guard(branch.model_lock());
        // Unplugging changes only the model; the manager hears of it through the notification sent
        // next.
        branch.root().unplug(2);
    }
    branch.notify_connection(branch.root(), 2);
    // The wait is bounded at 200 rounds so that a lost notification fails the check below instead
    // of hanging the test.
    for (int i = 0; i < 200 && log.hotplugs == hotplugs; ++i)
        Delay(1);
    EXPECT_EQ(log.hotplugs, hotplugs + 1);
    EXPECT_FALSE(p2->ddps);
    EXPECT_EQ(p2->available_pbn, 0);
    EXPECT_EQ(drm_mst_detect_port(p2->connector, &mgr, p2), DRM_MST_DISCONNECTED);
    // The manager has to answer the up request exactly once, with the type it was sent.
    EXPECT_EQ(branch.up_replies(), (std::vector<uint8_t>{DP_CONNECTION_STATUS_NOTIFY}));
}

}  // namespace
