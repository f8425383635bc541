// The UVD checker on streams built here: what it refuses (with the session
// table left as it was), what it accepts and how it relocates, and the
// session table it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/lib/errno.h"
#include "tests/device/video_stream.h"

namespace {

using namespace video_test;
using namespace uvd;

// Made-up addresses that serve as identities: the tests store and compare them and never follow
// them.
drm_file* const CLIENT = reinterpret_cast<drm_file*>(0x1000);
drm_file* const OTHER_CLIENT = reinterpret_cast<drm_file*>(0x2000);
constexpr uint32_t HELD = 5;         // a session of CLIENT's, in slot 3 behind free slots
constexpr uint32_t HELD_SLOT = 3;
constexpr uint64_t SEGMENT = 1ull << 28;

// 64 x 64 H264: picture 6144 bytes, DPB at least 6144 x 17 + 16 x 3296.
constexpr uint32_t W = 64, H = 64;
constexpr uint32_t IMAGE = 6144;
// The two products are 104448 and 52736. The tests use this exact value as accepted and 4 less as
// refused.
constexpr uint32_t MIN_DPB = 157184;

// Indices into standard_buffers() and, in the same order, into the relocation entries. Reordering
// one means reordering the other.
enum : uint32_t { MSG, DPB, TARGET, FEEDBACK };

// Message, DPB, target and feedback buffers in the VCPU buffer's segment.
std::vector<buffer> standard_buffers()
{
    // Size first, then GPU address. All four lie below SEGMENT, so a case has to move a buffer to
    // break the segment rules.
    return {{PAGE, 0x200000}, {40 * PAGE, 0x400000}, {2 * PAGE, 0x800000}, {PAGE, 0x900000}};
}

// The message leads because the checker refuses a decode buffer command that comes before it.
std::vector<uint32_t> decode_ib()
{
    std::vector<uint32_t> ib;
    uvd_command(ib, CMD_MSG, MSG);
    uvd_command(ib, CMD_DPB, DPB);
    uvd_command(ib, CMD_TARGET, TARGET);
    uvd_command(ib, CMD_FEEDBACK, FEEDBACK);
    return uvd_padded(ib);
}

// The command takes words 0 to 5: a register header and a value each for the low address, the high
// address and the command. Cases therefore patch the padding from word 6 on.
std::vector<uint32_t> msg_ib(uint32_t offset = 0)
{
    std::vector<uint32_t> ib;
    uvd_command(ib, CMD_MSG, MSG, offset);
    return uvd_padded(ib);
}

// `buffers` runs before the stream is built and `adjust` after the messages are written; null
// leaves the standard setup. run() does not look at `expected`, so the caller has to compare it.
struct checker_case {
    const char* name;
    std::function<std::vector<uint32_t>()> ib;
    std::vector<uint32_t> msg;
    int expected;
    std::function<void(std::vector<buffer>&)> buffers = nullptr;
    std::function<void(stream&)> adjust = nullptr;
    drm_file* client = CLIENT;
    uint32_t family = CHIP_BONAIRE;
};

class UvdChecker : public ::testing::Test {
protected:
    void SetUp() override { hold(CHIP_BONAIRE); }

    // Replaces the device, which also drops every session made on the old one. The slots below
    // HELD_SLOT stay free, so a search for a handle in use must not stop at the first empty slot.
    void hold(uint32_t family)
    {
        rdev = make_device(family);
        rdev->uvd.handles[HELD_SLOT] = HELD;
        rdev->uvd.filp[HELD_SLOT] = CLIENT;
    }

    // Returns the checker's result. The stream goes to `out` even after a refusal, so its
    // relocated IB can be read.
    int run(const checker_case& c, std::unique_ptr<stream>* out = nullptr)
    {
        std::vector<buffer> buffers = standard_buffers();
        if (c.buffers)
            c.buffers(buffers);
        // Changes to buffer sizes and addresses have to be made before this, as the stream is
        // built from the list.
        auto s = std::make_unique<stream>(rdev.get(), c.ib(), buffers, c.client);
        s->put_words(MSG, 0, c.msg);
        s->put_words(MSG, 128, c.msg);   // for the cases that move the message
        if (c.adjust)
            c.adjust(*s);
        const int r = s->parse_uvd();
        if (out)
            *out = std::move(s);
        return r;
    }

    // A copy of the handles alone; owners and picture sizes are not part of the comparison.
    std::vector<uint32_t> table() const
    {
        return {rdev->uvd.handles, rdev->uvd.handles + VAZODU_UVD_MAX_HANDLES};
    }

    std::unique_ptr<vazodu_device> rdev;
};

TEST_F(UvdChecker, RefusesAndLeavesTheSessionsAlone)
{
    // Both messages are sound in themselves: handle 9 is unused, and the decode names HELD with
    // the smallest DPB and pitch accepted. A refusal then comes from what the case changes.
    const std::vector<uint32_t> create = uvd_create_msg(9);
    const std::vector<uint32_t> decode = uvd_decode_msg(HELD, W, H, MIN_DPB, W);
    // The segment case starts the 40-page DPB 20 pages below the boundary, so half lies on each
    // side. Its accepted counterpart in the next test starts 40 pages below and ends on the
    // boundary.
    const checker_case cases[] = {
        {"24 dwords", [] { return std::vector<uint32_t>(24, FILLER); }, create, -EINVAL},
        {"another register", [] { auto ib = msg_ib(); ib[6] = packet0(RBC_RB_WPTR); return ib; }, create, -EINVAL},
        {"a type 3 packet", [] { auto ib = msg_ib(); ib[6] = 0xC0001000; return ib; }, create, -EINVAL},
        {"message at offset 32", [] { return msg_ib(32); }, create, -EINVAL},
        {"two messages",
         [] {
             std::vector<uint32_t> ib;
             uvd_command(ib, CMD_MSG, MSG);
             // run() also writes the message at offset 128, so the second command finds a
             // well-formed message and only the repetition is wrong.
             uvd_command(ib, CMD_MSG, MSG, 128);
             return uvd_padded(ib);
         },
         create, -EINVAL},
        {"decode buffer before the message",
         [] {
             std::vector<uint32_t> ib;
             uvd_command(ib, CMD_DPB, DPB);
             uvd_command(ib, CMD_MSG, MSG);
             return uvd_padded(ib);
         },
         decode, -EINVAL},
        {"command before both address registers",
         [] { return uvd_padded({packet0(GPCOM_VCPU_CMD), VCPU_CMD.make(CMD_MSG)}); }, create, -EINVAL},
        {"command after the low address alone",
         [] { return uvd_padded({packet0(GPCOM_VCPU_DATA0), 0, packet0(GPCOM_VCPU_CMD), 0}); }, create, -EINVAL},
        // The second command writes a new high address but keeps the
        // message's low word, which holds the message buffer's address.
        {"a command sharing half of an earlier one's address",
         [] {
             std::vector<uint32_t> ib;
             uvd_command(ib, CMD_MSG, MSG);
             // The high address word carries the relocation, as the word offset of its entry:
             // index times VAZODU_CS_RELOC_DW. Only that word is renewed here.
             ib.insert(ib.end(), {packet0(GPCOM_VCPU_DATA1), DPB * VAZODU_CS_RELOC_DW, packet0(GPCOM_VCPU_CMD),
                                  VCPU_CMD.make(CMD_DPB)});
             return uvd_padded(ib);
         },
         decode, -EINVAL},
        {"relocation past the chunk",
         [] {
             std::vector<uint32_t> ib;
             // The four buffers have entries 0 to 3, so index 4 is the first one past the end.
             uvd_command(ib, CMD_MSG, 4);
             return uvd_padded(ib);
         },
         create, -EINVAL},
        {"relocation in a partial entry",
         [] {
             std::vector<uint32_t> ib;
             // Entry 1 begins inside the 6 words the hook leaves in the chunk, but does not end
             // there.
             uvd_command(ib, CMD_MSG, 1);
             return uvd_padded(ib);
         },
         create, -EINVAL, nullptr, [](stream& s) { s.set_reloc_words(6); }},
        {"an empty relocation chunk", [] { return msg_ib(); }, create, -EINVAL, nullptr,
         [](stream& s) { s.set_reloc_words(0); }},
        {"message outside the VCPU buffer's segment", [] { return msg_ib(); }, create, -EINVAL,
         [](std::vector<buffer>& b) { b[MSG].gpu = SEGMENT + 0x200000; }},
        {"DPB crossing a 256 MiB boundary", decode_ib, decode, -EINVAL,
         [](std::vector<buffer>& b) { b[DPB].gpu = SEGMENT - 20 * PAGE; }},
        {"target smaller than the picture", decode_ib, decode, -EINVAL,
         [](std::vector<buffer>& b) { b[TARGET].bytes = PAGE; }},
        {"DPB below the stream's minimum", decode_ib, uvd_decode_msg(HELD, W, H, MIN_DPB - 4, W), -EINVAL},
        {"pitch below the width", decode_ib, uvd_decode_msg(HELD, W, H, MIN_DPB, W - 16), -EINVAL},
        {"sizes that overflow", decode_ib, uvd_decode_msg(HELD, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFF),
         -EINVAL},
        {"decode of a handle never created", decode_ib, uvd_decode_msg(77, W, H, MIN_DPB, W), -ENOENT},
        {"decode of another client's session", decode_ib, decode, -EINVAL, nullptr, nullptr, OTHER_CLIENT},
        {"create of a handle in use behind a free slot", [] { return msg_ib(); }, uvd_create_msg(HELD), -EINVAL},
        {"handle 0", [] { return msg_ib(); }, uvd_create_msg(0), -EINVAL},
        {"message type 3", [] { return msg_ib(); }, [] { auto m = uvd_create_msg(9); m[1] = 3; return m; }(),
         -EINVAL},
        {"stream type 2", [] { return msg_ib(); }, uvd_create_msg(9, 2), -EINVAL},
        {"unknown command", [] {
             std::vector<uint32_t> ib;
             uvd_command(ib, CMD_MSG, MSG);
             // The message and the DPB relocation are usable, which leaves the command number 5 as
             // the reason to refuse.
             uvd_command(ib, 5, DPB);
             return uvd_padded(ib);
         },
         create, -EINVAL},
        {"no message", [] { return std::vector<uint32_t>(16, FILLER); }, create, -EINVAL},
        {"a create the rest of the IB refuses",
         [] {
             auto ib = msg_ib();
             // Word 7 stays filler and serves as the value for ENGINE_CNTL, so word 8 is read as
             // the next header. By then the create message has been met, and the table must still
             // show no session 9.
             ib[6] = packet0(ENGINE_CNTL);   // allowed, then a register that is not
             ib[8] = packet0(SOFT_RESET);
             return ib;
         },
         create, -EINVAL},
    };
    for (const checker_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case because the device is shared: a session left behind by one case
        // fails that case and not the ones after it.
        const std::vector<uint32_t> before = table();
        EXPECT_EQ(run(c), c.expected);
        EXPECT_EQ(table(), before);
    }
}

// The steps share one device and build on each other: session 9 is created, decoded with twice and
// destroyed. The first is an ASSERT because the rest needs both the session and the stream.
TEST_F(UvdChecker, RelocatesAndKeepsTheSessions)
{
    std::unique_ptr<stream> s;
    ASSERT_EQ(run({"create", [] { return msg_ib(128); }, uvd_create_msg(9, CODEC_H264, 720, 576), 0}, &s), 0);
    // The address pair now names the buffer itself; the first free slot
    // holds the session.
    EXPECT_EQ(s->ib[1], 0x200000u + 128);
    // The address 0x200080 fits in the low word, so the high one is 0.
    EXPECT_EQ(s->ib[3], 0u);
    EXPECT_EQ(rdev->uvd.handles[0], 9u);
    EXPECT_EQ(rdev->uvd.filp[0], CLIENT);
    // The session keeps width times height from the create message, here 414720.
    EXPECT_EQ(rdev->uvd.img_size[0], 720u * 576);

    // A DPB that ends exactly on a segment boundary stays inside it.
    EXPECT_EQ(run({"decode", decode_ib, uvd_decode_msg(9, W, H, MIN_DPB, W), 0,
                   [](std::vector<buffer>& b) { b[DPB].gpu = SEGMENT - 40 * PAGE; }}),
              0);
    // A command may take again the whole pair the one before it took.
    const auto dpb_twice = [] {
        std::vector<uint32_t> ib;
        uvd_command(ib, CMD_MSG, MSG);
        uvd_command(ib, CMD_DPB, DPB);
        // Neither address register is written again, so both DPB commands use the same pair.
        // Renewing only half of a pair is refused in the test above.
        ib.insert(ib.end(), {packet0(GPCOM_VCPU_CMD), VCPU_CMD.make(CMD_DPB)});
        uvd_command(ib, CMD_TARGET, TARGET);
        uvd_command(ib, CMD_FEEDBACK, FEEDBACK);
        return uvd_padded(ib);
    };
    EXPECT_EQ(run({"DPB twice", dpb_twice, uvd_decode_msg(9, W, H, MIN_DPB, W), 0}), 0);
    EXPECT_EQ(run({"destroy", [] { return msg_ib(); }, uvd_destroy_msg(9), 0}), 0);
    // Destroying empties the session's own slot and leaves the one in HELD_SLOT alone.
    EXPECT_EQ(rdev->uvd.handles[0], 0u);
    EXPECT_EQ(rdev->uvd.handles[HELD_SLOT], HELD);
}

TEST_F(UvdChecker, TenSessionsAtMost)
{
    // HELD already takes one slot, so one create fewer than the maximum fills the table: nine, for
    // handles 100 to 108.
    for (uint32_t h = 100; h < 100 + VAZODU_UVD_MAX_HANDLES - 1; ++h)
        ASSERT_EQ(run({"create", [] { return msg_ib(); }, uvd_create_msg(h), 0}), 0) << h;
    // Handle 200 is new, so the refusal can only come from the full table and not from a
    // duplicate.
    EXPECT_EQ(run({"eleventh", [] { return msg_ib(); }, uvd_create_msg(200), -EINVAL}), -EINVAL);
}

TEST_F(UvdChecker, MpegFromTheFamiliesThatDecodeIt)
{
    struct codec_case {
        uint32_t family, stream;
        int expected;
    };
    constexpr codec_case cases[] = {
        {CHIP_HEMLOCK, CODEC_MPEG2, -EINVAL}, {CHIP_PALM, CODEC_MPEG2, 0},    {CHIP_HEMLOCK, CODEC_MPEG4, -EINVAL},
        {CHIP_PALM, CODEC_MPEG4, 0},          {CHIP_HEMLOCK, CODEC_VC1, 0},   {CHIP_RV710, CODEC_H264, 0},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " stream " << c.stream);
        // A new device for each row frees handle 9 again; without it, a create after an accepted
        // one would be refused as a duplicate.
        hold(c.family);
        // The 0 inside the braces only fills the `expected` field, which run() ignores; the row's
        // own value is what counts.
        EXPECT_EQ(run({"create", [] { return msg_ib(); }, uvd_create_msg(9, c.stream), 0}), c.expected);
    }
}

}  // namespace
