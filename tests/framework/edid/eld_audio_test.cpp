// ELD construction, short audio descriptors, speaker allocation, HDMI and
// audio detection, and the A/V sync delay.
#include <gtest/gtest.h>

#include "framework/drm/edid/drm_eld.h"
#include "framework/edid/edid_test_fixture.h"
#include "host/lib/heap.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

// Builds EDIDs from small data blocks, hands them to the ELD, audio and HDMI parsers, and checks
// what lands in the connector or in the returned arrays. The descriptors made here carry their
// index in the third byte, so a test can tell which ones were copied. drm_edid_to_eld() also fills
// the connector's latencies, which drm_av_sync_delay() reads, so the parse has to come first. A
// test that edits a finished image sets the checksum again before the next parse.
bytes audio_block(int sads)
{
    // The length takes the low five bits, so ten descriptors (30 bytes) are the limit; eleven
    // would need 33 and spill into the block's tag.
    bytes b{uint8_t(1 << 5 | (3 * sads))};
    for (int i = 0; i < sads; i++) {
        b.push_back(uint8_t(1 << 3 | 1));   // LPCM, 2 channels
        b.push_back(uint8_t(0x07));
        b.push_back(uint8_t(i));
    }
    return b;
}

// HDMI vendor block with Supports_AI, dual link, 300 MHz and both latency pairs.
bytes hdmi_vsdb(uint8_t video_p, uint8_t audio_p, uint8_t video_i, uint8_t audio_i)
{
    // The clock limit is in steps of 5 MHz, so 60 means 300. A latency byte holds milliseconds / 2
    // + 1: 21 stands for 40 ms and 11 for 20 ms.
    return {uint8_t(3 << 5 | 12), 0x03, 0x0c, 0x00, 0x10, 0x00, 0x81, 60, 0xc0, video_p, audio_p, video_i, audio_i};
}

bytes with_name(bytes base, const char* name)
{
    // The second of the four descriptors; the first keeps its place for a preferred timing.
    uint8_t* d = &base[54 + 18];
    memset(d, 0, 18);
    d[3] = 0xfc;
    size_t n = strlen(name);
    // A short name ends with 0x0a and is padded with spaces. One of 13 or more characters fills
    // the field and has no terminator.
    for (size_t i = 0; i < 13; i++)
        d[5 + i] = i < n ? uint8_t(name[i]) : (i == n ? 0x0a : 0x20);
    fix_checksum(base.data());
    return base;
}

class Eld : public drm_fixture {};

TEST_F(Eld, LayoutWithNameSadsSpeakersAndHdmi)
{
    // 4 + 10 + 4 descriptors: the third block is cut after its first.
    bytes blocks = audio_block(4);
    blocks = join(blocks, audio_block(10));
    blocks = join(blocks, audio_block(4));
    blocks = join(blocks, bytes{uint8_t(4 << 5 | 3), 0x0b, 0, 0});
    blocks = join(blocks, hdmi_vsdb(21, 11, 40, 20));
    bytes image = join(with_name(base_block(1), "Monitor"), cea_block(blocks, 0x40));
    auto* e = reinterpret_cast<edid*>(image.data());
    drm_edid_to_eld(&connector, e);
    const uint8_t* eld = connector.eld;
    EXPECT_EQ(eld[0], 0x10);
    EXPECT_EQ(eld[4], 3 << 5 | 7);
    EXPECT_EQ(eld[5], 0xF0 | 0x02) << "15 SADs and Supports_AI";
    // The baseline length counts 4-byte units after the 4-byte header, rounded up: 16 fixed bytes,
    // 7 of name and 45 of descriptors make 68, so 17.
    EXPECT_EQ(eld[2], (16 + 7 + 45 + 3) / 4);
    EXPECT_EQ(eld[7], 0x0b);
    EXPECT_EQ(eld[16], image[8]);
    EXPECT_EQ(eld[19], image[11]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(eld + 20), 7), "Monitor");
    // Descriptors start at 20 + 7, right behind the name. Number 4 is the first of the second
    // block, so its index byte is 0 again.
    EXPECT_EQ(eld[20 + 7 + 3 * 4 + 2], 0) << "first SAD of the second block";
    EXPECT_EQ(eld[20 + 7 + 3 * 13 + 2], 9) << "last SAD of the second block";
    EXPECT_EQ(eld[20 + 7 + 3 * 14], 0x09) << "first SAD of the third block";
    // The byte after the fifteenth descriptor stays zero, so no sixteenth was written.
    EXPECT_EQ(eld[20 + 7 + 45], 0);
    EXPECT_TRUE(connector.dvi_dual);
    EXPECT_EQ(connector.max_tmds_clock, 300);
    EXPECT_TRUE(connector.latency_present[0]);
    EXPECT_TRUE(connector.latency_present[1]);

    drm_display_mode mode{};
    // A progressive mode uses the first latency pair and an interlaced one the second. The delay
    // is video minus audio.
    EXPECT_EQ(drm_av_sync_delay(&connector, &mode), 20);   // 40 - 20 ms
    mode.flags = DRM_MODE_FLAG_INTERLACE;
    EXPECT_EQ(drm_av_sync_delay(&connector, &mode), 78 - 38);
    // 255 is a marker and not a time, so no delay can be worked out from it.
    connector.audio_latency[1] = 255;
    EXPECT_EQ(drm_av_sync_delay(&connector, &mode), 0);
    connector.latency_present[0] = false;
    EXPECT_EQ(drm_av_sync_delay(&connector, &mode), 0);

    EXPECT_TRUE(drm_detect_hdmi_monitor(e));
    EXPECT_TRUE(drm_detect_monitor_audio(e));
    // A null EDID must also wipe the ELD left by the previous sink.
    drm_edid_to_eld(&connector, nullptr);
    EXPECT_EQ(connector.eld[0], 0);
}

TEST_F(Eld, NameLengthAndBaselineLength)
{
    bytes image = join(with_name(base_block(1), "FourteenChars!"), cea_block(audio_block(2)));
    drm_edid_to_eld(&connector, reinterpret_cast<edid*>(image.data()));
    // The name has 14 characters but the descriptor holds 13, so the last one is lost.
    EXPECT_EQ(connector.eld[4] & 0x1f, 13);
    image = join(with_name(base_block(1), "Seven77"), cea_block(audio_block(2)));
    drm_edid_to_eld(&connector, reinterpret_cast<edid*>(image.data()));
    // 16 + 7 + 6 is 29 bytes, which is no multiple of four and rounds up to 8 units.
    EXPECT_EQ(connector.eld[2], (16 + 7 + 6 + 3) / 4);
    bytes no_cea = base_block();
    drm_edid_to_eld(&connector, reinterpret_cast<edid*>(no_cea.data()));
    EXPECT_EQ(bytes(connector.eld, connector.eld + 128), bytes(128, 0));
}

TEST_F(Eld, SadsAndSpeakerAllocation)
{
    // The audio payload is 7 bytes: two descriptors of three and one left over, which must not
    // count as a third.
    bytes image = join(base_block(1), cea_block(join(bytes{1 << 5 | 7, 0x09, 0x7f, 0x07, 0x15, 0x07, 0x50, 0},
                                                     bytes{4 << 5 | 2, 1, 0})));
    auto* e = reinterpret_cast<edid*>(image.data());
    cea_sad* sads = nullptr;
    ASSERT_EQ(drm_edid_to_sad(e, &sads), 2);
    EXPECT_EQ(sads[0].format, 1);
    // The field keeps the coded value, channels minus one, so 1 means two channels.
    EXPECT_EQ(sads[0].channels, 1);
    EXPECT_EQ(sads[0].freq, 0x7f);
    EXPECT_EQ(sads[1].format, 2);
    EXPECT_EQ(sads[1].byte2, 0x50);
    // The caller owns the returned array and has to free it.
    kfree(sads);
    uint8_t* sadb = nullptr;
    EXPECT_EQ(drm_edid_to_speaker_allocation(e, &sadb), 0) << "a payload of 2 does not qualify";

    image[128 + 1] = 2;   // CEA revision 2
    // With the checksum valid again, the changed revision is the only reason left to refuse the
    // block.
    fix_checksum(&image[128]);
    EXPECT_EQ(drm_edid_to_sad(e, &sads), -ENOTSUPP);
    image[128 + 1] = 3;
    image[128 + 2] = 2;   // data blocks would end inside the header
    fix_checksum(&image[128]);
    EXPECT_EQ(drm_edid_to_sad(e, &sads), -EPROTO);
    EXPECT_EQ(drm_edid_to_speaker_allocation(e, &sadb), -EPROTO);
    EXPECT_FALSE(drm_detect_hdmi_monitor(e));
    bytes plain = base_block();
    EXPECT_EQ(drm_edid_to_sad(reinterpret_cast<edid*>(plain.data()), &sads), -ENOENT);
    EXPECT_EQ(drm_edid_to_sad(nullptr, &sads), -ENOENT);

    bytes spk = join(base_block(1), cea_block({4 << 5 | 3, 0x4f, 0, 0}));
    ASSERT_EQ(drm_edid_to_speaker_allocation(reinterpret_cast<edid*>(spk.data()), &sadb), 3);
    EXPECT_EQ(sadb[0], 0x4f);
    kfree(sadb);
}

TEST_F(Eld, AudioAndQuantisationDetection)
{
    // The basic audio flag alone is enough, without any audio data block.
    bytes basic = join(base_block(1), cea_block({}, 0x40));
    EXPECT_TRUE(drm_detect_monitor_audio(reinterpret_cast<edid*>(basic.data())));
    EXPECT_FALSE(drm_detect_hdmi_monitor(reinterpret_cast<edid*>(basic.data())));
    // A video block with one VIC, so the extension is there but says nothing about audio.
    bytes silent = join(base_block(1), cea_block({2 << 5 | 1, 16}));
    EXPECT_FALSE(drm_detect_monitor_audio(reinterpret_cast<edid*>(silent.data())));
    bytes qs = join(base_block(1), cea_block({7 << 5 | 2, 0x00, 0x40}));
    EXPECT_TRUE(drm_rgb_quant_range_selectable(reinterpret_cast<edid*>(qs.data())));
    EXPECT_FALSE(drm_rgb_quant_range_selectable(reinterpret_cast<edid*>(silent.data())));
}

}  // namespace
