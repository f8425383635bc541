// A machine, a DRM device with its mode configuration, and a bare connector:
// what the EDID, probe and console tests share. EDID fixtures are read from
// tests/data/edid (a copy of real monitors' EDIDs).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/i2c/i2c_core.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "sim/host/machine.h"

namespace edid_test {

inline std::string data_path(const std::string& name) { return std::string(VELMOR_SOURCE_DIR) + "/tests/data/edid/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output of a command, or nullopt-like empty with ok false when it cannot run.
struct command_result {
    bool ok = false;
    std::string out;
};
inline command_result run_command(const std::string& cmd)
{
    command_result r;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    r.ok = pclose(p) == 0;
    return r;
}
inline bool have_program(const char* name) { return run_command(std::string("command -v ") + name).ok; }

// 128-byte blocks with a valid checksum, built in code.
inline void fix_checksum(uint8_t* block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = uint8_t(sum + block[i]);
    block[127] = uint8_t(256 - sum);
}

// A minimal EDID 1.3 base block: header, vendor "ABC", digital input, 52x29 cm.
inline std::vector<uint8_t> base_block(int extensions = 0)
{
    std::vector<uint8_t> b(128, 0);
    const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    std::copy(header, header + 8, b.begin());
    b[8] = 0x04;   // "ABC"
    b[9] = 0x43;
    b[18] = 1;
    b[19] = 3;
    b[20] = 0x80;
    b[21] = 52;
    b[22] = 29;
    b[24] = 0x0a;   // preferred timing, RGB
    for (int i = 38; i < 54; i++)
        b[i] = 0x01;   // unused standard timings
    for (int d = 0; d < 4; d++)
        b[54 + 18 * d + 3] = 0x10;   // dummy descriptors
    b[126] = uint8_t(extensions);
    fix_checksum(b.data());
    return b;
}

// A detailed timing of 18 bytes.
struct dtd {
    int clock_khz, hactive, hblank, hso, hspw, vactive, vblank, vso, vspw;
    uint8_t misc = 0x1e;   // separate sync, positive h and v
    int width_mm = 0, height_mm = 0;
};
inline void put_dtd(uint8_t* p, const dtd& t)
{
    int c = t.clock_khz / 10;
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(t.hactive);
    p[3] = uint8_t(t.hblank);
    p[4] = uint8_t((t.hactive >> 8) << 4 | (t.hblank >> 8));
    p[5] = uint8_t(t.vactive);
    p[6] = uint8_t(t.vblank);
    p[7] = uint8_t((t.vactive >> 8) << 4 | (t.vblank >> 8));
    p[8] = uint8_t(t.hso);
    p[9] = uint8_t(t.hspw);
    p[10] = uint8_t((t.vso & 0xf) << 4 | (t.vspw & 0xf));
    p[11] = uint8_t((t.hso >> 8) << 6 | (t.hspw >> 8) << 4 | (t.vso >> 4) << 2 | (t.vspw >> 4));
    p[12] = uint8_t(t.width_mm);
    p[13] = uint8_t(t.height_mm);
    p[14] = uint8_t((t.width_mm >> 8) << 4 | (t.height_mm >> 8));
    p[15] = p[16] = 0;
    p[17] = t.misc;
}

// A CEA extension (revision 3) holding the given data blocks, DTDs after them.
inline std::vector<uint8_t> cea_block(const std::vector<uint8_t>& data_blocks, uint8_t flags = 0,
                                      const std::vector<dtd>& dtds = {})
{
    std::vector<uint8_t> b(128, 0);
    b[0] = 0x02;
    b[1] = 3;
    b[2] = uint8_t(4 + data_blocks.size());
    b[3] = flags;
    std::copy(data_blocks.begin(), data_blocks.end(), b.begin() + 4);
    for (size_t i = 0; i < dtds.size(); i++)
        put_dtd(&b[b[2] + 18 * i], dtds[i]);
    fix_checksum(b.data());
    return b;
}

inline std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A DDC bus with an EEPROM at 0x50 and the segment pointer at 0x30.
struct ddc_eeprom {
    i2c_adapter adapter{};
    i2c_algorithm algo{};
    std::vector<uint8_t> image;
    uint8_t segment = 0;
    // Per transfer: (address, flags, length, first byte written) of each message.
    struct msg_record {
        uint16_t addr, flags, len;
        uint8_t first;
    };
    std::vector<std::vector<msg_record>> transfers;
    int fail_with = 0;   // result of every transfer when non-zero
    int calls = 0;

    ddc_eeprom()
    {
        algo.master_xfer = xfer;
        adapter.algo = &algo;
        adapter.algo_data = this;
        adapter.retries = 0;
        adapter.timeout = 100;
    }

    static int xfer(i2c_adapter* adap, i2c_msg* msgs, int num)
    {
        auto* self = static_cast<ddc_eeprom*>(adap->algo_data);
        self->calls++;
        auto& rec = self->transfers.emplace_back();
        for (int i = 0; i < num; i++)
            rec.push_back({msgs[i].addr, msgs[i].flags, msgs[i].len, (msgs[i].flags & I2C_M_RD) ? uint8_t(0) : msgs[i].buf[0]});
        if (self->fail_with)
            return self->fail_with;
        uint32_t offset = 0;
        self->segment = 0;
        for (int i = 0; i < num; i++) {
            i2c_msg& m = msgs[i];
            if (m.addr == DDC_SEGMENT_ADDR && !(m.flags & I2C_M_RD)) {
                self->segment = m.buf[0];
            } else if (m.addr == DDC_ADDR && !(m.flags & I2C_M_RD)) {
                offset = m.buf[0];
            } else if (m.addr == DDC_ADDR) {
                for (int k = 0; k < m.len; k++) {
                    size_t at = size_t(self->segment) * 256 + offset + size_t(k);
                    m.buf[k] = at < self->image.size() ? self->image[at] : 0xff;
                }
            }
        }
        return num;
    }
};

class drm_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>(sim::machine_config{});
        dev = &drm_static_device;
        dev->driver = &driver;
        drm_mode_config_init(dev);
        reset_connector();
    }
    void TearDown() override
    {
        clear_modes();
        m.reset();
    }

    void reset_connector()
    {
        connector = drm_connector{};
        connector.dev = dev;
        connector.name = const_cast<char*>("HDMI-A-1");
        list_init(&connector.head);
        list_init(&connector.modes);
        list_init(&connector.probed_modes);
    }

    void clear_list(list_links* l)
    {
        for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(l)) {
            list_del_init(&mode->head);
            drm_mode_destroy(dev, mode);
        }
    }
    void clear_modes()
    {
        clear_list(&connector.probed_modes);
        clear_list(&connector.modes);
    }

    std::vector<drm_display_mode*> probed()
    {
        std::vector<drm_display_mode*> v;
        for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(&connector.probed_modes))
            v.push_back(mode);
        return v;
    }

    // Adds the modes of an EDID image to the connector (from a copy the test keeps).
    int add_modes(std::vector<uint8_t>& image) { return drm_add_edid_modes(&connector, reinterpret_cast<edid*>(image.data())); }

    // The EDID the driver would read from a sink serving these bytes: blocks
    // past the end of the image read as zeros (and are dropped as invalid).
    edid* read_edid(const std::vector<uint8_t>& image)
    {
        struct source {
            const std::vector<uint8_t>* image;
            static int read(void* ctx, uint8_t* buf, unsigned block, size_t len)
            {
                const auto& img = *static_cast<source*>(ctx)->image;
                for (size_t i = 0; i < len; i++) {
                    size_t at = size_t(block) * 128 + i;
                    buf[i] = at < img.size() ? img[at] : 0;
                }
                return 0;
            }
        } src{&image};
        return drm_do_get_edid(&connector, source::read, &src);
    }

    std::unique_ptr<sim::machine> m;
    drm_driver driver{.features = DRIVER_MODESET};
    drm_device* dev = nullptr;
    drm_connector connector{};
};

}  // namespace edid_test
