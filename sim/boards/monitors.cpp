// The catalogue's monitors: one EDID base block that offers the three modes
// every board's tests set (1024x768, 800x600 and 640x480 at 60 Hz), with the
// input kind and name of the monitor.
#include <algorithm>
#include <cstring>

#include "sim/boards/board.h"
#include "sim/monitor/edid_eeprom.h"

namespace sim::boards {

namespace {

constexpr uint8_t HEADER[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// 1024x768 at 60 Hz: 65 MHz, 1344x806 total, sync 24/136 and 3/6 lines, both
// polarities negative, 270x203 mm.
constexpr uint8_t PREFERRED_1024X768[18] = {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18,
                                            0x88, 0x36, 0x00, 0x0E, 0xCB, 0x10, 0x00, 0x00, 0x18};
// Range limits: 56-76 Hz vertical, 30-70 kHz horizontal, 80 MHz, no formula.
constexpr uint8_t RANGE_LIMITS[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x38, 0x4C, 0x1E, 0x46,
                                      0x08, 0x01, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
constexpr uint8_t ESTABLISHED_640X480_60 = 0x20;   // byte 35
constexpr uint8_t ESTABLISHED_800X600_60 = 0x01;   // byte 35
constexpr uint8_t ESTABLISHED_1024X768_60 = 0x08;  // byte 36
constexpr uint8_t DIGITAL_INPUT = 0x80;            // digital, depth and interface undefined
constexpr uint8_t ANALOG_SEPARATE_SYNC = 0x08;
constexpr uint8_t RGB_SRGB_PREFERRED_NATIVE = 0x0E;
constexpr size_t NAME_CHARS = 13;

}  // namespace

std::vector<uint8_t> monitor_edid(const monitor_desc& m)
{
    std::vector<uint8_t> edid(EDID_BLOCK_SIZE, 0);
    uint8_t* b = edid.data();
    memcpy(b, HEADER, sizeof HEADER);
    b[8] = 0x59;   // manufacturer "VLM"
    b[9] = 0x8D;
    const bool digital = m.edid != edid_kind::analog;
    b[10] = digital ? 0x10 : 0x20;   // product
    b[12] = 0x01;  // serial
    b[16] = 1;     // week
    b[17] = 34;    // year 2024
    b[18] = 1;     // version 1.4
    b[19] = 4;
    b[20] = digital ? DIGITAL_INPUT : ANALOG_SEPARATE_SYNC;
    b[21] = 27;    // 27 x 20 cm
    b[22] = 20;
    b[23] = 120;   // gamma 2.2
    b[24] = RGB_SRGB_PREFERRED_NATIVE;
    static constexpr uint8_t chroma[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    memcpy(b + 25, chroma, sizeof chroma);
    b[35] = ESTABLISHED_640X480_60 | ESTABLISHED_800X600_60;
    b[36] = ESTABLISHED_1024X768_60;
    for (int i = 38; i < 54; ++i)
        b[i] = 0x01;   // no standard timings
    memcpy(b + 54, PREFERRED_1024X768, sizeof PREFERRED_1024X768);
    memcpy(b + 72, RANGE_LIMITS, sizeof RANGE_LIMITS);
    uint8_t* name = b + 90;
    name[3] = 0xFC;
    const size_t n = std::min(strlen(m.product), NAME_CHARS);
    memset(name + 5, ' ', NAME_CHARS);
    memcpy(name + 5, m.product, n);
    if (n < NAME_CHARS)
        name[5 + n] = '\n';
    b[108 + 3] = 0x10;  // dummy descriptor
    if (m.edid == edid_kind::hdmi) {
        // A CEA extension: basic audio, an HDMI vendor block, one LPCM
        // descriptor and the speakers; no timings of its own.
        static constexpr uint8_t blocks[] = {
            0x65, 0x03, 0x0C, 0x00, 0x10, 0x00,   // HDMI, physical address 1.0.0.0
            0x23, 0x09, 0x07, 0x07,               // LPCM, 2 channels, 32/44.1/48 kHz
            0x83, 0x01, 0x00, 0x00,               // front left and right
        };
        b[126] = 1;
        edid.resize(2 * EDID_BLOCK_SIZE, 0);
        uint8_t* x = edid.data() + EDID_BLOCK_SIZE;
        x[0] = 0x02;
        x[1] = 3;
        x[2] = uint8_t(4 + sizeof blocks);
        x[3] = 0x40;
        memcpy(x + 4, blocks, sizeof blocks);
    }
    fix_edid_checksums(edid);
    return edid;
}

}  // namespace sim::boards
