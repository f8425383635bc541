// The VCE checker on streams built here, the version the firmware image
// carries, and the first generation's placement of a signed image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "tests/device/video_stream.h"

namespace {

using namespace video_test;
using namespace vce;

// Integers cast to pointers, with no drm_file behind either: they serve as identities to compare,
// and reading through one would touch memory the test never made.
drm_file* const CLIENT = reinterpret_cast<drm_file*>(0x1000);
drm_file* const OTHER_CLIENT = reinterpret_cast<drm_file*>(0x2000);
constexpr uint32_t HELD = 5;            // CLIENT's session, picture 36864 bytes
constexpr uint32_t FOREIGN = 6;         // OTHER_CLIENT's
constexpr uint32_t PICTURE = 36864;     // 256 x 12 x 8 x 3 / 2, the driver's own create

// Each name is both a position in standard_buffers() and the relocation index a stream passes, so
// the two lists must keep the same order.
enum : uint32_t { LUMA, CHROMA, CONTEXT, BITSTREAM, FEEDBACK };

// The sizes sit at the accepted limit: 9 pages of 4096 bytes hold one PICTURE, 18 hold the two the
// context needs, and 4 match what encode_ib() states for the bitstream. Taking one page from luma,
// context, bitstream or feedback gives a refusal case below.
std::vector<buffer> standard_buffers()
{
    return {{9 * PAGE, 0x100000}, {3 * PAGE, 0x200000}, {18 * PAGE, 0x300000}, {4 * PAGE, 0x400000}, {PAGE, 0x500000}};
}

// Carries no create, so it passes only for a handle that already has a slot: HELD from the
// fixture, or one an earlier create_ib() stream registered.
std::vector<uint32_t> encode_ib(uint32_t handle = HELD)
{
    std::vector<uint32_t> ib;
    vce_session(ib, handle);
    vce_buffer(ib, IB_CONTEXT_BUFFER, CONTEXT);
    vce_buffer(ib, IB_BITSTREAM_BUFFER, BITSTREAM, 0, 4 * PAGE);
    vce_buffer(ib, IB_FEEDBACK_BUFFER, FEEDBACK);
    vce_encode(ib, LUMA, CHROMA);
    return ib;
}

// The picture size is op8 * op10 * 8 * 3 / 2, so the defaults give 256 * 12 * 12 = 36864, which is
// PICTURE. With 0x10000 for both, op8 * op10 alone is 2^32 and no longer fits 32 bits.
std::vector<uint32_t> create_ib(uint32_t handle, uint32_t op8 = 0x100, uint32_t op10 = 0x0c)
{
    std::vector<uint32_t> ib;
    vce_session(ib, handle);
    vce_create(ib, op8, op10);
    vce_buffer(ib, IB_FEEDBACK_BUFFER, FEEDBACK);
    return ib;
}

// Starts each test with slots 2 and 4 taken by different clients and slot 0 free, so a new
// session's slot can be told from the held ones. A handle of 0 marks a free slot.
class VceChecker : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = make_device(CHIP_BONAIRE);
        rdev->vce.handles[2] = HELD;
        rdev->vce.filp[2] = CLIENT;
        rdev->vce.img_size[2] = PICTURE;
        rdev->vce.handles[4] = FOREIGN;
        rdev->vce.filp[4] = OTHER_CLIENT;
    }

    // Checks the stream as CLIENT. With `out` given, the stream is handed over even after a
    // refusal, so the caller can read the IB as the checker left it; otherwise it is destroyed on
    // return.
    int run(std::vector<uint32_t> ib, std::vector<buffer> buffers = standard_buffers(),
            std::unique_ptr<stream>* out = nullptr)
    {
        auto s = std::make_unique<stream>(rdev.get(), std::move(ib), buffers, CLIENT);
        const int r = s->parse_vce();
        if (out)
            *out = std::move(s);
        return r;
    }

    // A copy of the handles, not a view, so it can be compared after a later run. The two pointers
    // select the vector's range constructor despite the braces.
    std::vector<uint32_t> table() const { return {rdev->vce.handles, rdev->vce.handles + VAZODU_VCE_MAX_HANDLES}; }

    std::unique_ptr<vazodu_device> rdev;
};

// The cases share one device, so each depends on the earlier refusals having left the handles as
// they were.
TEST_F(VceChecker, RefusesAndLeavesTheSessionsAlone)
{
    struct refusal {
        const char* name;
        std::function<std::vector<uint32_t>()> ib;
        int expected;
        // Changes the standard buffers for one case; null leaves them as they are.
        std::function<void(std::vector<buffer>&)> buffers = nullptr;
    };
    // A command's first word is its length in bytes, counting that word and the command word: 8
    // means no operands, and 6 and 10 are not whole words.
    const refusal cases[] = {
        {"command of length 6", [] { return std::vector<uint32_t>{6, IB_SESSION}; }, -EINVAL},
        {"command of length 10", [] { return std::vector<uint32_t>{10, IB_SESSION, HELD}; }, -EINVAL},
        {"a length word alone at the end", [] { auto ib = encode_ib(); ib.push_back(8); return ib; }, -EINVAL},
        {"command past the IB end", [] { auto ib = encode_ib(); ib.insert(ib.end(), {0x40, IB_TASK_INFO}); return ib; },
         -EINVAL},
        {"relocation operands past the command",
         [] {
             // 0x0c covers three words, so offset and size would be read from the next command's
             // 0x08 and IB_TASK_INFO. The bound that matters is the command's end, not the IB's.
             std::vector<uint32_t> ib;
             vce_session(ib, HELD);
             ib.insert(ib.end(), {0x0c, IB_FEEDBACK_BUFFER, FEEDBACK * 4});   // offset and size cut off
             ib.insert(ib.end(), {0x08, IB_TASK_INFO});
             return ib;
         },
         -EINVAL},
        {"create operands past the command",
         [] {
             // Four words end the create before the operands that give the picture size. Handle 9
             // is new, so the unchanged table also shows that no slot stays claimed for it.
             std::vector<uint32_t> ib;
             vce_session(ib, 9);
             ib.insert(ib.end(), {0x10, IB_CREATE, 0, 0x42});
             ib.insert(ib.end(), {0x08, IB_TASK_INFO});
             return ib;
         },
         -EINVAL},
        {"no session command first",
         [] {
             // Both commands are well formed and HELD is CLIENT's own; the order alone is wrong.
             std::vector<uint32_t> ib;
             vce_buffer(ib, IB_FEEDBACK_BUFFER, FEEDBACK);
             vce_session(ib, HELD);
             return ib;
         },
         -EINVAL},
        {"create of a session that exists", [] { return create_ib(HELD); }, -EINVAL},
        {"another client's session", [] { return encode_ib(FOREIGN); }, -EINVAL},
        {"new session without a create", [] { return encode_ib(9); }, -ENOENT},
        {"command after the destroy",
         [] {
             // HELD must still be in the table afterwards: a destroy inside a refused IB does not
             // end the session.
             std::vector<uint32_t> ib;
             vce_session(ib, HELD);
             vce_destroy(ib);
             ib.insert(ib.end(), {0x08, IB_TASK_INFO});
             return ib;
         },
         -EINVAL},
        {"unknown command", [] { auto ib = encode_ib(); ib.insert(ib.end(), {0x08, 0x07000001}); return ib; },
         -EINVAL},
        {"picture too large for its luma buffer", [] { return encode_ib(); }, -EINVAL,
         [](std::vector<buffer>& b) { b[LUMA].bytes = 8 * PAGE; }},
        {"context buffer below two pictures", [] { return encode_ib(); }, -EINVAL,
         [](std::vector<buffer>& b) { b[CONTEXT].bytes = 17 * PAGE; }},
        {"feedback below a page", [] { return encode_ib(); }, -EINVAL, [](std::vector<buffer>& b) { b[FEEDBACK].bytes = 0; }},
        {"bitstream smaller than it says", [] { return encode_ib(); }, -EINVAL,
         [](std::vector<buffer>& b) { b[BITSTREAM].bytes = 3 * PAGE; }},
        {"relocation past the chunk",
         [] {
             // Five buffers have indices 0 to 4, so 5 is the first one past the end.
             std::vector<uint32_t> ib;
             vce_session(ib, HELD);
             vce_buffer(ib, IB_FEEDBACK_BUFFER, 5);
             return ib;
         },
         -EINVAL},
        {"picture size beyond 32 bits", [] { return create_ib(9, 0x10000, 0x10000); }, -EINVAL},
        {"a new session refused later", [] { auto ib = create_ib(9); ib.insert(ib.end(), {0x08, 0x07000001}); return ib; },
         -EINVAL},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<buffer> buffers = standard_buffers();
        if (c.buffers)
            c.buffers(buffers);
        // Taken anew for each case, so a leaked slot is reported under the case that leaked it.
        const std::vector<uint32_t> before = table();
        EXPECT_EQ(run(c.ib(), buffers), c.expected);
        EXPECT_EQ(table(), before);
    }
}

TEST_F(VceChecker, SessionsLiveFromCreateToDestroy)
{
    std::unique_ptr<stream> s;
    ASSERT_EQ(run(create_ib(9), standard_buffers(), &s), 0);
    EXPECT_EQ(rdev->vce.handles[0], 9u);   // the first free slot
    EXPECT_EQ(rdev->vce.img_size[0], PICTURE);
    // The feedback operands now hold the buffer's address (high, low).
    EXPECT_EQ(s->ib[15 + 2], 0u);
    // The session and create commands fill words 0 to 14. The feedback command starts at 15 with
    // its length and command words, so its address operands are words 17 and 18.
    EXPECT_EQ(s->ib[15 + 3], 0x500000u);

    // The same IB gets -ENOENT when 9 has no slot; here the slot left by the create lets it
    // through.
    EXPECT_EQ(run(encode_ib(9)), 0);
    std::vector<uint32_t> destroy;
    vce_session(destroy, 9);
    vce_destroy(destroy);
    EXPECT_EQ(run(destroy), 0);
    EXPECT_EQ(rdev->vce.handles[0], 0u);
    EXPECT_EQ(rdev->vce.handles[2], HELD);
}

TEST_F(VceChecker, SixteenSessionsAtMost)
{
    // Slots fill from the lowest free one, so a nonzero last slot means a full table. With sixteen
    // slots and two held by the fixture, handles 100 to 113 fill it. ASSERT also ends the loop if
    // a create fails, since the last slot would then stay 0.
    for (uint32_t h = 100; table()[VAZODU_VCE_MAX_HANDLES - 1] == 0; ++h)
        ASSERT_EQ(run(create_ib(h)), 0) << h;
    EXPECT_EQ(run(create_ib(300)), -EINVAL);
}

// ---- firmware ----

std::vector<uint8_t> image_with(const std::string& text, size_t at = 256, size_t size = 1024)
{
    // The image grows to fit the text but is never padded beyond `size`, so passing 0, 0 makes it
    // end on the text's last character, with no terminating zero to stop a parser.
    std::vector<uint8_t> image(size < at + text.size() ? at + text.size() : size, 0xA5);
    std::memcpy(image.data() + at, text.data(), text.size());
    return image;
}

// Each version number takes a byte from the top, with the low byte 0: 50.1.2 is 0x32, 0x01, 0x02,
// 0x00. 50.1.1 is well formed but still refused, so parsing alone is not enough.
TEST(VceFirmware, VersionFromTheMarkers)
{
    struct version_case {
        const char* name;
        std::vector<uint8_t> image;
        int expected;
        // Left out, and so zero, in the refusal cases, where neither is compared.
        uint32_t version, feedback;
    };
    const version_case cases[] = {
        {"50.1.2", image_with("[VZD LIB=VCEFW,50.1.2][VZD LIB=VCEFWSTATS, 2]"), 0, 0x32010200, 2},
        {"40.2.2", image_with("[VZD LIB=VCEFW,40.2.2][VZD LIB=VCEFWSTATS,17]"), 0, 0x28020200, 17},
        {"50.0.1 with spaces", image_with("[VZD LIB=VCEFW, 50. 0. 1][VZD LIB=VCEFWSTATS, 3]"), 0, 0x32000100, 3},
        {"50.1.1", image_with("[VZD LIB=VCEFW,50.1.1][VZD LIB=VCEFWSTATS, 2]"), -EINVAL},
        {"no version marker", image_with("[VZD LIB=VCEFWSTATS, 2]"), -EINVAL},
        {"no feedback marker", image_with("[VZD LIB=VCEFW,50.1.2]"), -EINVAL},
        {"numbers cut off at the end", image_with("[VZD LIB=VCEFWSTATS, 2][VZD LIB=VCEFW,50.1.", 0, 0), -EINVAL},
        {"marker cut off at the end", image_with("[VZD LIB=VCEFWSTATS, 2][VZD LIB=VCE", 0, 0), -EINVAL},
        {"image shorter than a marker", image_with("[VZD", 0, 0), -EINVAL},
        {"empty image", {}, -EINVAL},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.name);
        // An image the size of its bytes exactly, so a read past it is the
        // sanitizer's to see.
        auto* bytes = new uint8_t[c.image.size() ? c.image.size() : 1];
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!c.image.empty())
            std::memcpy(bytes, c.image.data(), c.image.size());
        const firmware_blob fw{static_cast<uint32_t>(c.image.size()), bytes};
        uint32_t version = 0, feedback = 0;
        EXPECT_EQ(vazodu_vce_firmware_version(&fw, &version, &feedback), c.expected);
        if (!c.expected) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(feedback, c.feedback);
        }
        delete[] bytes;
    }
}

// A first-generation image: header, `count` signature entries, body.
struct signed_image {
    std::vector<uint8_t> bytes;

    // `count` goes into the header as given, but at most 8 entries are written, so 9 can be tested
    // without running over the body. Only the last entry names `chip`, which makes the loader
    // search past the others.
    signed_image(uint32_t chip, uint32_t length, int32_t count = 1, size_t body = 4000)
        : bytes(SIG_BODY + body, 0)
    {
        store_le32(&bytes[SIG_LENGTH], length);
        store_le32(&bytes[SIG_COUNT], static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count && i < 8; ++i) {
            uint8_t* e = &bytes[SIG_ENTRIES + i * SIG_ENTRY_BYTES];
            store_le32(e + SIG_ENTRY_CHIP_ID, i == count - 1 ? chip : 0x1000000);
            store_le32(e + SIG_ENTRY_KEYSELECT, 0x40 + i);
            std::memset(e + SIG_ENTRY_NONCE, 0x11, SIG_BLOCK_BYTES);
            std::memset(e + SIG_ENTRY_SIGVAL, 0x22, SIG_BLOCK_BYTES);
        }
        // The pattern repeats only every 256 bytes, so a body copied a few bytes off does not
        // compare equal.
        for (size_t i = 0; i < body; ++i)
            bytes[SIG_BODY + i] = static_cast<uint8_t>(i * 7);
    }
};

// The nonce lands at 192, the length plus 64 at 208, and the body at 256.
TEST(VceFirmware, FirstGenerationPlacement)
{
    constexpr uint32_t TAHITI_ID = 0x1000014;
    const signed_image image(TAHITI_ID, 4000, 3);
    auto rdev = make_device(CHIP_TAHITI);
    const firmware_blob fw{static_cast<uint32_t>(image.bytes.size()), image.bytes.data()};
    rdev->vce.fw = &fw;
    std::vector<uint8_t> vcpu(si_vce_bo_size(), 0);
    ASSERT_EQ(si_vce_load_fw(rdev.get(), vcpu.data()), 0);

    EXPECT_EQ(std::vector<uint8_t>(vcpu.begin() + 192, vcpu.begin() + 208), std::vector<uint8_t>(16, 0x11));
    EXPECT_EQ(load_le32(&vcpu[208]), 4000u + 64);
    EXPECT_TRUE(std::all_of(vcpu.begin() + 212, vcpu.begin() + 256, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(image.bytes.begin() + SIG_BODY, image.bytes.end(), vcpu.begin() + 256));
    // 192 + 4000 + 64 = 4256 is already a multiple of 4 and equals 256 + 4000, so the signature
    // follows the body directly.
    const size_t sig = (192 + 4000 + 64) & ~size_t(3);
    EXPECT_EQ(std::vector<uint8_t>(vcpu.begin() + sig, vcpu.begin() + sig + 16), std::vector<uint8_t>(16, 0x22));
    // The third of three entries matches the chip, and its key select is 0x40 + 2.
    EXPECT_EQ(rdev->vce.keyselect, 0x42u);
}

TEST(VceFirmware, FirstGenerationRefusals)
{
    constexpr uint32_t TAHITI_ID = 0x1000014;
    struct refusal {
        const char* name;
        uint32_t family;
        signed_image image;
    };
    // The length 0xFFFFFF00 plus 192 and 64 is exactly 2^32, which wraps to offset 0 in 32 bits,
    // so a bound checked after such a sum would miss it. The 0x70680 case keeps the length at 4000
    // and grows only the image itself.
    const refusal cases[] = {
        {"family without a chip id", CHIP_HAINAN, signed_image(TAHITI_ID, 4000)},
        {"count 0", CHIP_TAHITI, signed_image(TAHITI_ID, 4000, 0)},
        {"count 9", CHIP_TAHITI, signed_image(TAHITI_ID, 4000, 9)},
        {"no entry for the chip", CHIP_VERDE, signed_image(TAHITI_ID, 4000)},
        {"signature past the buffer", CHIP_TAHITI, signed_image(TAHITI_ID, 0xFFFFFF00)},
        {"body larger than the buffer", CHIP_TAHITI, signed_image(TAHITI_ID, 4000, 1, 0x70680)},
        {"shorter than the signature block", CHIP_TAHITI, [] {
             // One byte short of SIG_BODY, so the block before the body is incomplete although its
             // fields are filled in.
             signed_image i(TAHITI_ID, 4000);
             i.bytes.resize(SIG_BODY - 1);
             return i;
         }()},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto rdev = make_device(c.family);
        const firmware_blob fw{static_cast<uint32_t>(c.image.bytes.size()), c.image.bytes.data()};
        rdev->vce.fw = &fw;
        std::vector<uint8_t> vcpu(si_vce_bo_size(), 0);
        EXPECT_EQ(si_vce_load_fw(rdev.get(), vcpu.data()), -EINVAL);
    }
}

}  // namespace
