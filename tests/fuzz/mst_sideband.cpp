// MST sideband replies and notifications as a branch device leaves them in
// its DPCD mailboxes: chunk by chunk, each with a header CRC and a body CRC,
// assembled into a message and then decoded. Each chunk of the input is
// either raw mailbox bytes or fields the target encodes with correct CRCs,
// so the fuzzer reaches the decoders behind the checks as well as the checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/drm/dp/drm_dp_helper.h"
#include "framework/drm/dp/drm_dp_mst.h"
#include "fuzz/support/fuzz_machine.h"
#include "platform/core.h"

namespace {

struct mailbox_channel {
    drm_dp_aux aux{};   // first: the hook finds the channel from it
    uint8_t mailbox[DP_SIDEBAND_CHUNK_MAX + DP_AUX_MAX_PAYLOAD_BYTES] = {};
};

// The branch answers every read of its mailboxes from the chunk it holds.
int mailbox_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg)
{
    auto* ch = reinterpret_cast<mailbox_channel*>(aux);
    msg->reply = DP_AUX_NATIVE_REPLY_ACK;
    if (msg->request != DP_AUX_NATIVE_READ || !msg->buffer)
        return static_cast<int>(msg->size);
    auto* out = static_cast<uint8_t*>(msg->buffer);
    for (size_t i = 0; i < msg->size; ++i) {
        const uint32_t at = (msg->address & 0x1FF) + uint32_t(i);
        out[i] = at < sizeof ch->mailbox ? ch->mailbox[at] : 0;
    }
    return static_cast<int>(msg->size);
}

struct target {
    mailbox_channel ch;
    drm_mst_manager mgr{};
};

target& the_target()
{
    static target* t = [] {
        fuzz::machine();
        auto* t = new target;
        t->ch.aux.name = "DP-mst-fuzz";
        t->ch.aux.transfer = mailbox_transfer;
        drm_dp_aux_register(&t->ch.aux);
        t->mgr.aux = &t->ch.aux;
        return t;
    }();
    return *t;
}

// A chunk from fields, with the CRCs a sound branch would compute.
size_t encode_chunk(FuzzedDataProvider& in, uint8_t* out)
{
    drm_mst_sideband_hdr hdr{};
    hdr.lct = in.ConsumeIntegralInRange<uint8_t>(1, 15);
    hdr.lcr = hdr.lct - 1;
    for (int i = 0; i < hdr.lct / 2; ++i)
        hdr.rad[i] = in.ConsumeIntegral<uint8_t>();
    hdr.broadcast = in.ConsumeBool();
    hdr.path_msg = in.ConsumeBool();
    hdr.somt = in.ConsumeBool();
    hdr.eomt = in.ConsumeBool();
    hdr.seqno = in.ConsumeIntegral<uint8_t>() & 1;
    const auto body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 44));
    hdr.msg_len = static_cast<uint8_t>(body.size() + 1);
    const int hdrlen = drm_dp_encode_sideband_msg_hdr(&hdr, out);
    if (!body.empty())
        std::memcpy(out + hdrlen, body.data(), body.size());
    out[hdrlen + body.size()] = drm_dp_msg_data_crc8(body.data(), body.size());
    return hdrlen + body.size() + 1;
}

void take_message(drm_mst_manager& mgr, bool up)
{
    drm_mst_sideband_rx& rx = up ? mgr.up_req_recv : mgr.down_rep_recv;
    if (!drm_dp_get_one_sb_msg(&mgr, up) || !rx.have_eomt)
        return;
    if (up) {
        drm_mst_sideband_up_req req;
        drm_dp_sideband_parse_req(rx.msg, rx.curlen, &req);
    } else {
        drm_mst_sideband_reply reply;
        drm_dp_sideband_parse_reply(rx.msg, rx.curlen, &reply);
    }
    std::memset(&rx, 0, sizeof rx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    target& t = the_target();
    fuzz::run_checked("mst_sideband", [&] {
        FuzzedDataProvider in(data, size);
        t.mgr.max_dpcd_transaction_bytes = in.ConsumeIntegralInRange<int>(1, DP_AUX_MAX_PAYLOAD_BYTES);
        while (in.remaining_bytes()) {
            const uint8_t how = in.ConsumeIntegral<uint8_t>();
            std::memset(t.ch.mailbox, 0, sizeof t.ch.mailbox);
            if (how & 1) {
                encode_chunk(in, t.ch.mailbox);
            } else {
                const auto raw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, DP_SIDEBAND_CHUNK_MAX));
                if (!raw.empty())
                    std::memcpy(t.ch.mailbox, raw.data(), raw.size());
            }
            take_message(t.mgr, (how & 2) != 0);
        }
        std::memset(&t.mgr.down_rep_recv, 0, sizeof t.mgr.down_rep_recv);
        std::memset(&t.mgr.up_req_recv, 0, sizeof t.mgr.up_req_recv);
    });
    return 0;
}
