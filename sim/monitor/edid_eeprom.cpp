/*
 * Holds an EDID and answers a DDC master byte by byte, and builds small EDIDs to fill it with. A
 * transaction runs start, write_byte or read_byte, then stop: start picks the EEPROM or the
 * segment pointer as target, and the later calls act on that target until the next start or stop.
 * The read position is the latched segment times 256 plus an offset, and the offset outlives a
 * stop or a read address, which is what makes write-offset-then-read work.
 */
#include "sim/monitor/edid_eeprom.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t EDID_HEADER[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// 1920x1080 at 60 Hz, 148.5 MHz.
constexpr uint8_t PREFERRED_TIMING[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                          0x2C, 0x45, 0x00, 0x20, 0xC2, 0x10, 0x00, 0x00, 0x1E};
constexpr uint32_t CORRUPT_BYTE_IN_BLOCK = 64;
constexpr uint32_t SEGMENT_SIZE = 256;
}  // namespace

// The last byte of a block is chosen so that its 128 bytes sum to 0 modulo 256: if the first 127
// sum to 0xF0, it becomes 0x10. A trailing piece shorter than a block is left alone.
void fix_edid_checksums(std::vector<uint8_t>& edid)
{
    for (size_t block = 0; block + EDID_BLOCK_SIZE <= edid.size(); block += EDID_BLOCK_SIZE) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < EDID_BLOCK_SIZE - 1; ++i)
            sum = static_cast<uint8_t>(sum + edid[block + i]);
        edid[block + EDID_BLOCK_SIZE - 1] = static_cast<uint8_t>(-sum);
    }
}

std::vector<uint8_t> make_test_edid(uint8_t extensions, uint8_t extension_tag)
{
    std::vector<uint8_t> edid(EDID_BLOCK_SIZE * (1u + extensions), 0);
    uint8_t* b = edid.data();
    memcpy(b, EDID_HEADER, sizeof EDID_HEADER);
    b[8] = 0x59;   // manufacturer "VLM"
    b[9] = 0x8D;
    b[10] = 0x01;  // product
    b[12] = 0x2A;  // serial
    b[16] = 1;     // week
    b[17] = 34;    // year 2024
    b[18] = 1;
    b[19] = 4;
    b[20] = 0xA5;  // digital, 8 bits, DisplayPort
    b[21] = 53;    // 53 x 30 cm
    b[22] = 30;
    b[23] = 120;   // gamma 2.2
    b[24] = 0x1A;  // preferred timing is native, sRGB
    static constexpr uint8_t chroma[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    memcpy(b + 25, chroma, sizeof chroma);
    b[35] = 0x21;  // 640x480@60, 800x600@60
    b[36] = 0x08;
    for (int i = 38; i < 54; ++i)
        b[i] = 0x01;
    memcpy(b + 54, PREFERRED_TIMING, sizeof PREFERRED_TIMING);
    static constexpr char name[13] = {'V', 'E', 'L', 'M', 'O', 'R', ' ', 'T', 'E', 'S', 'T', '\n', ' '};
    b[72 + 3] = 0xFC;
    memcpy(b + 72 + 5, name, sizeof name);
    b[90 + 3] = 0x10;  // dummy descriptors
    b[108 + 3] = 0x10;
    b[126] = extensions;
    for (uint32_t e = 1; e <= extensions; ++e) {
        uint8_t* x = b + e * EDID_BLOCK_SIZE;
        x[0] = extension_tag;
        x[1] = 3;
        x[2] = 4;   // no data blocks, no detailed timings
        // A pattern that tells the blocks apart.
        for (uint32_t i = 4; i < EDID_BLOCK_SIZE - 1; ++i)
            x[i] = static_cast<uint8_t>(e * 0x10 + i);
        x[2] = 4;
    }
    fix_edid_checksums(edid);
    return edid;
}

// Changes the stored byte, so the wrong sum stays in the contents for later reads; a second call
// on the same block flips it back. A block past the end is ignored.
void edid_eeprom::bad_checksum(uint32_t block)
{
    const size_t at = static_cast<size_t>(block) * EDID_BLOCK_SIZE + EDID_BLOCK_SIZE - 1;
    if (at < data_.size())
        data_[at] ^= 0x5A;
}

// ---- byte level ----

bool edid_eeprom::start(uint8_t addr7, bool read)
{
    target_ = target::none;
    written_ = 0;
    read_ = read;
    if (attached_ && addr7 == DDC_ADDR) {
        target_ = target::eeprom;
        // A repeated START within the transaction latches the same segment again, since segment_
        // is not cleared before stop.
        active_segment_ = segment_;
        segment_used_ = true;
        if (!read)
            offset_set_ = false;
        return true;
    }
    if (attached_ && addr7 == DDC_SEGMENT_ADDR && !read) {
        target_ = target::segment;
        return true;
    }
    ++address_naks_;
    return false;
}

bool edid_eeprom::write_byte(uint8_t byte)
{
    ++written_;
    // The count goes up before this test and restarts at each address, so a knob value of 0
    // matches no byte.
    if (target_ == target::none || written_ == nak_write_byte_)
        return false;
    if (target_ == target::segment) {
        if (written_ > 1)
            return false;
        segment_ = byte;
        segment_used_ = false;
        return true;
    }
    if (!offset_set_) {
        offset_ = byte;
        offset_set_ = true;
    } else {
        ++offset_;   // write-protected: data bytes are taken and dropped
    }
    return true;
}

uint8_t edid_eeprom::read_byte()
{
    if (target_ != target::eeprom || !read_)
        return 0xFF;
    // The offset wraps inside the segment: after 255 comes 0 with the same segment. Segment 1 with
    // offset 0x80 reads byte 384, the first of block 3.
    const size_t at = static_cast<size_t>(active_segment_) * SEGMENT_SIZE + offset_;
    offset_ = static_cast<uint8_t>(offset_ + 1);
    uint8_t value = at < data_.size() ? data_[at] : 0xFF;
    if (corrupt_block_ >= 0 && at / EDID_BLOCK_SIZE == static_cast<size_t>(corrupt_block_) &&
        at % EDID_BLOCK_SIZE == CORRUPT_BYTE_IN_BLOCK)
        value ^= 0xFF;
    return value;
}

void edid_eeprom::stop()
{
    // The segment pointer serves the one transaction that addresses 0x50
    // after it was written.
    if (segment_used_) {
        segment_ = 0;
        segment_used_ = false;
    }
    target_ = target::none;
}

}  // namespace sim
