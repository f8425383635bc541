// Reading EDID over DDC and validating it: header repair scores, checksums of
// base, CEA and other blocks, dropped extensions, segment addressing, and
// DisplayID tiles.
#include <gtest/gtest.h>

#include <map>

#include "framework/drm/modeset/drm_property.h"
#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

// A block reader over a list of blocks; listed blocks read as garbage.
struct scripted_reader {
    // Blocks lie back to back, 128 bytes each, so block n starts at n * 128. The image must hold
    // every block that the base block's extension count makes the driver ask for.
    bytes image;
    std::map<unsigned, int> bad_reads;   // block -> how many reads come back corrupt (-1: always)
    // One entry per call, retries included, so its size tells how many attempts were made.
    std::vector<unsigned> reads;

    static int read(void* ctx, uint8_t* buf, unsigned block, size_t len)
    {
        auto* self = static_cast<scripted_reader*>(ctx);
        self->reads.push_back(block);
        memcpy(buf, self->image.data() + size_t(block) * 128, len);
        auto it = self->bad_reads.find(block);
        if (it != self->bad_reads.end() && it->second != 0) {
            // Byte 30 lies outside the eight header bytes, so the header score stays 8 and only
            // the sum is wrong. The flip is made in the caller's buffer; the image keeps its good
            // bytes.
            buf[30] ^= 0x5a;   // breaks the checksum
            // Positive counts run down to 0, after which the block reads clean; -1 never changes,
            // so that block stays bad on every retry.
            if (it->second > 0)
                it->second--;
        }
        // Success is returned even for a corrupted block: the caller can notice the damage only by
        // validating the bytes.
        return 0;
    }
};

bytes other_extension(uint8_t tag)
{
    bytes b(128, 0);
    b[0] = tag;
    b[1] = 1;
    fix_checksum(b.data());
    return b;
}

class EdidRead : public drm_fixture {
protected:
    // edid_fixup is global and HeaderRepairScores changes it, so the threshold goes back to 6
    // before the next test, even when an assertion has ended the test early.
    void TearDown() override
    {
        edid_fixup = 6;
        drm_fixture::TearDown();
    }
};

TEST_F(EdidRead, HeaderRepairScores)
{
    struct repair_case {
        bytes header;
        int fixup;
        int score;
        bool valid, corrupt;
    };
    // The score counts header bytes that match. With bytes 4 to 6 wrong, bytes 0 to 3 and 7 still
    // match, which gives 5: below a threshold of 6 the block is refused, at a threshold of 5 it is
    // repaired.
    const repair_case cases[] = {
        {{0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0}, 6, 8, true, false},
        {{0, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0}, 6, 7, true, true},
        {{0, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 6, 5, false, true},
        {{0, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 5, 5, true, true},
        {{0, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 9, 5, false, true},   // out of range: back to 6
    };
    for (const auto& c : cases) {
        // The header is damaged on the way: the checksum is the sink's.
        bytes b = base_block();
        std::copy(c.header.begin(), c.header.end(), b.begin());
        edid_fixup = c.fixup;
        EXPECT_EQ(drm_edid_header_score(b.data()), c.score);
        // The flag starts as the opposite of the expected value, so the check passes only if the
        // call writes it, for a clean header as well as for a damaged one.
        bool corrupt = !c.corrupt;
        EXPECT_EQ(drm_edid_block_valid(b.data(), 0, false, &corrupt), c.valid) << c.score << " fixup " << c.fixup;
        EXPECT_EQ(corrupt, c.corrupt);
        if (c.valid)
            EXPECT_EQ(drm_edid_header_score(b.data()), 8) << "header repaired";
    }
    // The last case set 9, so this shows that validation resets the global itself and not just a
    // local copy.
    EXPECT_EQ(edid_fixup, 6);
}

TEST_F(EdidRead, ChecksumsByBlockKind)
{
    bytes base = base_block();
    base[30] ^= 1;
    bool corrupt = false;
    EXPECT_FALSE(drm_edid_block_valid(base.data(), 0, true, &corrupt));
    EXPECT_TRUE(corrupt);
    EXPECT_NE(m->board().find("DRM Error EDID checksum is invalid, remainder is 1"), std::string::npos);
    EXPECT_NE(m->board().find("<3>Raw EDID:"), std::string::npos);
    EXPECT_NE(m->board().find("<3> \t00 ff ff ff ff ff ff 00"), std::string::npos);

    bytes cea = cea_block({});
    cea[100] ^= 4;
    // The base block check left the flag true; without this reset the next check would pass even
    // if the CEA path never set it.
    corrupt = false;
    EXPECT_TRUE(drm_edid_block_valid(cea.data(), 1, false, &corrupt)) << "a CEA block with a bad checksum is kept";
    EXPECT_TRUE(corrupt);
    for (uint8_t tag : {uint8_t(0x70), uint8_t(0xf0), uint8_t(0x10)}) {
        bytes ext = other_extension(tag);
        ext[100] ^= 4;
        EXPECT_FALSE(drm_edid_block_valid(ext.data(), 1, false, nullptr)) << int(tag);
    }
    bytes wrong_version = base_block();
    wrong_version[18] = 2;
    // With the checksum made right again, the version is the only reason left to refuse the block.
    fix_checksum(wrong_version.data());
    m->clear_board();
    EXPECT_FALSE(drm_edid_block_valid(wrong_version.data(), 0, true, nullptr));
    EXPECT_NE(m->board().find("DRM Error EDID has major version 2, instead of 1"), std::string::npos);
    // 128 zero bytes sum to zero, so the checksum alone would let this block through.
    bytes zero(128, 0);
    m->clear_board();
    EXPECT_FALSE(drm_edid_block_valid(zero.data(), 1, true, nullptr));
    EXPECT_NE(m->board().find("<3>EDID block is all zeroes"), std::string::npos);
}

TEST_F(EdidRead, InvalidExtensionIsDroppedAndChecksumKept)
{
    scripted_reader r;
    r.image = join(join(base_block(2), other_extension(0xf0)), cea_block({}));
    r.bad_reads[1] = -1;
    edid* e = drm_do_get_edid(&connector, scripted_reader::read, &r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->extensions, 1);
    // The extension count falls from 2 to 1, so the checksum byte must rise by 1 to keep the
    // block's sum at zero modulo 256.
    EXPECT_EQ(e->checksum, uint8_t(r.image[127] + 1));
    EXPECT_TRUE(drm_edid_is_valid(e));
    // The CEA block was block 2 and has moved up into the dropped block's place.
    EXPECT_EQ(edid_bytes(e)[128], CEA_EXT);
    EXPECT_EQ(connector.bad_edid_counter, 1);
    EXPECT_NE(m->board().find("Warning drm_do_get_edid HDMI-A-1: Ignoring invalid EDID block 1."), std::string::npos);
    kfree(e);

    // A base block that is bad three times and good the fourth is taken.
    scripted_reader again;
    again.image = base_block();
    again.bad_reads[0] = 3;
    e = drm_do_get_edid(&connector, scripted_reader::read, &again);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(again.reads.size(), 4u);
    kfree(e);
}

TEST_F(EdidRead, ZeroBaseBlockGivesUpAtOnce)
{
    scripted_reader r;
    r.image = bytes(128, 0);
    EXPECT_EQ(drm_do_get_edid(&connector, scripted_reader::read, &r), nullptr);
    EXPECT_EQ(r.reads.size(), 1u);
    EXPECT_EQ(connector.null_edid_counter, 1);
    EXPECT_EQ(connector.bad_edid_counter, 1);
    // Once a connector has failed, further failures stay quiet.
    m->clear_board();
    EXPECT_EQ(drm_do_get_edid(&connector, scripted_reader::read, &r), nullptr);
    EXPECT_EQ(m->board().find("Warning"), std::string::npos);
}

TEST_F(EdidRead, DdcSegmentAddressing)
{
    ddc_eeprom bus;
    bytes ext2 = other_extension(0xf0);
    bus.image = join(join(base_block(2), cea_block({})), ext2);
    edid* e = drm_get_edid(&connector, &bus.adapter);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->extensions, 2);
    // Base block and two extensions, 384 bytes in all, must arrive unchanged and in order.
    EXPECT_EQ(bytes(edid_bytes(e), edid_bytes(e) + edid_size(e)), bus.image);
    kfree(e);
    // Probe (1 byte), then blocks 0, 1, 2: only block 2 needs the segment write.
    ASSERT_EQ(bus.transfers.size(), 4u);
    EXPECT_EQ(bus.transfers[0].size(), 2u);
    EXPECT_EQ(bus.transfers[0][1].len, 1);
    EXPECT_EQ(bus.transfers[1].size(), 2u);
    EXPECT_EQ(bus.transfers[2].size(), 2u);
    EXPECT_EQ(bus.transfers[2][0].first, 128);
    // Block 2 starts at byte 256, beyond a one-byte offset: it is segment 1, offset 0. Block 1
    // starts at 128 and still fits in segment 0, hence its two messages.
    ASSERT_EQ(bus.transfers[3].size(), 3u);
    EXPECT_EQ(bus.transfers[3][0].addr, DDC_SEGMENT_ADDR);
    EXPECT_EQ(bus.transfers[3][0].first, 1);
    EXPECT_EQ(bus.transfers[3][1].first, 0);

    // Five attempts, unless the adapter says there is no such bus.
    ddc_eeprom dead;
    dead.fail_with = -EIO;
    uint8_t buf[128];
    EXPECT_EQ(drm_do_probe_ddc_edid(&dead.adapter, buf, 0, 128), -1);
    EXPECT_EQ(dead.calls, 5);
    ddc_eeprom gone;
    gone.fail_with = -ENXIO;
    EXPECT_EQ(drm_get_edid(&connector, &gone.adapter), nullptr);
    EXPECT_EQ(gone.calls, 1);
}

bytes displayid_tile(uint8_t h_tiles, uint8_t v_tiles, uint8_t h_loc, uint8_t v_loc, uint16_t w, uint16_t h,
                     uint8_t id_byte)
{
    bytes b(128, 0);
    b[0] = DISPLAYID_EXT;
    b[1] = 0x12;   // version 1.2
    b[2] = 0x1a;   // payload: one 3-byte block header and 22 bytes
    b[5] = 0x12;
    b[7] = 22;
    b[8] = 0x80;
    // Tile counts are stored less one and locations as they are, horizontal in the high nibble.
    // Two by one tiles give 0x10, and location 1, 0 also gives 0x10. Counts run from 1 to 16 and
    // locations from 0 to 15.
    b[9] = uint8_t((h_tiles - 1) << 4 | (v_tiles - 1));
    b[10] = uint8_t(h_loc << 4 | v_loc);
    // Sizes are also stored less one, low byte first: 1920 becomes 1919, or 0x077f, written as
    // 0x7f, 0x07.
    b[12] = uint8_t(w - 1);
    b[13] = uint8_t((w - 1) >> 8);
    b[14] = uint8_t(h - 1);
    b[15] = uint8_t((h - 1) >> 8);
    for (int i = 21; i < 29; i++)
        b[i] = uint8_t(id_byte + i);
    // The section has its own checksum in byte 31, chosen so that bytes 1 to 31 sum to zero modulo
    // 256. It must be in place before fix_checksum, whose sum over the whole block includes it.
    uint8_t s = 0;
    for (int i = 1; i < 31; i++)
        s = uint8_t(s + b[i]);
    b[31] = uint8_t(256 - s);
    fix_checksum(b.data());
    return b;
}

TEST_F(EdidRead, DisplayIdTiles)
{
    bytes image = join(base_block(1), displayid_tile(2, 1, 1, 0, 1920, 2160, 7));
    // This points into the vector, so it must not be freed, and later edits to the image are seen
    // through it.
    auto* e = reinterpret_cast<edid*>(image.data());
    drm_get_displayid(&connector, e);
    ASSERT_TRUE(connector.has_tile);
    EXPECT_TRUE(connector.tile_is_single_monitor);
    EXPECT_EQ(connector.num_h_tile, 2);
    EXPECT_EQ(connector.num_v_tile, 1);
    EXPECT_EQ(connector.tile_h_loc, 1);
    EXPECT_EQ(connector.tile_v_loc, 0);
    EXPECT_EQ(connector.tile_h_size, 1920);
    EXPECT_EQ(connector.tile_v_size, 2160);
    ASSERT_NE(connector.tile_group, nullptr);
    drm_tile_group* group = connector.tile_group;
    int refs = group->refcount;
    drm_get_displayid(&connector, e);   // same group again: no extra reference kept
    EXPECT_EQ(connector.tile_group, group);
    EXPECT_EQ(group->refcount, refs);

    image[128 + 31] ^= 1;   // DisplayID section checksum
    // The outer checksum is made right again so that only the section's own checksum is wrong.
    fix_checksum(&image[128]);
    drm_get_displayid(&connector, e);
    // A failed parse must also clear the tile state left by the earlier good one, including the
    // group pointer.
    EXPECT_FALSE(connector.has_tile);
    EXPECT_EQ(connector.tile_group, nullptr);
    EXPECT_NE(m->board().find("DRM Error DisplayID checksum invalid, remainder is"), std::string::npos);
}

}  // namespace
